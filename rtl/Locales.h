// Locale objects of the C library, made in one place.
#pragma once

#include <locale.h>

namespace kx {

// newlocale(aCategoryMask, aName, aBase). While LOCPATH is set, the C library keeps the search
// path it makes of that variable for every call (a block the size of the path, never freed); a
// leak checker is told to pass over that block here, where the call is made, so that its report
// does not hang on what the C library's frames are named. The locale itself is the caller's to
// free as ever.
locale_t NewLocale(int aCategoryMask, const char* aName, locale_t aBase);

} // namespace kx
