// Text, number and date-time routines of the runtime layer: case mapping and comparison,
// number conversion, the code-page-1252 codec, the tagged argument record TVarRec and the
// Delphi-style Format, date-time encoding and formatting, GUIDs and file-name helpers.
#pragma once

#include "rtl/System.h"

#include <initializer_list>
#include <span>
#include <string_view>

namespace kx {

class Variant;

// ---------------------------------------------------------------------------------------------
// Format settings

struct TFormatSettings {
    char16_t DecimalSeparator = u'.';
    // u'\0' means no thousands separator.
    char16_t ThousandSeparator = u',';
    char16_t DateSeparator = u'/';
    char16_t TimeSeparator = u':';
    char16_t ListSeparator = u',';
    UnicodeString ShortDateFormat = u"yyyy/mm/dd";
    UnicodeString LongDateFormat = u"dddd, mmmm d, yyyy";
    UnicodeString ShortTimeFormat = u"hh:nn";
    UnicodeString LongTimeFormat = u"hh:nn:ss";
    UnicodeString TimeAMString = u"AM";
    UnicodeString TimePMString = u"PM";
    UnicodeString CurrencyString = u"$";
    // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
    Byte CurrencyFormat = 0;
    // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $".
    Byte NegCurrFormat = 1;
    Byte CurrencyDecimals = 2;
    UnicodeString ShortMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                         u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
    UnicodeString LongMonthNames[12] = {u"January",   u"February", u"March",    u"April",
                                        u"May",       u"June",     u"July",     u"August",
                                        u"September", u"October",  u"November", u"December"};
    UnicodeString ShortDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
    UnicodeString LongDayNames[7] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                     u"Thursday", u"Friday", u"Saturday"};
};

// The process's default settings ('.', ',', '/', ':' until changed), for texts that programs
// read back; the numbers a person reads take the user's locale from rtl/ui/NumberFormat.h
// instead. A test may set and restore them; change them only while no other thread formats.
TFormatSettings& FormatSettings();

// ---------------------------------------------------------------------------------------------
// Tagged argument element of Format and of the routines that take a list of values.

enum TVarRecKind : Byte {
    vtInteger = 0,
    vtBoolean = 1,
    vtChar = 2,
    vtExtended = 3,
    vtString = 4,
    vtPointer = 5,
    vtPChar = 6,
    vtObject = 7,
    vtClass = 8,
    vtWideChar = 9,
    vtPWideChar = 10,
    vtAnsiString = 11,
    vtCurrency = 12,
    vtVariant = 13,
    vtInterface = 14,
    vtWideString = 15,
    vtInt64 = 16,
    vtUnicodeString = 17,
};

// Class reference of the vtClass kind: the class's name.
struct TClassRef {
    UnicodeString Name;
};

// One element of an argument list. It does not own what it refers to: strings, variants and
// objects must outlive it, which they do in a call such as Format(u"%s", {aText}).
// 8-bit strings (vtPChar, vtString, vtAnsiString, vtChar) hold code-page-1252 bytes, except a
// vtAnsiString made by Utf16AnsiString, which holds UTF-16 text (VUtf16 set, VUnicodeString).
struct TVarRec {
    Byte VType = vtPointer;
    bool VUtf16 = false;
    union {
        Integer VInteger;
        bool VBoolean;
        char VChar;
        char16_t VWideChar;
        double VExtended;
        Int64 VInt64;
        Currency VCurrency;
        const void* VPointer;
        const char* VPChar;
        const char16_t* VPWideChar;
        const AnsiString* VAnsiString;
        const UnicodeString* VUnicodeString;
        const Variant* VVariant;
        const TObject* VObject;
        const TClassRef* VClass;
        IInterface* VInterface;
    };

