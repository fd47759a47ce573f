/*
 * Builds an index from exact column name to record position, along with a compact member list in
 * which neighbouring fixed-size members are grouped into runs. The constructor does all of this in
 * record order, and afterwards the index is only read. Of hands out one index per table and
 * thread; it lives until that thread ends and refers to the descriptor, which must outlive its
 * use.
 */
#include "tables/core/RecordNames.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace kx {

// FNV-1a taken over whole UTF-16 units instead of bytes. Case counts, and equal hashes are told
// apart by comparing names.
size_t TkxRecordNames::Hash(std::u16string_view aName) noexcept {
    uint32_t h = 2166136261u;
    for (char16_t c : aName)
        h = (h ^ c) * 16777619u;
    return h;
}

TkxRecordNames::TkxRecordNames(const TkxTableDescriptor& aTable) : FTable(aTable) {
    // A power of two lets a mask replace the remainder, and at least half the slots stay free,
    // which is what ends every probe: 3 columns get 8 slots, 5 get 16.
    size_t lSize = 8;
    while (lSize < 2 * static_cast<size_t>(aTable.RecordColumnCount))
        lSize *= 2;
    FSlots.assign(lSize, -1);
    FUtf8Names.reserve(aTable.RecordColumnCount);
    for (int i = 0; i < aTable.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(aTable, i);
        FUtf8Names.push_back(ToUtf8(c.Name));
        FMembers.push_back({c.Offset, c.Kind, 0, 0});
        // In record order, so that a name's slot keeps its first column.
        for (size_t h = Hash(c.Name) & (lSize - 1);; h = (h + 1) & (lSize - 1)) {
            if (FSlots[h] < 0) {
                FSlots[h] = i;
                break;
            }
            if (RecordColumn(aTable, FSlots[h]).Name == c.Name) {
                FDistinct = false;
                break;
            }
        }
    }
    auto lFixedSize = [](TkxColumnKind aKind) -> uint32_t {
        return aKind == TkxColumnKind::Integer                                     ? 4
               : aKind == TkxColumnKind::DateTime || aKind == TkxColumnKind::Float ? 8
                                                                                   : 0;
    };
    for (size_t i = 0; i < FMembers.size();) {
        size_t lEnd = i;
        uint32_t lBytes = 0;
        // Integer, Integer, DateTime, Text gives the first member a run of 3 with 16 bytes. The
        // cap keeps the length within its 16-bit field; a longer run is split.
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
}

int TkxRecordNames::Find(std::u16string_view aName) const {
    const size_t lMask = FSlots.size() - 1;
    // Names are never removed, so a free slot proves the name absent.
    for (size_t h = Hash(aName) & lMask; FSlots[h] >= 0; h = (h + 1) & lMask)
        if (RecordColumn(FTable, FSlots[h]).Name == aName) return FSlots[h];
    return -1;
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
    // Stays valid when the map grows, because the map owns each index through a pointer.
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
