#include "framework/KXClasses.h"

#include "kxclasses.h"

namespace kx {

namespace {

// The library's compare function; the context is the TPointerMap. Exceptions of
// the predicate pass through the library to the caller of Add, Locate or
// Remove.
int32_t PointerMapCompareCallback(void* aContext, void* aItem1, void* aItem2) {
    return static_cast<TPointerMap*>(aContext)->Compare(aItem1, aItem2) ? static_cast<int32_t>(-1) : 0;
}

} // namespace

TPointerMap::TPointerMap(TCompareProc aCompareProc) : CompareProc(aCompareProc) {
    Instance = PointerMap_Create(&PointerMapCompareCallback, this);
    if (!Instance) throw EOutOfMemory("Out of memory");
}

TPointerMap::~TPointerMap() {
    PointerMap_Destroy(Instance);
}

bool TPointerMap::Compare(void* Item1, void* Item2) {
    if (CompareProc) return CompareProc(Item1, Item2);
    return reinterpret_cast<intptr_t>(Item1) > reinterpret_cast<intptr_t>(Item2);
}

bool TPointerMap::Add(void* Key, void* Value) {
    return PointerMap_Add(Instance, Key, Value) != 0;
}

void TPointerMap::Clear() {
    PointerMap_Clear(Instance);
    // Clearing a tall tree frees the leaf the cursor stood on.
    FOnEntry = false;
}

bool TPointerMap::First() {
    return Track(PointerMap_First(Instance) != 0);
}

bool TPointerMap::Last() {
    return Track(PointerMap_Last(Instance) != 0);
}

bool TPointerMap::Next() {
    // At the end the cursor stays on the last entry.
    return FOnEntry && PointerMap_Next(Instance) != 0;
}

bool TPointerMap::Prev() {
    // At the start the cursor stays on the first entry.
    return FOnEntry && PointerMap_Prev(Instance) != 0;
}

bool TPointerMap::Remove() {
    return FOnEntry && Track(PointerMap_Remove(Instance) != 0);
}

bool TPointerMap::Locate(TLocType Lt, void* Index) {
    // A failed exact locate may leave the cursor one past a leaf's last entry.
    return Track(PointerMap_Locate(Instance, static_cast<uint32_t>(Lt), Index) != 0);
}

void* TPointerMap::CurrentKey() {
    if (!FOnEntry) return nullptr;
    void* lKey = nullptr;
    PointerMap_Current(Instance, &lKey);
    return lKey;
}

void* TPointerMap::CurrentValue() {
    if (!FOnEntry) return nullptr;
    void* lKey = nullptr;
    return PointerMap_Current(Instance, &lKey);
}

} // namespace kx