    TVarRec() : VPointer(nullptr) {}
    template <class T>
    requires std::is_integral_v<T> TVarRec(T aValue) : VInt64(0) {
        if constexpr (std::is_same_v<T, bool>) {
            VType = vtBoolean;
            VBoolean = aValue;
        } else if constexpr (std::is_same_v<T, char>) {
            VType = vtChar;
            VChar = aValue;
        } else if constexpr (std::is_same_v<T, char16_t>) {
            VType = vtWideChar;
            VWideChar = aValue;
        } else if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>)) {
            VType = vtInteger;
            VInteger = static_cast<Integer>(aValue);
        } else {
            VType = vtInt64;
            VInt64 = static_cast<Int64>(aValue);
        }
    }
    TVarRec(double aValue) : VType(vtExtended), VExtended(aValue) {}
    TVarRec(float aValue) : VType(vtExtended), VExtended(aValue) {}
    TVarRec(Currency aValue) : VType(vtCurrency), VCurrency(aValue) {}
    TVarRec(const char* aValue) : VType(vtPChar), VPChar(aValue) {}
    TVarRec(const char16_t* aValue) : VType(vtPWideChar), VPWideChar(aValue) {}
    TVarRec(const AnsiString& aValue) : VType(vtAnsiString), VAnsiString(&aValue) {}
    TVarRec(const UnicodeString& aValue) : VType(vtUnicodeString), VUnicodeString(&aValue) {}
    TVarRec(const Variant& aValue) : VType(vtVariant), VVariant(&aValue) {}
    TVarRec(const TObject* aValue) : VType(vtObject), VObject(aValue) {}
    TVarRec(const TClassRef& aValue) : VType(vtClass), VClass(&aValue) {}
    TVarRec(std::nullptr_t) : VType(vtPointer), VPointer(nullptr) {}
    static TVarRec Pointer(const void* aValue) {
        TVarRec r;
        r.VType = vtPointer;
        r.VPointer = aValue;
        return r;
    }
    static TVarRec Interface(IInterface* aValue) {
        TVarRec r;
        r.VType = vtInterface;
        r.VInterface = aValue;
        return r;
    }
    // vtWideString: a wide (OLE) string, held here as UTF-16 like vtUnicodeString.
    static TVarRec WideString(const UnicodeString& aValue) {
        TVarRec r;
        r.VType = vtWideString;
        r.VUnicodeString = &aValue;
        return r;
    }
    // vtString: a short 8-bit string.
    static TVarRec ShortString(const AnsiString& aValue) {
        TVarRec r;
        r.VType = vtString;
        r.VAnsiString = &aValue;
        return r;
    }
    // vtAnsiString holding UTF-16 text: the text elements of the framework's value lists.
    static TVarRec Utf16AnsiString(const UnicodeString& aValue) {
        TVarRec r;
        r.VType = vtAnsiString;
        r.VUtf16 = true;
        r.VUnicodeString = &aValue;
        return r;
    }
    // The text of a vtString or vtAnsiString element: its UTF-16 text, or its bytes read in
    // code page 1252.
    UnicodeString AnsiText() const;
};

using TVarRecList = std::span<const TVarRec>;

// ---------------------------------------------------------------------------------------------
// Format: "%" [index ":"] ["-"] [width] ["." precision] type, with * for width or precision
// taken from the arguments; types d u e f g n m p s x (either case) and %%. A mismatch between
// a conversion and its argument raises EConvertError "Format '%s' invalid or incompatible
// with argument"; a missing argument "No argument for format '%s'".
UnicodeString Format(std::u16string_view aFormat, TVarRecList aArgs);
UnicodeString Format(std::u16string_view aFormat, TVarRecList aArgs, const TFormatSettings& aSettings);
inline UnicodeString Format(std::u16string_view aFormat, std::initializer_list<TVarRec> aArgs) {
    return Format(aFormat, TVarRecList(aArgs.begin(), aArgs.size()));
}
inline UnicodeString Format(std::u16string_view aFormat, std::initializer_list<TVarRec> aArgs,
                            const TFormatSettings& aSettings) {
    return Format(aFormat, TVarRecList(aArgs.begin(), aArgs.size()), aSettings);
}

// Text of an argument element as %s would give it (Variant and object kinds included); used by
// routines that turn argument lists into text.
UnicodeString VarRecToString(const TVarRec& aValue);

// ---------------------------------------------------------------------------------------------
// Case and comparison. "Ansi" routines fold every letter, the others ASCII letters only.

UnicodeString UpperCase(std::u16string_view s);
UnicodeString LowerCase(std::u16string_view s);
UnicodeString AnsiUpperCase(std::u16string_view s);
UnicodeString AnsiLowerCase(std::u16string_view s);
char16_t UpCase(char16_t c);
// Ordinal difference of the first differing code units, else of the lengths.
Integer CompareStr(std::u16string_view a, std::u16string_view b);
// As CompareStr with a to z folded to upper case.
Integer CompareText(std::u16string_view a, std::u16string_view b);
bool SameStr(std::u16string_view a, std::u16string_view b);
bool SameText(std::u16string_view a, std::u16string_view b);
// SameText of the UTF-8 text a and b.
bool SameText(std::string_view a, std::u16string_view b);
// Comparison with full case folding (ordinal on the upper-cased texts); sign only matters.
Integer AnsiCompareText(std::u16string_view a, std::u16string_view b);
Integer AnsiCompareStr(std::u16string_view a, std::u16string_view b);
bool AnsiSameText(std::u16string_view a, std::u16string_view b);

