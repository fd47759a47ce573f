#include "rtl/ib/IBComponents.h"

#include "rtl/Locales.h"
#include "rtl/SysUtils.h"

#include <firebird/Interface.h>
#include <ibase.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace Firebird;

// The C library's count of its changes of the global locale, which its message catalogues go by.
extern "C" int _nl_msg_cat_cntr;

namespace kx {
namespace {

// The client library reads its configuration files with the case rules of the calling thread's
// character type, and Turkish and Azeri rules (where "i" is no small "I") break the "$(dir_...)"
// names those files hold. The library and the embedded engine also turn a UTF-8 file name into
// the character set of the locale for their file calls, each taking that set from the calling
// thread once, at its first attach; file names here are UTF-8 on disk whatever the locale (under
// the C locale no name beyond ASCII could be opened at all). So each call into the library runs
// with the character type of C.UTF-8 in its thread, the rest of the thread's locale kept, and the
// thread has its own locale back after it, also when the call fails. A call made within another
// one's scope finds that locale in place.
class TClientLocale {
public:
    TClientLocale() noexcept {
        if (sDepth++ > 0) return;
        FPrevious = uselocale(locale_t{});
        if (!TMadeLocales::For(FPrevious, FLocale)) FLocale = FOwned = MakeFor(FPrevious);
        if (FLocale) uselocale(FLocale);
    }
    ~TClientLocale() {
        if (--sDepth > 0) return;
        if (FLocale) uselocale(FPrevious);
        if (FOwned) freelocale(FOwned);
    }
    TClientLocale(const TClientLocale&) = delete;
    TClientLocale& operator=(const TClientLocale&) = delete;

private:
    static bool IsUtf8CharType(const char* aName) noexcept {
        return std::strcmp(aName, "C.UTF-8") == 0 || std::strcmp(aName, "C.utf8") == 0;
    }

    // The locale for aCurrent, the thread's own and in use: aCurrent with the character type of
    // C.UTF-8; none where aCurrent has that character type already, or where none can be made (the
    // library then reports what it cannot read).
    static locale_t MakeFor(locale_t aCurrent) noexcept {
        if (IsUtf8CharType(nl_langinfo(NL_LOCALE_NAME(LC_CTYPE)))) return {};
        const locale_t lBase = duplocale(aCurrent);
        if (lBase == locale_t{}) return {};
        const locale_t lLocale = NewLocale(LC_CTYPE_MASK, "C.UTF-8", lBase);
        if (lLocale == locale_t{}) freelocale(lBase);
        return lLocale;
    }

    // The locales made for the calls, one for each locale in use in the process, kept for its
    // life. A locale is told by the names of its categories, never by its address: a thread may
    // free its locale object and make another that the C library puts at the same address. And
    // the C library leaks a block on every newlocale while LOCPATH is set, so none is made per
    // thread or per change. A thread keeps the one it found last for its next call (a fetch is
    // one call per row): still its locale's while its locale object has the same names, or, where
    // it uses the global locale, while no setlocale has changed that.
    class TMadeLocales {
    public:
        // False where the locale cannot be noted (no memory): the caller makes one of its own.
        static bool For(locale_t aCurrent, locale_t& aMade) noexcept {
            const TThreadLast& lLast = sLast;
            if (aCurrent == LC_GLOBAL_LOCALE) {
                const unsigned lChanges = GlobalChanges();
                if (lLast.Entry && lLast.Global && lLast.Changes == lChanges) {
                    aMade = lLast.Entry->second;
                    return true;
                }
                return Find(true, lChanges, aMade);
            }
            if (lLast.Entry && NamedSo(aCurrent, lLast.Entry->first)) {
                aMade = lLast.Entry->second;
                return true;
            }
            return Find(false, 0, aMade);
        }

    private:
        struct TCategory {
            int Category;
            const char* Name;
        };
        static constexpr TCategory kCategories[] = {
            {LC_CTYPE, "LC_CTYPE"},
            {LC_NUMERIC, "LC_NUMERIC"},
            {LC_TIME, "LC_TIME"},
            {LC_COLLATE, "LC_COLLATE"},
            {LC_MONETARY, "LC_MONETARY"},
            {LC_MESSAGES, "LC_MESSAGES"},
            {LC_PAPER, "LC_PAPER"},
            {LC_NAME, "LC_NAME"},
            {LC_ADDRESS, "LC_ADDRESS"},
            {LC_TELEPHONE, "LC_TELEPHONE"},
            {LC_MEASUREMENT, "LC_MEASUREMENT"},
            {LC_IDENTIFICATION, "LC_IDENTIFICATION"},
        };
        static_assert(kCategories[0].Category == LC_CTYPE, "the character type's name comes first");
        using TNames = std::array<std::string, std::size(kCategories)>;
        using TEntry = std::pair<const TNames, locale_t>;

        // Trivially destroyed, so that calls made after the thread's other objects are gone (at
        // thread exit) find it as ever.
        struct TThreadLast {
            const TEntry* Entry;
            bool Global;
            unsigned Changes;
        };
        static constinit inline thread_local TThreadLast sLast{};

        // The C library counts its changes of the global locale (for its message catalogues). Read
        // before the names, so that a change made between the two is seen at the next call.
        static unsigned GlobalChanges() noexcept {
            return static_cast<unsigned>(__atomic_load_n(&_nl_msg_cat_cntr, __ATOMIC_ACQUIRE));
        }
        static bool NamedSo(locale_t aLocale, const TNames& aNames) noexcept {
            for (size_t i = 0; i < aNames.size(); ++i)
                if (std::strcmp(nl_langinfo_l(NL_LOCALE_NAME(kCategories[i].Category), aLocale),
                                aNames[i].c_str()) != 0)
                    return false;
            return true;
        }

        // The locale of aNames with the character type of C.UTF-8, made by those names, so that it
        // is the one they tell even where another thread's setlocale changes the global locale
        // meanwhile; made from aCurrent where the names cannot be loaded again.
        static locale_t MakeNamed(const TNames& aNames, locale_t aCurrent) {
            if (IsUtf8CharType(aNames[0].c_str())) return {};
            std::string lComposite;
            for (size_t i = 0; i < aNames.size(); ++i)
                lComposite.append(i ? ";" : "")
                    .append(kCategories[i].Name)
                    .append("=")
                    .append(i ? aNames[i] : "C.UTF-8");
            const locale_t lMade = NewLocale(LC_ALL_MASK, lComposite.c_str(), nullptr);
            return lMade != locale_t{} ? lMade : MakeFor(aCurrent);
        }

