/*
 * Gives the key indexes their typed part: how keys are made, filled, ordered and searched. For a
 * row, CreateKey makes a blank key and FillKey copies the named fields into its segments. For a
 * look-up, Locate puts the caller's values into the search key borrowed from the base and lets the
 * base search; Find then returns the value at the position reached. Both paths meet in the static
 * Compare handed to the base constructor, so FillKey and Locate must fill segments in the same
 * sense. Rows and keys travel as untyped pointers, which makes the right class a duty of the
 * caller.
 */
#include "framework/collections/TypedKeyIndexes.h"

#include "framework/collections/CollectionItem.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

#include <cmath>

namespace kx {

namespace {

// ---- Reading segments from a row: the platform's Variant conversions (unassigned gives 0 or
// an empty text, null raises the conversion error, a float is rounded for an Integer).

Variant FieldValue(void* aRow, const UnicodeString& aFieldName) {
    // Starts unassigned, so a row that leaves it alone yields the unassigned value and its
    // conversions.
    Variant lValue;
    // The void pointer must have been made from a TkxCollectionItem_ pointer: a cast back from
    // void neither checks the class nor adjusts the address.
    static_cast<TkxCollectionItem_*>(aRow)->GetValueByName(aFieldName, lValue);
    return lValue;
}

// Since unassigned reads as 0, a row without the field gets the same key as a row that stores 0.
Integer IntegerField(void* aRow, const UnicodeString& aFieldName) {
    return FieldValue(aRow, aFieldName).AsInteger();
}

// A row without the field is keyed like one with an empty text.
UnicodeString StringField(void* aRow, const UnicodeString& aFieldName) {
    return FieldValue(aRow, aFieldName).AsString();
}

// Takes the value as it is, without rounding; an unassigned field again shares its key with a
// stored 0.
double DoubleField(void* aRow, const UnicodeString& aFieldName) {
    return FieldValue(aRow, aFieldName).AsDouble();
}

// ---- Segment orders: each gives <0, 0 or >0.

int CompareInt(Integer a, Integer b) {
    // Compares twice instead of subtracting, since the difference of two far-apart values of
    // opposite sign would overflow.
    return (a > b) - (a < b);
}

// By UTF-16 code units taken unsigned; a proper prefix orders first.
int CompareOrdinal(const UnicodeString& a, const UnicodeString& b) {
    // Only the sign of the result counts. AB against ABC is negative, and Z comes before a, as its
    // code unit is smaller.
    return a.compare(b);
}

// A NaN orders after every number and equals another NaN, so that the order stays strict weak.
int CompareDouble(double a, double b) {
    bool lNanA = std::isnan(a), lNanB = std::isnan(b);
    // With one NaN the flags decide: NaN against 5 gives 1 - 0 = 1, 5 against NaN gives -1, two
    // NaNs give 0. The plain comparison below would call a NaN equal to both 1 and 2, although
    // these differ, and a sorted index could not rely on such an order.
    if (lNanA || lNanB) return lNanA - lNanB;
    // Zero and negative zero come out equal here, so they form one key.
    return (a > b) - (a < b);
}

UnicodeString IntText(Integer aValue) {
    return IntToStr(aValue);
}

// Gives an untyped key its class back without a check. Each index uses it with the one key class
// its own CreateKey makes; a key of another class passed in would be misread.
template <class TKey> TKey* K(void* aKey) {
    return static_cast<TKey*>(aKey);
}

} // namespace

// ---- Keys

UnicodeString TkxIntegerKey::GetKeyValueAsString() const {
    return IntText(Seg);
}

UnicodeString TkxIntegerIntegerKey::GetKeyValueAsString() const {
    // Segments are joined in key order, so 7 and 12 read "7; 12".
    return IntText(Seg1) + u"; " + IntText(Seg2);
}

UnicodeString TkxIntegerIntegerIntegerKey::GetKeyValueAsString() const {
    return IntText(Seg1) + u"; " + IntText(Seg2) + u"; " + IntText(Seg3);
}

UnicodeString TkxIntStrStrKey::GetKeyValueAsString() const {
    // Texts are joined as they stand, so different keys can read alike: 1, "a; b", "c" and 1, "a",
    // "b; c" both give "1; a; b; c". Compare tells keys apart, not this text.
    return IntText(Seg1) + u"; " + Seg2 + u"; " + Seg3;
}

uint32_t TkxIntStrStrKey::GetSize() const {
    // Adds the varying part to the base size, counted in code units: for "AB" and "C" it adds 3.
    // The Integer segment is not added here.
    return TkxKey::GetSize() + static_cast<uint32_t>(Seg2.size() + Seg3.size());
}

UnicodeString TkxStringKey::GetKeyValueAsString() const {
    return Seg;
}

uint32_t TkxStringKey::GetSize() const {
    // Grows with the text by its number of code units; an empty text gives the base size.
    return TkxKey::GetSize() + static_cast<uint32_t>(Seg.size());
}

UnicodeString TkxStrStrKey::GetKeyValueAsString() const {
    return Seg1 + u"; " + Seg2;
}

uint32_t TkxStrStrKey::GetSize() const {
    return TkxKey::GetSize() + static_cast<uint32_t>(Seg1.size() + Seg2.size());
}

UnicodeString TkxDoubleKey::GetKeyValueAsString() const {
    return FloatToStr(Seg);
}

UnicodeString TkxIntStrKey::GetKeyValueAsString() const {
    return IntText(Seg1) + u"; " + Seg2;
}

uint32_t TkxIntStrKey::GetSize() const {
    return TkxKey::GetSize() + static_cast<uint32_t>(Seg2.size());
}

UnicodeString TkxDoubleIntegerIntegerKey::GetKeyValueAsString() const {
    return FloatToStr(Seg1) + u"; " + IntText(Seg2) + u"; " + IntText(Seg3);
}

// ---- TkxIntegerKeyIndex

TkxIntegerKeyIndex::TkxIntegerKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                       bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName(aFieldName) {}

// Answers whether the first key orders after the second: 12 against 7 is true, 7 against 12 false.
// Equal keys give false both ways round, and that is what marks them as equal. Returning true for
// equal keys would break the order.
bool TkxIntegerKeyIndex::Compare(void* aItem1, void* aItem2) {
    return K<TkxIntegerKey>(aItem1)->Seg > K<TkxIntegerKey>(aItem2)->Seg;
}

// The row is not looked at; the segment stays 0 until FillKey or Add sets it.
void* TkxIntegerKeyIndex::CreateKey(void*) {
    // Cast to the common key base before it becomes a void pointer, so that code knowing just
    // TkxKey can cast it back.
    return static_cast<TkxKey*>(Create<TkxIntegerKey>());
}

void TkxIntegerKeyIndex::FillKey(void*& aKey, void* aValue) {
    // Writes into the existing key and leaves the pointer itself alone. If the conversion raises,
    // as it does for null, the old segment stays.
    K<TkxIntegerKey>(aKey)->Seg = IntegerField(aValue, FFieldName);
}

bool TkxIntegerKeyIndex::Locate(Integer aKeyValue) {
    // Reuses the base's search key, so a look-up creates no key here. Its segment is overwritten
    // on each call and must not be relied on afterwards.
    auto* lKey = K<TkxIntegerKey>(SearchKey());
    lKey->Seg = aKeyValue;
    return TkxKeyIndex::Locate(lKey);
}

// Moves the index's current position through Locate. Null means not found, so an entry stored with
// a null value looks the same to the caller.
void* TkxIntegerKeyIndex::Find(Integer aKeyValue) {
    return Locate(aKeyValue) ? CurrentValue() : nullptr;
}

bool TkxIntegerKeyIndex::Add(Integer aKeyValue, void* aValue) {
    // Needs a key of its own: the index keeps it after a successful insert, while the search key
    // is overwritten by the next look-up.
    void* lKey = CreateKey(aValue);
    K<TkxIntegerKey>(lKey)->Seg = aKeyValue;
    bool lAdded;
    try {
        lAdded = TkxKeyIndex::Add(lKey, aValue);
    } catch (...) {
        // If the insert raises, the index has not taken the key, so it is freed here under the
        // same ownership flag before the exception goes on to the caller.
        if (FIsKeyOwner) FreeKey(lKey);
        throw;
    }
    // A refused insert likewise leaves the new key with no holder. After a successful one it must
    // not be freed, since the index now refers to it.
    if (!lAdded && FIsKeyOwner) FreeKey(lKey);
    return lAdded;
}

// ---- TkxIntegerIntegerKeyIndex

TkxIntegerIntegerKeyIndex::TkxIntegerIntegerKeyIndex(const UnicodeString& aIndexName,
                                                     const UnicodeString& aFieldName1,
                                                     const UnicodeString& aFieldName2, bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName1(aFieldName1),
      FFieldName2(aFieldName2) {}

bool TkxIntegerIntegerKeyIndex::Compare(void* aItem1, void* aItem2) {
    auto *a = K<TkxIntegerIntegerKey>(aItem1), *b = K<TkxIntegerIntegerKey>(aItem2);
    // The first segment decides; the second is consulted on a tie. So (7, 12) orders after (7, 3)
    // but before (8, 0).
    int c = CompareInt(a->Seg1, b->Seg1);
    if (c == 0) c = CompareInt(a->Seg2, b->Seg2);
    return c > 0;
}

void* TkxIntegerIntegerKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxIntegerIntegerKey>());
}