// ---------------------------------------------------------------------------------------------
// Substrings and trimming (positions are 1-based like the original routines; 0 = not found).

// Removes characters up to and including the blank (codes 0 to 32) from both ends.
UnicodeString Trim(std::u16string_view s);
UnicodeString TrimLeft(std::u16string_view s);
UnicodeString TrimRight(std::u16string_view s);
Integer Pos(std::u16string_view aSub, std::u16string_view s, Integer aOffset = 1);
// Up to aCount units from 1-based aIndex; out-of-range parts are cut, never an error.
UnicodeString Copy(std::u16string_view s, Integer aIndex, Integer aCount);
UnicodeString StringOfChar(char16_t c, Integer aCount);
enum TReplaceFlag : Byte { rfReplaceAll = 1, rfIgnoreCase = 2 };
UnicodeString StringReplace(std::u16string_view s, std::u16string_view aOld, std::u16string_view aNew,
                            Byte aFlags);
UnicodeString QuotedStr(std::u16string_view s, char16_t aQuote = u'\'');
// Reads a quoted text from the start of s (which must start with aQuote): doubled quotes give
// one, an unterminated text runs to the end (or to a NUL). aConsumed receives the units read.
UnicodeString ExtractQuotedStr(std::u16string_view s, char16_t aQuote, size_t& aConsumed);
bool StartsText(std::u16string_view aSub, std::u16string_view s);
bool StartsStr(std::u16string_view aSub, std::u16string_view s);
bool EndsStr(std::u16string_view aSub, std::u16string_view s);
bool ContainsStr(std::u16string_view s, std::u16string_view aSub);

// ---------------------------------------------------------------------------------------------
// Numbers

UnicodeString IntToStr(Int64 aValue);
UnicodeString UIntToStr(UInt64 aValue);
// Upper-case hex digits, at least aDigits of them.
UnicodeString IntToHex(UInt64 aValue, Integer aDigits);
// Decimal or $hex / 0x hex with an optional sign; leading blanks are skipped, nothing may
// follow the digits. Failures: EConvertError "'%s' is not a valid integer value".
Integer StrToInt(std::u16string_view s);
Int64 StrToInt64(std::u16string_view s);
Integer StrToIntDef(std::u16string_view s, Integer aDefault);
Int64 StrToInt64Def(std::u16string_view s, Int64 aDefault);
bool TryStrToInt(std::u16string_view s, Integer& aValue);
bool TryStrToInt64(std::u16string_view s, Int64& aValue);
// The same readings of UTF-8 text: ASCII text is read as it stands, other text through UTF-16.
Integer StrToIntDef(std::string_view s, Integer aDefault);
bool TryStrToInt(std::string_view s, Integer& aValue);
// At most 15 significant digits, trailing zeros dropped; fixed notation from 1E-4 up to below
// 1E15, else scientific ("1E20", "1.5E-10"); "NAN", "INF", "-INF".
UnicodeString FloatToStr(double aValue);
UnicodeString FloatToStr(double aValue, const TFormatSettings& aSettings);
// Decimal separator of the settings, optional exponent; EConvertError
// "'%s' is not a valid floating point value".
double StrToFloat(std::u16string_view s);
double StrToFloat(std::u16string_view s, const TFormatSettings& aSettings);
double StrToFloatDef(std::u16string_view s, double aDefault);
bool TryStrToFloat(std::u16string_view s, double& aValue);
bool TryStrToFloat(std::u16string_view s, double& aValue, const TFormatSettings& aSettings);
// The same readings of UTF-8 text under the global settings, as the integer ones above.
double StrToFloatDef(std::string_view s, double aDefault);
bool TryStrToFloat(std::string_view s, double& aValue);
UnicodeString CurrToStr(Currency aValue);
// "True"/"False" or, with aUseBoolStrs false, "-1"/"0".
UnicodeString BoolToStr(bool aValue, bool aUseBoolStrs = false);
// Accepts "True"/"False" in any case and numbers (non-zero is true); EConvertError
// "'%s' is not a valid boolean value".
bool StrToBool(std::u16string_view s);
bool TryStrToBool(std::u16string_view s, bool& aValue);
// Rounds half to even, as the original's Round. NaN, infinities and values outside Int64
// raise EInvalidOp "Invalid floating point operation".
Int64 Round(double aValue);
Int64 Trunc(double aValue);
double Frac(double aValue);

