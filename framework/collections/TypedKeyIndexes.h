// Value-typed keys and key indexes: one to three segments of integers, texts and doubles, filled
// from a row's fields by name or from the caller's values.
#pragma once

#include "framework/collections/KeyIndex.h"

namespace kx {

// Segments are public and set directly by the index. Once a key is in an index its segment must
// stay as it is, because its place was chosen by the old value.
class TkxIntegerKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    Integer Seg = 0;
};

// Seg1 is the leading segment for sorting, Seg2 breaks ties.
class TkxIntegerIntegerKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    Integer Seg1 = 0;
    Integer Seg2 = 0;
};

// Sorted by Seg1, then Seg2, then Seg3, so keys with the same leading segments lie next to each
// other.
class TkxIntegerIntegerIntegerKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    Integer Seg1 = 0;
    Integer Seg2 = 0;
    Integer Seg3 = 0;
};

// Overrides GetSize because its texts differ in length from key to key, which keys made of numbers
// do not.
class TkxIntStrStrKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    uint32_t GetSize() const override;
    Integer Seg1 = 0;
    UnicodeString Seg2;
    UnicodeString Seg3;
};

// Holds the text itself, not a reference to the row's field, so a later change of the row does not
// alter the key.
class TkxStringKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    uint32_t GetSize() const override;
    UnicodeString Seg;
};

// Keeps both texts in their given case, though its index compares them without regard to it.
class TkxStrStrKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    uint32_t GetSize() const override;
    UnicodeString Seg1;
    UnicodeString Seg2;
};

// May hold a NaN; the index order allows for it.
class TkxDoubleKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    double Seg = 0.0;
};

// The number leads and the text orders keys within the same number.
class TkxIntStrKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    uint32_t GetSize() const override;
    Integer Seg1 = 0;
    UnicodeString Seg2;
};

// Seg1 may be a NaN, in which case Seg2 and Seg3 still order the keys among themselves.
class TkxDoubleIntegerIntegerKey : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    double Seg1 = 0.0;
    Integer Seg2 = 0;
    Integer Seg3 = 0;
};

// Orders by one Integer field (signed).
class TkxIntegerKeyIndex : public TkxKeyIndex {
public:
    // The field name is kept and used later for each row, so a name the row does not know shows up
    // when a key is filled, not here.
    TkxIntegerKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                       bool aIgnoreDuplicates);
    using TkxKeyIndex::Add;
    using TkxKeyIndex::Locate;
    // Gives a blank key; the row passed in does not influence it.
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // Sets the current position for CurrentKey. Declaring this overload would hide the base's
    // Locate by key, hence the using declarations above.
    bool Locate(Integer aKeyValue);
    // Locate and read in one call; null if there is no such key.
    void* Find(Integer aKeyValue);
    // Inserts aValue under a new key of that value without reading the row.
    bool Add(Integer aKeyValue, void* aValue);
    // Hides the base method to give the real key class. The cast is unchecked and holds because
    // CreateKey makes keys of this class; keys added from outside must be of it too.
    TkxIntegerKey* CurrentKey() { return static_cast<TkxIntegerKey*>(TkxKeyIndex::CurrentKey()); }
    // Static, so it needs no index object and can be passed to the base constructor.
    static bool Compare(void* aItem1, void* aItem2);

private:
    UnicodeString FFieldName;
};

// Orders by two signed Integers, the second deciding among equal first ones.
class TkxIntegerIntegerKeyIndex : public TkxKeyIndex {
public:
    TkxIntegerIntegerKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                              const UnicodeString& aFieldName2, bool aIgnoreDuplicates);
    using TkxKeyIndex::Locate;
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // Both values are needed; there is no search here by the first segment alone.
    bool Locate(Integer aKeyValue1, Integer aKeyValue2);
    void* Find(Integer aKeyValue1, Integer aKeyValue2);
    TkxIntegerIntegerKey* CurrentKey() {
        return static_cast<TkxIntegerIntegerKey*>(TkxKeyIndex::CurrentKey());
    }
    // Returns the key that Locate fills. A caller who sets it directly can search with the base's
    // Locate, but must set both segments.
    TkxIntegerIntegerKey* SearchKey() { return static_cast<TkxIntegerIntegerKey*>(TkxKeyIndex::SearchKey()); }
    static bool Compare(void* aItem1, void* aItem2);

private:
    // Names of the fields for Seg1 and Seg2, in that order.
    UnicodeString FFieldName1;
    UnicodeString FFieldName2;
};

// Orders by three signed Integers, from the first field to the third.
class TkxIntegerIntegerIntegerKeyIndex : public TkxKeyIndex {
public:
    TkxIntegerIntegerIntegerKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                     const UnicodeString& aFieldName2, const UnicodeString& aFieldName3,
                                     bool aIgnoreDuplicates);
    using TkxKeyIndex::Locate;
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // Finds a key when all three segments are equal.
    bool Locate(Integer aKeyValue1, Integer aKeyValue2, Integer aKeyValue3);
    void* Find(Integer aKeyValue1, Integer aKeyValue2, Integer aKeyValue3);
    // True if the first key orders after the second, as in the other indexes here.
    static bool Compare(void* aItem1, void* aItem2);