        [[gnu::noinline]] static bool Find(bool aGlobal, unsigned aChanges, locale_t& aMade) noexcept {
            try {
                // The thread's locale is in use: nl_langinfo reads the global one's names too.
                TNames lNames;
                for (size_t i = 0; i < lNames.size(); ++i)
                    lNames[i] = nl_langinfo(NL_LOCALE_NAME(kCategories[i].Category));
                static TMadeLocales& sMade = *new TMadeLocales;
                const std::lock_guard lLock(sMade.FLock);
                auto lFound = sMade.FMade.find(lNames);
                if (lFound == sMade.FMade.end()) {
                    const locale_t lMade = MakeNamed(lNames, uselocale(locale_t{}));
                    try {
                        lFound = sMade.FMade.emplace(std::move(lNames), lMade).first;
                    } catch (...) {
                        if (lMade) freelocale(lMade);
                        throw;
                    }
                }
                sLast = {&*lFound, aGlobal, aChanges};
                aMade = lFound->second;
                return true;
            } catch (...) {
                return false;
            }
        }

        std::mutex FLock;
        std::map<TNames, locale_t> FMade;
    };

    static inline thread_local int sDepth = 0;
    locale_t FPrevious{};
    locale_t FLocale{};
    locale_t FOwned{};
};

IMaster* Master() {
    static IMaster* lMaster = [] {
        TClientLocale lLocale;
        return fb_get_master_interface();
    }();
    return lMaster;
}

// Status objects kept for reuse by the calls of one thread: making and disposing one per call
// is a good part of walking a large result set (one call per row). A failed call's error lives
// on in the exception's own copy, so a status goes back to the pool after any call, cleared
// when the call wrote to it: the pool holds clean statuses only.
class TStatusPool {
public:
    ~TStatusPool() {
        Gone = true;
        TClientLocale lLocale;
        for (IStatus* lStatus : FFree)
            lStatus->dispose();
    }
    IStatus* Take() {
        if (FFree.empty()) return NewStatus();
        IStatus* lStatus = FFree.back();
        FFree.pop_back();
        return lStatus;
    }
    void Give(IStatus* aStatus) noexcept {
        try {
            FFree.push_back(aStatus);
        } catch (...) {
            Dispose(aStatus);
        }
    }
    // The library's own calls on a status object, each under the library's locale: a status from
    // the pool is taken and given back with none.
    static IStatus* NewStatus() {
        TClientLocale lLocale;
        return Master()->getStatus();
    }
    static void Clear(IStatus* aStatus) noexcept {
        TClientLocale lLocale;
        aStatus->init();
    }
    static void Dispose(IStatus* aStatus) noexcept {
        TClientLocale lLocale;
        aStatus->dispose();
    }
    // Set once the thread's pool is destroyed: calls made later (objects freed at thread exit)
    // get a status of their own again.
    static inline thread_local bool Gone = false;

private:
    std::vector<IStatus*> FFree;
};

TStatusPool* ThreadStatusPool() {
    if (TStatusPool::Gone) return nullptr;
    thread_local TStatusPool lPool;
    return &lPool;
}

// A status object for the calls of one scope: taken from the thread's pool, given back at its end.
class TStatus {
public:
    TStatus()
        : FPool(ThreadStatusPool()), FStatus(FPool ? FPool->Take() : TStatusPool::NewStatus()),
          FWrapper(FStatus) {}
    ~TStatus() {
        if (FPool && !TStatusPool::Gone) {
            // Only a call that set errors or warnings leaves the status to clear.
            if (FWrapper.isDirty()) TStatusPool::Clear(FStatus);
            FPool->Give(FStatus);
        } else {
            TStatusPool::Dispose(FStatus);
        }
    }
    TStatus(const TStatus&) = delete;
    TStatus& operator=(const TStatus&) = delete;
    ThrowStatusWrapper* operator&() { return &FWrapper; }

private:
    TStatusPool* FPool;
    IStatus* FStatus;
    ThrowStatusWrapper FWrapper;
};

bool SameAsciiText(const AnsiString& a, const AnsiString& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

bool IsCp1252CharSet(const AnsiString& aCharSet) {
    static const AnsiString kName = "WIN1252";
    return SameAsciiText(aCharSet, kName);
}

// Text a connection gives in its character set (the texts of the engine's messages, column names)
// read as SqlText writes it: code page 1252 for WIN1252, UTF-8 otherwise.
UnicodeString ConnectionText(std::string_view aBytes, bool aCp1252) {
    return aCp1252 ? Cp1252ToText(aBytes) : FromUtf8(aBytes);
}

// The engine gives the strings of its status in the attachment's character set; those of a failed
// attach or create come back as they were sent, in UTF-8 (aCp1252 false).
[[noreturn]] void RaiseFb(const FbException& aError, bool aCp1252) {
    TClientLocale lLocale;
    char lBuffer[2048];
    unsigned lLength =
        Master()->getUtilInterface()->formatStatus(lBuffer, sizeof lBuffer, aError.getStatus());
    std::string_view lText(lBuffer, lLength);
    while (!lText.empty() && (lText.back() == '\n' || lText.back() == '\r'))
        lText.remove_suffix(1);
    const intptr_t* lErrors = aError.getStatus()->getErrors();
    int64_t lCode = (lErrors && lErrors[0] == isc_arg_gds) ? static_cast<int64_t>(lErrors[1]) : 0;
    throw EIB_Error(ConnectionText(lText, aCp1252), lCode);
}

// Runs a client-library call under the library's locale and turns its failure into EIB_Error,
// its text read as code page 1252 or as UTF-8.
template <class F> auto Guard(bool aCp1252, F&& aCall) {
    // Around the handler too: the failure's status is the library's object.
    TClientLocale lLocale;
    try {
        return aCall();
    } catch (const FbException& e) {
        RaiseFb(e, aCp1252);
    }
}

// Out of line, so that a column lookup (one per column and row) makes no room for the message.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseIndexOutOfBounds(int32_t aIndex) {
    throw EListError(FromUtf8("List index out of bounds (" + std::to_string(aIndex) + ")"));
}

// True when the status says the server or the line to it is gone, so that the attachment can
// do nothing more.
bool ConnectionGone(IStatus* aStatus) {
    const intptr_t* p = aStatus->getErrors();
    while (p && *p != isc_arg_end) {
        const intptr_t lKind = *p++;
        if (lKind == isc_arg_gds) {
            switch (*p) {
            case isc_network_error:
            case isc_net_read_err:
            case isc_net_write_err:
            case isc_lost_db_connection:
            case isc_conn_lost:
            case isc_att_shutdown:
            case isc_shutdown:
                return true;
            }
        }
        p += lKind == isc_arg_cstring ? 2 : 1;
    }
    return false;
}

[[noreturn]] void RaiseUncarriedCharacter(std::u16string_view aText, size_t aAt, const AnsiString& aCharSet) {
    UnicodeString lMessage = u"The character ";
    // Only a character of one unit is shown: a surrogate, paired or not, is named by number.
    if (!IsHighSurrogate(aText[aAt]) && !IsLowSurrogate(aText[aAt])) {
        lMessage += u'"';
        lMessage += aText[aAt];
        lMessage += u"\" ";
    }
    lMessage += CodePointName(aText, aAt);
    lMessage += FromUtf8(" of the SQL text cannot be sent in character set " + aCharSet);
    throw EIB_Error(std::move(lMessage), 0);
}

// Day 0 of TDateTime (1899-12-30) is day 15018 of the engine's calendar (1858-11-17).
constexpr int32_t kDateOffset = 15018;
constexpr double kTimeUnitsPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

// The engine's calendar, as TDateTime days: 0001-01-01 to 9999-12-31.
constexpr double kFirstDay = -693593.0, kLastDay = 2958465.0;

// False, with aDate left 0, when the day is none of the engine's calendar (NaN and the
// infinities are none either); aTime is the time of day all the same.
bool DateTimeToTimestamp(TDateTime aValue, ISC_DATE& aDate, ISC_TIME& aTime) {
    // The decode's rounding at the engine's finer step: a time of day that rounds to midnight
    // starts the following day, also for a negative value, whose fraction counts forward from
    // its own day's midnight too.
    double lDays;
    aTime = static_cast<ISC_TIME>(SplitDateTime(aValue, static_cast<Int64>(kTimeUnitsPerDay), lDays));
    if (!(lDays >= kFirstDay && lDays <= kLastDay)) {
        aDate = 0;
        return false;
    }
    aDate = static_cast<ISC_DATE>(static_cast<int64_t>(lDays) + kDateOffset);
    return true;
}

TDateTime TimestampToDateTime(ISC_DATE aDate, ISC_TIME aTime) {
    double lDays = static_cast<double>(aDate - kDateOffset);
    double lFraction = static_cast<double>(aTime) / kTimeUnitsPerDay;
    // A date before day 0 keeps the time of day as a positive fraction of a negative day.
    return lDays < 0 ? lDays - lFraction : lDays + lFraction;
}

// 10^n for the scales of NUMERIC and DECIMAL columns; each is exact as a double too.
constexpr auto kPowersOfTen = [] {
    std::array<uint64_t, 19> lPowers{};
    uint64_t lPower = 1;
    for (uint64_t& v : lPowers) {
        v = lPower;
        lPower *= 10;
    }
    return lPowers;
}();

double PowerOfTen(int32_t aExponent) {
    return aExponent >= 0 && aExponent < static_cast<int32_t>(kPowersOfTen.size())
               ? static_cast<double>(kPowersOfTen[aExponent])
               : std::pow(10.0, aExponent);
}

// The double nearest aValue * 10^aScale, the decimal the column holds.
double Scale(int64_t aValue, int32_t aScale) {
    if (aScale >= 0) return static_cast<double>(aValue) * PowerOfTen(aScale);
    constexpr int64_t kExact = int64_t{1} << 53;
    // Up to 2^53 the integer converts exactly and one division rounds correctly; beyond it the
    // conversion would round first, so the decimal digits are read as one number instead.
    if (aValue >= -kExact && aValue <= kExact && -aScale < static_cast<int32_t>(kPowersOfTen.size()))
        return static_cast<double>(aValue) / PowerOfTen(-aScale);
    char lDigits[32]; // at most 20 characters of integer, then "e-" and the scale
    char* lEnd = std::to_chars(lDigits, lDigits + 20, aValue).ptr;
    *lEnd++ = 'e';
    lEnd = std::to_chars(lEnd, lDigits + sizeof lDigits, aScale).ptr;
    double lResult = 0;
    std::from_chars(lDigits, lEnd, lResult);
    return lResult;
}

// The integer nearest aValue * 10^aExponent (halves away from zero), or false when it is
// beyond the column's 64-bit range. The product is taken exactly (the double's 53-bit
// significand times the power of ten fits 128 bits), so a double that stands for a decimal of
// up to aExponent places gives that decimal's digits.
bool Unscale(double aValue, int32_t aExponent, int64_t& aRaw) {
    const double lProduct = aValue * PowerOfTen(aExponent);
    if (aExponent < 0 || aExponent >= static_cast<int32_t>(kPowersOfTen.size())) {
        if (!std::isfinite(lProduct) || std::fabs(lProduct) > 9.2e18) return false;
        aRaw = std::llround(lProduct);
        return true;
    }
    // Far enough beyond the range to be out of it exactly too, near enough for 128 bits.
    if (!std::isfinite(lProduct) || std::fabs(lProduct) > 0x1p64) return false;
    const auto lBits = std::bit_cast<uint64_t>(aValue);
    const int lBiased = static_cast<int>((lBits >> 52) & 0x7FF);
    const uint64_t lFraction = lBits & ((uint64_t{1} << 52) - 1);
    // |aValue| = lSignificand * 2^lShift
    const uint64_t lSignificand = lBiased == 0 ? lFraction : lFraction | (uint64_t{1} << 52);
    const int lShift = (lBiased == 0 ? 1 : lBiased) - 1075;
    unsigned __int128 lExact = static_cast<unsigned __int128>(lSignificand) * kPowersOfTen[aExponent];
    if (lShift >= 0)
        lExact <<= lShift; // below 2^65 by the check above
    else if (lShift > -120)
        lExact = (lExact + (static_cast<unsigned __int128>(1) << (-lShift - 1))) >> -lShift;
    else
        lExact = 0; // below 2^113 before the shift: less than a half
    const bool lNegative = (lBits >> 63) != 0;
    const auto lLimit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) + lNegative;
    if (lExact > lLimit) return false;
    const auto lMagnitude = static_cast<uint64_t>(lExact);
    aRaw = lNegative ? static_cast<int64_t>(0 - lMagnitude) : static_cast<int64_t>(lMagnitude);
    return true;
}

// The text "%.15g" gives in the C locale, whatever locale the process has set.
std::string FormatDouble(double aValue) {
    char lBuffer[64];
    const auto r = std::to_chars(lBuffer, lBuffer + sizeof lBuffer, aValue, std::chars_format::general, 15);
    return std::string(lBuffer, static_cast<size_t>(r.ptr - lBuffer));
}

// A number as strtod reads it in the C locale, whatever locale the process has set: blanks
// before it, a sign, decimal or hexadecimal ("0x") digits with '.', an exponent, INF or NAN;
// only spaces may follow. False for anything else and for a value beyond the double range.
bool ParseDouble(std::string_view aText, double& aValue) {
    size_t i = 0;
    while (i < aText.size() && (aText[i] == ' ' || (aText[i] >= '\t' && aText[i] <= '\r')))
        ++i;
    bool lNegative = false;
    if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) lNegative = aText[i++] == '-';
    // from_chars takes a '-' of its own, which a sign already read leaves no room for.
    if (i == aText.size() || aText[i] == '+' || aText[i] == '-') return false;
    auto lFormat = std::chars_format::general;
    if (aText.size() - i > 2 && aText[i] == '0' && (aText[i + 1] == 'x' || aText[i + 1] == 'X')) {
        lFormat = std::chars_format::hex;
        i += 2;
        // Digits must follow: from_chars would take a sign, INF or NAN there too.
        if (!std::isxdigit(static_cast<unsigned char>(aText[i])) && aText[i] != '.') return false;
    }
    const char* lEnd = aText.data() + aText.size();
    double v = 0;
    const auto r = std::from_chars(aText.data() + i, lEnd, v, lFormat);
    if (r.ec != std::errc()) return false;
    for (const char* p = r.ptr; p != lEnd; ++p)
        if (*p != ' ') return false;
    aValue = lNegative ? -v : v;
    return true;
}

} // namespace