// ---------------------------------------------------------------------------------------------
// Code page 1252. One byte per UTF-16 code unit; code units without a 1252 byte give '?'.

AnsiString TextToCp1252(std::u16string_view aText);
UnicodeString Cp1252ToText(std::string_view aBytes);
// The same into an existing string, whose buffer is reused when large enough.
void Cp1252ToText(std::string_view aBytes, UnicodeString& aText);
// The 1252 byte of one code unit, or -1 when it has none.
int Cp1252Byte(char16_t c);

// ---------------------------------------------------------------------------------------------
// System texts. The C library gives its texts (strerror, gai_strerror, strsignal, dlerror) in the
// character set of the calling thread's locale, translated as its LC_MESSAGES says; they enter
// the framework here, read in that character set. A byte the character set does not explain
// gives U+FFFD and the rest is still read; in a character set the converter does not know,
// ASCII bytes are kept and every other byte gives U+FFFD. Nothing is raised but out of memory.

// aText read in aCodeset, a name as nl_langinfo(CODESET) gives it ("UTF-8", "KOI8-R", "EUC-JP").
UnicodeString LocaleText(std::string_view aText, const char* aCodeset);
// aText read in the character set of the calling thread's locale.
UnicodeString LocaleText(std::string_view aText);
// The text of the system error aErrorCode (an errno value) in the calling thread's locale.
UnicodeString SysErrorMessage(int aErrorCode);
// The message of an exception: a kx::Exception's own; for a std::system_error of the system's
// errors (std::thread's, std::filesystem's), its what() with the system's text read as above and
// the rest, a filesystem_error's paths among it, as UTF-8; else what() read as UTF-8.
UnicodeString ExceptionMessage(const std::exception& aError);

// ---------------------------------------------------------------------------------------------
// Date and time. TDateTime counts days from 1899-12-30; the fraction is the time of day. For a
// negative value the integer part is the day and the fraction counts forward from that day's
// midnight regardless of sign (-1.25 is 1899-12-29 06:00). Decoding rounds the fraction's exact
// value to milliseconds; a time that rounds to 24:00 is the midnight after the day
// (-1.9999999999 is 1899-12-30 00:00).

constexpr Integer HoursPerDay = 24;
constexpr Integer MinsPerDay = 24 * 60;
constexpr Integer SecsPerDay = 24 * 60 * 60;
constexpr Int64 MSecsPerDay = 24LL * 60 * 60 * 1000;
// Days from 0001-01-01 to 1899-12-30.
constexpr Integer DateDelta = 693594;

struct TTimeStamp {
    Integer Time = 0; // milliseconds since midnight
    Integer Date = 0; // days since 0001-01-01, that day being 1
};

bool IsLeapYear(Word aYear);
Word DaysInAMonth(Word aYear, Word aMonth);
// EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(Word aYear, Word aMonth, Word aDay);
TDateTime EncodeTime(Word aHour, Word aMin, Word aSec, Word aMSec);
bool TryEncodeDate(Word aYear, Word aMonth, Word aDay, TDateTime& aDate);
bool TryEncodeTime(Word aHour, Word aMin, Word aSec, Word aMSec, TDateTime& aTime);
// Joins a date and a time by the negative-date rule; EConvertError as above.
TDateTime EncodeDateTime(Word aYear, Word aMonth, Word aDay, Word aHour, Word aMin, Word aSec, Word aMSec);
bool TryEncodeDateTime(Word aYear, Word aMonth, Word aDay, Word aHour, Word aMin, Word aSec, Word aMSec,
                       TDateTime& aValue);
TDateTime ComposeDateTime(TDateTime aDate, TDateTime aTime);
void DecodeDate(TDateTime aValue, Word& aYear, Word& aMonth, Word& aDay);
void DecodeTime(TDateTime aValue, Word& aHour, Word& aMin, Word& aSec, Word& aMSec);
void DecodeDateTime(TDateTime aValue, Word& aYear, Word& aMonth, Word& aDay, Word& aHour, Word& aMin,
                    Word& aSec, Word& aMSec);
// Decoding a value outside years 1 to 9999 (or NaN) raises EConvertError
// "Invalid argument to date decode".
TTimeStamp DateTimeToTimeStamp(TDateTime aValue);
// DecodeDateTime that gives false where it would raise.
bool TryDecodeDateTime(TDateTime aValue, Word& aYear, Word& aMonth, Word& aDay, Word& aHour, Word& aMin,
                       Word& aSec, Word& aMSec) noexcept;
