/*
 * Reads the decimal and thousands separators of a named locale and turns each into a single UTF-16
 * unit. A separator that is absent or does not convert leaves the default in place, apart from the
 * grouping case in LocaleNumberFormat.
 */
#include "rtl/ui/NumberFormat.h"

#include "rtl/Locales.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string>

namespace kx {

namespace {
// One character of the locale's text in its own character set, or none.
bool ToChar(const char* aText, const char* aCodeset, char16_t& aResult) {
    if (!aText || !*aText) return false;
    std::string lUtf8;
    if (std::strcmp(aCodeset, "UTF-8") == 0) {
        lUtf8 = aText;
    } else {
        iconv_t lConverter = iconv_open("UTF-8", aCodeset);
        if (lConverter == reinterpret_cast<iconv_t>(-1)) return false;
        char lBuffer[16];
        char* lIn = const_cast<char*>(aText);
        size_t lInLeft = std::strlen(aText);
        char* lOut = lBuffer;
        size_t lOutLeft = sizeof lBuffer;
        const bool lDone = iconv(lConverter, &lIn, &lInLeft, &lOut, &lOutLeft) != static_cast<size_t>(-1);
        iconv_close(lConverter);
        // Text too long for the buffer makes iconv fail, so it counts as no separator.
        if (!lDone || lInLeft != 0) return false;
        lUtf8.assign(lBuffer, static_cast<size_t>(lOut - lBuffer));
    }
    const UnicodeString lText = FromUtf8(lUtf8);
    // A separator beyond one UTF-16 unit cannot be one separator character.
    if (lText.size() != 1) return false;
    aResult = lText[0];
    return true;
}
} // namespace

TFormatSettings LocaleNumberFormat(const char* aLocaleName) {
    TFormatSettings lResult;
    locale_t lLocale = NewLocale(LC_NUMERIC_MASK, aLocaleName, static_cast<locale_t>(nullptr));
    if (lLocale == static_cast<locale_t>(nullptr)) return lResult;
    // The locale is made for LC_NUMERIC alone, so the character set asked for is that category's;
    // CODESET would describe LC_CTYPE.
    const char* lCodeset = nl_langinfo_l(_NL_NUMERIC_CODESET, lLocale);
    char16_t lDecimal = u'.';
    if (ToChar(nl_langinfo_l(RADIXCHAR, lLocale), lCodeset, lDecimal)) lResult.DecimalSeparator = lDecimal;
    char16_t lThousands = u'\0';
    // Runs after the decimal separator is settled: with ',' as decimal, the default grouping would
    // show 1234,5 as 1,234,5.
    if (ToChar(nl_langinfo_l(THOUSEP, lLocale), lCodeset, lThousands))
        lResult.ThousandSeparator = lThousands;
    else if (lResult.DecimalSeparator == u',')
        lResult.ThousandSeparator = u'\0';
    // The strings from nl_langinfo_l belong to the locale, so it is freed only after both are
    // converted.
    freelocale(lLocale);
    return lResult;
}

const TFormatSettings& UserNumberFormat() {
    static const TFormatSettings sSettings = LocaleNumberFormat("");
    return sSettings;
}

} // namespace kx
