/*
 * Keeps an object's owner state and reference count in one atomic word, so that exactly one caller
 * destroys it.
 */
#include "framework/StandardTypeObjectsUnit.h"

#include "rtl/SysUtils.h"

namespace kx {

void TSafeRefObject::Free() {
    // The old word tells whether this call set the bit; a repeated Free finds it set and leaves.
    const uint32_t lOld = FState.fetch_or(kDestroyAllowed, std::memory_order_acq_rel);
    if (lOld & kDestroyAllowed) return;
    // Whoever moves the word to "released, no references" deletes: here, or the last _Release.
    if ((lOld & kCountMask) == 0) Destroy();
}

int32_t TSafeRefObject::_AddRef() {
    return static_cast<int32_t>((FState.fetch_add(1, std::memory_order_relaxed) + 1) & kCountMask);
}

int32_t TSafeRefObject::_Release() {
    const uint32_t lNew = FState.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // With the owner gone, 0x80000001 drops to 0x80000000 and destroys; while owned, 1 drops to 0
    // and the object stays.
    if (lNew == kDestroyAllowed) {
        Destroy();
        return 0;
    }
    return static_cast<int32_t>(lNew & kCountMask);
}

void TSafeRefObject::BeforeDestruction() {
    if (RefCount() > 0) throw Exception("Attempt to destroy a referenced object");
    TObject::BeforeDestruction();
}

Integer TFastStringList::CompareStrings(const UnicodeString& a, const UnicodeString& b) const {
    return CompareText(a, b);
}

} // namespace kx
