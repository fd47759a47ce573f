/*
 * Provides the text, number, message, format, date, GUID and path helpers of the runtime, working
 * on UTF-16 text. Parsers come as a Try form that reports failure by its result, and wrappers that
 * raise or fall back to a default build on it. Conversions without a settings argument read the
 * shared FormatSettings. Floating-point output goes through a decimal digit string, which the
 * fixed and exponent forms then lay out. Dates are split into a day number and milliseconds in one
 * place, so decoding, weekday and picture formatting agree on rounding.
 */
#include "rtl/SysUtils.h"

#include "rtl/Locales.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <filesystem>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/random.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace kx {

// Callers get the object itself, not a copy, so a change to it shows in later conversions that are
// given no settings of their own.
TFormatSettings& FormatSettings() {
    static TFormatSettings sSettings;
    return sSettings;
}

// ---------------------------------------------------------------------------------------------
// Case and comparison

namespace {

// Made once at first use and kept for the whole run. The mappers below accept a null locale and
// then change ASCII letters alone.
locale_t Utf8Locale() {
    static locale_t sLocale = NewLocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return sLocale;
}

// Maps case character by character and keeps the number of code units. StringReplace relies on
// that: it searches the mapped text and cuts the unmapped one at the same positions.
template <class Fn> UnicodeString MapFull(std::u16string_view s, Fn aMap) {
    UnicodeString r(s);
    locale_t lLoc = Utf8Locale();
    for (size_t i = 0; i < r.size(); ++i) {
        char32_t c = r[i];
        // ASCII gets a null locale, which sends the mapper down its arithmetic branch without a
        // library call.
        if (c < 0x80) {
            r[i] = static_cast<char16_t>(aMap(static_cast<wint_t>(c), nullptr));
            continue;
        }
        // A surrogate pair is joined, mapped as one character and split again. D801 DC28 gives
        // 0x10000 + 0x400 + 0x28 = 0x10428; if that maps to 0x10400, the pair becomes D801 DC00. A
        // result below 0x10000 would need one unit instead of two, so the pair then stays as it
        // was.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < r.size() && r[i + 1] >= 0xDC00 && r[i + 1] <= 0xDFFF) {
            char32_t lFull = 0x10000 + ((c - 0xD800) << 10) + (r[i + 1] - 0xDC00);
            char32_t m = lLoc ? static_cast<char32_t>(aMap(static_cast<wint_t>(lFull), lLoc)) : lFull;
            if (m >= 0x10000) {
                m -= 0x10000;
                r[i] = static_cast<char16_t>(0xD800 + (m >> 10));
                r[i + 1] = static_cast<char16_t>(0xDC00 + (m & 0x3FF));
            }
            // Steps over the low half, in addition to the loop's own step.
            ++i;
            continue;
        }
        // A surrogate without its partner is no character and passes unchanged.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (!lLoc) continue;
        char32_t m = static_cast<char32_t>(aMap(static_cast<wint_t>(c), lLoc));
        // A mapping that leaves the basic plane would change the length: keep the original.
        if (m < 0x10000) r[i] = static_cast<char16_t>(m);
    }
    return r;
}

wint_t AsciiUpper(wint_t c, locale_t) {
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}
wint_t AsciiLower(wint_t c, locale_t) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
wint_t FullUpper(wint_t c, locale_t l) {
    return l ? towupper_l(c, l) : AsciiUpper(c, l);
}
wint_t FullLower(wint_t c, locale_t l) {
    return l ? towlower_l(c, l) : AsciiLower(c, l);
}

// UTF-8 text whose bytes are its UTF-16 code units as they stand.
bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

// Changes a to z and nothing else, so the result depends on no locale. The format and date
// pictures use it to read their letters in either case.
char16_t UpCase(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

UnicodeString UpperCase(std::u16string_view s) {
    UnicodeString r(s);
    for (auto& c : r)
        c = UpCase(c);
    return r;
}

UnicodeString LowerCase(std::u16string_view s) {
    UnicodeString r(s);
    for (auto& c : r)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return r;
}

UnicodeString AnsiUpperCase(std::u16string_view s) {
    return MapFull(s, FullUpper);
}
UnicodeString AnsiLowerCase(std::u16string_view s) {
    return MapFull(s, FullLower);
}

// Orders by code unit value, not by any language's rules. A text that is a prefix of the other
// comes first: "ab" against "abc" gives -1. Characters beyond the basic plane sort by their
// surrogates, so before U+E000.
Integer CompareStr(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<Integer>(a[i]) - static_cast<Integer>(b[i]);
    return static_cast<Integer>(a.size()) - static_cast<Integer>(b.size());
}

// Folds ASCII letters to upper case, which also decides where the signs between the two alphabets
// sort: "_" against "a" gives 0x5F - 0x41 = 30 here, but -2 in CompareStr.
Integer CompareText(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = UpCase(a[i]), y = UpCase(b[i]);
        if (x != y) return static_cast<Integer>(x) - static_cast<Integer>(y);
    }
    return static_cast<Integer>(a.size()) - static_cast<Integer>(b.size());
}

bool SameStr(std::u16string_view a, std::u16string_view b) {
    return a == b;
}
bool SameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}
// Compares without building a string when a is ASCII. The lengths may be compared only after that
// test, because one byte equals one UTF-16 unit for ASCII alone; other text is converted first.
bool SameText(std::string_view a, std::u16string_view b) {
    if (!IsAscii(a)) return SameText(FromUtf8(a), b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpCase(static_cast<unsigned char>(a[i])) != UpCase(b[i])) return false;
    return true;
}
// Folds both texts with the full case mapping, so accented letters that differ in case can match
// here though CompareText tells them apart. The order is still that of code units.
Integer AnsiCompareText(std::u16string_view a, std::u16string_view b) {
    return CompareStr(AnsiUpperCase(a), AnsiUpperCase(b));
}
// The same order as CompareStr; no collation takes place.
Integer AnsiCompareStr(std::u16string_view a, std::u16string_view b) {
    return CompareStr(a, b);
}
bool AnsiSameText(std::u16string_view a, std::u16string_view b) {
    return AnsiCompareText(a, b) == 0;
}

// ---------------------------------------------------------------------------------------------
// Substrings

UnicodeString Trim(std::u16string_view s) {
    // Everything up to U+0020 counts as blank, so tabs, line ends and NUL go as well, while a
    // no-break space (U+00A0) stays. The test e > b ends the second loop for a text of blanks
    // alone, which gives an empty result.
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ')
        ++b;
    while (e > b && s[e - 1] <= u' ')
        --e;
    return UnicodeString(s.substr(b, e - b));
}

UnicodeString TrimLeft(std::u16string_view s) {
    size_t b = 0;
    while (b < s.size() && s[b] <= u' ')
        ++b;
    return UnicodeString(s.substr(b));
}

UnicodeString TrimRight(std::u16string_view s) {
    size_t e = s.size();
    while (e > 0 && s[e - 1] <= u' ')
        --e;
    return UnicodeString(s.substr(0, e));
}

// Positions count from 1 and 0 means not found, which is also the answer for an empty aSub or an
// aOffset outside the text. The result counts from the start of s, not from aOffset: looking for
// "b" in "abcb" from 3 gives 4.
Integer Pos(std::u16string_view aSub, std::u16string_view s, Integer aOffset) {
    if (aSub.empty() || aOffset < 1 || static_cast<size_t>(aOffset) > s.size()) return 0;
    const size_t p = s.find(aSub, static_cast<size_t>(aOffset - 1));
    return p == s.npos ? 0 : static_cast<Integer>(p + 1);
}

// An aIndex below 1 is raised to 1 without shortening aCount: index -1 and count 3 on "abcdef"
// give "abc". A count that runs past the end is cut by substr.
UnicodeString Copy(std::u16string_view s, Integer aIndex, Integer aCount) {
    if (aIndex < 1) aIndex = 1;
    if (aCount <= 0 || static_cast<size_t>(aIndex) > s.size()) return {};
    return UnicodeString(s.substr(static_cast<size_t>(aIndex - 1), static_cast<size_t>(aCount)));
}

UnicodeString StringOfChar(char16_t c, Integer aCount) {
    return aCount > 0 ? UnicodeString(static_cast<size_t>(aCount), c) : UnicodeString();
}

// Searches the upper-cased copies when case is ignored but copies the kept parts from s, so they
// retain their case: replacing "x" by "-" throughout "aXbx" gives "a-b-". Inserted text goes to r
// and is not searched again. An empty aOld returns s unchanged, since it would match everywhere
// without moving on.
UnicodeString StringReplace(std::u16string_view s, std::u16string_view aOld, std::u16string_view aNew,
                            Byte aFlags) {
    if (aOld.empty()) return UnicodeString(s);
    const bool lIgnoreCase = (aFlags & rfIgnoreCase) != 0;
    const UnicodeString lHay = lIgnoreCase ? AnsiUpperCase(s) : UnicodeString(s);
    const UnicodeString lNeedle = lIgnoreCase ? AnsiUpperCase(aOld) : UnicodeString(aOld);
    UnicodeString r;
    size_t lStart = 0;
    while (lStart <= s.size()) {
        const size_t p = lHay.find(lNeedle, lStart);
        if (p == lHay.npos) break;
        r.append(s.substr(lStart, p - lStart)).append(aNew);
        lStart = p + aOld.size();
        if (!(aFlags & rfReplaceAll)) break;
    }
    // The rest after the last match, or the whole text when there was none.
    if (lStart < s.size()) r.append(s.substr(lStart));
    return r;
}

// Quotes inside the text are doubled, so that ExtractQuotedStr can tell them from the closing one:
// it's becomes 'it''s'.
UnicodeString QuotedStr(std::u16string_view s, char16_t aQuote) {
    UnicodeString r(1, aQuote);
    for (char16_t c : s) {
        r += c;
        if (c == aQuote) r += c;
    }
    r += aQuote;
    return r;
}

