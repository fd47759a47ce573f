// Key indexes over the rows' own primary keys and over any list of a table's fields.
#pragma once

#include "framework/collections/KeyIndex.h"

namespace kx {

class TPrimaryKey_;
class TkxCollectionItem_;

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

} // namespace kx
