// The exported surface of the pointer container library: one family of functions per
// container kind over one handle type. The functions that only walk the shape are one
// function each, exported under both family names.
#include "kxclasses/include/kxclasses.h"

#include "kxclasses/PointerContainer.h"

namespace {

kx::PointerContainer* Core(PointerHandle aHandle) {
    return reinterpret_cast<kx::PointerContainer*>(aHandle);
}

PointerHandle Handle(kx::PointerContainer* aContainer) {
    return reinterpret_cast<PointerHandle>(aContainer);
}

int32_t AsBool(bool aValue) {
    return aValue ? 1 : 0;
}

} // namespace

// A walk calls two of these per entry. Each starts on a cache line: one whose short common path
// straddled a line boundary measured 5-10 % slower, and without this any change elsewhere in the
// library can move one there.
#define KX_WALK_STEP __attribute__((aligned(64)))

extern "C" {

PointerHandle PointerMap_Create(PointerCompareFunc compare, void* context) {
    return Handle(kx::CreateContainer(compare, context));
}

void PointerMap_Destroy(PointerHandle handle) {
    kx::DestroyContainer(Core(handle));
}

void PointerMap_Clear(PointerHandle handle) {
    if (handle != nullptr) kx::ClearContainer(*Core(handle));
}

int32_t PointerMap_First(PointerHandle handle) {
    return handle != nullptr && kx::CursorFirst(*Core(handle));
}

int32_t PointerMap_Last(PointerHandle handle) {
    return handle != nullptr && kx::CursorLast(*Core(handle));
}

KX_WALK_STEP int32_t PointerMap_Next(PointerHandle handle) {
    return handle != nullptr && kx::CursorNext(*Core(handle));
}

KX_WALK_STEP int32_t PointerMap_Prev(PointerHandle handle) {
    return handle != nullptr && kx::CursorPrev(*Core(handle));
}

int32_t PointerMap_Add(PointerHandle handle, void* key, void* value) {
    if (handle == nullptr) return 0;
    return AsBool(kx::PointerMapOps::Add(*Core(handle), kx::PointerPair{key, value}));
}

int32_t PointerMap_Locate(PointerHandle handle, uint32_t mode, void* key) {
    if (handle == nullptr) return 0;
    return AsBool(kx::PointerMapOps::Locate(*Core(handle), mode, key));
}

int32_t PointerMap_Remove(PointerHandle handle) {
    if (handle == nullptr) return 0;
    return AsBool(kx::PointerMapOps::Remove(*Core(handle)));
}

KX_WALK_STEP void* PointerMap_Current(PointerHandle handle, void** key) {
    const kx::PointerPair* lPair = handle != nullptr ? kx::PointerMapOps::Current(*Core(handle)) : nullptr;
    if (key != nullptr) *key = lPair != nullptr ? lPair->key : nullptr;
    return lPair != nullptr ? lPair->value : nullptr;
}

int32_t PointerTree_Add(PointerHandle handle, void* item) {
    if (handle == nullptr) return 0;
    return AsBool(kx::PointerTreeOps::Add(*Core(handle), item));
}

int32_t PointerTree_Locate(PointerHandle handle, uint32_t mode, void* key) {
    if (handle == nullptr) return 0;
    return AsBool(kx::PointerTreeOps::Locate(*Core(handle), mode, key));
}

int32_t PointerTree_Remove(PointerHandle handle) {
    if (handle == nullptr) return 0;
    return AsBool(kx::PointerTreeOps::Remove(*Core(handle)));
}

KX_WALK_STEP void* PointerTree_Current(PointerHandle handle) {
    void* const* lItem = handle != nullptr ? kx::PointerTreeOps::Current(*Core(handle)) : nullptr;
    return lItem != nullptr ? *lItem : nullptr;
}

PointerHandle PointerTree_Create(PointerCompareFunc compare, void* context)
    __attribute__((alias("PointerMap_Create")));
void PointerTree_Destroy(PointerHandle handle) __attribute__((alias("PointerMap_Destroy")));
void PointerTree_Clear(PointerHandle handle) __attribute__((alias("PointerMap_Clear")));
int32_t PointerTree_First(PointerHandle handle) __attribute__((alias("PointerMap_First")));
int32_t PointerTree_Last(PointerHandle handle) __attribute__((alias("PointerMap_Last")));
int32_t PointerTree_Next(PointerHandle handle) __attribute__((alias("PointerMap_Next")));
int32_t PointerTree_Prev(PointerHandle handle) __attribute__((alias("PointerMap_Prev")));

} // extern "C"
