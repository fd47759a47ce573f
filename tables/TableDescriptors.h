// The data that tablegen emits for every table: column descriptors, key segments and the table
// descriptor. The engine of the table layer works over these; nothing here has behaviour beyond
// a few accessors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtl/System.h"
#include "rtl/data/FieldTypes.h"

namespace kx {

// Field types as the registry stores them: the ordinals of the dataset layer's TFieldType, one byte.
namespace FieldTypeOrdinal {
using enum TFieldType;
} // namespace FieldTypeOrdinal

// The C++ type of a record member: Integer int32_t, Text UnicodeString, DateTime TDateTime,
// Float double, Bytes TBytes.
enum class TkxColumnKind : uint8_t { Integer, Text, DateTime, Float, Bytes };

// How the two write operations treat a record member. None: the column is registered only and
// has no record member.
enum class TkxWriteMode : uint8_t { NullIfEmpty, Value, Never, None };

struct TkxColumnDescriptor {
    std::u16string_view Name;
    int32_t FieldID;
    uint8_t FieldType; // FieldTypeOrdinal
    TkxColumnKind Kind;
    TkxWriteMode WriteMode;
    bool Tracked;              // the setter tracks changes; false for never-written columns
    int16_t RecordIndex;       // position among the record's members, -1 when registered only
    uint32_t Offset;           // offsetof the member in the record; 0 when registered only
    int32_t Length;            // declared text length kept by the setter; 0 for other kinds
    std::u16string_view Alias; // alias property name, empty when none
    int32_t InitialValue;      // InitRecord value of an integer member (0 unless stated)
};

struct TkxKeySegmentDescriptor {
    uint16_t ColumnIndex; // into TkxTableDescriptor::Columns
};

struct TkxTableDescriptor {
    int32_t ClassID;
    std::u16string_view Name;
    // The five AddTable flags, in AddTable's parameter order.
    bool IncludeIntoDataLib;
    int32_t SynchronizationType;
    bool AutoRefresh;
    bool StoreInLocalFile;
    bool IsVirtual;
    bool Startup;    // in the start-up registration list
    bool HasClasses; // has a record, row and key class; false for registry-only views
    // Every registered column, in registration (field id) order.
    const TkxColumnDescriptor* Columns;
    uint16_t ColumnCount;
    // Indexes into Columns of the record members in record order; nullptr when the record holds
    // every registered column in registration order.
    const uint16_t* RecordColumnIndexes;
    uint16_t RecordColumnCount;
    const TkxKeySegmentDescriptor* KeySegments; // in key order
    uint8_t KeySegmentCount;
    std::u16string_view FieldList; // GetFieldList literal: record columns joined with ", "
    int32_t EmptyBodySize;         // record stream body of a freshly initialised record
    uint32_t RecordSize;           // sizeof the record struct, 0 without classes
};

// Record member i (0-based, record order) of a table.
inline const TkxColumnDescriptor& RecordColumn(const TkxTableDescriptor& aTable, int aIndex) {
    return aTable.Columns[aTable.RecordColumnIndexes ? aTable.RecordColumnIndexes[aIndex] : aIndex];
}

inline const TkxColumnDescriptor& KeyColumn(const TkxTableDescriptor& aTable, int aSegment) {
    return aTable.Columns[aTable.KeySegments[aSegment].ColumnIndex];
}

// Typed access to a record member through its descriptor. T must match the column's kind.
template <class T> T& RecordMember(void* aRecord, const TkxColumnDescriptor& aColumn) {
    return *reinterpret_cast<T*>(static_cast<char*>(aRecord) + aColumn.Offset);
}
template <class T> const T& RecordMember(const void* aRecord, const TkxColumnDescriptor& aColumn) {
    return *reinterpret_cast<const T*>(static_cast<const char*>(aRecord) + aColumn.Offset);
}

} // namespace kx
