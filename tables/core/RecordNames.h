// The record columns of a table by name: made once per table and thread, then a look-up by
// exact name in logarithmic time that gives the same column as a scan in record order.
#pragma once

#include "tables/TableDescriptors.h"

#include <string_view>
#include <utility>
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

    // The index of aTable, made on first use in the calling thread.
    static const TkxRecordNames& Of(const TkxTableDescriptor& aTable);

private:
    // Sorted by name, and by record index among equal names.
    std::vector<std::pair<std::u16string_view, int>> FNames;
    bool FDistinct = true;
};

} // namespace kx