std::pair<std::string, std::vector<AnsiString>> ParseNamedParams(const std::string& aSql) {
    std::string lOut;
    std::vector<AnsiString> lNames;
    lOut.reserve(aSql.size());
    const size_t n = aSql.size();
    // ASCII letters, whatever the locale: under an 8-bit one every byte from 0x80 may be a letter,
    // which would make a name of what the engine reads as text, or cut a UTF-8 character in two.
    auto lIsNameStart = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
    };
    auto lIsNameChar = [&](char c) { return lIsNameStart(c) || (c >= '0' && c <= '9'); };
    // The engine's words: a letter, '_', '{' or '}' begins one and letters, digits, '_', '$', '{'
    // and '}' go on with it. A "q" within a word begins no literal ("xq'a'" is the word xq and the
    // string 'a'); after a number or any other character it does.
    auto lIsWordStart = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '{' || c == '}';
    };
    auto lIsWordChar = [&](char c) { return lIsWordStart(c) || (c >= '0' && c <= '9') || c == '$'; };
    // The end of the alternative literal q'<d>...<d>' at aStart, or npos where there is none: the
    // engine then reads the "q" as a word and the quote as an ordinary string's. Its text is the
    // bytes as they stand, up to the first closing character followed by a quote: '(', '{', '[' and
    // '<' close with their mates, any other byte with itself. A closing byte not found from one
    // place on is not looked for again after it, so that many unclosed ones take no square time.
    std::array<size_t, 256> lUnclosedFrom;
    lUnclosedFrom.fill(std::string::npos);
    auto lAlternativeLiteralEnd = [&](size_t aStart) {
        if (aStart + 4 >= n || aSql[aStart + 1] != '\'') return std::string::npos;
        constexpr std::string_view kOpening = "({[<", kClosing = ")}]>";
        const size_t lMate = kOpening.find(aSql[aStart + 2]);
        const char lClose = lMate == std::string_view::npos ? aSql[aStart + 2] : kClosing[lMate];
        size_t& lUnclosed = lUnclosedFrom[static_cast<unsigned char>(lClose)];
        if (lUnclosed <= aStart) return std::string::npos;
        for (size_t j = aStart + 3; j + 1 < n; ++j)
            if (aSql[j] == lClose && aSql[j + 1] == '\'') return j + 2;
        lUnclosed = aStart;
        return std::string::npos;
    };
    bool lInWord = false;
    size_t i = 0;
    while (i < n) {
        char c = aSql[i];
        size_t lLiteralEnd = std::string::npos;
        if ((c == 'q' || c == 'Q') && !lInWord &&
            (lLiteralEnd = lAlternativeLiteralEnd(i)) != std::string::npos) {
            lOut.append(aSql, i, lLiteralEnd - i);
            i = lLiteralEnd;
            continue;
        }
        lInWord = lInWord ? lIsWordChar(c) : lIsWordStart(c);
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < n) {
                if (aSql[j] == c) {
                    if (j + 1 < n && aSql[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            size_t lEnd = j < n ? j + 1 : n;
            lOut.append(aSql, i, lEnd - i);
            i = lEnd;
        } else if (c == '-' && i + 1 < n && aSql[i + 1] == '-') {
            size_t j = aSql.find('\n', i);
            size_t lEnd = j == std::string::npos ? n : j;
            lOut.append(aSql, i, lEnd - i);
            i = lEnd;
        } else if (c == '/' && i + 1 < n && aSql[i + 1] == '*') {
            size_t j = aSql.find("*/", i + 2);
            size_t lEnd = j == std::string::npos ? n : j + 2;
            lOut.append(aSql, i, lEnd - i);
            i = lEnd;
        } else if (c == ':' && i + 1 < n && aSql[i + 1] == '"') {
            size_t j = aSql.find('"', i + 2);
            if (j == std::string::npos) throw EIB_Error(U("Unterminated parameter name in SQL text"), 0);
            lNames.push_back(aSql.substr(i + 2, j - i - 2));
            lOut += '?';
            i = j + 1;
        } else if (c == ':' && i + 1 < n && lIsNameStart(aSql[i + 1])) {
            size_t j = i + 1;
            while (j < n && lIsNameChar(aSql[j]))
                ++j;
            lNames.push_back(aSql.substr(i + 1, j - i - 1));
            lOut += '?';
            i = j;
        } else {
            lOut += c;
            ++i;
        }
    }
    return {lOut, lNames};
}

// ---------------------------------------------------------------------------------------------
// TIB_Connection

TIB_Connection::TIB_Connection() = default;

TIB_Connection::~TIB_Connection() {
    try {
        Disconnect();
    } catch (...) {
        // A failed detach at destruction has nobody to report to.
    }
    // A statement that outlives its connection lets go of its objects now and forgets it.
    for (TIB_Statement* lStatement : FStatements) {
        lStatement->DropServerObjects();
        lStatement->FOrphaned = true;
    }
}

template <class F> auto TIB_Connection::Call(F&& aCall) {
    // Around the handler too: the failure's status is the library's object, and a lost
    // connection's objects are let go there.
    TClientLocale lLocale;
    try {
        return aCall();
    } catch (const FbException& e) {
        if (ConnectionGone(e.getStatus())) EndLost();
        RaiseFb(e, IsCp1252CharSet(FCharSet));
    }
}

void TIB_Connection::EndLost() noexcept {
    TClientLocale lLocale;
    // The attachment's objects go before it: each refers to it.
    for (TIB_Statement* lStatement : FStatements)
        lStatement->DropServerObjects();
    if (ITransaction* lTransaction = std::exchange(FTransaction, nullptr)) lTransaction->release();
    IAttachment* lAttachment = std::exchange(FAttachment, nullptr);
    if (!lAttachment) return;
    try {
        // On a broken line the client library frees its side of the attachment.
        TStatus lStatus;
        lAttachment->detach(&lStatus);
    } catch (...) {
        lAttachment->release();
    }
}

void TIB_Connection::Attach(const UnicodeString& aDatabase, const TIB_ConnectParams& aParams, bool aCreate) {
    if (FAttachment) throw EIB_Error(U("The connection is already connected"), 0);
    FCharSet = aParams.CharSet;
    // No attachment gives its character set to the texts of a failed one: they name the file as
    // it was sent.
    Guard(false, [&] {
        TStatus lStatus;
        IXpbBuilder* lDpb =
            Master()->getUtilInterface()->getXpbBuilder(&lStatus, IXpbBuilder::DPB, nullptr, 0);
        try {
            // The file name and the login strings are UTF-8, whatever the locale.
            lDpb->insertTag(&lStatus, isc_dpb_utf8_filename);
            if (!aParams.UserName.empty())
                lDpb->insertString(&lStatus, isc_dpb_user_name, aParams.UserName.c_str());
            if (!aParams.Password.empty())
                lDpb->insertString(&lStatus, isc_dpb_password, aParams.Password.c_str());
            if (!aParams.CharSet.empty())
                lDpb->insertString(&lStatus, isc_dpb_lc_ctype, aParams.CharSet.c_str());
            if (aCreate) {
                lDpb->insertInt(&lStatus, isc_dpb_sql_dialect, 3);
                if (aParams.PageSize > 0) lDpb->insertInt(&lStatus, isc_dpb_page_size, aParams.PageSize);
            }
            IProvider* lProvider = Master()->getDispatcher();
            try {
                std::string lName = ToUtf8(aDatabase);
                const unsigned lLength = lDpb->getBufferLength(&lStatus);
                const unsigned char* lBuffer = lDpb->getBuffer(&lStatus);
                FAttachment = aCreate ? lProvider->createDatabase(&lStatus, lName.c_str(), lLength, lBuffer)
                                      : lProvider->attachDatabase(&lStatus, lName.c_str(), lLength, lBuffer);
            } catch (...) {
                lProvider->release();
                throw;
            }
            lProvider->release();
        } catch (...) {
            lDpb->dispose();
            throw;
        }
        lDpb->dispose();
    });
}

void TIB_Connection::CreateDatabase(const UnicodeString& aDatabase, const TIB_ConnectParams& aParams) {
    Attach(aDatabase, aParams, true);
}

void TIB_Connection::Connect(const UnicodeString& aDatabase, const TIB_ConnectParams& aParams) {
    Attach(aDatabase, aParams, false);
}

void TIB_Connection::Disconnect() {
    if (!FAttachment) return;
    if (FTransaction) Rollback();
    Call([&] {
        TStatus lStatus;
        FAttachment->detach(&lStatus);
    });
    FAttachment = nullptr;
}

void TIB_Connection::DropDatabase() {
    if (!FAttachment) throw EIB_Error(U("The connection is not connected"), 0);
    if (FTransaction) Rollback();
    Call([&] {
        TStatus lStatus;
        FAttachment->dropDatabase(&lStatus);
    });
    FAttachment = nullptr;
}

IAttachment* TIB_Connection::Attachment() const {
    if (!FAttachment) throw EIB_Error(U("The connection is not connected"), 0);
    return FAttachment;
}

ITransaction* TIB_Connection::Transaction() {
    if (!FTransaction) StartTransaction();
    return FTransaction;
}

void TIB_Connection::StartTransaction() {
    if (FTransaction) return;
    IAttachment* lAttachment = Attachment();
    Call([&] {
        TStatus lStatus;
        FTransaction = lAttachment->startTransaction(&lStatus, 0, nullptr);
    });
}

void TIB_Connection::Commit() {
    if (!FTransaction) return;
    Call([&] {
        TStatus lStatus;
        FTransaction->commit(&lStatus);
    });
    FTransaction = nullptr;
}

void TIB_Connection::Rollback() {
    if (!FTransaction) return;
    ITransaction* lTransaction = std::exchange(FTransaction, nullptr);
    Call([&] {
        TStatus lStatus;
        try {
            lTransaction->rollback(&lStatus);
        } catch (...) {
            lTransaction->release();
            throw;
        }
    });
}

std::string TIB_Connection::SqlText(const UnicodeString& aSql) const {
    const size_t n = aSql.size();
    if (IsCp1252CharSet(FCharSet)) {
        std::string lBytes(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            const int b = Cp1252Byte(aSql[i]);
            // Never a replacement: a "?" would become a parameter marker.
            if (b < 0) RaiseUncarriedCharacter(aSql, i, FCharSet);
            lBytes[i] = static_cast<char>(b);
        }
        return lBytes;
    }
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = aSql[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF && i + 1 < n && aSql[i + 1] >= 0xDC00 && aSql[i + 1] <= 0xDFFF)
            ++i;
        else
            RaiseUncarriedCharacter(aSql, i, FCharSet);
    }
    return ToUtf8(aSql);
}

