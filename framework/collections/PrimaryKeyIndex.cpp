/*
 * Implements two row indexes on top of TkxKeyIndex, which handles keys and rows as void*. Both
 * supply a way to make a key, to fill it from a row and to order two keys; TPrimaryKeyIndex uses a
 * copy of the row's primary key, TkxCustomKeyIndex a list of field values with a primary key copy
 * behind it. Key slots hold a TkxKey* and row slots a TkxCollectionItem_*, so a pointer must be
 * cast to that base before it becomes void*.
 */
#include "framework/collections/PrimaryKeyIndex.h"

#include "framework/collections/CollectionItem.h"
#include "framework/collections/FieldValueCollection.h"
#include "framework/collections/Metadata.h"
#include "framework/collections/PrimaryKey.h"

namespace kx {

namespace {

void* AsSlot(TPrimaryKey_* aKey) {
    return static_cast<TkxKey*>(aKey);
}

} // namespace

TPrimaryKeyIndex::TPrimaryKeyIndex(const UnicodeString& aIndexName)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), false) {}

TPrimaryKey_* TPrimaryKeyIndex::KeyOf(void* aKey) {
    return static_cast<TPrimaryKey_*>(static_cast<TkxKey*>(aKey));
}

// A "greater than" test, not a three-way result: keys 5 and 3 of one class give true, 3 and 5 give
// false, and equal keys give false in both orders.
bool TPrimaryKeyIndex::Compare(void* aItem1, void* aItem2) {
    return ComparePrimaryKeys(KeyOf(aItem1), KeyOf(aItem2)) > 0;
}

TPrimaryKey_* TPrimaryKeyIndex::RowKey(void* aValue) {
    auto* lRow = static_cast<TkxCollectionItem_*>(aValue);
    TPrimaryKey_* lKey = lRow->PrimaryKey();
    if (!lKey) {
        lRow->CreatePrimaryKey();
        // Read again, because CreatePrimaryKey can leave the row without a key; the check below
        // turns that into an error.
        lKey = lRow->PrimaryKey();
    }
    if (!lKey) throw Exception(u"Primary Key not found");
    return lKey;
}

void* TPrimaryKeyIndex::CreateKey(void* aValue) {
    if (!aValue) return nullptr;
    // A separate key object from the row's factory, not the row's own key, so the entry and the
    // row can be freed independently.
    TPrimaryKey_* lKey = static_cast<TkxCollectionItem_*>(aValue)->NewPrimaryKey();
    if (!lKey) throw Exception(u"Primary Key not found");
    return AsSlot(lKey);
}