void TkxIntegerIntegerKeyIndex::FillKey(void*& aKey, void* aValue) {
    auto* lKey = K<TkxIntegerIntegerKey>(aKey);
    // Field names pair with segments by position, and that position is also the sort priority. A
    // conversion error on the second field leaves the first segment already changed.
    lKey->Seg1 = IntegerField(aValue, FFieldName1);
    lKey->Seg2 = IntegerField(aValue, FFieldName2);
}

bool TkxIntegerIntegerKeyIndex::Locate(Integer aKeyValue1, Integer aKeyValue2) {
    // Unlike in the other indexes, SearchKey is redeclared with its real type in this class, so no
    // cast is needed.
    auto* lKey = SearchKey();
    lKey->Seg1 = aKeyValue1;
    lKey->Seg2 = aKeyValue2;
    return TkxKeyIndex::Locate(lKey);
}

void* TkxIntegerIntegerKeyIndex::Find(Integer aKeyValue1, Integer aKeyValue2) {
    return Locate(aKeyValue1, aKeyValue2) ? CurrentValue() : nullptr;
}

// ---- TkxIntegerIntegerIntegerKeyIndex

TkxIntegerIntegerIntegerKeyIndex::TkxIntegerIntegerIntegerKeyIndex(const UnicodeString& aIndexName,
                                                                   const UnicodeString& aFieldName1,
                                                                   const UnicodeString& aFieldName2,
                                                                   const UnicodeString& aFieldName3,
                                                                   bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName1(aFieldName1),
      FFieldName2(aFieldName2), FFieldName3(aFieldName3) {}

bool TkxIntegerIntegerIntegerKeyIndex::Compare(void* aItem1, void* aItem2) {
    auto *a = K<TkxIntegerIntegerIntegerKey>(aItem1), *b = K<TkxIntegerIntegerIntegerKey>(aItem2);
    // The variable c carries the first difference found, and later segments are skipped once it is
    // not 0. For (1, 2, 3) against (1, 2, 4) it goes 0, 0, -1, so the answer is false.
    int c = CompareInt(a->Seg1, b->Seg1);
    if (c == 0) c = CompareInt(a->Seg2, b->Seg2);
    if (c == 0) c = CompareInt(a->Seg3, b->Seg3);
    return c > 0;
}

void* TkxIntegerIntegerIntegerKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxIntegerIntegerIntegerKey>());
}