UnicodeString TIB_Connection::Text(std::string_view aBytes) const {
    return ConnectionText(aBytes, IsCp1252CharSet(FCharSet));
}

void TIB_Connection::ExecuteImmediate(const UnicodeString& aSql) {
    IAttachment* lAttachment = Attachment();
    ITransaction* lTransaction = Transaction();
    std::string lSql = SqlText(aSql);
    Call([&] {
        TStatus lStatus;
        lAttachment->execute(&lStatus, lTransaction, 0, lSql.c_str(), SQL_DIALECT_V6, nullptr, nullptr,
                             nullptr, nullptr);
    });
}

// ---------------------------------------------------------------------------------------------
// TIB_Column

TIB_Column::TIB_Column(TIB_Statement& aOwner, bool aInput, int32_t aIndex)
    : FOwner(aOwner), FInput(aInput), FIndex(aIndex),
      FCp1252Text(IsCp1252CharSet(aOwner.FConnection.FCharSet)) {
    IMessageMetadata* lMeta = aInput ? aOwner.FInMeta : aOwner.FOutMeta;
    Guard(FCp1252Text, [&] {
        TStatus lStatus;
        const unsigned i = static_cast<unsigned>(aIndex);
        FType = lMeta->getType(&lStatus, i);
        FSubType = lMeta->getSubType(&lStatus, i);
        FScale = lMeta->getScale(&lStatus, i);
        FLength = lMeta->getLength(&lStatus, i);
        FCharSet = lMeta->getCharSet(&lStatus, i);
        FOffset = lMeta->getOffset(&lStatus, i);
        FNullOffset = lMeta->getNullOffset(&lStatus, i);
        if (!aInput) {
            const char* lAlias = lMeta->getAlias(&lStatus, i);
            const char* lField = lMeta->getField(&lStatus, i);
            FName = (lAlias && *lAlias) ? lAlias : (lField ? lField : "");
        }
    });
    if (aInput) {
        const auto& lNames = aOwner.FParamNames;
        FName =
            static_cast<size_t>(aIndex) < lNames.size() ? lNames[static_cast<size_t>(aIndex)] : AnsiString();
    }
}