private:
    UnicodeString FFieldName1;
    UnicodeString FFieldName2;
    UnicodeString FFieldName3;
};

// Integer first, then two texts by UTF-16 code units.
class TkxIntStrStrKeyIndex : public TkxKeyIndex {
public:
    // The order of the field names is the sort priority and also fixes the types: an integer field
    // first, then the two texts.
    TkxIntStrStrKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                         const UnicodeString& aFieldName2, const UnicodeString& aFieldName3,
                         bool aIgnoreDuplicates);
    using TkxKeyIndex::Locate;
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // Both texts must match in case as well.
    bool Locate(Integer aKeyValue1, const UnicodeString& aKeyValue2, const UnicodeString& aKeyValue3);
    void* Find(Integer aKeyValue1, const UnicodeString& aKeyValue2, const UnicodeString& aKeyValue3);
    static bool Compare(void* aItem1, void* aItem2);

private:
    UnicodeString FFieldName1;
    UnicodeString FFieldName2;
    UnicodeString FFieldName3;
};

// One text, ordered by UTF-16 code units (case-sensitive).
class TkxStringKeyIndex : public TkxKeyIndex {
public:
    TkxStringKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                      bool aIgnoreDuplicates);
    using TkxKeyIndex::Locate;
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // An empty text is a valid key value; it also finds a row whose field was unassigned.
    bool Locate(const UnicodeString& aKeyValue);
    void* Find(const UnicodeString& aKeyValue);
    static bool Compare(void* aItem1, void* aItem2);

private:
    UnicodeString FFieldName;
};

// Two texts, each without regard to the case of ASCII letters.
class TkxStrStrKeyIndex : public TkxKeyIndex {
public:
    // Under this order two rows that differ just in letter case have equal keys, which is where
    // aIgnoreDuplicates comes into play.
    TkxStrStrKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                      const UnicodeString& aFieldName2, bool aIgnoreDuplicates);
    using TkxKeyIndex::Locate;
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // Finds "Ab" and "cD" when given "AB" and "CD".
    bool Locate(const UnicodeString& aKeyValue1, const UnicodeString& aKeyValue2);
    void* Find(const UnicodeString& aKeyValue1, const UnicodeString& aKeyValue2);
    static bool Compare(void* aItem1, void* aItem2);

private:
    UnicodeString FFieldName1;
    UnicodeString FFieldName2;
};

// One double; a NaN orders after every number and equals another NaN.
class TkxDoubleKeyIndex : public TkxKeyIndex {
public:
    TkxDoubleKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                      bool aIgnoreDuplicates);
    using TkxKeyIndex::Locate;
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // Exact equality, so the value should come from the same source as the stored one and not from
    // a fresh calculation.
    bool Locate(double aKeyValue);
    void* Find(double aKeyValue);
    static bool Compare(void* aItem1, void* aItem2);

private:
    UnicodeString FFieldName;
};

// Orders by a signed Integer, then by a text in UTF-16 code units, which is case-sensitive.
class TkxIntStrKeyIndex : public TkxKeyIndex {
public:
    TkxIntStrKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                      const UnicodeString& aFieldName2, bool aIgnoreDuplicates);
    using TkxKeyIndex::Locate;
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // The text is searched within the given number: the same text under another number is a
    // different key.
    bool Locate(Integer aKeyValue1, const UnicodeString& aKeyValue2);
    void* Find(Integer aKeyValue1, const UnicodeString& aKeyValue2);
    static bool Compare(void* aItem1, void* aItem2);

private:
    UnicodeString FFieldName1;
    UnicodeString FFieldName2;
};

// A double first (NaN last, as above), then two Integers.
class TkxDoubleIntegerIntegerKeyIndex : public TkxKeyIndex {
public:
    // The first field is read as a double, the second and third as Integers.
    TkxDoubleIntegerIntegerKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                    const UnicodeString& aFieldName2, const UnicodeString& aFieldName3,
                                    bool aIgnoreDuplicates);
    using TkxKeyIndex::Locate;
    void* CreateKey(void* aValue) override;
    void FillKey(void*& aKey, void* aValue) override;
    // Accepts a NaN as the first value and then finds the entry with a NaN and the same two
    // integers.
    bool Locate(double aKeyValue1, Integer aKeyValue2, Integer aKeyValue3);
    void* Find(double aKeyValue1, Integer aKeyValue2, Integer aKeyValue3);
    static bool Compare(void* aItem1, void* aItem2);

private:
    // Kept as one name per segment, since FillKey reads the fields anew for each row.
    UnicodeString FFieldName1;
    UnicodeString FFieldName2;
    UnicodeString FFieldName3;
};

} // namespace kx
