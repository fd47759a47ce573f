// Binding of column names to the columns of a database cursor or statement, or to the fields
// of a dataset, built once and passed to every record operation of a load or save.
#pragma once

#include "rtl/System.h"

#include <memory>
#include <string_view>
#include <vector>

namespace kx {

class TIB_Column;
class TIB_Statement;
class TDataSet;
class TField;

// The three arrays always describe the same columns: Count is their common length, so it can
// never disagree with them. The array owns nothing; the cursor or dataset must outlive it.
class TFieldRefArray {
public:
    Integer Count() const noexcept { return static_cast<Integer>(FNameArray.size()); }
    const std::vector<AnsiString>& AnsiNameArray() const noexcept { return FAnsiNameArray; }
    const std::vector<UnicodeString>& NameArray() const noexcept { return FNameArray; }
    // Entry i: the column of a cursor or statement, or null when the array was filled from a
    // dataset (and the other way round for Field).
    TIB_Column* Column(Integer aIndex) const { return FRefs.at(static_cast<size_t>(aIndex)).Column; }
    TField* Field(Integer aIndex) const { return FRefs.at(static_cast<size_t>(aIndex)).Field; }

    // Entry of the first name equal to aName when the letters a to z are compared without case
    // (any other code unit as it is), or -1.
    Integer IndexOf(std::u16string_view aName) const;

    // Entries (IndexOf) of a fixed list of names that a caller looks up for every row of a load,
    // kept under the caller's key until the array changes: Positions gives them, or null when
    // they are not known for that key; KeepPositions stores them.
    const std::vector<Integer>* Positions(const void* aKey) const noexcept {
        return FPositions && FPositions->Key == aKey ? &FPositions->Entries : nullptr;
    }
    const std::vector<Integer>& KeepPositions(const void* aKey, std::vector<Integer> aEntries) const;

    void Clear() noexcept;
    void Add(AnsiString aAnsiName, UnicodeString aName, TIB_Column* aColumn);
    void Add(AnsiString aAnsiName, UnicodeString aName, TField* aField);

private:
    struct TRef {
        TIB_Column* Column = nullptr;
        TField* Field = nullptr;
    };
    struct TPositions {
        const void* Key;
        std::vector<Integer> Entries;
    };
    std::vector<AnsiString> FAnsiNameArray;
    std::vector<UnicodeString> FNameArray;
    std::vector<TRef> FRefs;
    // Shared by copies, which hold the same names; a moved-from array is left without them.
    mutable std::shared_ptr<const TPositions> FPositions;
};

// Binds every column of the cursor (its result columns) or statement (its parameters), in
// position order; names convert from code page 1252.
void FillFieldRefArrayFromCursor(TIB_Statement& aCursor, TFieldRefArray& aArray);
// Binds every field of the dataset in field-list order; names convert to code page 1252.
void FillFieldRefArrayFromDataSet(TDataSet& aDataSet, TFieldRefArray& aArray);
void ClearFieldRefArray(TFieldRefArray& aArray) noexcept;

} // namespace kx