// The one rounding of every decode (to milliseconds here, to 100 µs steps in the database's
// timestamps): the time of day in whole ticks of aTicksPerDay a day (1 to 2^32), the nearest to
// the exact product of the fraction's magnitude (halves to even); in aDay the whole part, or the
// day after it when the time rounds to 24:00, that day's following midnight (tick 0). NaN and
// the infinities give tick 0 and a day that is not finite.
Int64 SplitDateTime(TDateTime aValue, Int64 aTicksPerDay, double& aDay) noexcept;
TDateTime TimeStampToDateTime(const TTimeStamp& aValue);
// 1 = Sunday ... 7 = Saturday.
Word DayOfWeek(TDateTime aValue);
// Local time of the present moment (system clock, not the monotonic one), or what the
// installed source gives.
TDateTime Now();
// A replacement wall clock for tests (nullptr restores the system clock); gives the previous.
using TNowSource = TDateTime (*)();
TNowSource SetNowSource(TNowSource aSource) noexcept;
// The standard-time (not daylight-saving) offset of the local time zone from UTC in minutes,
// east positive.
Integer StandardTimeOffsetMinutes();
TDateTime Date();
TDateTime Time();
// Picture letters: y yy yyyy, m mm mmm mmmm (minutes after h), d dd ddd dddd ddddd dddddd,
// h hh, n nn, s ss, z zzz, am/pm a/p ampm, t tt c, / and : for the settings' separators,
// "..." and '...' literal.
UnicodeString FormatDateTime(std::u16string_view aPicture, TDateTime aValue);
UnicodeString FormatDateTime(std::u16string_view aPicture, TDateTime aValue,
                             const TFormatSettings& aSettings);
// Short date, then the long time unless the time is midnight.
UnicodeString DateTimeToStr(TDateTime aValue);
UnicodeString DateTimeToStr(TDateTime aValue, const TFormatSettings& aSettings);
UnicodeString DateToStr(TDateTime aValue);
UnicodeString TimeToStr(TDateTime aValue);
// Reads a date (in the short-date field order, separated by the date separator) and/or a time
// (h:n[:s[.z]]); EConvertError "'%s' is not a valid date and time".
TDateTime StrToDateTime(std::u16string_view s);
TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& aSettings);
bool TryStrToDateTime(std::u16string_view s, TDateTime& aValue);
bool TryStrToDateTime(std::u16string_view s, TDateTime& aValue, const TFormatSettings& aSettings);

// ---------------------------------------------------------------------------------------------
// GUIDs

struct TGUID {
    Cardinal D1 = 0;
    Word D2 = 0;
    Word D3 = 0;
    Byte D4[8] = {};
    friend bool operator==(const TGUID&, const TGUID&) = default;
};

// A new random (version 4) GUID.
TGUID CreateGUID();
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case hex: 38 characters.
UnicodeString GUIDToString(const TGUID& aGuid);
// The inverse; EConvertError "'%s' is not a valid GUID value".
TGUID StringToGUID(std::u16string_view s);
bool IsEqualGUID(const TGUID& a, const TGUID& b);

// ---------------------------------------------------------------------------------------------
// File names: '/' and '\' both delimit; a drive colon ends the path part too.

UnicodeString ExtractFileName(std::u16string_view aPath);
// Up to and including the last delimiter.
UnicodeString ExtractFilePath(std::u16string_view aPath);
UnicodeString ExtractFileDir(std::u16string_view aPath);
// From the last dot of the file name on ("" when none).
UnicodeString ExtractFileExt(std::u16string_view aPath);
UnicodeString ChangeFileExt(std::u16string_view aPath, std::u16string_view aExt);
UnicodeString IncludeTrailingPathDelimiter(std::u16string_view aPath);
UnicodeString ExcludeTrailingPathDelimiter(std::u16string_view aPath);
constexpr char16_t PathDelim = u'/';
bool FileExists(std::u16string_view aPath);
bool DirectoryExists(std::u16string_view aPath);
bool ForceDirectories(std::u16string_view aPath);
bool DeleteFile(std::u16string_view aPath);
// Folder of the running executable, with a trailing delimiter.
UnicodeString ExecutableFolder();

// Raises EAbort with an empty message: a silent abort of the current operation.
[[noreturn]] void Abort();

} // namespace kx