UnicodeString TIB_Column::Text(std::string_view aBytes) const {
    return ConnectionText(aBytes, FCp1252Text);
}

unsigned char* TIB_Column::Data() const {
    auto& lBuffer = FInput ? FOwner.FInBuffer : FOwner.FOutBuffer;
    return lBuffer.data() + FOffset;
}

short* TIB_Column::NullIndicator() const {
    auto& lBuffer = FInput ? FOwner.FInBuffer : FOwner.FOutBuffer;
    return reinterpret_cast<short*>(lBuffer.data() + FNullOffset);
}

bool TIB_Column::IsBlob() const noexcept {
    return FType == SQL_BLOB;
}
bool TIB_Column::IsText() const noexcept {
    return FType == SQL_TEXT || FType == SQL_VARYING;
}

bool TIB_Column::IsNull() const {
    return *NullIndicator() != 0;
}

void TIB_Column::Clear() {
    *NullIndicator() = -1;
    FHasPendingBlob = false;
    FPendingBlob.clear();
}

void TIB_Column::SetNotNull() {
    if (!FInput) throw EIB_Error(Text("Column " + FName + " of a result set cannot be written"), 0);
    *NullIndicator() = 0;
}

int64_t TIB_Column::RawInteger() const {
    const unsigned char* p = Data();
    if (FType == SQL_SHORT) {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    if (FType == SQL_LONG) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    int64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void TIB_Column::StoreRawInteger(int64_t aRaw) {
    unsigned char* p = Data();
    if (FType == SQL_SHORT) {
        if (aRaw < INT16_MIN || aRaw > INT16_MAX)
            throw EIB_Error(Text("Value is out of range for column " + FName), 0);
        const auto v = static_cast<int16_t>(aRaw);
        std::memcpy(p, &v, sizeof v);
    } else if (FType == SQL_LONG) {
        if (aRaw < INT32_MIN || aRaw > INT32_MAX)
            throw EIB_Error(Text("Value is out of range for column " + FName), 0);
        const auto v = static_cast<int32_t>(aRaw);
        std::memcpy(p, &v, sizeof v);
    } else {
        std::memcpy(p, &aRaw, sizeof aRaw);
    }
}

int64_t TIB_Column::AsInt64() const {
    if (IsNull()) return 0;
    const unsigned char* p = Data();
    switch (FType) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const int64_t lRaw = RawInteger();
        return FScale == 0 ? lRaw : static_cast<int64_t>(std::llround(Scale(lRaw, FScale)));
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return static_cast<int64_t>(std::llround(AsFloat()));
    case SQL_BOOLEAN:
        return *p != 0 ? 1 : 0;
    case SQL_TEXT:
    case SQL_VARYING: {
        std::string lText = AsString();
        try {
            size_t lUsed = 0;
            long long v = std::stoll(lText, &lUsed);
            if (lText.find_first_not_of(' ', lUsed) == std::string::npos) return v;
        } catch (...) {
        }
        throw EIB_Error(Text("'" + lText + "' is not a valid integer value for column " + FName), 0);
    }
    default:
        throw EIB_Error(Text("Column " + FName + " cannot be read as an integer"), 0);
    }
}

int32_t TIB_Column::AsInteger() const {
    // The common case, an unscaled SMALLINT or INTEGER, always fits.
    if (FScale == 0 && (FType == SQL_LONG || FType == SQL_SHORT))
        return IsNull() ? 0 : static_cast<int32_t>(RawInteger());
    int64_t v = AsInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw EIB_Error(Text("Value of column " + FName + " is out of the integer range"), 0);
    return static_cast<int32_t>(v);
}

double TIB_Column::AsFloat() const {
    if (IsNull()) return 0.0;
    const unsigned char* p = Data();
    switch (FType) {
    case SQL_FLOAT: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        const int64_t lRaw = RawInteger();
        return Scale(lRaw, FScale);
    }
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        return AsDateTime();
    case SQL_TEXT:
    case SQL_VARYING: {
        std::string lText = AsString();
        double v = 0;
        if (ParseDouble(lText, v)) return v;
        throw EIB_Error(Text("'" + lText + "' is not a valid floating point value for column " + FName), 0);
    }
    default:
        throw EIB_Error(Text("Column " + FName + " cannot be read as a floating point value"), 0);
    }
}

