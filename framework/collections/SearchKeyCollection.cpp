/*
 * Keeps primary keys by table and hands out the one for a class id or table name, creating it
 * through the key factories when none is found. Each key sits in an item that owns it, and an
 * index on the class id finds the item. The last key found is remembered so that repeated look-ups
 * of one table skip the index. That pointer is only borrowed, so it is dropped before items are
 * cleared or detached.
 */
#include "framework/collections/SearchKeyCollection.h"

#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "framework/collections/Metadata.h"
#include "framework/collections/PrimaryKey.h"

namespace kx {

// ---- TSearchKeyItem

TSearchKeyItem::~TSearchKeyItem() {
    TObject::Free(FSearchKey);
}

void TSearchKeyItem::GetValueByName(const UnicodeString&, Variant& Value) {
    // The name is ignored: the class id is the only value an item offers, and the index asks for
    // it by name.
    Value = TableClassID();
}

TkxCollectionItem_* TSearchKeyItem::NewInstance() const {
    return Create<TSearchKeyItem>();
}

void TSearchKeyItem::SetSearchKey(TPrimaryKey_* aValue) {
    // Without this test, setting the same key again would free it and then keep a pointer to freed
    // memory.
    if (aValue == FSearchKey) return;
    TObject::Free(FSearchKey);
    FSearchKey = aValue;
}

TPrimaryKey_* TSearchKeyItem::ExtractSearchKey() noexcept {
    // Ownership passes to the caller; the item is left without a key, so its destructor has
    // nothing to free.
    return std::exchange(FSearchKey, nullptr);
}

Integer TSearchKeyItem::TableClassID() const {
    return FSearchKey ? FSearchKey->GetClassID() : 0;
}

UnicodeString TSearchKeyItem::TableName() const {
    return FSearchKey ? FSearchKey->GetTableName() : UnicodeString();
}

// ---- TSearchKeyCollection

TSearchKeyCollection::TSearchKeyCollection() {
    FIndex = AddIntegerIndex(u"idxClassID", u"TableClassID", false);
}

TkxCollectionItem_* TSearchKeyCollection::CreateNewItem() {
    return nullptr;
}

void TSearchKeyCollection::Clear() {
    FLastSearchKey = nullptr;
    TkxCollection_::Clear();
}

void TSearchKeyCollection::DetachItem(TkxCollectionItem_* aItem) {
    // An entry that leaves takes its key along; the last key must not outlive it.
    if (auto* lEntry = dynamic_cast<TSearchKeyItem*>(aItem); lEntry && lEntry->SearchKey() == FLastSearchKey)
        FLastSearchKey = nullptr;
    TkxCollection_::DetachItem(aItem);
}

void TSearchKeyCollection::AddSearchKey(TPrimaryKey_* aSearchKey) {
    if (!aSearchKey) throw Exception(ClassName() + u".AddSearchKey failed: the key is not assigned");
    TSearchKeyItem* lItem = Create<TSearchKeyItem>();
    // The key is set before Add so that the item enters the collection with its real class id and
    // not 0.
    lItem->SetSearchKey(aSearchKey);
    try {
        Add(lItem);
    } catch (...) {
        // On failure the key stays with the caller. It must be taken out before Free, or the item
        // would destroy it and GetSearchKey would free it a second time.
        lItem->ExtractSearchKey();
        lItem->Free();
        throw;
    }
}

TPrimaryKey_* TSearchKeyCollection::FindInIndex(Integer aClassID) {
    auto* lItem = static_cast<TSearchKeyItem*>(static_cast<TkxCollectionItem_*>(FIndex->Find(aClassID)));
    if (!lItem) return nullptr;
    // Only a hit replaces the remembered key; a miss leaves the earlier one in place.
    FLastSearchKey = lItem->SearchKey();
    return FLastSearchKey;
}

TPrimaryKey_* TSearchKeyCollection::FindSearchKey(Integer aClassID) {
    if (FLastSearchKey && FLastSearchKey->GetClassID() == aClassID) return FLastSearchKey;
    return FindInIndex(aClassID);
}

TPrimaryKey_* TSearchKeyCollection::FindSearchKey(const UnicodeString& aTableName) {
    // The match is exact, including case. A name that differs goes through the metadata to a class
    // id and then to the index.
    if (FLastSearchKey && CompareStrOrdinal(FLastSearchKey->GetTableName(), aTableName) == 0)
        return FLastSearchKey;
    return FindInIndex(MetadataTableNameToClassID(aTableName));
}

TPrimaryKey_* TSearchKeyCollection::GetSearchKey(Integer aClassID) {
    if (TPrimaryKey_* lKey = FindSearchKey(aClassID)) return lKey;
    TPrimaryKey_* lKey = PrimaryKeyFactoryByClassID(aClassID);
    if (!lKey)
        throw Exception(
            Format(u"%s.GetSearchKey failed: no key class for ClassID=%d", {ClassName(), aClassID}));
    try {
        AddSearchKey(lKey);
    } catch (...) {
        // AddSearchKey did not take the key over, so it is still owned here and has to be freed
        // before the exception goes on.
        TObject::Free(lKey);
        throw;
    }
    return lKey;
}

TPrimaryKey_* TSearchKeyCollection::GetSearchKey(const UnicodeString& aTableName) {
    if (TPrimaryKey_* lKey = FindSearchKey(aTableName)) return lKey;
    TPrimaryKey_* lKey = PrimaryKeyFactoryByTableName(aTableName);
    if (!lKey)
        throw Exception(
            Format(u"%s.GetSearchKey failed: no key class for table \"%s\"", {ClassName(), aTableName}));
    try {
        AddSearchKey(lKey);
    } catch (...) {
        TObject::Free(lKey);
        throw;
    }
    return lKey;
}

} // namespace kx
