/*
 * Orders caller-owned pointers with a compare function, each pointer being its own key, and offers
 * such an index through a keyed and a cursor interface. Keyed add, remove and find take the
 * critical section when auto-locking is on, while cursor calls go straight to the index. Both
 * sides move the same cursor, so a walk needs Lock and Unlock to keep its place against keyed
 * calls from other threads.
 */
#include "framework/collections/GenericIndex.h"

#include "framework/UFunctions.h"

#include <mutex>

namespace kx {

// ---- TkxGenericIndex

TkxGenericIndex::TkxGenericIndex(const UnicodeString& aIndexName, TCompareProc aCompareProc,
                                 bool aIgnoreDuplicates)
    : TkxKeyIndex(aIndexName, aCompareProc, aIgnoreDuplicates) {
    // With ownership on, a refused duplicate or ClearIndex would pass the caller's value to
    // FreeKey as if it were a key object.
    FIsKeyOwner = false;
}

bool TkxGenericIndex::RemoveValue(void* aValue) {
    if (!aValue) return false;
    // No search key is needed; a value whose order changed after it was added is still found by
    // identity.
    return RemoveValueFrom(aValue, aValue);
}

void* TkxGenericIndex::Find(void* aKeyValue) {
    return Locate(aKeyValue) ? CurrentValue() : nullptr;
}

// ---- TkxIndex

namespace {
// Holds the lock for a whole call when asked to.
class TOptionalLock {
public:
    TOptionalLock(TCriticalSection& aCS, bool aTake) : FCS(aTake ? &aCS : nullptr) {
        if (FCS) FCS->Enter();
    }
    ~TOptionalLock() {
        if (FCS) FCS->Leave();
    }
    TOptionalLock(const TOptionalLock&) = delete;
    TOptionalLock& operator=(const TOptionalLock&) = delete;

private:
    TCriticalSection* FCS;
};
} // namespace

TkxIndex::TkxIndex(TCompareProc aCompareProc, bool aAutoLock)
    : FAutoLock(aAutoLock), FIndex(Create<TkxGenericIndex>(NewGuidText(), aCompareProc, false)) {}

TkxIndex::~TkxIndex() {
    FIndex->ClearIndex();
    delete FIndex;
}

bool TkxIndex::KeyedAdd(void* aValue) {
    TOptionalLock lLock(FCS, FAutoLock);
    return FIndex->Add(aValue);
}

bool TkxIndex::KeyedRemoveValue(void* aValue) {
    TOptionalLock lLock(FCS, FAutoLock);
    return FIndex->RemoveValue(aValue);
}

void* TkxIndex::Find(void* aKey, bool aExact) {
    // The lock must span both search and read, as another keyed call could move the cursor between
    // them.
    TOptionalLock lLock(FCS, FAutoLock);
    // Inexact means strictly after: with 10, 20 and 30 in ascending order, 20 finds 30, and 30
    // finds nothing.
    bool lFound = aExact ? FIndex->Locate(aKey) : FIndex->GotoNearest(aKey);
    return lFound ? FIndex->CurrentValue() : nullptr;
}

void TkxIndex::Clear() {
    FIndex->ClearIndex();
}

UnicodeString TkxIndex::GetName() {
    return FIndex->Name();
}

bool TkxIndex::CursorAdd(void* aValue) {
    return FIndex->Add(aValue);
}

bool TkxIndex::CursorRemoveValue(void* aValue) {
    return FIndex->RemoveValue(aValue);
}

bool TkxIndex::Remove() {
    return FIndex->Remove();
}

bool TkxIndex::First() {
    return FIndex->First();
}

void* TkxIndex::GetCurrentValue() {
    return FIndex->CurrentValue();
}

bool TkxIndex::GetEof() {
    return FIndex->Eof();
}

bool TkxIndex::Last() {
    return FIndex->Last();
}

void TkxIndex::Lock() {
    FCS.Enter();
}

bool TkxIndex::Next() {
    return FIndex->Next();
}

bool TkxIndex::Prev() {
    return FIndex->Prev();
}

bool TkxIndex::Locate(void* aKey, bool aExact) {
    return aExact ? FIndex->Locate(aKey) : FIndex->GotoNearest(aKey);
}

void TkxIndex::Unlock() {
    FCS.Leave();
}

} // namespace kx