TDateTime TIB_Column::AsDateTime() const {
    if (IsNull()) return 0.0;
    const unsigned char* p = Data();
    switch (FType) {
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v;
        std::memcpy(&v, p, sizeof v);
        return TimestampToDateTime(v.timestamp_date, v.timestamp_time);
    }
    case SQL_TYPE_DATE: {
        ISC_DATE v;
        std::memcpy(&v, p, sizeof v);
        return TimestampToDateTime(v, 0);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<double>(v) / kTimeUnitsPerDay;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return AsFloat();
    default:
        throw EIB_Error(Text("Column " + FName + " cannot be read as a date-time value"), 0);
    }
}

bool TIB_Column::TextBytes(std::string_view& aBytes) const {
    if (FType != SQL_TEXT && FType != SQL_VARYING) return false;
    if (IsNull()) {
        aBytes = {};
        return true;
    }
    const char* p = reinterpret_cast<const char*>(Data());
    if (FType == SQL_TEXT) {
        aBytes = std::string_view(p, FLength);
        while (!aBytes.empty() && aBytes.back() == ' ')
            aBytes.remove_suffix(1);
    } else {
        uint16_t lLength;
        std::memcpy(&lLength, p, sizeof lLength);
        aBytes = std::string_view(p + sizeof lLength, lLength);
    }
    return true;
}

AnsiString TIB_Column::AsString() const {
    if (IsNull()) return {};
    const unsigned char* p = Data();
    switch (FType) {
    case SQL_TEXT:
    case SQL_VARYING: {
        std::string_view lText;
        TextBytes(lText);
        return AnsiString(lText);
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        if (FScale == 0) return std::to_string(AsInt64());
        return FormatDouble(AsFloat());
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return FormatDouble(AsFloat());
    case SQL_BOOLEAN:
        return *p ? "True" : "False";
    case SQL_BLOB: {
        TBytes lBytes = ReadBlob();
        return std::string(lBytes.begin(), lBytes.end());
    }
    default:
        throw EIB_Error(Text("Column " + FName + " cannot be read as text"), 0);
    }
}

void TIB_Column::SetAsInt64(int64_t aValue) {
    unsigned char* p = Data();
    switch (FType) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        if (FScale != 0) {
            SetAsFloat(static_cast<double>(aValue));
            return;
        }
        StoreRawInteger(aValue);
        SetNotNull();
        return;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        SetAsFloat(static_cast<double>(aValue));
        return;
    case SQL_BOOLEAN:
        *p = aValue != 0;
        SetNotNull();
        return;
    case SQL_TEXT:
    case SQL_VARYING:
        SetAsString(std::to_string(aValue));
        return;
    default:
        throw EIB_Error(Text("Column " + FName + " cannot take an integer value"), 0);
    }
}

void TIB_Column::SetAsInteger(int32_t aValue) {
    SetAsInt64(aValue);
}

void TIB_Column::SetAsFloat(double aValue) {
    unsigned char* p = Data();
    switch (FType) {
    case SQL_FLOAT: {
        float v = static_cast<float>(aValue);
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        std::memcpy(p, &aValue, sizeof aValue);
        break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        int64_t lRaw = 0;
        if (!Unscale(aValue, -FScale, lRaw))
            throw EIB_Error(Text("Value is out of range for column " + FName), 0);
        if (FScale == 0) {
            SetAsInt64(lRaw);
            return;
        }
        StoreRawInteger(lRaw);
        break;
    }
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
        SetAsDateTime(aValue);
        return;
    case SQL_TEXT:
    case SQL_VARYING:
        SetAsString(FormatDouble(aValue));
        return;
    default:
        throw EIB_Error(Text("Column " + FName + " cannot take a floating point value"), 0);
    }
    SetNotNull();
}

