// The separators of the numbers a person reads in the window, taken from the user's numeric
// locale. Only list views use them: texts a program reads back keep FormatSettings().
#pragma once

#include "rtl/SysUtils.h"

namespace kx {

// The default settings with the decimal and thousands separators of the named locale; "" names
// the user's, as the C library resolves LC_ALL, LC_NUMERIC and LANG. A locale that names no
// thousands separator (C, POSIX) keeps ',', unless ',' is its decimal separator: then digits are
// not grouped. A locale that cannot be loaded gives the defaults ('.' and ',').
TFormatSettings LocaleNumberFormat(const char* aLocaleName);

// LocaleNumberFormat("") as read at the first call.
const TFormatSettings& UserNumberFormat();

} // namespace kx