void TkxIntegerIntegerIntegerKeyIndex::FillKey(void*& aKey, void* aValue) {
    auto* lKey = K<TkxIntegerIntegerIntegerKey>(aKey);
    // Reads three fields by name from the row, so an index over many rows pays three look-ups for
    // each key.
    lKey->Seg1 = IntegerField(aValue, FFieldName1);
    lKey->Seg2 = IntegerField(aValue, FFieldName2);
    lKey->Seg3 = IntegerField(aValue, FFieldName3);
}

bool TkxIntegerIntegerIntegerKeyIndex::Locate(Integer aKeyValue1, Integer aKeyValue2, Integer aKeyValue3) {
    auto* lKey = K<TkxIntegerIntegerIntegerKey>(SearchKey());
    // All three segments have to be set: one left out would still hold the value of an earlier
    // search.
    lKey->Seg1 = aKeyValue1;
    lKey->Seg2 = aKeyValue2;
    lKey->Seg3 = aKeyValue3;
    return TkxKeyIndex::Locate(lKey);
}

void* TkxIntegerIntegerIntegerKeyIndex::Find(Integer aKeyValue1, Integer aKeyValue2, Integer aKeyValue3) {
    return Locate(aKeyValue1, aKeyValue2, aKeyValue3) ? CurrentValue() : nullptr;
}

