/*
 * Converts a TDateTime to database text such as 2024-01-02 03:04:05.006 and back. Reading first
 * rewrites the text as an XML dateTime, so that one strict parser checks digits, separators and
 * length. A value that can't be decoded gives an empty string and unreadable text gives 0, which a
 * caller can't tell from a real value of 0.
 */
#include "framework/UDateTimeFunctions.h"

#include "rtl/SysUtils.h"

namespace kx {

namespace {

// Fills from the right, so 7 at width 3 becomes 007; digits beyond the width are lost, and the
// width may not exceed the buffer's 8.
void AppendDigits(UnicodeString& aOut, unsigned aValue, int aWidth) {
    char16_t lBuf[8];
    for (int i = aWidth - 1; i >= 0; --i) {
        lBuf[i] = char16_t(u'0' + aValue % 10);
        aValue /= 10;
    }
    aOut.append(lBuf, aWidth);
}

// Reads exactly aWidth decimal digits at aPos.
bool ReadDigits(std::u16string_view aText, size_t aPos, size_t aWidth, unsigned& aValue) {
    if (aPos + aWidth > aText.size()) return false;
    aValue = 0;
    for (size_t i = aPos; i < aPos + aWidth; ++i) {
        if (aText[i] < u'0' || aText[i] > u'9') return false;
        aValue = aValue * 10 + (aText[i] - u'0');
    }
    return true;
}

// An XML Schema dateTime in UTC, yyyy-mm-ddThh:nn:ss[.f...]Z, to its fields as they stand.
bool TryReadXmlDateTime(std::u16string_view t, TDateTime& aValue) {
    unsigned y, mo, d, h, mi, s, ms = 0;
    // Each size test stands before the index it guards, since the text may end anywhere.
    if (!ReadDigits(t, 0, 4, y) || t.size() < 5 || t[4] != u'-' || !ReadDigits(t, 5, 2, mo) || t.size() < 8 ||
        t[7] != u'-' || !ReadDigits(t, 8, 2, d) || t.size() < 11 || t[10] != u'T' ||
        !ReadDigits(t, 11, 2, h) || t.size() < 14 || t[13] != u':' || !ReadDigits(t, 14, 2, mi))
        return false;
    if (t.size() < 17 || t[16] != u':' || !ReadDigits(t, 17, 2, s)) return false;
    size_t p = 19;
    if (p < t.size() && t[p] == u'.') {
        ++p;
        const size_t lStart = p;
        // The scale runs 100, 10, 1, 0: .5 gives 500 ms, and .1239 gives 123, cut rather than
        // rounded.
        unsigned lScale = 100;
        while (p < t.size() && t[p] >= u'0' && t[p] <= u'9') {
            ms += (t[p] - u'0') * lScale;
            lScale /= 10;
            ++p;
        }
        if (p == lStart) return false;
    }
    if (p + 1 != t.size() || t[p] != u'Z') return false;
    return TryEncodeDateTime(Word(y), Word(mo), Word(d), Word(h), Word(mi), Word(s), Word(ms), aValue);
}

} // namespace

UnicodeString DateTimeToDbText(TDateTime aValue) {
    Word y, mo, d, h, mi, s, ms;
    if (!TryDecodeDateTime(aValue, y, mo, d, h, mi, s, ms)) return UnicodeString();
    UnicodeString lText;
    lText.reserve(23);
    AppendDigits(lText, y, 4);
    lText += u'-';
    AppendDigits(lText, mo, 2);
    lText += u'-';
    AppendDigits(lText, d, 2);
    lText += u' ';
    AppendDigits(lText, h, 2);
    lText += u':';
    AppendDigits(lText, mi, 2);
    lText += u':';
    AppendDigits(lText, s, 2);
    lText += u'.';
    AppendDigits(lText, ms, 3);
    return lText;
}

TDateTime DbTextToDateTime(const UnicodeString& aText) {
    const std::u16string_view t = aText;
    UnicodeString lXml(t.substr(0, 10));
    lXml += u'T';
    // Index 10, the separator, is skipped unchecked. A date alone leaves no time between T and Z,
    // so the parser refuses it and the result is 0.
    if (t.size() > 11) lXml += t.substr(11, 12);
    lXml += u'Z';
    TDateTime lValue = 0;
    if (!TryReadXmlDateTime(lXml, lValue)) return 0;
    return lValue;
}

} // namespace kx
