/*
 * Keeps values in key order in a pointer map that has a single cursor, which searches, walks and
 * removals all move. Adding by value makes a key with CreateKey, completes it with FillKey and
 * inserts the pair. Removing by value fills the reusable search key, locates it and checks that
 * the entry found holds that very value; if not, a value-to-key table finds the entry by identity.
 * Subclasses supply CreateKey and FillKey, whose versions here raise.
 */
#include "framework/collections/KeyIndex.h"

#include <cmath>

namespace kx {

UnicodeString TkxKey::GetKeyValueAsString() const {
    throw EAbstractError(u"Abstract Error");
}

uint32_t TkxKey::GetSize() const {
    return static_cast<uint32_t>(InstanceSize());
}

TkxKeyIndex::TkxKeyIndex(const UnicodeString& aIndexName, TCompareProc aCompareProc, bool aIgnoreDuplicates)
    : FIgnoreDuplicates(aIgnoreDuplicates), FName(aIndexName),
      FPointerMap(Create<TPointerMap>(aCompareProc)) {}

TkxKeyIndex::~TkxKeyIndex() {
    // The map is the only route to the stored keys, so they are freed before it goes.
    FreeKeys();
    if (FSearchKeyMade) FreeKey(FSearchKey);
    delete FPointerMap;
}

void TkxKeyIndex::AfterConstruction() {
    SearchKey();
}

void* TkxKeyIndex::SearchKey() {
    // Made on first use rather than in the constructor, where the subclass's CreateKey is not
    // yet reachable.
    if (!FSearchKeyMade) {
        FSearchKey = CreateSearchKey();
        // A flag rather than a null test, because null can be a valid result: the generic index's
        // CreateKey gives null for a null value.
        FSearchKeyMade = true;
    }
    return FSearchKey;
}

void TkxKeyIndex::SetSearchKey(void* aKey) {
    // Setting the key already held must not free it, or the index would keep a dangling pointer.
    if (FSearchKeyMade && FSearchKey != aKey) FreeKey(FSearchKey);
    FSearchKey = aKey;
    FSearchKeyMade = true;
}

void TkxKeyIndex::FreeKey(void* aKey) {
    TObject::Free(static_cast<TkxKey*>(aKey));
}

void* TkxKeyIndex::CreateSearchKey() {
    return CreateKey(nullptr);
}

void TkxKeyIndex::FillKey(void*&, void*) {
    throw EAbstractError(u"Abstract Error");
}

UnicodeString TkxKeyIndex::GetKeyText(void* aKey) {
    return static_cast<TkxKey*>(aKey)->GetKeyValueAsString();
}

// The count is kept by this hook and KeyRemoving, so an override has to call the base version to
// keep Count right.
void TkxKeyIndex::KeyAdded(void*, void*) {
    ++FCount;
}

void TkxKeyIndex::KeyRemoving(void*, void*) {
    --FCount;
}

void* TkxKeyIndex::CreateKey(void*) {
    throw EAbstractError(u"Abstract Error");
}

bool TkxKeyIndex::Add(void* aKey, void* aValue) {
    // A refused pair returns before the value table and the count are touched; the key is still
    // the caller's to free.
    if (!FPointerMap->Add(aKey, aValue)) return false;
    if (FValueKeys) FValueKeys->emplace(aValue, aKey);
    KeyAdded(aKey, aValue);
    return true;
}

bool TkxKeyIndex::Add(void* aValue) {
    void* lKey = CreateKey(aValue);
    try {
        FillKey(lKey, aValue);
        if (Add(lKey, aValue)) return true;
        // Raised inside the try, so the key lives long enough for its text to be read and is then
        // freed by the handler.
        if (!FIgnoreDuplicates)
            throw Exception(ClassName() + u".Add failed: duplicates are not allowed (IndexName=" + FName +
                            u"; Key=" + GetKeyText(lKey) + u")");
    } catch (...) {
        if (FIsKeyOwner) FreeKey(lKey);
        throw;
    }
    if (FIsKeyOwner) FreeKey(lKey);
    return false;
}

void TkxKeyIndex::FreeKeys() {
    if (!FIsKeyOwner || !FPointerMap) return;
    // Leaves freed keys in the map, so the caller must clear or delete the map next, with no
    // search in between.
    for (bool lOk = FPointerMap->First(); lOk; lOk = FPointerMap->Next())
        if (void* lKey = FPointerMap->CurrentKey()) FreeKey(lKey);
}

void TkxKeyIndex::ClearIndex() {
    if (FPointerMap) {
        FreeKeys();
        FPointerMap->Clear();
    }
    // The table points at the keys just freed; the next removal that needs it builds a new one.
    FValueKeys.reset();
    FEof = true;
    FCount = 0;
}

bool TkxKeyIndex::First() {
    if (!FPointerMap->First()) return false;
    FEof = false;
    return true;
}

bool TkxKeyIndex::Last() {
    if (!FPointerMap->Last()) return false;
    FEof = false;
    return true;
}

bool TkxKeyIndex::Next() {
    bool lResult = FPointerMap->Next();
    // Prev, Locate and Remove leave Eof as it was, so after those go by their own result.
    FEof = !lResult;
    return lResult;
}

bool TkxKeyIndex::Prev() {
    return FPointerMap->Prev();
}

bool TkxKeyIndex::Remove() {
    void* lKey = FPointerMap->CurrentKey();
    if (!lKey) return false;
    void* lValue = FPointerMap->CurrentValue();
    KeyRemoving(lKey, lValue);
    if (FValueKeys) {
        // One value may stand under several keys, so only the pair with this key is dropped.
        auto [lBegin, lEnd] = FValueKeys->equal_range(lValue);
        for (auto lIt = lBegin; lIt != lEnd; ++lIt)
            if (lIt->second == lKey) {
                FValueKeys->erase(lIt);
                break;
            }
    }
    bool lResult = FPointerMap->Remove();
    // Freed last, since the hook, the table and the map may all still read the key before this
    // point.
    if (FIsKeyOwner) FreeKey(lKey);
    return lResult;
}

bool TkxKeyIndex::RemoveValue(void* aValue) {
    if (!aValue) return false;
    void* lKey = SearchKey();
    try {
        FillKey(lKey, aValue);
    } catch (...) {
        // The row's fields no longer make a key (say a field became null): the entry is still
        // found by identity.
        if (RemoveByIdentity(aValue)) return true;
        throw;
    }
    return RemoveValueFrom(lKey, aValue);
}

bool TkxKeyIndex::RemoveValueFrom(void* aKey, void* aValue) {
    // An equal key is not proof enough. Say row A is held under key 5 and row B, also 5, was
    // ignored as a duplicate: removing B locates A, sees another value, finds no entry for B by
    // identity and gives false, leaving A in place.
    if (FPointerMap->Locate(ltEqual, aKey) && FPointerMap->CurrentValue() == aValue) {
        // Remove's result tells whether an entry follows, so it is not passed on: taking out the
        // last entry would look like a failure.
        Remove();
        return true;
    }
    // Another row holds this key now, or the row's key fields changed since it was added.
    return RemoveByIdentity(aValue);
}

bool TkxKeyIndex::RemoveByIdentity(void* aValue) {
    // The first miss pays for one walk over the entries; later misses reuse the table. The cursor
    // is moved even when nothing is removed.
    if (!FValueKeys) {
        FValueKeys = std::make_unique<std::unordered_multimap<void*, void*>>();
        FValueKeys->reserve(FCount);
        for (bool lOk = FPointerMap->First(); lOk; lOk = FPointerMap->Next())
            FValueKeys->emplace(FPointerMap->CurrentValue(), FPointerMap->CurrentKey());
    }
    auto [lBegin, lEnd] = FValueKeys->equal_range(aValue);
    if (lBegin == lEnd) return false;
    // A value held under several keys loses one entry per call.
    void* lKey = lBegin->second;
    if (FPointerMap->Locate(ltEqual, lKey) && FPointerMap->CurrentValue() == aValue) {
        Remove();
        return true;
    }
    // The stored key itself no longer sorts where it stands (a key object changed after it was
    // added): only a walk finds it.
    for (bool lOk = FPointerMap->First(); lOk; lOk = FPointerMap->Next())
        if (FPointerMap->CurrentValue() == aValue && FPointerMap->CurrentKey() == lKey) {
            Remove();
            return true;
        }
    return false;
}

uint32_t TkxKeyIndex::CalculateSize(uint32_t aCount) {
    // The product by 8 is taken in 32 bits; rounding to nearest goes to the even integer on ties.
    uint32_t lBytes = aCount * 8u;
    // For example, 10 entries give 80 and then 104; 3 entries give 24, then 31.2, rounded to 31.
    return static_cast<uint32_t>(std::nearbyint(static_cast<double>(lBytes) * 1.3));
}

uint32_t TkxKeyIndex::GetSize() {
    return static_cast<uint32_t>(InstanceSize()) + static_cast<uint32_t>(FName.size()) +
           CalculateSize(FCount);
}

TkxKeyIndexList::~TkxKeyIndexList() {
    for (Integer i = 0; i < Count(); ++i)
        delete (*this)[i];
}

void TkxKeyIndexList::ClearIndexes() {
    for (Integer i = 0; i < Count(); ++i)
        (*this)[i]->ClearIndex();
}

void TkxKeyIndexList::Delete(TkxKeyIndex* aItem) {
    // The list lets go of the index first, so if it refuses the position nothing has been freed.
    Integer lIndex = IndexOf(aItem);
    TList::Delete(lIndex);
    delete aItem;
}

TkxKeyIndex* TkxKeyIndexList::Find(const UnicodeString& aName) const {
    for (Integer i = 0; i < Count(); ++i)
        if ((*this)[i]->Name() == aName) return (*this)[i];
    return nullptr;
}

} // namespace kx
