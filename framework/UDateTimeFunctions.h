// The fixed text of a date-time inside a key text: yyyy-mm-dd hh:nn:ss.zzz, whatever the
// locale, with the stored value's own fields (no time-zone shift in either direction).
#pragma once

#include "rtl/System.h"

namespace kx {

// 23 characters; the empty text when the value has no such form (not finite, or outside the
// years 1 to 9999).
UnicodeString DateTimeToDbText(TDateTime aValue);
// Characters 1-10 are the date and 12-23 the time (character 11 is not looked at); the
// milliseconds may be left off. 0 when the text gives no date-time.
TDateTime DbTextToDateTime(const UnicodeString& aText);

} // namespace kx