// ---- TkxIntStrStrKeyIndex

TkxIntStrStrKeyIndex::TkxIntStrStrKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                           const UnicodeString& aFieldName2, const UnicodeString& aFieldName3,
                                           bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName1(aFieldName1),
      FFieldName2(aFieldName2), FFieldName3(aFieldName3) {}

bool TkxIntStrStrKeyIndex::Compare(void* aItem1, void* aItem2) {
    auto *a = K<TkxIntStrStrKey>(aItem1), *b = K<TkxIntStrStrKey>(aItem2);
    // For (5, "B", "a") against (5, "A", "z") the integers tie and B after A gives true; the third
    // segment is not compared.
    int c = CompareInt(a->Seg1, b->Seg1);
    if (c == 0) c = CompareOrdinal(a->Seg2, b->Seg2);
    if (c == 0) c = CompareOrdinal(a->Seg3, b->Seg3);
    return c > 0;
}

void* TkxIntStrStrKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxIntStrStrKey>());
}

void TkxIntStrStrKeyIndex::FillKey(void*& aKey, void* aValue) {
    auto* lKey = K<TkxIntStrStrKey>(aKey);
    // The first field must convert to an Integer, the other two to text; a null in any of them
    // raises the conversion error.
    lKey->Seg1 = IntegerField(aValue, FFieldName1);
    lKey->Seg2 = StringField(aValue, FFieldName2);
    lKey->Seg3 = StringField(aValue, FFieldName3);
}

bool TkxIntStrStrKeyIndex::Locate(Integer aKeyValue1, const UnicodeString& aKeyValue2,
                                  const UnicodeString& aKeyValue3) {
    // The texts are stored in the search key, so they stay available to Compare while the base
    // searches.
    auto* lKey = K<TkxIntStrStrKey>(SearchKey());
    lKey->Seg1 = aKeyValue1;
    lKey->Seg2 = aKeyValue2;
    lKey->Seg3 = aKeyValue3;
    return TkxKeyIndex::Locate(lKey);
}

void* TkxIntStrStrKeyIndex::Find(Integer aKeyValue1, const UnicodeString& aKeyValue2,
                                 const UnicodeString& aKeyValue3) {
    return Locate(aKeyValue1, aKeyValue2, aKeyValue3) ? CurrentValue() : nullptr;
}

// ---- TkxStringKeyIndex

TkxStringKeyIndex::TkxStringKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                     bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName(aFieldName) {}

bool TkxStringKeyIndex::Compare(void* aItem1, void* aItem2) {
    // Case matters: "a" orders after "B", and "ab" and "AB" are two different keys.
    return CompareOrdinal(K<TkxStringKey>(aItem1)->Seg, K<TkxStringKey>(aItem2)->Seg) > 0;
}

void* TkxStringKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxStringKey>());
}

void TkxStringKeyIndex::FillKey(void*& aKey, void* aValue) {
    // The text is kept as the row gives it, with no trimming or change of case, so a look-up must
    // use the same spelling.
    K<TkxStringKey>(aKey)->Seg = StringField(aValue, FFieldName);
}

