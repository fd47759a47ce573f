// The record columns of a table by name, and the members' places for the stream body: made
// once per table and thread. The look-up by exact name goes through a hash table that holds
// the first column of each name, so it gives the same column as a scan in record order.
#pragma once

#include "tables/TableDescriptors.h"

#include <string>
#include <string_view>
#include <vector>

namespace kx {

class TkxRecordNames {
public:
    explicit TkxRecordNames(const TkxTableDescriptor& aTable);
    // The index among the table's record members of the first column named exactly aName, or
    // -1 when none is.
    int Find(std::u16string_view aName) const;
    // True when no two record columns share a name.
    bool Distinct() const noexcept { return FDistinct; }
    // The name of record member aIndex in UTF-8, ended by a zero byte.
    const char* Utf8Name(int aIndex) const noexcept {
        return FUtf8Names[static_cast<size_t>(aIndex)].c_str();
    }

    // Member i of the record in compact form. A member of fixed size (integer, date-time,
    // float) that starts a run of them carries the run's length and byte count; 0 elsewhere.
    struct TMember {
        uint32_t Offset;
        TkxColumnKind Kind;
        uint16_t RunLength;
        uint32_t RunBytes;
    };
    const std::vector<TMember>& Members() const noexcept { return FMembers; }

    // The index of aTable, made on first use in the calling thread.
    static const TkxRecordNames& Of(const TkxTableDescriptor& aTable);

private:
    static size_t Hash(std::u16string_view aName) noexcept;

    const TkxTableDescriptor& FTable;
    // Open addressing over a power of two: the record index of a name, or -1 for a free slot.
    std::vector<int> FSlots;
    bool FDistinct = true;
    std::vector<std::string> FUtf8Names;
    std::vector<TMember> FMembers;
};

} // namespace kx
