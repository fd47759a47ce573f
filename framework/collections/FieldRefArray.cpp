/*
 * Keeps column names in two encodings next to pointers to the live columns or fields, entry by
 * entry. The fill functions build a local array and move it into the caller's, so an error
 * half-way leaves the caller's array as it was. Adding or clearing names also drops the remembered
 * look-up positions.
 */
#include "framework/collections/FieldRefArray.h"

#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"
#include "rtl/ib/IBComponents.h"

namespace kx {

// A linear scan per name, which is why callers that look up the same names for every row keep the
// result through KeepPositions.
Integer TFieldRefArray::IndexOf(std::u16string_view aName) const {
    const Integer lCount = Count();
    for (Integer i = 0; i < lCount; ++i)
        if (CompareText(FNameArray[static_cast<size_t>(i)], aName) == 0) return i;
    return -1;
}

const std::vector<Integer>& TFieldRefArray::KeepPositions(const void* aKey,
                                                          std::vector<Integer> aEntries) const {
    // Only one key is remembered, so a second caller's list replaces the first. A new object is
    // made instead of changing the old one, because copies of the array may still share it. The
    // returned reference should not be held across a later KeepPositions, Add or Clear.
    FPositions = std::make_shared<const TPositions>(TPositions{aKey, std::move(aEntries)});
    return FPositions->Entries;
}

void TFieldRefArray::Clear() noexcept {
    FAnsiNameArray.clear();
    FNameArray.clear();
    FRefs.clear();
    FPositions.reset();
}

void TFieldRefArray::Add(AnsiString aAnsiName, UnicodeString aName, TIB_Column* aColumn) {
    FRefs.reserve(FRefs.size() + 1);
    FAnsiNameArray.reserve(FAnsiNameArray.size() + 1);
    FNameArray.reserve(FNameArray.size() + 1);
    // Reserved above, so the three appends cannot fail part-way.
    FRefs.push_back({aColumn, nullptr});
    FAnsiNameArray.push_back(std::move(aAnsiName));
    FNameArray.push_back(std::move(aName));
    // A name that was stored as -1 may now be found, so the old positions no longer hold.
    FPositions.reset();
}

void TFieldRefArray::Add(AnsiString aAnsiName, UnicodeString aName, TField* aField) {
    FRefs.reserve(FRefs.size() + 1);
    FAnsiNameArray.reserve(FAnsiNameArray.size() + 1);
    FNameArray.reserve(FNameArray.size() + 1);
    // All three reserves are done, so a failed allocation cannot leave the arrays with different
    // lengths.
    FRefs.push_back({nullptr, aField});
    FAnsiNameArray.push_back(std::move(aAnsiName));
    FNameArray.push_back(std::move(aName));
    FPositions.reset();
}

void FillFieldRefArrayFromCursor(TIB_Statement& aCursor, TFieldRefArray& aArray) {
    TFieldRefArray lArray;
    const Integer lCount = aCursor.FieldCount();
    for (Integer i = 0; i < lCount; ++i) {
        TIB_Column& lColumn = aCursor.Fields(i);
        // The cursor gives its name in code page 1252, so here the Unicode name is the derived
        // one; for a dataset it is the other way round.
        lArray.Add(lColumn.FieldName(), Cp1252ToText(lColumn.FieldName()), &lColumn);
    }
    aArray = std::move(lArray);
}

void FillFieldRefArrayFromDataSet(TDataSet& aDataSet, TFieldRefArray& aArray) {
    TFieldRefArray lArray;
    const Integer lCount = aDataSet.FieldCount();
    for (Integer i = 0; i < lCount; ++i) {
        TField& lField = aDataSet.Fields(i);
        lArray.Add(TextToCp1252(lField.FieldName()), lField.FieldName(), &lField);
    }
    aArray = std::move(lArray);
}

void ClearFieldRefArray(TFieldRefArray& aArray) noexcept {
    aArray.Clear();
}

} // namespace kx
