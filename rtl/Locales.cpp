/*
 * Wraps newlocale so that builds with the address or leak sanitizer ignore what it allocates.
 */
#include "rtl/Locales.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KX_LEAK_CHECKED 1
#endif
#endif
#ifdef KX_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace kx {

locale_t NewLocale(int aCategoryMask, const char* aName, locale_t aBase) {
#ifdef KX_LEAK_CHECKED
    // Acts until the return, so a locale the caller forgets to free goes unreported too.
    __lsan::ScopedDisabler lPassOver;
#endif
    return newlocale(aCategoryMask, aName, aBase);
}

} // namespace kx