void TIB_Column::SetAsDateTime(TDateTime aValue) {
    unsigned char* p = Data();
    ISC_DATE lDate;
    ISC_TIME lTime;
    const bool lCalendarDay = DateTimeToTimestamp(aValue, lDate, lTime);
    const bool lHasDate = FType == SQL_TIMESTAMP || FType == SQL_TYPE_DATE;
    if (lHasDate ? !lCalendarDay : FType == SQL_TYPE_TIME && !std::isfinite(aValue))
        throw EIB_Error(Text("Column " + FName +
                             " takes date-times from 0001-01-01 to 9999-12-31 only, not " +
                             FormatDouble(aValue)),
                        0);
    switch (FType) {
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v{lDate, lTime};
        std::memcpy(p, &v, sizeof v);
        break;
    }
    case SQL_TYPE_DATE:
        std::memcpy(p, &lDate, sizeof lDate);
        break;
    case SQL_TYPE_TIME:
        std::memcpy(p, &lTime, sizeof lTime);
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        SetAsFloat(aValue);
        return;
    default:
        throw EIB_Error(Text("Column " + FName + " cannot take a date-time value"), 0);
    }
    SetNotNull();
}

void TIB_Column::SetAsString(const AnsiString& aValue) {
    unsigned char* p = Data();
    switch (FType) {
    case SQL_TEXT:
        if (aValue.size() > FLength)
            throw EIB_Error(Text("Text of " + std::to_string(aValue.size()) +
                                 " bytes is too long for column " + FName + " (" + std::to_string(FLength) +
                                 ")"),
                            0);
        std::memset(p, ' ', FLength);
        std::memcpy(p, aValue.data(), aValue.size());
        break;
    case SQL_VARYING: {
        if (aValue.size() > FLength)
            throw EIB_Error(Text("Text of " + std::to_string(aValue.size()) +
                                 " bytes is too long for column " + FName + " (" + std::to_string(FLength) +
                                 ")"),
                            0);
        uint16_t lLength = static_cast<uint16_t>(aValue.size());
        std::memcpy(p, &lLength, sizeof lLength);
        std::memcpy(p + sizeof lLength, aValue.data(), aValue.size());
        break;
    }
    case SQL_BLOB:
        WriteBlob(TBytes(aValue.begin(), aValue.end()));
        return;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v = 0;
        if (ParseDouble(aValue, v)) {
            SetAsFloat(v);
            return;
        }
        throw EIB_Error(Text("'" + aValue + "' is not a valid number for column " + FName), 0);
    }
    default:
        throw EIB_Error(Text("Column " + FName + " cannot take a text value"), 0);
    }
    SetNotNull();
}

int64_t TIB_Column::BlobSize() const {
    if (IsNull()) return 0;
    return static_cast<int64_t>(ReadBlob().size());
}

TBytes TIB_Column::ReadBlob() const {
    if (!IsBlob()) throw EIB_Error(Text("Column " + FName + " is not a blob"), 0);
    if (IsNull()) return {};
    if (FInput) return FPendingBlob;
    if (FBlobLoaded) return FBlobCache;
    ISC_QUAD lId;
    std::memcpy(&lId, Data(), sizeof lId);
    IAttachment* lAttachment = FOwner.FConnection.Attachment();
    ITransaction* lTransaction = FOwner.FConnection.Transaction();
    TBytes lContent;
    FOwner.FConnection.Call([&] {
        TStatus lStatus;
        IBlob* lBlob = lAttachment->openBlob(&lStatus, lTransaction, &lId, 0, nullptr);
        try {
            unsigned char lBuffer[32768];
            for (;;) {
                unsigned lRead = 0;
                int lResult = lBlob->getSegment(&lStatus, sizeof lBuffer, lBuffer, &lRead);
                if (lResult != IStatus::RESULT_OK && lResult != IStatus::RESULT_SEGMENT) break;
                lContent.insert(lContent.end(), lBuffer, lBuffer + lRead);
            }
            lBlob->close(&lStatus);
        } catch (...) {
            lBlob->release();
            throw;
        }
    });
    FBlobCache = std::move(lContent);
    FBlobLoaded = true;
    return FBlobCache;
}

void TIB_Column::WriteBlob(const TBytes& aValue) {
    if (!IsBlob()) throw EIB_Error(Text("Column " + FName + " is not a blob"), 0);
    SetNotNull();
    FPendingBlob = aValue;
    FHasPendingBlob = true;
}

namespace {

// Hands its content to the column when freed, as a written blob stream does.
class TIB_BlobWriteStream : public TMemoryStream {
public:
    explicit TIB_BlobWriteStream(TIB_Column& aColumn) : FColumn(aColumn) {}
    ~TIB_BlobWriteStream() override {
        try {
            const Byte* lData = static_cast<const Byte*>(Memory());
            FColumn.WriteBlob(TBytes(lData, lData + Size()));
        } catch (...) {
            // Only allocation can fail here; the column then keeps its previous content.
        }
    }

private:
    TIB_Column& FColumn;
};

} // namespace

std::unique_ptr<TStream> TIB_Column::CreateBlobStream(TIB_BlobStreamMode aMode) {
    if (!IsBlob()) throw EIB_Error(Text("Column " + FName + " is not a blob"), 0);
    if (aMode != bsmRead && !FInput)
        throw EIB_Error(Text("Column " + FName + " of a result set cannot be written"), 0);
    std::unique_ptr<TMemoryStream> lStream;
    if (aMode == bsmRead)
        lStream = std::make_unique<TMemoryStream>();
    else
        lStream = std::make_unique<TIB_BlobWriteStream>(*this);
    if (aMode != bsmWrite) {
        const TBytes lContent = ReadBlob();
        if (!lContent.empty()) lStream->WriteBuffer(lContent.data(), static_cast<Int64>(lContent.size()));
        lStream->SetPosition(0);
    }
    return lStream;
}

// ---------------------------------------------------------------------------------------------
// TIB_Statement

TIB_Statement::TIB_Statement(TIB_Connection& aConnection, const UnicodeString& aSql)
    : FConnection(aConnection), FSql(aSql) {
    FConnection.FStatements.push_back(this);
}

TIB_Statement::~TIB_Statement() {
    try {
        Unprepare();
    } catch (...) {
        // Freeing a statement of a lost connection has nobody to report to.
    }
    if (FOrphaned) return;
    auto& lStatements = FConnection.FStatements;
    lStatements.erase(std::find(lStatements.begin(), lStatements.end(), this));
}

void TIB_Statement::DropServerObjects() noexcept {
    TClientLocale lLocale;
    if (FStatement) std::exchange(FStatement, nullptr)->release();
}

void TIB_Statement::ClearColumns() noexcept {
    TClientLocale lLocale;
    FParams.clear();
    FColumns.clear();
    if (FInMeta) FInMeta->release();
    if (FOutMeta) FOutMeta->release();
    FInMeta = FOutMeta = nullptr;
}

void TIB_Statement::SetSQL(const UnicodeString& aSql) {
    Unprepare();
    FSql = aSql;
}

void TIB_Statement::Unprepare() {
    ClearColumns();
    if (FStatement) {
        IStatement* lStatement = std::exchange(FStatement, nullptr);
        FConnection.Call([&] {
            TStatus lStatus;
            try {
                lStatement->free(&lStatus);
            } catch (...) {
                lStatement->release(); // a statement of a lost attachment is let go all the same
                throw;
            }
        });
    }
}

