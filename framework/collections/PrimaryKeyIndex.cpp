#include "framework/collections/PrimaryKeyIndex.h"

#include "framework/collections/CollectionItem.h"
#include "framework/collections/PrimaryKey.h"

namespace kx {

namespace {

// Keys of different tables order by class id; an absent key orders first.
Integer CompareKeys(TPrimaryKey_* aKey1, TPrimaryKey_* aKey2) {
    if (!aKey1 || !aKey2) return aKey1 ? 1 : (aKey2 ? -1 : 0);
    Integer lId1 = aKey1->GetClassID(), lId2 = aKey2->GetClassID();
    if (lId1 != lId2) return lId1 > lId2 ? 1 : -1;
    return aKey1->Compare(aKey2);
}

void* AsSlot(TPrimaryKey_* aKey) {
    return static_cast<TkxKey*>(aKey);
}

} // namespace

TPrimaryKeyIndex::TPrimaryKeyIndex(const UnicodeString& aIndexName)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), false) {}

TPrimaryKey_* TPrimaryKeyIndex::KeyOf(void* aKey) {
    return static_cast<TPrimaryKey_*>(static_cast<TkxKey*>(aKey));
}

bool TPrimaryKeyIndex::Compare(void* aItem1, void* aItem2) {
    return CompareKeys(KeyOf(aItem1), KeyOf(aItem2)) > 0;
}

TPrimaryKey_* TPrimaryKeyIndex::RowKey(void* aValue) {
    auto* lRow = static_cast<TkxCollectionItem_*>(aValue);
    TPrimaryKey_* lKey = lRow->PrimaryKey();
    if (!lKey) {
        lRow->CreatePrimaryKey();
        lKey = lRow->PrimaryKey();
    }
    if (!lKey) throw Exception(u"Primary Key not found");
    return lKey;
}

void* TPrimaryKeyIndex::CreateKey(void* aValue) {
    if (!aValue) return nullptr;
    TPrimaryKey_* lKey = static_cast<TkxCollectionItem_*>(aValue)->NewPrimaryKey();
    if (!lKey) throw Exception(u"Primary Key not found");
    return AsSlot(lKey);
}

void TPrimaryKeyIndex::FillKey(void*& aKey, void* aValue) {
    if (!aValue) return;
    TPrimaryKey_* lSource = RowKey(aValue);
    if (!aKey) aKey = CreateKey(aValue);
    KeyOf(aKey)->Assign(lSource);
}

bool TPrimaryKeyIndex::RemoveValue(void* aValue) {
    if (!aValue) return false;
    TPrimaryKey_* lKey;
    try {
        lKey = RowKey(aValue);
    } catch (...) {
        // A row that cannot give a key any more is still found by identity.
        if (RemoveValueFrom(nullptr, aValue)) return true;
        throw;
    }
    return RemoveValueFrom(AsSlot(lKey), aValue);
}

TPrimaryKey_* TPrimaryKeyIndex::SearchKey() {
    return KeyOf(TkxKeyIndex::SearchKey());
}

void TPrimaryKeyIndex::SetSearchKey(TPrimaryKey_* aKey) {
    TkxKeyIndex::SetSearchKey(AsSlot(aKey));
}

} // namespace kx