// Reads one quoted text at the start of s and undoes the doubling. aConsumed counts the units
// read, quotes included: for 'a''b' followed by more text the result is a'b and aConsumed is 6. It
// is 0 when s doesn't open with the quote, which tells that case from an empty quoted text, where
// it is 2.
UnicodeString ExtractQuotedStr(std::u16string_view s, char16_t aQuote, size_t& aConsumed) {
    UnicodeString r;
    size_t i = 0;
    if (s.empty() || s[0] != aQuote) {
        aConsumed = 0;
        return r;
    }
    ++i;
    // A missing closing quote is no error: the text then ends at a NUL or at the end of s.
    while (i < s.size() && s[i] != u'\0') {
        if (s[i] == aQuote) {
            if (i + 1 < s.size() && s[i + 1] == aQuote) {
                r += aQuote;
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        r += s[i++];
    }
    aConsumed = i;
    return r;
}

// Cutting s to the length of aSub before comparing is enough because the case mapping keeps the
// number of units.
bool StartsText(std::u16string_view aSub, std::u16string_view s) {
    return s.size() >= aSub.size() && AnsiSameText(s.substr(0, aSub.size()), aSub);
}
bool StartsStr(std::u16string_view aSub, std::u16string_view s) {
    return s.starts_with(aSub);
}
bool EndsStr(std::u16string_view aSub, std::u16string_view s) {
    return s.ends_with(aSub);
}
// An empty aSub counts as contained, whereas Pos gives 0 for it.
bool ContainsStr(std::u16string_view s, std::u16string_view aSub) {
    return s.find(aSub) != s.npos;
}

// ---------------------------------------------------------------------------------------------
// Numbers

namespace {

// Widens char by char without decoding, so it is meant for the digits, signs and letters produced
// here.
UnicodeString Ascii(std::string_view s) {
    return UnicodeString(s.begin(), s.end());
}

} // namespace

UnicodeString IntToStr(Int64 aValue) {
    // The longest Int64 text, -9223372036854775808, has 20 characters, so to_chars can't run out
    // of room and its error code needs no test.
    char lBuf[24];
    auto r = std::to_chars(lBuf, lBuf + sizeof lBuf, aValue);
    return Ascii(std::string_view(lBuf, r.ptr - lBuf));
}

UnicodeString UIntToStr(UInt64 aValue) {
    char lBuf[24];
    auto r = std::to_chars(lBuf, lBuf + sizeof lBuf, aValue);
    return Ascii(std::string_view(lBuf, r.ptr - lBuf));
}

// Hexadecimal digits are put in front from the lowest up, and the loop runs once even for 0, which
// gives "0". aDigits is a minimum: 0x1234 with 2 still gives "1234".
UnicodeString IntToHex(UInt64 aValue, Integer aDigits) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    UnicodeString r;
    do {
        r.insert(r.begin(), kHex[aValue & 15]);
        aValue >>= 4;
    } while (aValue);
    if (aDigits > 0 && r.size() < static_cast<size_t>(aDigits))
        r.insert(0, static_cast<size_t>(aDigits) - r.size(), u'0');
    return r;
}

namespace {

// One code unit of the text as UTF-16 has it: the UTF-8 readers pass ASCII text only, whose
// bytes widen to the same units.
inline char16_t Unit(char16_t c) {
    return c;
}
inline char16_t Unit(char c) {
    return static_cast<unsigned char>(c);
}

// Parses an integer the way the original's Val does; aBits 32 lets hex wrap to negative.
template <class C> bool ParseInt(std::basic_string_view<C> s, Int64& aValue, int aBits) {
    // Leading spaces are skipped, but a trailing one fails in the digit loop, as does a second
    // sign. aValue is written only after the whole text has been accepted.
    size_t i = 0;
    while (i < s.size() && Unit(s[i]) == u' ')
        ++i;
    bool lNeg = false;
    if (i < s.size() && (Unit(s[i]) == u'+' || Unit(s[i]) == u'-')) lNeg = Unit(s[i++]) == u'-';
    bool lHex = false;
    if (i < s.size() && Unit(s[i]) == u'$') {
        lHex = true;
        ++i;
    } else if (i + 1 < s.size() && Unit(s[i]) == u'0' && (Unit(s[i + 1]) == u'x' || Unit(s[i + 1]) == u'X')) {
        lHex = true;
        i += 2;
    }
    // Nothing but blanks, a sign or a hex prefix is no number.
    if (i >= s.size()) return false;
    UInt64 v = 0;
    // The limit applies to the digits without their sign, so decimal input may reach one further
    // when negative: -2147483648 fits 32 bits, 2147483648 does not. Hex may use all bits.
    const UInt64 lLimit = lHex ? (aBits == 32 ? 0xFFFFFFFFull : ~0ull)
                               : (aBits == 32 ? (lNeg ? 0x80000000ull : 0x7FFFFFFFull)
                                              : (lNeg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull));
    for (; i < s.size(); ++i) {
        const char16_t c = Unit(s[i]);
        unsigned d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (lHex && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (lHex && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return false;
        // v * base + d above the limit fails, found without a division per digit.
        const UInt64 lBase = lHex ? 16 : 10;
        UInt64 w;
        // The overflow checks catch a wrap of the 64-bit accumulator and the comparison enforces
        // the narrower limits. Reading "2147483648" for 32 bits, the last digit makes 214748364 *
        // 10 + 8, which is above 0x7FFFFFFF and fails.
        if (__builtin_mul_overflow(v, lBase, &w) || __builtin_add_overflow(w, d, &w) || w > lLimit)
            return false;
        v = w;
    }
    // Eight hex digits are taken as a 32-bit pattern and sign-extended: $FFFFFFFF gives -1, and
    // with a minus in front 1.
    if (lHex && aBits == 32) {
        Int64 w = static_cast<int32_t>(static_cast<uint32_t>(v));
        aValue = lNeg ? -w : w;
    } else if (lNeg) {
        // Negated as unsigned, so that the lowest Int64, whose magnitude has no positive
        // counterpart, is reached without signed overflow.
        aValue = static_cast<Int64>(0 - v);
    } else {
        aValue = static_cast<Int64>(v);
    }
    return true;
}

// Puts aArg in place of the first %s. It is plain replacement, so a percent sign in the user's
// text does no harm to the message.
[[noreturn]] void RaiseConvert(std::u16string_view aPattern, std::u16string_view aArg) {
    UnicodeString lText(aPattern);
    const size_t p = lText.find(u"%s");
    if (p != lText.npos) lText.replace(p, 2, aArg);
    throw EConvertError(lText);
}

} // namespace

// aValue keeps its old value on failure, so callers may preset it.
bool TryStrToInt(std::u16string_view s, Integer& aValue) {
    Int64 v;
    if (!ParseInt(s, v, 32)) return false;
    aValue = static_cast<Integer>(v);
    return true;
}

// ASCII bytes are parsed in place; other text is converted first and takes the UTF-16 route, which
// gives both overloads the same answer.
bool TryStrToInt(std::string_view s, Integer& aValue) {
    if (!IsAscii(s)) return TryStrToInt(FromUtf8(s), aValue);
    Int64 v;
    if (!ParseInt(s, v, 32)) return false;
    aValue = static_cast<Integer>(v);
    return true;
}

bool TryStrToInt64(std::u16string_view s, Int64& aValue) {
    return ParseInt(s, aValue, 64);
}

Integer StrToInt(std::u16string_view s) {
    Integer v;
    if (!TryStrToInt(s, v)) RaiseConvert(u"'%s' is not a valid integer value", s);
    return v;
}

Int64 StrToInt64(std::u16string_view s) {
    Int64 v;
    if (!TryStrToInt64(s, v)) RaiseConvert(u"'%s' is not a valid integer value", s);
    return v;
}

Integer StrToIntDef(std::u16string_view s, Integer aDefault) {
    Integer v;
    return TryStrToInt(s, v) ? v : aDefault;
}

Integer StrToIntDef(std::string_view s, Integer aDefault) {
    Integer v;
    return TryStrToInt(s, v) ? v : aDefault;
}

Int64 StrToInt64Def(std::u16string_view s, Int64 aDefault) {
    Int64 v;
    return TryStrToInt64(s, v) ? v : aDefault;
}

namespace {

// A double converts to Int64 only inside its range; NaN and the rest raise.
Int64 CheckedInt64(double aValue) {
    // Both bounds are 2^63, which a double holds exactly. The upper one is excluded because the
    // highest Int64 is one less. The condition is negated as a whole so that NaN, for which both
    // comparisons are false, raises too.
    if (!(aValue >= -9223372036854775808.0 && aValue < 9223372036854775808.0))
        throw EInvalidOp(u"Invalid floating point operation");
    return static_cast<Int64>(aValue);
}

} // namespace

// Rounds by the current floating-point mode, which by default takes halves to the even neighbour:
// 2.5 gives 2 and 3.5 gives 4.
Int64 Round(double aValue) {
    return CheckedInt64(std::nearbyint(aValue));
}
Int64 Trunc(double aValue) {
    return CheckedInt64(std::trunc(aValue));
}
// Keeps the sign of the value: -1.25 gives -0.25. ComposeDateTime therefore takes the absolute
// value.
double Frac(double aValue) {
    return aValue - std::trunc(aValue);
}

// ---------------------------------------------------------------------------------------------
// Floating-point text. The value is taken to 18 significant digits, then rounded half away
// from zero in decimal to what the conversion needs, the way the original runtime does it.

namespace {

// A number as decimal digits with the point in front of them: 123.45 is "12345" with exponent 3,
// 0.005 is "5" with exponent -2. Negative can stay set when rounding leaves no digits, so callers
// look at Digits before they write a minus.
struct TDecimal {
    bool Negative = false;
    bool Special = false; // NaN or infinity: Digits holds the text
    std::string Digits;   // no trailing zeros; empty for zero
    int Exponent = 0;     // value = 0.Digits * 10^Exponent
};

// aPrecision limits the significant digits and aDecimals those after the point; the tighter limit
// wins. Callers that want only the first pass 9999 for the second, which is beyond what a double's
// exponent can bring into play.
TDecimal ToDecimal(double v, int aPrecision, int aDecimals) {
    TDecimal r;
    if (std::isnan(v)) {
        r.Special = true;
        r.Digits = "NAN";
        return r;
    }
    if (std::isinf(v)) {
        r.Special = true;
        r.Negative = v < 0;
        r.Digits = "INF";
        return r;
    }
    r.Negative = std::signbit(v);
    if (v == 0) return r;
    char lBuf[40];
    // 17 digits after the point and one before it make the 18 significant digits.
    auto lRes = std::to_chars(lBuf, lBuf + sizeof lBuf, std::fabs(v), std::chars_format::scientific, 17);
    std::string_view lText(lBuf, lRes.ptr - lBuf);
    const size_t e = lText.find('e');
    std::string lDigits;
    for (char c : lText.substr(0, e))
        if (c != '.') lDigits += c;
    int lExp10 = 0;
    // from_chars takes no leading plus sign, so it is stepped over.
    std::from_chars(lText.data() + e + 1 + (lText[e + 1] == '+' ? 1 : 0), lText.data() + lText.size(),
                    lExp10);
    // Scientific text has one digit before the point and this form none: 1.2345e2 becomes 0.12345
    // with exponent 3.
    r.Exponent = lExp10 + 1;
    // The number of digits to keep. For 1234.5678 with two decimals the exponent is 4, so 6 digits
    // stay; the next one is 7, and 123456 is rounded up to 123457, which reads 1234.57.
    long lKeep = std::min<long>(aPrecision, static_cast<long>(r.Exponent) + aDecimals);
    // The value is less than a tenth of the last wanted place and can't round up to it. With lKeep
    // at 0 it still can: 0.006 to two decimals keeps no digit, but its 6 rounds up to 0.01.
    if (lKeep < 0) {
        r.Exponent = 0;
        return r;
    }
    if (static_cast<size_t>(lKeep) < lDigits.size()) {
        const bool lUp = lDigits[static_cast<size_t>(lKeep)] >= '5';
        lDigits.resize(static_cast<size_t>(lKeep));
        if (lUp) {
            long i = lKeep - 1;
            while (i >= 0 && lDigits[static_cast<size_t>(i)] == '9')
                lDigits[static_cast<size_t>(i--)] = '0';
            if (i >= 0) {
                ++lDigits[static_cast<size_t>(i)];
            } else {
                // The carry ran through all kept digits, or there were none. 9.996 to two decimals
                // has 999 turned into 000, gets a 1 in front and one more in the exponent, and so
                // reads 10.00.
                lDigits.insert(lDigits.begin(), '1');
                ++r.Exponent;
            }
        }
    }
    // Restores the rule that Digits ends in no zero; GeneralText derives its number of decimals
    // from the length.
    while (!lDigits.empty() && lDigits.back() == '0')
        lDigits.pop_back();
    r.Digits = lDigits;
    if (r.Digits.empty()) r.Exponent = 0;
    return r;
}

UnicodeString SpecialText(const TDecimal& d) {
    return d.Negative ? u"-" + Ascii(d.Digits) : Ascii(d.Digits);
}

// Integer and fraction digits of a fixed form.
UnicodeString FixedBody(const TDecimal& d, int aDecimals, char16_t aDecimalSep, char16_t aThousandSep) {
    // Writes no sign, which is the caller's business. Places beyond the stored digits are filled
    // with zeros, so "5" with exponent 3 gives 500.
    UnicodeString lInt;
    if (d.Exponent <= 0) {
        lInt = u"0";
    } else {
        for (int i = 0; i < d.Exponent; ++i)
            lInt += static_cast<size_t>(i) < d.Digits.size()
                        ? static_cast<char16_t>(d.Digits[static_cast<size_t>(i)])
                        : u'0';
    }
    if (aThousandSep != 0) {
        UnicodeString g;
        const size_t n = lInt.size();
        for (size_t i = 0; i < n; ++i) {
            // A separator goes where the number of digits still to come is a multiple of three. In
            // 1234567 that is before the 2 and before the 5.
            if (i > 0 && (n - i) % 3 == 0) g += aThousandSep;
            g += lInt[i];
        }
        lInt = g;
    }
    if (aDecimals > 0) {
        lInt += aDecimalSep;
        for (int i = 0; i < aDecimals; ++i) {
            // k is negative for the zeros between the point and the first digit. For 0.005 with
            // three decimals it runs from -2 to 0 and gives 005.
            const long k = static_cast<long>(d.Exponent) + i;
            lInt += (k >= 0 && static_cast<size_t>(k) < d.Digits.size())
                        ? static_cast<char16_t>(d.Digits[static_cast<size_t>(k)])
                        : u'0';
        }
    }
    return lInt;
}

// d.dddE[+]-x: aDigitsAfter mantissa digits after the point (-1: as many as there are),
// aMinExpDigits exponent digits at least, aPlus a plus sign on positive exponents.
UnicodeString ExponentBody(const TDecimal& d, int aDigitsAfter, int aMinExpDigits, bool aPlus,
                           char16_t aDecimalSep) {
    // Zero has no stored digits, and the mantissa needs at least one.
    const std::string lDigits = d.Digits.empty() ? std::string("0") : d.Digits;
    UnicodeString r(1, static_cast<char16_t>(lDigits[0]));
    const int lAfter = aDigitsAfter < 0 ? static_cast<int>(lDigits.size()) - 1 : aDigitsAfter;
    if (lAfter > 0) {
        r += aDecimalSep;
        for (int i = 1; i <= lAfter; ++i)
            r += static_cast<size_t>(i) < lDigits.size()
                     ? static_cast<char16_t>(lDigits[static_cast<size_t>(i)])
                     : u'0';
    }
    // Back from a point before the first digit to one after it, hence one less. 12345 has exponent
    // 5 here and is written with exponent 4.
    const int lExp = d.Digits.empty() ? 0 : d.Exponent - 1;
    r += u'E';
    if (lExp < 0)
        r += u'-';
    else if (aPlus)
        r += u'+';
    UnicodeString lExpText = IntToStr(lExp < 0 ? -lExp : lExp);
    if (lExpText.size() < static_cast<size_t>(aMinExpDigits))
        lExpText.insert(0, aMinExpDigits - lExpText.size(), u'0');
    return r + lExpText;
}

UnicodeString GeneralText(double v, int aPrecision, int aMinExpDigits, bool aPlus,
                          const TFormatSettings& fs) {
    // A precision out of range is replaced by 15, not moved to the nearest bound.
    if (aPrecision < 1 || aPrecision > 18) aPrecision = 15;
    const TDecimal d = ToDecimal(v, aPrecision, 9999);
    if (d.Special) return SpecialText(d);
    if (d.Digits.empty()) return u"0";
    UnicodeString r;
    // Picks the exponent form for numbers too long or too small. At precision 15 the value 1e15
    // has exponent 16 and gives 1E15; 0.0001 has exponent -3 and stays fixed, while 0.00001 has -4
    // and gives 1E-5.
    if (d.Exponent > aPrecision || d.Exponent < -3) {
        r = ExponentBody(d, -1, aMinExpDigits, aPlus, fs.DecimalSeparator);
    } else {
        // Just enough decimals to show the last stored digit: 123.45 has 5 digits and exponent 3,
        // so 2.
        const int lDecimals = std::max(0, static_cast<int>(d.Digits.size()) - d.Exponent);
        r = FixedBody(d, lDecimals, fs.DecimalSeparator, 0);
    }
    return d.Negative ? u"-" + r : r;
}

} // namespace

UnicodeString FloatToStr(double aValue) {
    return FloatToStr(aValue, FormatSettings());
}
// 15 significant digits hide binary noise, so 0.1 + 0.2 shows as 0.3. The price is that reading
// the text back need not give the identical double.
UnicodeString FloatToStr(double aValue, const TFormatSettings& aSettings) {
    return GeneralText(aValue, 15, 0, false, aSettings);
}

bool TryStrToFloat(std::u16string_view s, double& aValue) {
    return TryStrToFloat(s, aValue, FormatSettings());
}
namespace {

// Rewrites the number with a point as its decimal separator and lets from_chars read it. Thousand
// separators, a second decimal separator and words such as "inf" are refused while copying. aValue
// is written only on success.
template <class C>
bool ParseFloat(std::basic_string_view<C> s, double& aValue, const TFormatSettings& aSettings) {
    // Blanks and controls around the number are trimmed.
    size_t b = 0, e = s.size();
    while (b < e && Unit(s[b]) <= u' ')
        ++b;
    while (e > b && Unit(s[e - 1]) <= u' ')
        --e;
    if (b == e) return false;
    // The number in the form from_chars reads, on the stack unless it is long.
    char lShort[64];
    std::string lLong;
    char* lAscii = lShort;
    // Each input unit gives at most one character, so the length of the trimmed text is room
    // enough.
    if (e - b > sizeof lShort) {
        lLong.resize(e - b);
        lAscii = lLong.data();
    }
    size_t n = 0;
    size_t i = b;
    // from_chars doesn't accept a leading plus sign.
    if (Unit(s[b]) == u'+') ++i;
    bool lSeenSep = false;
    for (; i < e; ++i) {
        const char16_t c = Unit(s[i]);
        if (c == aSettings.DecimalSeparator && !lSeenSep) {
            lAscii[n++] = '.';
            lSeenSep = true;
        } else if ((c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'e' || c == u'E') {
            lAscii[n++] = static_cast<char>(c);
        } else {
            return false;
        }
    }
    double v = 0;
    auto r = std::from_chars(lAscii, lAscii + n, v, std::chars_format::general);
    // The copying loop checks characters, not their order, so the whole text must also be used up
    // here: "1-2" stops after the 1 and fails. A number beyond the range of a double, such as
    // 1e999, fails by its error code.
    if (r.ec != std::errc() || r.ptr != lAscii + n) return false;
    aValue = v;
    return true;
}

} // namespace

bool TryStrToFloat(std::u16string_view s, double& aValue, const TFormatSettings& aSettings) {
    return ParseFloat(s, aValue, aSettings);
}

bool TryStrToFloat(std::string_view s, double& aValue) {
    if (!IsAscii(s)) return TryStrToFloat(FromUtf8(s), aValue);
    return ParseFloat(s, aValue, FormatSettings());
}

double StrToFloat(std::u16string_view s) {
    return StrToFloat(s, FormatSettings());
}
double StrToFloat(std::u16string_view s, const TFormatSettings& aSettings) {
    double v;
    if (!TryStrToFloat(s, v, aSettings)) RaiseConvert(u"'%s' is not a valid floating point value", s);
    return v;
}

double StrToFloatDef(std::u16string_view s, double aDefault) {
    double v;
    return TryStrToFloat(s, v) ? v : aDefault;
}

double StrToFloatDef(std::string_view s, double aDefault) {
    double v;
    return TryStrToFloat(s, v) ? v : aDefault;
}

UnicodeString CurrToStr(Currency aValue) {
    return FloatToStr(aValue.ToDouble());
}

// The numeric form writes -1 for true. TryStrToBool reads both forms back, since it takes any
// number other than zero as true.
UnicodeString BoolToStr(bool aValue, bool aUseBoolStrs) {
    if (aUseBoolStrs) return aValue ? u"True" : u"False";
    return aValue ? u"-1" : u"0";
}

// The two words are tried first, in any ASCII case, then a number under the shared settings. Other
// words, such as "yes", fail.
bool TryStrToBool(std::u16string_view s, bool& aValue) {
    if (SameText(s, u"True")) {
        aValue = true;
        return true;
    }
    if (SameText(s, u"False")) {
        aValue = false;
        return true;
    }
    double d;
    if (TryStrToFloat(s, d)) {
        aValue = d != 0;
        return true;
    }
    return false;
}

bool StrToBool(std::u16string_view s) {
    bool b;
    if (!TryStrToBool(s, b)) RaiseConvert(u"'%s' is not a valid boolean value", s);
    return b;
}

// ---------------------------------------------------------------------------------------------
// Code page 1252

namespace {

// Indexed by the byte less 0x80. Cp1252ToText reads it forwards and Cp1252Byte searches it for the
// way back, so a changed entry affects both directions alike.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

// Below 0x80 and from 0xA0 to 0xFF the byte equals the code unit; the rest is searched in the
// table. -1 means the character has no byte.
int Cp1252Byte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c) return 0x80 + i;
    return -1;
}

// Works unit by unit, so the length stays the same. A character beyond the basic plane has two
// units without a byte and gives two question marks.
AnsiString TextToCp1252(std::u16string_view aText) {
    AnsiString r;
    r.resize(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        const int b = Cp1252Byte(aText[i]);
        r[i] = static_cast<char>(b < 0 ? '?' : b);
    }
    return r;
}

UnicodeString Cp1252ToText(std::string_view aBytes) {
    UnicodeString r;
    Cp1252ToText(aBytes, r);
    return r;
}

// Fills the caller's string, which lets a loop over many texts use one buffer again. Every byte
// gives exactly one unit.
void Cp1252ToText(std::string_view aBytes, UnicodeString& aText) {
    aText.resize(aBytes.size());
    for (size_t i = 0; i < aBytes.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(aBytes[i]);
        aText[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
    }
}

// ---------------------------------------------------------------------------------------------
// System texts

UnicodeString LocaleText(std::string_view aText, const char* aCodeset) {
    // Every character set a locale can have keeps ASCII as it is, and none makes a character
    // beyond ASCII of ASCII bytes alone: such a text reads the same in all of them.
    const bool lAscii =
        std::all_of(aText.begin(), aText.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    if (lAscii || std::strcmp(aCodeset, "UTF-8") == 0) return FromUtf8(aText);
    const iconv_t lConverter = iconv_open("UTF-8", aCodeset);
    if (lConverter == reinterpret_cast<iconv_t>(-1)) {
        // Without a converter the ASCII bytes can still be read, since the character sets share
        // them; each other byte becomes one U+FFFD.
        UnicodeString lText(aText.size(), u'\uFFFD');
        for (size_t i = 0; i < aText.size(); ++i)
            if (static_cast<uint8_t>(aText[i]) < 0x80) lText[i] = static_cast<char16_t>(aText[i]);
        return lText;
    }
    constexpr std::string_view cReplacement = "\xEF\xBF\xBD"; // U+FFFD
    std::string lUtf8;
    // iconv's signature asks for a non-const pointer; it moves the pointer and leaves the bytes
    // alone.
    char* lIn = const_cast<char*>(aText.data());
    size_t lInLeft = aText.size();
    while (lInLeft > 0) {
        char lBuffer[256];
        char* lOut = lBuffer;
        size_t lOutLeft = sizeof lBuffer;
        const size_t lResult = iconv(lConverter, &lIn, &lInLeft, &lOut, &lOutLeft);
        // Saved at once, because the append may allocate and change errno.
        const int lError = errno;
        lUtf8.append(lBuffer, static_cast<size_t>(lOut - lBuffer));
        // Either everything was converted and the loop ends by its condition, or the buffer was
        // full (E2BIG) and the next pass goes on with the remaining input. What was written before
        // an error has been appended already.
        if (lResult != static_cast<size_t>(-1) || lError == E2BIG) continue;
        // A byte that starts no character of the set, or a character cut off at the end: it
        // gives one replacement, and the reading goes on after it from the initial state.
        lUtf8 += cReplacement;
        ++lIn;
        --lInLeft;
        iconv(lConverter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(lConverter);
    return FromUtf8(lUtf8);
}

// Uses the character set of the current locale, which is the one the C library writes its messages
// in.
UnicodeString LocaleText(std::string_view aText) {
    return LocaleText(aText, nl_langinfo(CODESET));
}

UnicodeString SysErrorMessage(int aErrorCode) {
    char lBuffer[256];
    // The GNU strerror_r: a text of the C library's, or the buffer for an unknown code.
    return LocaleText(strerror_r(aErrorCode, lBuffer, sizeof lBuffer));
}

// Asks the most specific source first. An Exception has its message as UTF-16 already; a
// system_error may mix UTF-8 from the thrower with C library text in the locale's character set;
// the rest is read as UTF-8.
UnicodeString ExceptionMessage(const std::exception& aError) {
    if (const auto* lOwn = dynamic_cast<const Exception*>(&aError)) return lOwn->Message();
    if (const auto* lSystem = dynamic_cast<const std::system_error*>(&aError)) {
        const std::error_category& lCategory = lSystem->code().category();
        if (lCategory == std::generic_category() || lCategory == std::system_category()) {
            // The system_error's own text is the thrower's (UTF-8), ": " and the C library's
            // text. A derived error's what() may set it among more of the thrower's parts: a
            // filesystem_error's gives "filesystem error: " before it and its paths after it.
            const std::string_view lWhat = lSystem->what();
            // The qualified call passes over a derived class's override and gives the base text,
            // which is then looked for inside the full one.
            const std::string_view lOwn = lSystem->std::system_error::what();
            const std::string lText = lSystem->code().message();
            const size_t lOwnAt = lWhat.find(lOwn);
            if (lOwn.ends_with(lText) && lOwnAt != std::string_view::npos) {
                // Splits off the library's part. In "filesystem error: cannot remove: No such file
                // or directory [/x]" the base text starts at 18 and has 40 characters, the
                // library's 25, so its part starts at 18 + 40 - 25 = 33. Only that part is read in
                // the locale's character set.
                const size_t lTextAt = lOwnAt + lOwn.size() - lText.size();
                return FromUtf8(lWhat.substr(0, lTextAt)) + LocaleText(lText) +
                       FromUtf8(lWhat.substr(lTextAt + lText.size()));
            }
            return LocaleText(lWhat);
        }
    }
    return FromUtf8(aError.what());
}

// ---------------------------------------------------------------------------------------------
// Format

namespace {

// Runs one format string over its arguments. Run copies plain text and hands each specifier to
// Conversion, which reads index, width and precision, has Convert produce the text and then pads
// it. The format and settings are only referred to, so an object must not outlive the call it was
// made for.
class TFormatter {
public:
    TFormatter(std::u16string_view aFormat, TVarRecList aArgs, const TFormatSettings& aSettings)
        : FFormat(aFormat), FArgs(aArgs), FSettings(aSettings) {}

    UnicodeString Run() {
        UnicodeString r;
        r.reserve(FFormat.size() + 16);
        size_t i = 0;
        while (i < FFormat.size()) {
            const char16_t c = FFormat[i];
            if (c != u'%') {
                r += c;
                ++i;
                continue;
            }
            ++i;
            // A percent sign at the very end has nothing to convert and raises.
            if (i >= FFormat.size()) Invalid();
            if (FFormat[i] == u'%') {
                r += u'%';
                ++i;
                continue;
            }
            r += Conversion(i);
        }
        return r;
    }

private:
    [[noreturn]] void Invalid() const {
        throw EConvertError(u"Format '" + UnicodeString(FFormat) +
                            u"' invalid or incompatible with argument");
    }
    [[noreturn]] void Missing() const {
        throw EConvertError(u"No argument for format '" + UnicodeString(FFormat) + u"'");
    }

    // The bounds check is made here for all uses, so an index prefix that points too far raises at
    // the next fetch, not where it is read.
    const TVarRec& NextArg() {
        if (FNext >= FArgs.size()) Missing();
        return FArgs[FNext++];
    }

    // Reads digits or "*"; -1 when there are none.
    long Number(size_t& i) {
        // A star takes its number from the argument list, so that argument stands before the
        // value: "%*d" with 5 and 42 pads 42 to five places.
        if (i < FFormat.size() && FFormat[i] == u'*') {
            ++i;
            const TVarRec& a = NextArg();
            if (a.VType != vtInteger) Invalid();
            return a.VInteger;
        }
        long v = -1;
        while (i < FFormat.size() && FFormat[i] >= u'0' && FFormat[i] <= u'9') {
            v = (v < 0 ? 0 : v) * 10 + (FFormat[i] - u'0');
            // Stops long digit runs well before they could overflow v or ask for enormous padding.
            if (v > 1000000) Invalid();
            ++i;
        }
        return v;
    }

    UnicodeString Conversion(size_t& i) {
        bool lLeft = false;
        long lWidth = Number(i);
        // The number just read was an argument index, not a width. Counting is from 0, so "%1:s
        // %0:s" swaps two texts.
        if (i < FFormat.size() && FFormat[i] == u':') {
            if (lWidth < 0) lWidth = 0;
            FNext = static_cast<size_t>(lWidth);
            ++i;
            lWidth = -1;
        }
        if (lWidth < 0 && i < FFormat.size() && FFormat[i] == u'-') {
            lLeft = true;
            ++i;
            lWidth = Number(i);
        }
        long lPrec = -1;
        if (i < FFormat.size() && FFormat[i] == u'.') {
            ++i;
            lPrec = Number(i);
            // A point without digits means precision 0, whereas no point leaves -1, which lets
            // each conversion choose its default.
            if (lPrec < 0) lPrec = 0;
        }
        if (i >= FFormat.size()) Invalid();
        const char16_t lType = UpCase(FFormat[i++]);
        UnicodeString lText = Convert(lType, lPrec);
        // The width is a minimum: longer text is not cut.
        if (lWidth > 0 && lText.size() < static_cast<size_t>(lWidth)) {
            const size_t lPad = static_cast<size_t>(lWidth) - lText.size();
            if (lLeft)
                lText.append(lPad, u' ');
            else
                lText.insert(0, lPad, u' ');
        }
        return lText;
    }

    // Integer digits with a minimum count; the sign goes in front of the zeros.
    static UnicodeString Digits(UnicodeString aDigits, bool aNeg, long aPrec) {
        if (aPrec > 0 && aDigits.size() < static_cast<size_t>(aPrec))
            aDigits.insert(0, aPrec - aDigits.size(), u'0');
        return aNeg ? u"-" + aDigits : aDigits;
    }

    bool IntegerArg(const TVarRec& a, Int64& v, bool& aIs64) const;
    bool FloatArg(const TVarRec& a, double& v, bool& aIsCurrency, Currency& aCurr) const;
    bool StringArg(const TVarRec& a, UnicodeString& s) const;

    // Takes the argument before it looks at the letter, so a missing argument is reported ahead of
    // an unknown conversion.
    UnicodeString Convert(char16_t aType, long aPrec) {
        const TVarRec& a = NextArg();
        switch (aType) {
        case u'D': {
            Int64 v;
            bool l64;
            if (!IntegerArg(a, v, l64)) Invalid();
            // The magnitude is formed in unsigned arithmetic, as the lowest Int64 can't be negated
            // in its own type.
            const UInt64 lMag = v < 0 ? 0 - static_cast<UInt64>(v) : static_cast<UInt64>(v);
            return Digits(UIntToStr(lMag), v < 0, aPrec);
        }
        case u'U': {
            Int64 v;
            bool l64;
            if (!IntegerArg(a, v, l64)) Invalid();
            // A 32-bit argument is reinterpreted in its own width: -1 prints as 4294967295, not as
            // the 64-bit 18446744073709551615. Hex below follows the same rule and gives FFFFFFFF.
            const UInt64 u = l64 ? static_cast<UInt64>(v) : static_cast<uint32_t>(v);
            return Digits(UIntToStr(u), false, aPrec);
        }
        case u'X': {
            Int64 v;
            bool l64;
            if (!IntegerArg(a, v, l64)) Invalid();
            const UInt64 u = l64 ? static_cast<UInt64>(v) : static_cast<uint32_t>(v);
            return Digits(IntToHex(u, 0), false, aPrec);
        }
        case u'E':
        case u'F':
        case u'G':
        case u'N':
        case u'M':
            return FloatConversion(a, aType, aPrec);
        case u'P': {
            if (a.VType != vtPointer && a.VType != vtObject && a.VType != vtPChar && a.VType != vtPWideChar &&
                a.VType != vtInterface)
                Invalid();
            return IntToHex(reinterpret_cast<uintptr_t>(a.VPointer), static_cast<Integer>(2 * sizeof(void*)));
        }
        case u'S': {
            UnicodeString s;
            if (!StringArg(a, s)) Invalid();
            // For text the precision is a maximum length, counted in UTF-16 units.
            if (aPrec >= 0 && s.size() > static_cast<size_t>(aPrec)) s.resize(static_cast<size_t>(aPrec));
            return s;
        }
        default:
            Invalid();
        }
    }

    UnicodeString FloatConversion(const TVarRec& a, char16_t aType, long aPrec) {
        double v = 0;
        bool lIsCurr = false;
        Currency lCurr;
        if (!FloatArg(a, v, lIsCurr, lCurr)) Invalid();
        const TFormatSettings& fs = FSettings;
        switch (aType) {
        case u'E': {
            // Here the precision counts all significant digits, not those after the point: 1234.5
            // with precision 3 gives 1.23E+003.
            int p = aPrec < 0 ? 15 : static_cast<int>(aPrec);
            if (p < 1) p = 1;
            if (p > 18) p = 18;
            const TDecimal d = ToDecimal(v, p, 9999);
            if (d.Special) return SpecialText(d);
            UnicodeString r = ExponentBody(d, p - 1, 3, true, fs.DecimalSeparator);
            return d.Negative && !d.Digits.empty() ? u"-" + r : r;
        }
        case u'G':
            return GeneralText(v, aPrec < 0 ? 15 : static_cast<int>(aPrec), 0, false, fs);
        default:
            break;
        }
        // Unless the format says otherwise there are two decimals, or the settings' number for
        // currency, and never more than the 18 digits ToDecimal can deliver.
        const int lDecimals = static_cast<int>(
            std::min<long>(aPrec < 0 ? (aType == u'M' ? fs.CurrencyDecimals : 2) : aPrec, 18));
        // From 1e18 on, 18 digits no longer reach down to the units, so the value is written in
        // general form. NaN and infinity skip this and are handled below.
        if (std::isfinite(v) && std::fabs(v) >= 1e18) return GeneralText(v, 15, 0, false, fs);
        const TDecimal d = ToDecimal(v, 18, lDecimals);
        if (d.Special) return SpecialText(d);
        // No minus for a value that rounds to zero: -0.001 with two decimals gives 0.00.
        const bool lNeg = d.Negative && !d.Digits.empty();
        if (aType == u'F') {
            UnicodeString r = FixedBody(d, lDecimals, fs.DecimalSeparator, 0);
            return lNeg ? u"-" + r : r;
        }
        UnicodeString lBody = FixedBody(d, lDecimals, fs.DecimalSeparator, fs.ThousandSeparator);
        if (aType == u'N') return lNeg ? u"-" + lBody : lBody;
        return CurrencyText(lBody, lNeg);
    }

    // n has no sign; the settings decide how a minus is shown. With "$" and 1.00, negative format
    // 0 gives ($1.00), 5 gives -1.00$ and 8 gives -1.00 $. A value without a case of its own, 1
    // among them, gives -$1.00.
    UnicodeString CurrencyText(const UnicodeString& n, bool aNeg) const {
        const UnicodeString& c = FSettings.CurrencyString;
        if (!aNeg) {
            switch (FSettings.CurrencyFormat) {
            case 1:
                return n + c;
            case 2:
                return c + u" " + n;
            case 3:
                return n + u" " + c;
            default:
                return c + n;
            }
        }
        switch (FSettings.NegCurrFormat) {
        case 0:
            return u"(" + c + n + u")";
        case 2:
            return c + u"-" + n;
        case 3:
            return c + n + u"-";
        case 4:
            return u"(" + n + c + u")";
        case 5:
            return u"-" + n + c;
        case 6:
            return n + u"-" + c;
        case 7:
            return n + c + u"-";
        case 8:
            return u"-" + n + u" " + c;
        default:
            return u"-" + c + n;
        }
    }

    std::u16string_view FFormat;
    TVarRecList FArgs;
    const TFormatSettings& FSettings;
    // Index of the next argument. An index prefix sets it, so later specifiers without one carry
    // on from there.
    size_t FNext = 0;
};

} // namespace

// Variant arguments are converted by the variant layer; these three are defined there.
bool VariantArgToInt64(const Variant& aValue, Int64& aOut);
bool VariantArgToDouble(const Variant& aValue, double& aOut);
bool VariantArgToString(const Variant& aValue, UnicodeString& aOut);

// aIs64 tells the unsigned and hex conversions how wide the value was. Floating-point arguments
// are not accepted, and false makes the caller raise.
bool TFormatter::IntegerArg(const TVarRec& a, Int64& v, bool& aIs64) const {
    aIs64 = false;
    switch (a.VType) {
    case vtInteger:
        v = a.VInteger;
        return true;
    case vtInt64:
        v = a.VInt64;
        aIs64 = true;
        return true;
    case vtVariant:
        aIs64 = true;
        return a.VVariant && VariantArgToInt64(*a.VVariant, v);
    default:
        return false;
    }
}

// Integer arguments are refused, so "%f" with an integer raises instead of converting. A null
// variant pointer is refused as well.
bool TFormatter::FloatArg(const TVarRec& a, double& v, bool& aIsCurrency, Currency& aCurr) const {
    switch (a.VType) {
    case vtExtended:
        v = a.VExtended;
        return true;
    case vtCurrency:
        aIsCurrency = true;
        aCurr = a.VCurrency;
        v = a.VCurrency.ToDouble();
        return true;
    case vtVariant:
        return a.VVariant && VariantArgToDouble(*a.VVariant, v);
    default:
        return false;
    }
}

// Takes characters, strings and variants; a plain number makes "%s" raise. Null string pointers
// read as empty text. Narrow characters are taken as code page 1252.
bool TFormatter::StringArg(const TVarRec& a, UnicodeString& s) const {
    switch (a.VType) {
    case vtChar:
        s = Cp1252ToText(std::string_view(&a.VChar, 1));
        return true;
    case vtWideChar:
        s.assign(1, a.VWideChar);
        return true;
    case vtPChar:
        s = a.VPChar ? Cp1252ToText(a.VPChar) : UnicodeString();
        return true;
    case vtPWideChar:
        s = a.VPWideChar ? UnicodeString(a.VPWideChar) : UnicodeString();
        return true;
    case vtString:
    case vtAnsiString:
        s = a.AnsiText();
        return true;
    case vtWideString:
    case vtUnicodeString:
        s = a.VUnicodeString ? *a.VUnicodeString : UnicodeString();
        return true;
    case vtVariant:
        return a.VVariant && VariantArgToString(*a.VVariant, s);
    default:
        return false;
    }
}

UnicodeString Format(std::u16string_view aFormat, TVarRecList aArgs) {
    return TFormatter(aFormat, aArgs, FormatSettings()).Run();
}

UnicodeString Format(std::u16string_view aFormat, TVarRecList aArgs, const TFormatSettings& aSettings) {
    return TFormatter(aFormat, aArgs, aSettings).Run();
}

// VUtf16 says which of the pointers holds the text. A null one gives an empty string.
UnicodeString TVarRec::AnsiText() const {
    if (VUtf16) return VUnicodeString ? *VUnicodeString : UnicodeString();
    return VAnsiString ? Cp1252ToText(*VAnsiString) : UnicodeString();
}

// Gives any kind of argument a text, including those "%s" refuses. Kinds without a case of their
// own, and variants, end at the "%s" conversion at the bottom, which raises if it can't take them
// either.
UnicodeString VarRecToString(const TVarRec& aValue) {
    const TVarRec* p = &aValue;
    switch (aValue.VType) {
    case vtInteger:
    case vtInt64:
    case vtVariant:
        if (aValue.VType != vtVariant) return Format(u"%d", TVarRecList(p, 1));
        break;
    case vtBoolean:
        return BoolToStr(aValue.VBoolean, true);
    case vtExtended:
        return FloatToStr(aValue.VExtended);
    case vtCurrency:
        return CurrToStr(aValue.VCurrency);
    case vtObject:
        return aValue.VObject ? aValue.VObject->ClassName() : UnicodeString();
    case vtClass:
        return aValue.VClass ? aValue.VClass->Name : UnicodeString();
    case vtPointer:
    case vtInterface:
        return IntToHex(reinterpret_cast<uintptr_t>(aValue.VPointer), 2 * sizeof(void*));
    default:
        break;
    }
    return Format(u"%s", TVarRecList(p, 1));
}

// ---------------------------------------------------------------------------------------------
// Date and time

bool IsLeapYear(Word aYear) {
    return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0);
}

// 0 for a month outside 1 to 12, so that the table is not read beyond its ends.
Word DaysInAMonth(Word aYear, Word aMonth) {
    static constexpr Word kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (aMonth < 1 || aMonth > 12) return 0;
    return static_cast<Word>(kDays[aMonth - 1] + (aMonth == 2 && IsLeapYear(aYear) ? 1 : 0));
}

// Adds up the days of the year so far and those of the full years before it, with 0001-01-01 as
// day 1. For 2000-03-01: 1 + 31 + 29 = 61, and 1999 years give 729635 + 499 - 19 + 4 = 730119,
// together 730180. DateDelta then moves the count to TDateTime's zero day.
bool TryEncodeDate(Word aYear, Word aMonth, Word aDay, TDateTime& aDate) {
    if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1 ||
        aDay > DaysInAMonth(aYear, aMonth))
        return false;
    Int64 lDays = aDay;
    for (Word m = 1; m < aMonth; ++m)
        lDays += DaysInAMonth(aYear, m);
    const Int64 y = aYear - 1;
    lDays += y * 365 + y / 4 - y / 100 + y / 400;
    aDate = static_cast<double>(lDays - DateDelta);
    return true;
}

bool TryEncodeTime(Word aHour, Word aMin, Word aSec, Word aMSec, TDateTime& aTime) {
    // 24:00 and a second of 60 are refused, so the result is below 1.
    if (aHour >= 24 || aMin >= 60 || aSec >= 60 || aMSec >= 1000) return false;
    aTime = (aHour * 3600000.0 + aMin * 60000.0 + aSec * 1000.0 + aMSec) / static_cast<double>(MSecsPerDay);
    return true;
}

TDateTime EncodeDate(Word aYear, Word aMonth, Word aDay) {
    TDateTime d;
    if (!TryEncodeDate(aYear, aMonth, aDay, d)) throw EConvertError(u"Invalid argument to date encode");
    return d;
}

TDateTime EncodeTime(Word aHour, Word aMin, Word aSec, Word aMSec) {
    TDateTime t;
    if (!TryEncodeTime(aHour, aMin, aSec, aMSec, t)) throw EConvertError(u"Invalid argument to time encode");
    return t;
}

// The time part is added away from zero, whatever the sign of the date: day -1 at 06:00 is -1.25,
// not -0.75. SplitDateTime reads values by the same rule.
TDateTime ComposeDateTime(TDateTime aDate, TDateTime aTime) {
    return aDate < 0 ? aDate - std::fabs(Frac(aTime)) : aDate + std::fabs(Frac(aTime));
}

bool TryEncodeDateTime(Word aYear, Word aMonth, Word aDay, Word aHour, Word aMin, Word aSec, Word aMSec,
                       TDateTime& aValue) {
    TDateTime d, t;
    if (!TryEncodeDate(aYear, aMonth, aDay, d) || !TryEncodeTime(aHour, aMin, aSec, aMSec, t)) return false;
    aValue = ComposeDateTime(d, t);
    return true;
}

TDateTime EncodeDateTime(Word aYear, Word aMonth, Word aDay, Word aHour, Word aMin, Word aSec, Word aMSec) {
    return ComposeDateTime(EncodeDate(aYear, aMonth, aDay), EncodeTime(aHour, aMin, aSec, aMSec));
}

namespace {
// The day number of 9999-12-31, counted from 0001-01-01 = 1.
constexpr Integer kLastCalendarDay = 3652059;
} // namespace

// Splits a value into its whole day and the ticks since that day's midnight, rounded to the
// nearest tick. The fraction counts forward also for negative values: -1.25 is day -1 with a
// quarter of the ticks. aDay is a double, so that days outside the integer range can be handed
// back.
Int64 SplitDateTime(TDateTime aValue, Int64 aTicksPerDay, double& aDay) noexcept {
    // Exact: the whole part is a multiple of the value's last bit, so the fraction has no more
    // bits than the value.
    const double lWhole = std::trunc(aValue);
    const double lFraction = std::fabs(aValue - lWhole);
    const double lTicksPerDay = static_cast<double>(aTicksPerDay);
    // The product is rounded once, by at most half its last bit (below 2^-21 under 2^32 ticks),
    // and every half tick is a double at that size. Rounding keeps order, so the product is on
    // the exact one's side of every half tick or on the half tick itself: its nearest tick is the
    // exact one's except on a half tick. There the side is the sign of the exact product's
    // distance from the half tick, which a fused multiply-add gives exactly. The band taken for
    // "on a half tick" is wide so that it holds also where a compiler fuses the product into the
    // difference.
    const double lProduct = lFraction * lTicksPerDay;
    // Below 2^52, adding 2^52 rounds to a whole number (halves to even) and taking it away is
    // exact: no call, as nearbyint is.
    double lTicks = (lProduct + 0x1p52) - 0x1p52;
    if (std::fabs(lProduct - lTicks) > 0.5 - 0x1p-16) [[unlikely]] {
        const double lHalf = std::floor(lProduct) + 0.5;
        const double lBeyond = std::fma(lFraction, lTicksPerDay, -lHalf);
        lTicks = lBeyond > 0 ? lHalf + 0.5 : lBeyond < 0 ? lHalf - 0.5 : std::nearbyint(lHalf);
    }
    // A time less than half a tick before midnight belongs to the next day. Without this step a
    // tick count of a full day would come out and decode as 24:00.
    if (lTicks == lTicksPerDay) {
        aDay = lWhole + 1;
        return 0;
    }
    aDay = lWhole;
    return lTicks < lTicksPerDay ? static_cast<Int64>(lTicks) : 0; // not NaN
}

namespace {

// Only years 1 to 9999 have a calendar date.
bool TryDateTimeToTimeStamp(TDateTime aValue, TTimeStamp& aStamp) noexcept {
    // The whole part first, which keeps NaN out and the day inside Integer; then the day after
    // the rounding, which takes the last instant of a day to the following midnight: of the
    // day before 0001-01-01 into the calendar, of 9999-12-31 out of it.
    if (!(aValue > -(DateDelta + 1.0) && aValue < kLastCalendarDay - DateDelta + 1.0)) return false;
    double lDay;
    aStamp.Time = static_cast<Integer>(SplitDateTime(aValue, MSecsPerDay, lDay));
    aStamp.Date = DateDelta + static_cast<Integer>(lDay);
    // aStamp has been written by now even if the answer is false, so callers must not use it then.
    return aStamp.Date >= 1 && aStamp.Date <= kLastCalendarDay;
}

} // namespace

TTimeStamp DateTimeToTimeStamp(TDateTime aValue) {
    TTimeStamp r;
    if (!TryDateTimeToTimeStamp(aValue, r)) throw EConvertError(u"Invalid argument to date decode");
    return r;
}

// The inverse of the split: the time goes away from zero on days before the zero day, so such a
// stamp comes back to the same day and time.
TDateTime TimeStampToDateTime(const TTimeStamp& aValue) {
    const double lDays = static_cast<double>(aValue.Date - DateDelta);
    const double lTime = aValue.Time / static_cast<double>(MSecsPerDay);
    return lDays < 0 ? lDays - lTime : lDays + lTime;
}

namespace {

void DaysToDate(Int64 aDays, Word& aYear, Word& aMonth, Word& aDay) {
    // aDays counts from 0001-01-01 = 1.
    if (aDays <= 0) {
        aYear = aMonth = aDay = 0;
        return;
    }
    // From here t counts days from 0, which the divisions need. It is reduced by whole 400-year,
    // 100-year, 4-year and single-year spans in turn.
    Int64 t = aDays - 1;
    Int64 y = 1;
    y += (t / 146097) * 400;
    t %= 146097;
    Int64 i = t / 36524;
    // The last century of a 400-year span is a day longer, so its last day divides to 4. For
    // 0400-12-31, t is 146096 = 4 * 36524; without the clamp the date would fall into year 401.
    if (i == 4) i = 3;
    y += i * 100;
    t -= i * 36524;
    y += (t / 1461) * 4;
    t %= 1461;
    i = t / 365;
    // The same for the last day of a leap year: t is 1460 = 4 * 365 and must stay in the fourth
    // year as its 366th day.
    if (i == 4) i = 3;
    y += i;
    t -= i * 365;
    Word m = 1;
    // t is now the day within the year, from 0; whole months are taken off until it lies inside
    // one.
    while (t >= DaysInAMonth(static_cast<Word>(y), m))
        t -= DaysInAMonth(static_cast<Word>(y), m++);
    aYear = static_cast<Word>(y);
    aMonth = m;
    aDay = static_cast<Word>(t + 1);
}

} // namespace

void DecodeDate(TDateTime aValue, Word& aYear, Word& aMonth, Word& aDay) {
    DaysToDate(DateTimeToTimeStamp(aValue).Date, aYear, aMonth, aDay);
}

namespace {

// aTime is in milliseconds since midnight: 45296789 gives 12:34:56.789.
void DecodeTimeOfDay(Integer aTime, Word& aHour, Word& aMin, Word& aSec, Word& aMSec) {
    aHour = static_cast<Word>(aTime / 3600000);
    aMin = static_cast<Word>(aTime / 60000 % 60);
    aSec = static_cast<Word>(aTime / 1000 % 60);
    aMSec = static_cast<Word>(aTime % 1000);
}

} // namespace

// Raises for values outside the years 1 to 9999, although only the time is wanted, because it goes
// through the stamp.
void DecodeTime(TDateTime aValue, Word& aHour, Word& aMin, Word& aSec, Word& aMSec) {
    DecodeTimeOfDay(DateTimeToTimeStamp(aValue).Time, aHour, aMin, aSec, aMSec);
}

// Date and time come from one rounded stamp, so a value just short of midnight decodes as 00:00 of
// the next day in both parts. On false the outputs are untouched.
bool TryDecodeDateTime(TDateTime aValue, Word& aYear, Word& aMonth, Word& aDay, Word& aHour, Word& aMin,
                       Word& aSec, Word& aMSec) noexcept {
    TTimeStamp lStamp;
    if (!TryDateTimeToTimeStamp(aValue, lStamp)) return false;
    DaysToDate(lStamp.Date, aYear, aMonth, aDay);
    DecodeTimeOfDay(lStamp.Time, aHour, aMin, aSec, aMSec);
    return true;
}

void DecodeDateTime(TDateTime aValue, Word& aYear, Word& aMonth, Word& aDay, Word& aHour, Word& aMin,
                    Word& aSec, Word& aMSec) {
    if (!TryDecodeDateTime(aValue, aYear, aMonth, aDay, aHour, aMin, aSec, aMSec))
        throw EConvertError(u"Invalid argument to date decode");
}

// 1 is Sunday and 7 Saturday. Day 1, 0001-01-01, was a Monday and gives 1 % 7 + 1 = 2. The name
// tables are indexed with this number less one.
Word DayOfWeek(TDateTime aValue) {
    const Integer d = DateTimeToTimeStamp(aValue).Date;
    return static_cast<Word>(d % 7 + 1);
}

namespace {
// Null stands for the system clock.
std::atomic<TNowSource> gNowSource{nullptr};
} // namespace

// Returns the source it replaces, so that a caller can put it back.
TNowSource SetNowSource(TNowSource aSource) noexcept {
    return gNowSource.exchange(aSource);
}

TDateTime Now() {
    // Loaded once into a local, so a source exchanged meanwhile can't turn the tested pointer into
    // a null call.
    if (const TNowSource lSource = gNowSource.load(std::memory_order_acquire)) return lSource();
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm lTm{};
    const time_t lSecs = tv.tv_sec;
    localtime_r(&lSecs, &lTm);
    // Local time, with the fields moved to calendar numbering: tm counts years from 1900 and
    // months from 0. A leap second of 60 becomes 59, which EncodeDateTime would otherwise reject
    // by raising.
    return EncodeDateTime(static_cast<Word>(lTm.tm_year + 1900), static_cast<Word>(lTm.tm_mon + 1),
                          static_cast<Word>(lTm.tm_mday), static_cast<Word>(lTm.tm_hour),
                          static_cast<Word>(lTm.tm_min), static_cast<Word>(lTm.tm_sec > 59 ? 59 : lTm.tm_sec),
                          static_cast<Word>(tv.tv_usec / 1000));
}

Integer StandardTimeOffsetMinutes() {
    // localtime_r, unlike localtime, is not bound to read the TZ setting itself.
    tzset();
    // Daylight saving moves the clock forward, so the standard offset is the smaller of the offsets in
    // January and July (one of them is standard time in either hemisphere). The C library's own
    // standard offset is not used: for a zone whose winter time is marked as the saving time (a
    // negative saving) it gives the summer offset.
    const time_t lNow = time(nullptr);
    tm lParts{};
    gmtime_r(&lNow, &lParts);
    long lOffset = 0;
    bool lFirst = true;
    // Months count from 0, so these are January and July. A zone with 3600 seconds in January and
    // 7200 in July gives 60 minutes; one with 39600 and 36000 gives 600.
    for (int lMonth : {0, 6}) {
        tm lProbe{};
        lProbe.tm_year = lParts.tm_year;
        lProbe.tm_mon = lMonth;
        lProbe.tm_mday = 1;
        lProbe.tm_hour = 12;
        const time_t lWhen = timegm(&lProbe);
        tm lLocal{};
        localtime_r(&lWhen, &lLocal);
        // Without lFirst the starting 0 would beat every offset east of Greenwich.
        if (lFirst || lLocal.tm_gmtoff < lOffset) lOffset = lLocal.tm_gmtoff;
        lFirst = false;
    }
    return static_cast<Integer>(lOffset / 60);
}

// Date and Time each read the clock. Code that needs both for the same moment has to take Now once
// and split it, or midnight may fall between the two calls.
TDateTime Date() {
    return std::trunc(Now());
}
TDateTime Time() {
    return Frac(Now());
}

namespace {

UnicodeString Pad(Integer v, size_t aWidth) {
    UnicodeString s = IntToStr(v);
    if (s.size() < aWidth) s.insert(0, aWidth - s.size(), u'0');
    return s;
}

void AppendDateTime(UnicodeString& r, std::u16string_view f, TDateTime v, const TFormatSettings& fs,
                    int aDepth);

// i must not exceed f.size(), because the difference is unsigned.
bool StartsWithText(std::u16string_view f, size_t i, std::u16string_view w) {
    return f.size() - i >= w.size() && SameText(f.substr(i, w.size()), w);
}

// Appends v to r as the picture f says. A run of one letter, in either case, is one token whose
// length picks the form. Letters that stand for a picture from the settings call this method again
// with that picture.
void AppendDateTime(UnicodeString& r, std::u16string_view f, TDateTime v, const TFormatSettings& fs,
                    int aDepth) {
    // A picture in the settings may itself name another one, or even itself. The depth limit ends
    // such a chain; deeper levels add nothing.
    if (aDepth > 2) return;
    Word y, mo, d, h, mi, s, ms;
    DecodeDateTime(v, y, mo, d, h, mi, s, ms);
    // A 12-hour clock when the picture holds an am/pm part anywhere.
    bool l12 = false;
    for (size_t k = 0; k < f.size(); ++k)
        if (StartsWithText(f, k, u"am/pm") || StartsWithText(f, k, u"a/p") || StartsWithText(f, k, u"ampm"))
            l12 = true;
    char16_t lLast = 0;
    size_t i = 0;
    while (i < f.size()) {
        const char16_t c = f[i];
        const char16_t u = UpCase(c);
        size_t n = 1;
        while (i + n < f.size() && UpCase(f[i + n]) == u)
            ++n;
        switch (u) {
        case u'Y':
            // One or two letters give the year's last two digits, more give at least four: 2005 is
            // 05 or 2005.
            r += n <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
            i += n;
            break;
        case u'M':
            // The letter m means minutes right after an hour, otherwise the month. lLast changes
            // at letters only, so the colon in "hh:mm" doesn't come between them. The letter n
            // means minutes wherever it stands.
            if (lLast == u'H') {
                r += n == 1 ? IntToStr(mi) : Pad(mi, 2);
                if (n > 2) r += u"";
            } else if (n == 1) {
                r += IntToStr(mo);
            } else if (n == 2) {
                r += Pad(mo, 2);
            } else if (n == 3) {
                r += fs.ShortMonthNames[mo - 1];
            } else {
                r += fs.LongMonthNames[mo - 1];
            }
            i += n;
            break;
        case u'D':
            // The run length selects the form: day number, padded number, short name, long name,
            // the short date picture for five and the long one for six or more.
            if (n == 1)
                r += IntToStr(d);
            else if (n == 2)
                r += Pad(d, 2);
            else if (n == 3)
                r += fs.ShortDayNames[DayOfWeek(v) - 1];
            else if (n == 4)
                r += fs.LongDayNames[DayOfWeek(v) - 1];
            else if (n == 5)
                AppendDateTime(r, fs.ShortDateFormat, v, fs, aDepth + 1);
            else
                AppendDateTime(r, fs.LongDateFormat, v, fs, aDepth + 1);
            i += n;
            break;
        case u'H': {
            Word lHour = h;
            if (l12) {
                // Hours 0 and 12 both show as 12, and 13 as 1.
                lHour = h % 12;
                if (lHour == 0) lHour = 12;
            }
            r += n == 1 ? IntToStr(lHour) : Pad(lHour, 2);
            i += n;
            break;
        }
        case u'N':
            r += n == 1 ? IntToStr(mi) : Pad(mi, 2);
            i += n;
            break;
        case u'S':
            r += n == 1 ? IntToStr(s) : Pad(s, 2);
            i += n;
            break;
        case u'Z':
            r += n < 3 ? IntToStr(ms) : Pad(ms, 3);
            i += n;
            break;
        case u'T':
            AppendDateTime(r, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, v, fs, aDepth + 1);
            i += n;
            break;
        case u'C':
            AppendDateTime(r, fs.ShortDateFormat, v, fs, aDepth + 1);
            // The time is left out at midnight, judged on the rounded milliseconds, so a value a
            // hair off midnight counts too.
            if (DateTimeToTimeStamp(v).Time != 0) {
                r += u' ';
                AppendDateTime(r, fs.LongTimeFormat, v, fs, aDepth + 1);
            }
            // One letter at a time, unlike the other tokens, so "cc" writes the value twice.
            i += 1;
            break;
        case u'A':
            // The two slash forms copy their letters from the picture, so their case there is
            // kept. The form without a slash takes the texts of the settings. An a that starts
            // none of them is plain text.
            if (StartsWithText(f, i, u"am/pm")) {
                r += h < 12 ? f.substr(i, 2) : f.substr(i + 3, 2);
                i += 5;
            } else if (StartsWithText(f, i, u"a/p")) {
                r += h < 12 ? f[i] : f[i + 2];
                i += 3;
            } else if (StartsWithText(f, i, u"ampm")) {
                r += h < 12 ? fs.TimeAMString : fs.TimePMString;
                i += 4;
            } else {
                r += c;
                i += 1;
            }
            break;
        case u'/':
            r += fs.DateSeparator;
            i += 1;
            break;
        case u':':
            r += fs.TimeSeparator;
            i += 1;
            break;
        case u'"':
        case u'\'': {
            // Quoted text is copied as it stands up to the same kind of quote; without one it runs
            // to the end of the picture.
            size_t k = i + 1;
            while (k < f.size() && f[k] != c)
                r += f[k++];
            i = k < f.size() ? k + 1 : k;
            break;
        }
        default:
            r += c;
            i += 1;
            break;
        }
        if ((u >= u'A' && u <= u'Z')) lLast = u;
    }
}

} // namespace

UnicodeString FormatDateTime(std::u16string_view aPicture, TDateTime aValue) {
    return FormatDateTime(aPicture, aValue, FormatSettings());
}

UnicodeString FormatDateTime(std::u16string_view aPicture, TDateTime aValue,
                             const TFormatSettings& aSettings) {
    UnicodeString r;
    // An empty picture means the general form.
    AppendDateTime(r, aPicture.empty() ? std::u16string_view(u"c") : aPicture, aValue, aSettings, 0);
    return r;
}

UnicodeString DateTimeToStr(TDateTime aValue) {
    return DateTimeToStr(aValue, FormatSettings());
}
UnicodeString DateTimeToStr(TDateTime aValue, const TFormatSettings& aSettings) {
    return FormatDateTime(u"c", aValue, aSettings);
}
UnicodeString DateToStr(TDateTime aValue) {
    return FormatDateTime(u"ddddd", aValue);
}
UnicodeString TimeToStr(TDateTime aValue) {
    return FormatDateTime(u"tt", aValue);
}

namespace {

// Reads digits from i on and leaves i behind them; false when there are none. Nine digits can't
// overflow an Integer. Further ones stay unread, and the caller then finds them where it expects a
// separator or the end.
bool ReadNumber(std::u16string_view s, size_t& i, Integer& v, size_t aMaxDigits = 9) {
    size_t lStart = i;
    v = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && i - lStart < aMaxDigits)
        v = v * 10 + (s[i++] - u'0');
    return i > lStart;
}

bool ParseTime(std::u16string_view s, TDateTime& t, const TFormatSettings& fs) {
    size_t i = 0;
    Integer h = 0, n = 0, sec = 0, ms = 0;
    if (!ReadNumber(s, i, h)) return false;
    // Hours and minutes are required. Seconds are optional, and a fraction is looked for only
    // after seconds.
    if (i >= s.size() || s[i] != fs.TimeSeparator) return false;
    ++i;
    if (!ReadNumber(s, i, n)) return false;
    if (i < s.size() && s[i] == fs.TimeSeparator) {
        ++i;
        if (!ReadNumber(s, i, sec)) return false;
        if (i < s.size() && (s[i] == u'.' || s[i] == fs.DecimalSeparator)) {
            ++i;
            size_t lStart = i;
            if (!ReadNumber(s, i, ms, 3)) return false;
            // Scales a short fraction to milliseconds: ".5" is read as 5 and multiplied twice to
            // 500. A fourth digit is left over and fails below as an unknown ending.
            for (size_t k = i - lStart; k < 3; ++k)
                ms *= 10;
        }
    }
    while (i < s.size() && s[i] == u' ')
        ++i;
    const std::u16string_view lRest = s.substr(i);
    if (!lRest.empty()) {
        // The settings' own texts and the English ones are accepted, ignoring ASCII case.
        const bool lPm = SameText(lRest, fs.TimePMString) || SameText(lRest, u"PM") || SameText(lRest, u"P");
        const bool lAm = SameText(lRest, fs.TimeAMString) || SameText(lRest, u"AM") || SameText(lRest, u"A");
        if (!lPm && !lAm) return false;
        if (h < 1 || h > 12) return false;
        // 12 AM is hour 0 and 12 PM stays 12, because the remainder is taken before 12 is added.
        h = lPm ? (h % 12) + 12 : h % 12;
    }
    return TryEncodeTime(static_cast<Word>(h), static_cast<Word>(n), static_cast<Word>(sec),
                         static_cast<Word>(ms), t);
}

bool ParseDate(std::u16string_view s, TDateTime& d, const TFormatSettings& fs) {
    // Field order from the short-date picture: the order in which y, m and d first appear.
    std::u16string lOrder;
    for (char16_t c : fs.ShortDateFormat) {
        const char16_t u = UpCase(c);
        if ((u == u'Y' || u == u'M' || u == u'D') && lOrder.find(u) == lOrder.npos) lOrder += u;
    }
    // A picture that lacks one of the three fields says nothing reliable about their order, so
    // year, month, day is assumed.
    if (lOrder.size() != 3) lOrder = u"YMD";
    Integer v[3] = {0, 0, 0};
    size_t lDigits[3] = {0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t lStart = i;
        if (!ReadNumber(s, i, v[k])) return false;
        lDigits[k] = i - lStart;
        if (k < 2) {
            if (i >= s.size() || s[i] != fs.DateSeparator) return false;
            ++i;
        }
    }
    if (i != s.size()) return false;
    Integer y = 0, m = 0, dd = 0;
    for (int k = 0; k < 3; ++k) {
        if (lOrder[k] == u'Y') {
            y = v[k];
            // Years of one or two digits get a century: 49 becomes 2049 and 50 becomes 1950. The
            // digits typed count, not the value, so 0049 remains year 49.
            if (lDigits[k] <= 2) y += y < 50 ? 2000 : 1900;
        } else if (lOrder[k] == u'M') {
            m = v[k];
        } else {
            dd = v[k];
        }
    }
    // Tested before the casts to Word, in which a larger number would wrap round to a seemingly
    // valid one.
    if (y > 9999 || m > 12 || dd > 31) return false;
    return TryEncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(dd), d);
}

} // namespace

bool TryStrToDateTime(std::u16string_view s, TDateTime& aValue) {
    return TryStrToDateTime(s, aValue, FormatSettings());
}

// Without a blank the text may be a date or a time, tried in that order; with one it must be a
// date, then a time. The split is at the first blank, so a marker such as PM may follow the time
// after another. aValue is written only on success.
bool TryStrToDateTime(std::u16string_view s, TDateTime& aValue, const TFormatSettings& aSettings) {
    const UnicodeString t = Trim(s);
    if (t.empty()) return false;
    const size_t lBlank = t.find(u' ');
    TDateTime d = 0, tm = 0;
    if (lBlank == t.npos) {
        if (ParseDate(t, d, aSettings)) {
            aValue = d;
            return true;
        }
        if (ParseTime(t, tm, aSettings)) {
            aValue = tm;
            return true;
        }
        return false;
    }
    if (!ParseDate(std::u16string_view(t).substr(0, lBlank), d, aSettings)) return false;
    if (!ParseTime(Trim(std::u16string_view(t).substr(lBlank + 1)), tm, aSettings)) return false;
    aValue = ComposeDateTime(d, tm);
    return true;
}

TDateTime StrToDateTime(std::u16string_view s) {
    return StrToDateTime(s, FormatSettings());
}
TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& aSettings) {
    TDateTime v;
    if (!TryStrToDateTime(s, v, aSettings)) RaiseConvert(u"'%s' is not a valid date and time", s);
    return v;
}

// ---------------------------------------------------------------------------------------------
// GUIDs

TGUID CreateGUID() {
    Byte b[16];
    size_t lGot = 0;
    // getrandom may deliver fewer bytes than asked, or fail when a signal interrupts it, so the
    // loop goes on until all 16 are there.
    while (lGot < sizeof b) {
        const ssize_t n = getrandom(b + lGot, sizeof b - lGot, 0);
        if (n > 0) lGot += static_cast<size_t>(n);
    }
    b[6] = static_cast<Byte>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<Byte>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    TGUID g;
    // Built with the first byte highest, so the text form shows the random bytes in their order
    // and the version digit opens the third group.
    g.D1 = (Cardinal(b[0]) << 24) | (Cardinal(b[1]) << 16) | (Cardinal(b[2]) << 8) | b[3];
    g.D2 = static_cast<Word>((b[4] << 8) | b[5]);
    g.D3 = static_cast<Word>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i)
        g.D4[i] = b[8 + i];
    return g;
}

UnicodeString GUIDToString(const TGUID& g) {
    UnicodeString r = u"{" + IntToHex(g.D1, 8) + u"-" + IntToHex(g.D2, 4) + u"-" + IntToHex(g.D3, 4) + u"-";
    for (int i = 0; i < 8; ++i) {
        // The last eight bytes are written as a group of two and one of six.
        if (i == 2) r += u'-';
        r += IntToHex(g.D4[i], 2);
    }
    return r + u"}";
}

TGUID StringToGUID(std::u16string_view s) {
    // The return type is there only so that callers can write "return lFail()"; the call itself
    // always raises.
    auto lFail = [&]() -> TGUID { RaiseConvert(u"'%s' is not a valid GUID value", s); };
    // Only the form GUIDToString writes is accepted: 38 characters with braces, and hyphens at 9,
    // 14, 19 and 24. Hex digits may be in either case.
    if (s.size() != 38 || s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' ||
        s[24] != u'-')
        return lFail();
    auto lHex = [&](size_t aFrom, size_t aLen, UInt64& v) {
        v = 0;
        for (size_t i = aFrom; i < aFrom + aLen; ++i) {
            const char16_t c = s[i];
            unsigned d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return false;
            v = v * 16 + d;
        }
        return true;
    };
    TGUID g;
    UInt64 v;
    if (!lHex(1, 8, v)) return lFail();
    g.D1 = static_cast<Cardinal>(v);
    if (!lHex(10, 4, v)) return lFail();
    g.D2 = static_cast<Word>(v);
    if (!lHex(15, 4, v)) return lFail();
    g.D3 = static_cast<Word>(v);
    // Where the byte pairs of the last two groups start; the step from 22 to 25 passes the hyphen.
    static constexpr size_t kAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!lHex(kAt[i], 2, v)) return lFail();
        g.D4[i] = static_cast<Byte>(v);
    }
    return g;
}

