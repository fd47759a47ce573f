// Test support: a record of any table made from its descriptor alone, and a filling that gives
// every member a value that is not its empty value.
#pragma once

#include "rtl/SysUtils.h"
#include "tables/core/RecordOperations.h"

#include <cstddef>
#include <new>

namespace kx::test {

// A record of any table built from its descriptor alone: the members are constructed in place
// at their offsets and destroyed with the buffer.
class TRecordBuffer {
public:
    explicit TRecordBuffer(const TkxTableDescriptor& aTable)
        : FTable(aTable), FData(new (std::align_val_t(alignof(std::max_align_t))) char[aTable.RecordSize]) {
        for (int i = 0; i < FTable.RecordColumnCount; ++i) {
            const TkxColumnDescriptor& c = RecordColumn(FTable, i);
            char* p = FData + c.Offset;
            switch (c.Kind) {
            case TkxColumnKind::Integer:
                new (p) Integer(0);
                break;
            case TkxColumnKind::Text:
                new (p) UnicodeString();
                break;
            case TkxColumnKind::DateTime:
            case TkxColumnKind::Float:
                new (p) double(0);
                break;
            case TkxColumnKind::Bytes:
                new (p) TBytes();
                break;
            }
        }
        InitRecord(FTable, FData);
    }
    ~TRecordBuffer() {
        for (int i = 0; i < FTable.RecordColumnCount; ++i) {
            const TkxColumnDescriptor& c = RecordColumn(FTable, i);
            if (c.Kind == TkxColumnKind::Text) RecordMember<UnicodeString>(FData, c).~UnicodeString();
            if (c.Kind == TkxColumnKind::Bytes) RecordMember<TBytes>(FData, c).~TBytes();
        }
        ::operator delete[](FData, std::align_val_t(alignof(std::max_align_t)));
    }
    TRecordBuffer(const TRecordBuffer&) = delete;
    TRecordBuffer& operator=(const TRecordBuffer&) = delete;
    void* Data() const noexcept { return FData; }

private:
    const TkxTableDescriptor& FTable;
    char* FData;
};

// A value that no member holds when empty, within what its column type takes.
inline void Fill(const TkxTableDescriptor& t, void* aRecord) {
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            RecordMember<Integer>(aRecord, c) =
                c.FieldType == FieldTypeOrdinal::ftSmallint ? -(i + 1) : 100000 + i;
            break;
        case TkxColumnKind::Text:
            RecordMember<UnicodeString>(aRecord, c) =
                (u"\u20ac\u00e9 " + IntToStr(i) + u" abcdefghijklmnopqrstuvwxyz")
                    .substr(0, static_cast<size_t>(c.Length));
            break;
        case TkxColumnKind::DateTime:
            RecordMember<TDateTime>(aRecord, c) = EncodeDateTime(2012, 3, 1, 10, 20, 30, 123) + i;
            break;
        case TkxColumnKind::Float:
            RecordMember<double>(aRecord, c) =
                c.FieldType == FieldTypeOrdinal::ftBCD ? 12.5 + i : 1.0 / 3.0 + i;
            break;
        case TkxColumnKind::Bytes:
            RecordMember<TBytes>(aRecord, c) = c.FieldType == FieldTypeOrdinal::ftMemo
                                                   ? TBytes{'m', 'e', 'm', 'o', 0xE9}
                                                   : TBytes{0, 1, 255, 7};
            break;
        }
    }
}

} // namespace kx::test