void TPrimaryKeyIndex::FillKey(void*& aKey, void* aValue) {
    if (!aValue) return;
    // Resolved before the slot is filled, so a row without a key raises while aKey is still
    // untouched.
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
        // Rethrown when the search by identity found nothing either, so the caller learns why the
        // row gave no key.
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

// ---- TkxCustomKey

TkxCustomKey::TkxCustomKey(const UnicodeString& aTableName, TkxMetadataFieldList* aFieldList)
    : FFieldValues(Create<TFieldValueCollection>(aTableName)) {
    // The destructor does not run when a constructor throws, so the values created above have to
    // be freed here.
    try {
        FFieldValues->FillFieldList(aTableName, aFieldList);
    } catch (...) {
        TObject::Free(FFieldValues);
        throw;
    }
}

TkxCustomKey::~TkxCustomKey() {
    TObject::Free(FPrimaryKey);
    TObject::Free(FFieldValues);
}

void TkxCustomKey::SetPrimaryKey(TPrimaryKey_* aValue) {
    // Without this test, setting the key already held would free it and then store the dangling
    // pointer.
    if (aValue == FPrimaryKey) return;
    TObject::Free(FPrimaryKey);
    FPrimaryKey = aValue;
}

UnicodeString TkxCustomKey::GetKeyValueAsString() const {
    // There is no primary key after GotoNearest has prepared the search key; the text after "PK="
    // is then empty.
    UnicodeString lKey = FPrimaryKey ? FPrimaryKey->GetKeyValueAsString() : UnicodeString();
    return Format(u"Fields=%s; PK=%s", {FFieldValues->FieldValueListToStr(), lKey});
}

// ---- TkxCustomKeyIndex

namespace {

TkxCustomKey* CustomKeyOf(void* aKey) {
    return static_cast<TkxCustomKey*>(static_cast<TkxKey*>(aKey));
}

} // namespace

TkxCustomKeyIndex::TkxCustomKeyIndex(const UnicodeString& aIndexName, const UnicodeString& aTableName,
                                     TVarRecList aFieldNames)
    : TkxKeyIndex(aIndexName, TCompareProc::Of<&Compare>(), false), FTableName(aTableName) {
    // Ready before AfterConstruction makes the search key, which needs the fields.
    FFieldList = Create<TkxMetadataFieldList>(false);
    try {
        FillFieldList(aTableName, FFieldList, aFieldNames);
    } catch (...) {
        TObject::Free(std::exchange(FFieldList, nullptr));
        throw;
    }
}

TkxCustomKeyIndex::~TkxCustomKeyIndex() {
    // The keys refer to the field list's items; they go first.
    ClearIndex();
    // The search key was built from the field list too, so it must not be left for the base
    // destructor, which runs after the list is gone.
    SetSearchKey(nullptr);
    TObject::Free(FFieldList);
}

bool TkxCustomKeyIndex::Compare(void* aItem1, void* aItem2) {
    TkxCustomKey* lKey1 = CustomKeyOf(aItem1);
    TkxCustomKey* lKey2 = CustomKeyOf(aItem2);
    Integer lResult = CompareFieldValueCollections(lKey1->FieldValues(), lKey2->FieldValues());
    // The primary key breaks ties: (10, key 2) comes before (10, key 3), whereas (10, key 3)
    // against (20, key 1) is settled by the field values.
    if (lResult == 0) lResult = ComparePrimaryKeys(lKey1->PrimaryKey(), lKey2->PrimaryKey());
    return lResult > 0;
}

// Needs no row, so a search key can be made before the index holds anything.
void* TkxCustomKeyIndex::CreateKey(void*) {
    return static_cast<TkxKey*>(Create<TkxCustomKey>(FTableName, FFieldList));
}

void TkxCustomKeyIndex::FillKey(void*& aKey, void* aValue) {
    auto* lRow = static_cast<TkxCollectionItem_*>(aValue);
    // Expects a key that CreateKey has already made; unlike TPrimaryKeyIndex::FillKey, nothing is
    // created for an empty slot.
    TkxCustomKey* lKey = CustomKeyOf(aKey);
    lKey->FieldValues()->AssignFieldValues(lRow);
    lRow->CreatePrimaryKey();
    TPrimaryKey_* lCopy = nullptr;
    if (TPrimaryKey_* lRowKey = lRow->PrimaryKey()) {
        lCopy = lRow->NewPrimaryKey();
        try {
            if (lCopy) lCopy->Assign(lRowKey);
        } catch (...) {
            // Until SetPrimaryKey takes it over, the copy belongs to this method.
            TObject::Free(lCopy);
            throw;
        }
    }
    // Also reached with null when the row yields no key: the entry then carries field values
    // alone, and any earlier primary key is dropped.
    lKey->SetPrimaryKey(lCopy);
}

// Reuses the index's search key, overwriting its previous values. With rows (10, key 2), (10, key
// 3) and (20, key 1), the value 10 lands on key 2 and 15 lands on key 1.
bool TkxCustomKeyIndex::GotoNearest(TVarRecList aValues) {
    TkxCustomKey* lKey = CustomKeyOf(SearchKey());
    lKey->FieldValues()->AssignFieldValues(aValues);
    // No primary key orders before every key of equal field values.
    lKey->SetPrimaryKey(nullptr);
    return TkxKeyIndex::GotoNearest(static_cast<TkxKey*>(lKey));
}

} // namespace kx
