#include "tables/core/RecordNames.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace kx {

TkxRecordNames::TkxRecordNames(const TkxTableDescriptor& aTable) {
    FNames.reserve(aTable.RecordColumnCount);
    FUtf8Names.reserve(aTable.RecordColumnCount);
    for (int i = 0; i < aTable.RecordColumnCount; ++i) {
        FNames.emplace_back(RecordColumn(aTable, i).Name, i);
        FUtf8Names.push_back(ToUtf8(RecordColumn(aTable, i).Name));
    }
    std::sort(FNames.begin(), FNames.end());
    for (int i = 0; i < aTable.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(aTable, i);
        FMembers.push_back({c.Offset, c.Kind, 0, 0});
    }
    auto lFixedSize = [](TkxColumnKind aKind) -> uint32_t {
        return aKind == TkxColumnKind::Integer                                     ? 4
               : aKind == TkxColumnKind::DateTime || aKind == TkxColumnKind::Float ? 8
                                                                                   : 0;
    };
    for (size_t i = 0; i < FMembers.size();) {
        size_t lEnd = i;
        uint32_t lBytes = 0;
        while (lEnd < FMembers.size() && lFixedSize(FMembers[lEnd].Kind) && lEnd - i < 0xFFFF)
            lBytes += lFixedSize(FMembers[lEnd++].Kind);
        if (lEnd == i) {
            ++i;
            continue;
        }
        FMembers[i].RunLength = static_cast<uint16_t>(lEnd - i);
        FMembers[i].RunBytes = lBytes;
        i = lEnd;
    }
    for (size_t i = 1; i < FNames.size(); ++i)
        if (FNames[i].first == FNames[i - 1].first) FDistinct = false;
}

int TkxRecordNames::Find(std::u16string_view aName) const {
    // The first entry of the name is the column that comes first in record order.
    auto lFound =
        std::lower_bound(FNames.begin(), FNames.end(), aName,
                         [](const auto& aEntry, std::u16string_view aKey) { return aEntry.first < aKey; });
    return lFound != FNames.end() && lFound->first == aName ? lFound->second : -1;
}

const TkxRecordNames& TkxRecordNames::Of(const TkxTableDescriptor& aTable) {
    // Keyed by what the index is made from as well as by the descriptor, so that a descriptor
    // built anew at the same address is never given an index of other columns.
    struct TKey {
        const TkxTableDescriptor* Table;
        const TkxColumnDescriptor* Columns;
        const uint16_t* Indexes;
        uint16_t Count;
        bool operator==(const TKey&) const = default;
    };
    struct THash {
        size_t operator()(const TKey& aKey) const noexcept { return std::hash<const void*>()(aKey.Table); }
    };
    thread_local std::unordered_map<TKey, std::unique_ptr<TkxRecordNames>, THash> tKnown;
    thread_local const TkxRecordNames* tLast = nullptr;
    thread_local TKey tLastKey{};
    const TKey lKey{&aTable, aTable.Columns, aTable.RecordColumnIndexes, aTable.RecordColumnCount};
    if (tLast && tLastKey == lKey) return *tLast;
    std::unique_ptr<TkxRecordNames>& lEntry = tKnown[lKey];
    if (!lEntry) lEntry = std::make_unique<TkxRecordNames>(aTable);
    tLast = lEntry.get();
    tLastKey = lKey;
    return *tLast;
}

} // namespace kx