bool IsEqualGUID(const TGUID& a, const TGUID& b) {
    return a == b;
}

// ---------------------------------------------------------------------------------------------
// File names

namespace {

bool IsDelim(char16_t c) {
    return c == u'/' || c == u'\\';
}

// The index just after the last slash, backslash or colon, or 0 without one. For "/a/b.txt" it is
// 3. The path functions below all cut here, so folder and name always join up to the whole path.
size_t NameStart(std::u16string_view p) {
    for (size_t i = p.size(); i > 0; --i)
        if (IsDelim(p[i - 1]) || p[i - 1] == u':') return i;
    return 0;
}

std::filesystem::path FsPath(std::u16string_view p) {
    return std::filesystem::path(ToUtf8(p));
}

} // namespace

UnicodeString ExtractFileName(std::u16string_view aPath) {
    return UnicodeString(aPath.substr(NameStart(aPath)));
}
UnicodeString ExtractFilePath(std::u16string_view aPath) {
    return UnicodeString(aPath.substr(0, NameStart(aPath)));
}

UnicodeString ExtractFileDir(std::u16string_view aPath) {
    size_t n = NameStart(aPath);
    // Drops the delimiter after the folder but keeps a root: "/a/b" gives "/a", and "/a" gives
    // "/".
    if (n > 1 && IsDelim(aPath[n - 1])) --n;
    return UnicodeString(aPath.substr(0, n));
}