void TIB_Statement::Prepare() {
    if (FStatement) return;
    auto [lSql, lNames] = ParseNamedParams(FConnection.SqlText(FSql));
    IAttachment* lAttachment = FConnection.Attachment();
    ITransaction* lTransaction = FConnection.Transaction();
    // Columns kept from before a lost connection give way to the new ones.
    ClearColumns();
    FParamNames = std::move(lNames);
    FConnection.Call([&] {
        TStatus lStatus;
        FStatement = lAttachment->prepare(&lStatus, lTransaction, 0, lSql.c_str(), SQL_DIALECT_V6,
                                          IStatement::PREPARE_PREFETCH_METADATA);
        FInMeta = FStatement->getInputMetadata(&lStatus);
        FOutMeta = FStatement->getOutputMetadata(&lStatus);
        FInBuffer.assign(FInMeta->getMessageLength(&lStatus), 0);
        FOutBuffer.assign(FOutMeta->getMessageLength(&lStatus), 0);
        unsigned lInCount = FInMeta->getCount(&lStatus);
        unsigned lOutCount = FOutMeta->getCount(&lStatus);
        for (unsigned i = 0; i < lInCount; ++i)
            FParams.emplace_back(new TIB_Column(*this, true, static_cast<int32_t>(i)));
        for (unsigned i = 0; i < lOutCount; ++i)
            FColumns.emplace_back(new TIB_Column(*this, false, static_cast<int32_t>(i)));
    });
    // Parameters start as NULL.
    for (auto& lParam : FParams)
        lParam->Clear();
    for (auto& lColumn : FColumns)
        *lColumn->NullIndicator() = -1;
}

int32_t TIB_Statement::ParamCount() {
    Prepare();
    return static_cast<int32_t>(FParams.size());
}

TIB_Column& TIB_Statement::Params(int32_t aIndex) {
    Prepare();
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= FParams.size()) RaiseIndexOutOfBounds(aIndex);
    return *FParams[static_cast<size_t>(aIndex)];
}

TIB_Column* TIB_Statement::FindParam(const AnsiString& aName) {
    Prepare();
    for (auto& lParam : FParams)
        if (SameAsciiText(lParam->FieldName(), aName)) return lParam.get();
    return nullptr;
}

TIB_Column& TIB_Statement::ParamByName(const AnsiString& aName) {
    if (TIB_Column* lParam = FindParam(aName)) return *lParam;
    throw EIB_Error(FConnection.Text("Parameter " + aName + " not found"), 0);
}

int32_t TIB_Statement::FieldCount() {
    return ParamCount();
}

TIB_Column& TIB_Statement::Fields(int32_t aIndex) {
    return Params(aIndex);
}

TIB_Column* TIB_Statement::FindField(const AnsiString& aName) {
    const int32_t lCount = FieldCount();
    for (int32_t i = 0; i < lCount; ++i)
        if (SameAsciiText(Fields(i).FieldName(), aName)) return &Fields(i);
    return nullptr;
}

TIB_Column& TIB_Statement::FieldByName(const AnsiString& aName) {
    if (TIB_Column* lColumn = FindField(aName)) return *lColumn;
    throw EIB_Error(FConnection.Text("Field " + aName + " not found"), 0);
}

void TIB_Statement::FlushBlobParams() {
    IAttachment* lAttachment = FConnection.Attachment();
    ITransaction* lTransaction = FConnection.Transaction();
    for (auto& lParam : FParams) {
        if (!lParam->IsBlob() || lParam->IsNull() || !lParam->FHasPendingBlob) continue;
        ISC_QUAD lId{};
        FConnection.Call([&] {
            TStatus lStatus;
            IBlob* lBlob = lAttachment->createBlob(&lStatus, lTransaction, &lId, 0, nullptr);
            try {
                const TBytes& lData = lParam->FPendingBlob;
                size_t lDone = 0;
                while (lDone < lData.size()) {
                    unsigned lChunk = static_cast<unsigned>(std::min<size_t>(lData.size() - lDone, 32768));
                    lBlob->putSegment(&lStatus, lChunk, lData.data() + lDone);
                    lDone += lChunk;
                }
                lBlob->close(&lStatus);
            } catch (...) {
                lBlob->release();
                throw;
            }
        });
        std::memcpy(lParam->Data(), &lId, sizeof lId);
    }
}

void TIB_Statement::Execute() {
    Prepare();
    FlushBlobParams();
    ITransaction* lTransaction = FConnection.Transaction();
    FConnection.Call([&] {
        TStatus lStatus;
        const bool lHasOutput = !FColumns.empty();
        FStatement->execute(&lStatus, lTransaction, FInMeta, FInBuffer.data(),
                            lHasOutput ? FOutMeta : nullptr, lHasOutput ? FOutBuffer.data() : nullptr);
    });
    for (auto& lColumn : FColumns)
        lColumn->FBlobLoaded = false;
}

// ---------------------------------------------------------------------------------------------
// TIB_Cursor

TIB_Cursor::~TIB_Cursor() {
    try {
        Close();
    } catch (...) {
        // Closing a result set of a lost connection has nobody to report to.
    }
}

void TIB_Cursor::DropServerObjects() noexcept {
    TClientLocale lLocale;
    if (FResultSet) std::exchange(FResultSet, nullptr)->release();
    FEof = true;
    TIB_Statement::DropServerObjects();
}

void TIB_Cursor::Close() {
    if (!FResultSet) return;
    IResultSet* lResultSet = std::exchange(FResultSet, nullptr);
    FEof = true;
    FConnection.Call([&] {
        TStatus lStatus;
        try {
            lResultSet->close(&lStatus);
        } catch (...) {
            lResultSet->release();
            throw;
        }
    });
}

void TIB_Cursor::First() {
    Close();
    Prepare();
    FlushBlobParams();
    ITransaction* lTransaction = FConnection.Transaction();
    FConnection.Call([&] {
        TStatus lStatus;
        FResultSet = FStatement->openCursor(&lStatus, lTransaction, FInMeta, FInBuffer.data(), FOutMeta, 0);
    });
    Fetch();
}

void TIB_Cursor::Next() {
    if (!FResultSet || FEof) return;
    Fetch();
}

void TIB_Cursor::Fetch() {
    int lResult = FConnection.Call([&] {
        TStatus lStatus;
        return FResultSet->fetchNext(&lStatus, FOutBuffer.data());
    });
    FEof = lResult != IStatus::RESULT_OK;
    for (auto& lColumn : FColumns) {
        lColumn->FBlobLoaded = false;
        if (FEof) *lColumn->NullIndicator() = -1;
    }
}

int32_t TIB_Cursor::FieldCount() {
    Prepare();
    return static_cast<int32_t>(FColumns.size());
}

TIB_Column& TIB_Cursor::Fields(int32_t aIndex) {
    if (!FStatement) Prepare();
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= FColumns.size()) RaiseIndexOutOfBounds(aIndex);
    return *FColumns[static_cast<size_t>(aIndex)];
}

} // namespace kx