bool TkxStringKeyIndex::Locate(const UnicodeString& aKeyValue) {
    auto* lKey = K<TkxStringKey>(SearchKey());
    lKey->Seg = aKeyValue;
    return TkxKeyIndex::Locate(lKey);
}

void* TkxStringKeyIndex::Find(const UnicodeString& aKeyValue) {
    return Locate(aKeyValue) ? CurrentValue() : nullptr;
}

// ---- TkxStrStrKeyIndex

TkxStrStrKeyIndex::TkxStrStrKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                     const UnicodeString& aFieldName2, bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName1(aFieldName1),
      FFieldName2(aFieldName2) {}

bool TkxStrStrKeyIndex::Compare(void* aItem1, void* aItem2) {
    auto *a = K<TkxStrStrKey>(aItem1), *b = K<TkxStrStrKey>(aItem2);
    // CompareText ignores case, unlike the ordinal order of the other text indexes. ("AB", "x")
    // and ("ab", "X") therefore tie on both segments and are one key, which matters for duplicates
    // as well as for look-ups.
    int c = CompareText(a->Seg1, b->Seg1);
    if (c == 0) c = CompareText(a->Seg2, b->Seg2);
    return c > 0;
}

void* TkxStrStrKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxStrStrKey>());
}

void TkxStrStrKeyIndex::FillKey(void*& aKey, void* aValue) {
    auto* lKey = K<TkxStrStrKey>(aKey);
    // The original spelling stays in the key; case is set aside in Compare, not here.
    lKey->Seg1 = StringField(aValue, FFieldName1);
    lKey->Seg2 = StringField(aValue, FFieldName2);
}

// Needs no change of case by the caller, as Compare treats both spellings as equal.
bool TkxStrStrKeyIndex::Locate(const UnicodeString& aKeyValue1, const UnicodeString& aKeyValue2) {
    auto* lKey = K<TkxStrStrKey>(SearchKey());
    lKey->Seg1 = aKeyValue1;
    lKey->Seg2 = aKeyValue2;
    return TkxKeyIndex::Locate(lKey);
}

void* TkxStrStrKeyIndex::Find(const UnicodeString& aKeyValue1, const UnicodeString& aKeyValue2) {
    return Locate(aKeyValue1, aKeyValue2) ? CurrentValue() : nullptr;
}

// ---- TkxDoubleKeyIndex

TkxDoubleKeyIndex::TkxDoubleKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                     bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName(aFieldName) {}

bool TkxDoubleKeyIndex::Compare(void* aItem1, void* aItem2) {
    // Goes through CompareDouble so that NaN keys have a fixed place at the end.
    return CompareDouble(K<TkxDoubleKey>(aItem1)->Seg, K<TkxDoubleKey>(aItem2)->Seg) > 0;
}

void* TkxDoubleKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxDoubleKey>());
}

void TkxDoubleKeyIndex::FillKey(void*& aKey, void* aValue) {
    K<TkxDoubleKey>(aKey)->Seg = DoubleField(aValue, FFieldName);
}

// Matches the exact value with no tolerance: a key stored as 0.3 is not equal to the computed sum
// 0.1 + 0.2. A NaN can be looked up, since Compare takes two NaNs as equal.
bool TkxDoubleKeyIndex::Locate(double aKeyValue) {
    auto* lKey = K<TkxDoubleKey>(SearchKey());
    lKey->Seg = aKeyValue;
    return TkxKeyIndex::Locate(lKey);
}

void* TkxDoubleKeyIndex::Find(double aKeyValue) {
    return Locate(aKeyValue) ? CurrentValue() : nullptr;
}

// ---- TkxIntStrKeyIndex

TkxIntStrKeyIndex::TkxIntStrKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                     const UnicodeString& aFieldName2, bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName1(aFieldName1),
      FFieldName2(aFieldName2) {}

bool TkxIntStrKeyIndex::Compare(void* aItem1, void* aItem2) {
    auto *a = K<TkxIntStrKey>(aItem1), *b = K<TkxIntStrKey>(aItem2);
    // The text counts only between equal integers: (2, "Z") orders before (3, "A"), and (3, "A")
    // before (3, "a").
    int c = CompareInt(a->Seg1, b->Seg1);
    if (c == 0) c = CompareOrdinal(a->Seg2, b->Seg2);
    return c > 0;
}

void* TkxIntStrKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxIntStrKey>());
}

void TkxIntStrKeyIndex::FillKey(void*& aKey, void* aValue) {
    auto* lKey = K<TkxIntStrKey>(aKey);
    // The names given to the constructor must come in this order, number field first, or each
    // would be converted to the wrong type.
    lKey->Seg1 = IntegerField(aValue, FFieldName1);
    lKey->Seg2 = StringField(aValue, FFieldName2);
}

bool TkxIntStrKeyIndex::Locate(Integer aKeyValue1, const UnicodeString& aKeyValue2) {
    // The search key is set in full before the base searches, so nothing of an earlier look-up
    // remains in it.
    auto* lKey = K<TkxIntStrKey>(SearchKey());
    lKey->Seg1 = aKeyValue1;
    lKey->Seg2 = aKeyValue2;
    return TkxKeyIndex::Locate(lKey);
}

void* TkxIntStrKeyIndex::Find(Integer aKeyValue1, const UnicodeString& aKeyValue2) {
    return Locate(aKeyValue1, aKeyValue2) ? CurrentValue() : nullptr;
}

// ---- TkxDoubleIntegerIntegerKeyIndex

TkxDoubleIntegerIntegerKeyIndex::TkxDoubleIntegerIntegerKeyIndex(const UnicodeString& aIndexName,
                                                                 const UnicodeString& aFieldName1,
                                                                 const UnicodeString& aFieldName2,
                                                                 const UnicodeString& aFieldName3,
                                                                 bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), aIgnoreDuplicates), FFieldName1(aFieldName1),
      FFieldName2(aFieldName2), FFieldName3(aFieldName3) {}

bool TkxDoubleIntegerIntegerKeyIndex::Compare(void* aItem1, void* aItem2) {
    auto *a = K<TkxDoubleIntegerIntegerKey>(aItem1), *b = K<TkxDoubleIntegerIntegerKey>(aItem2);
    // NaN against any number gives 1, so the key orders last whatever its integers. Two NaNs give
    // 0 and fall through to the integers: (NaN, 2, 0) orders after (NaN, 1, 9).
    int c = CompareDouble(a->Seg1, b->Seg1);
    if (c == 0) c = CompareInt(a->Seg2, b->Seg2);
    if (c == 0) c = CompareInt(a->Seg3, b->Seg3);
    return c > 0;
}

void* TkxDoubleIntegerIntegerKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxDoubleIntegerIntegerKey>());
}

void TkxDoubleIntegerIntegerKeyIndex::FillKey(void*& aKey, void* aValue) {
    auto* lKey = K<TkxDoubleIntegerIntegerKey>(aKey);
    // A float field keeps its fraction in the first segment, while in the two Integer segments it
    // would be rounded.
    lKey->Seg1 = DoubleField(aValue, FFieldName1);
    lKey->Seg2 = IntegerField(aValue, FFieldName2);
    lKey->Seg3 = IntegerField(aValue, FFieldName3);
}

bool TkxDoubleIntegerIntegerKeyIndex::Locate(double aKeyValue1, Integer aKeyValue2, Integer aKeyValue3) {
    auto* lKey = K<TkxDoubleIntegerIntegerKey>(SearchKey());
    // The double has to match exactly before the integers are looked at.
    lKey->Seg1 = aKeyValue1;
    lKey->Seg2 = aKeyValue2;
    lKey->Seg3 = aKeyValue3;
    return TkxKeyIndex::Locate(lKey);
}

// Returns the value at the position Locate reached, and null if the three values together match no
// key.
void* TkxDoubleIntegerIntegerKeyIndex::Find(double aKeyValue1, Integer aKeyValue2, Integer aKeyValue3) {
    return Locate(aKeyValue1, aKeyValue2, aKeyValue3) ? CurrentValue() : nullptr;
}

} // namespace kx