// The result includes the point. A point in a folder name doesn't count, so "/a.b/c" has no
// extension, while a name that starts with its only point is all extension.
UnicodeString ExtractFileExt(std::u16string_view aPath) {
    const size_t lStart = NameStart(aPath);
    const size_t p = aPath.rfind(u'.');
    return (p == aPath.npos || p < lStart) ? UnicodeString() : UnicodeString(aPath.substr(p));
}

// aExt has to bring its own point; an empty one removes the extension. A name without an extension
// gets aExt appended.
UnicodeString ChangeFileExt(std::u16string_view aPath, std::u16string_view aExt) {
    const size_t lStart = NameStart(aPath);
    const size_t p = aPath.rfind(u'.');
    const size_t lCut = (p == aPath.npos || p < lStart) ? aPath.size() : p;
    return UnicodeString(aPath.substr(0, lCut)) + UnicodeString(aExt);
}

// An empty path becomes the delimiter alone, which means the root folder.
UnicodeString IncludeTrailingPathDelimiter(std::u16string_view aPath) {
    UnicodeString r(aPath);
    if (r.empty() || !IsDelim(r.back())) r += PathDelim;
    return r;
}

UnicodeString ExcludeTrailingPathDelimiter(std::u16string_view aPath) {
    UnicodeString r(aPath);
    // A single delimiter stays, since removing it would turn the root into an empty path.
    if (r.size() > 1 && IsDelim(r.back())) r.pop_back();
    return r;
}

