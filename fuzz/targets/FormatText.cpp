// Format with hostile format strings against one argument of every kind: it formats or raises
// the system's error, never reads past its arguments, and formats the same text twice.
#include "framework/FrameworkUnits.h"
#include "fuzz/FuzzSupport.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"

namespace kx::fuzz {

void Initialize() {
    StartUnits({&RegisterUnits_Framework});
}

void TestOne(const uint8_t* aData, size_t aSize) {
    if (aSize < 1) return;
    static const UnicodeString kText = u"t\u00e9xt";
    static const UnicodeString kEmpty;
    static const AnsiString kAnsi = "ansi";
    static const Variant kVariant = Variant(5);
    static const TClassRef kClass{u"TkxList"};
    const TVarRec lArgs[] = {42,      Int64(-7000000000LL),
                             3.25,    kText,
                             kAnsi,   'c',
                             u'w',    Currency::FromScaled(-12345),
                             true,    kVariant,
                             nullptr, "pchar",
                             u"pw",   kClass,
                             kEmpty,  -1};
    // The first byte leaves off arguments at the end, so that conversions run out of them.
    const size_t lCount = aData[0] % (std::size(lArgs) + 1);
    const TVarRecList lList(lArgs, lCount);
    const UnicodeString lFormat = ToText8(aData + 1, aSize - 1);
    UnicodeString lText;
    if (Accepts([&] { lText = Format(lFormat, lList); }))
        Expect(Format(lFormat, lList) == lText, "a format gives another text the second time");
}

void WriteSeeds(TSeedWriter& aSeeds) {
    const char* lFormats[] = {"%d %s",    "%5.2f|%-8s|%x", "%0:s %0:s %1:d",   "%*.*f",    "%u%%%e",
                              "%g %n %m", "%p %c",         "Value %10d of %s", "%.3s %-*d"};
    int n = 0;
    for (const char* f : lFormats)
        aSeeds.Add("format" + std::to_string(n++), std::string(1, '\x10') + f);
}

} // namespace kx::fuzz
