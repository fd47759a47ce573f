// The search-key cache of a row list: one primary-key object per table, handed out again on
// every look-up by key values so that such a look-up creates no key.
#pragma once

#include "framework/collections/Collection.h"
#include "framework/collections/CollectionItem.h"
#include "framework/collections/TypedKeyIndexes.h"

namespace kx {

class TPrimaryKey_;

// One cache entry; owns its key.
class TSearchKeyItem : public TkxCollectionItem_ {
public:
    ~TSearchKeyItem() override;

    // The class id of the key, whatever name is asked.
    void GetValueByName(const UnicodeString& aFieldName, Variant& Value) override;
    TkxCollectionItem_* NewInstance() const override;

    TPrimaryKey_* SearchKey() const noexcept { return FSearchKey; }
    // The entry owns the key written; a previous one is freed.
    void SetSearchKey(TPrimaryKey_* aValue);
    // Gives the key up without freeing it.
    TPrimaryKey_* ExtractSearchKey() noexcept;
    // 0 and empty without key.
    Integer TableClassID() const;
    UnicodeString TableName() const;

private:
    TPrimaryKey_* FSearchKey = nullptr;
};

// Belongs to one row list and is used by one thread at a time; the keys it hands out stay its own.
class TSearchKeyCollection : public TkxCollection_ {
public:
    TSearchKeyCollection();

    // Entries are made by AddSearchKey only.
    TkxCollectionItem_* CreateNewItem() override;
    // Forgets the last key together with the entries.
    void Clear() override;
    void DetachItem(TkxCollectionItem_* aItem) override;

    // The cache takes the key. A key whose class id is cached already raises the index's
    // duplicate error and stays the caller's.
    void AddSearchKey(TPrimaryKey_* aSearchKey);
    // The cached key of that table, or nullptr.
    TPrimaryKey_* FindSearchKey(Integer aClassID);
    // The name must be a schema table name exactly (case included), else the name-to-class-id
    // mapping raises.
    TPrimaryKey_* FindSearchKey(const UnicodeString& aTableName);
    // The cached key, made through the primary-key creation hook and cached on a miss.
    TPrimaryKey_* GetSearchKey(Integer aClassID);
    TPrimaryKey_* GetSearchKey(const UnicodeString& aTableName);

    TPrimaryKey_* LastSearchKey() const noexcept { return FLastSearchKey; }

private:
    TPrimaryKey_* FindInIndex(Integer aClassID);

    TkxIntegerKeyIndex* FIndex = nullptr;
    TPrimaryKey_* FLastSearchKey = nullptr;
};

} // namespace kx