// True for regular files only, after following links; a folder or a FIFO gives false. Errors such
// as a denied folder also read as false, because the error_code form doesn't throw for them.
bool FileExists(std::u16string_view aPath) {
    std::error_code ec;
    return std::filesystem::is_regular_file(FsPath(aPath), ec);
}

bool DirectoryExists(std::u16string_view aPath) {
    std::error_code ec;
    return std::filesystem::is_directory(FsPath(aPath), ec);
}

bool ForceDirectories(std::u16string_view aPath) {
    std::error_code ec;
    std::filesystem::create_directories(FsPath(aPath), ec);
    // Judged by the outcome: create_directories reports false for a folder that was there already,
    // which is a success here.
    return DirectoryExists(aPath);
}

// False also when there was nothing to delete. A symbolic link is removed itself, not its target.
bool DeleteFile(std::u16string_view aPath) {
    std::error_code ec;
    return std::filesystem::remove(FsPath(aPath), ec);
}

UnicodeString ExecutableFolder() {
    std::error_code ec;
    // The kernel's link to the running program's file. If it can't be read, the current folder is
    // used instead. Either way the result ends in a delimiter.
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return IncludeTrailingPathDelimiter(FromUtf8(std::filesystem::current_path(ec).string()));
    return IncludeTrailingPathDelimiter(FromUtf8(p.parent_path().string()));
}

void Abort() {
    throw EAbort(UnicodeString());
}

} // namespace kx
