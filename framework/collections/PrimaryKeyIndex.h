// Key indexes over the rows' own primary keys and over any list of a table's fields.
#pragma once

#include "framework/collections/KeyIndex.h"
#include "rtl/SysUtils.h"

#include <initializer_list>

namespace kx {

class TPrimaryKey_;
class TkxCollectionItem_;
class TFieldValueCollection;
class TkxMetadataFieldList;

// Orders rows by their primary keys: class id first, then the key's own order. Each entry holds
// its own copy of the row's key, so a row that frees or rebuilds its key object (ClearData)
// cannot leave the index pointing at a freed key.
class TPrimaryKeyIndex : public TkxKeyIndex {
public:
    explicit TPrimaryKeyIndex(const UnicodeString& aIndexName);

    // An empty key of the row's table, or none for no row (so the index starts without a search
    // key).
    void* CreateKey(void* aValue) override;
    // Copies the row's key into aKey, making aKey first when there is none.
    void FillKey(void*& aKey, void* aValue) override;
    // Finds the entry through the row's own key object; no copy is made.
    bool RemoveValue(void* aValue) override;

    TPrimaryKey_* SearchKey();
    // Replaces the search key, freeing the previous one; the index owns the new one.
    void SetSearchKey(TPrimaryKey_* aKey);
    TPrimaryKey_* CurrentKey() { return KeyOf(TkxKeyIndex::CurrentKey()); }

    static bool Compare(void* aItem1, void* aItem2);

private:
    static TPrimaryKey_* KeyOf(void* aKey);
    // The row's key object, built on demand; raises "Primary Key not found" when it has none.
    static TPrimaryKey_* RowKey(void* aValue);
};

// Key of a custom index: a row's values of the index's fields, with the row's primary key to
// tell rows of equal values apart. The key owns a copy of that primary key.
class TkxCustomKey : public TkxKey {
public:
    TkxCustomKey(const UnicodeString& aTableName, TkxMetadataFieldList* aFieldList);
    ~TkxCustomKey() override;

    // "Fields=%s; PK=%s".
    UnicodeString GetKeyValueAsString() const override;

    TFieldValueCollection* FieldValues() const noexcept { return FFieldValues; }
    TPrimaryKey_* PrimaryKey() const noexcept { return FPrimaryKey; }
    // The key owns the new one; a previous one is freed.
    void SetPrimaryKey(TPrimaryKey_* aValue);

private:
    TFieldValueCollection* FFieldValues = nullptr;
    TPrimaryKey_* FPrimaryKey = nullptr;
};

// Orders rows by any list of a table's fields, then by primary key, so rows with equal field
// values can all be held.
class TkxCustomKeyIndex : public TkxKeyIndex {
public:
    TkxCustomKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aTableName,
                      TVarRecList aFieldNames);
    TkxCustomKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aTableName,
                      std::initializer_list<TVarRec> aFieldNames)
        : TkxCustomKeyIndex(aIndexName, aTableName, TVarRecList(aFieldNames.begin(), aFieldNames.size())) {}
    ~TkxCustomKeyIndex() override;

    void* CreateKey(void* aValue) override;
    // The row's field values and a copy of its primary key.
    void FillKey(void*& aKey, void* aValue) override;

    using TkxKeyIndex::GotoNearest;
    // The first row whose field values equal or follow the given ones.
    bool GotoNearest(TVarRecList aValues);
    bool GotoNearest(std::initializer_list<TVarRec> aValues) {
        return GotoNearest(TVarRecList(aValues.begin(), aValues.size()));
    }

    TkxMetadataFieldList* FieldList() const noexcept { return FFieldList; }
    const UnicodeString& TableName() const noexcept { return FTableName; }
    TkxCustomKey* CurrentKey() {
        return static_cast<TkxCustomKey*>(static_cast<TkxKey*>(TkxKeyIndex::CurrentKey()));
    }

    static bool Compare(void* aItem1, void* aItem2);

private:
    TkxMetadataFieldList* FFieldList = nullptr;
    UnicodeString FTableName;
};

} // namespace kx
