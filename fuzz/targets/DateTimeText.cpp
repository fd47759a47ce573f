// The date-time texts: the key text (yyyy-mm-dd hh:nn:ss.zzz) and the XML text with its zone.
// Any text reads or raises the system's error; a text made from what it read reads back to the
// same text; any date-time gives a key text that reads back to the same text, and any date-time
// of the calendar an XML text that reads back to it to the millisecond under the local zone
// (scripts/fuzz.sh runs this target under several), the hour summer time skips included.
#include "framework/FrameworkUnits.h"
#include "framework/UDateTimeFunctions.h"
#include "fuzz/FuzzSupport.h"
#include "rtl/SysUtils.h"
#include "tables/core/RecordOperations.h"

#include <cstring>
#include <ctime>

namespace kx::fuzz {

namespace {

void ExpectKeyTextFixedPoint(TDateTime aValue) {
    const UnicodeString lText = DateTimeToDbText(aValue);
    if (lText.empty()) return;
    Expect(lText.size() == 23, "a date-time key text is not 23 characters");
    Expect(DateTimeToDbText(DbTextToDateTime(lText)) == lText, "a date-time key text reads back otherwise");
}

// The wall-clock time read as UTC, in seconds since the epoch.
time_t WallClockAsUtc(Word y, Word m, Word d, Word h, Word n, Word s) {
    std::tm lWall{};
    lWall.tm_year = y - 1900;
    lWall.tm_mon = m - 1;
    lWall.tm_mday = d;
    lWall.tm_hour = h;
    lWall.tm_min = n;
    lWall.tm_sec = s;
    return timegm(&lWall);
}

// Whether the local zone has this wall-clock time: a change of offset forward (daylight saving,
// or local mean time giving way to standard time) skips some, which name no instant. Asked of the
// C library directly, with the offsets in force a day before and a day after.
bool WallClockExists(Word y, Word m, Word d, Word h, Word n, Word s) {
    const time_t lAsUtc = WallClockAsUtc(y, m, d, h, n, s);
    for (const time_t lProbe : {lAsUtc - 86400, lAsUtc + 86400}) {
        std::tm lLocal{};
        if (!localtime_r(&lProbe, &lLocal)) continue;
        const time_t lInstant = lAsUtc - lLocal.tm_gmtoff;
        std::tm lAt{};
        if (localtime_r(&lInstant, &lAt) && timegm(&lAt) == lAsUtc) return true;
    }
    return false;
}

// Whether the local zone's offsets a day before and a day after the wall-clock time are whole
// minutes, as every zone's are since standard time: a time skipped between them reads back.
bool OffsetsAroundInWholeMinutes(Word y, Word m, Word d, Word h, Word n, Word s) {
    const time_t lAsUtc = WallClockAsUtc(y, m, d, h, n, s);
    for (const time_t lProbe : {lAsUtc - 86400, lAsUtc + 86400}) {
        std::tm lLocal{};
        if (!localtime_r(&lProbe, &lLocal) || lLocal.tm_gmtoff % 60 != 0) return false;
    }
    return true;
}

void ExpectXMLText(TDateTime aValue, int aDepth = 0) {
    Word y, m, d, h, n, s, z;
    if (!Accepts([&] { DecodeDateTime(aValue, y, m, d, h, n, s, z); })) return;
    UnicodeString lText;
    Expect(Accepts([&] { lText = DateTimeToXMLText(aValue); }),
           "a date-time of the calendar gets no XML text");
    TDateTime lRead = 0;
    Expect(Accepts([&] { lRead = XMLTextToDateTime(lText); }), "an XML date-time text does not read");
    if (WallClockExists(y, m, d, h, n, s) || OffsetsAroundInWholeMinutes(y, m, d, h, n, s)) {
        Expect(lRead == EncodeDateTime(y, m, d, h, n, s, z),
               "an XML date-time text reads back to another value");
    } else {
        // A wall-clock time skipped where local mean time, off UTC by seconds, gave way: its text
        // names a real instant, which reads back as the wall-clock time that instant has; that
        // one is exact.
        Expect(aDepth == 0, "the wall-clock time an XML date-time text reads back to does not exist");
        ExpectXMLText(lRead, aDepth + 1);
    }
}

} // namespace

void Initialize() {
    StartUnits({&RegisterUnits_Framework});
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const UnicodeString lText = ToText8(aData, aSize);
    TDateTime lValue = 0;
    if (Accepts([&] { lValue = DbTextToDateTime(lText); })) ExpectKeyTextFixedPoint(lValue);
    if (Accepts([&] { lValue = XMLTextToDateTime(lText); })) ExpectXMLText(lValue);
    if (aSize >= sizeof(double)) {
        std::memcpy(&lValue, aData, sizeof lValue);
        ExpectKeyTextFixedPoint(lValue);
        ExpectXMLText(lValue);
    }
}

void WriteSeeds(TSeedWriter& aSeeds) {
    const TDateTime lValues[] = {0.0, 45000.5, 45000.123456789, -693593.0, 2958465.999988426, -0.25};
    int n = 0;
    for (TDateTime v : lValues) {
        const std::string lName = std::to_string(n++);
        const UnicodeString lKey = DateTimeToDbText(v);
        aSeeds.Add("key" + lName, ToUtf8(lKey));
        aSeeds.Add("xml" + lName, ToUtf8(DateTimeToXMLText(v)));
        aSeeds.Add("double" + lName, std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
    }
    aSeeds.Add("xml-zone", std::string_view("2024-02-29T23:59:59.999+05:30"));
    // The calendar's ends under zones off UTC by seconds (Europe/Berlin, a local mean time west).
    aSeeds.Add("xml-first-second", std::string_view("0001-01-01T00:00:32.000+00:54"));
    aSeeds.Add("xml-last-second", std::string_view("9999-12-31T23:59:01.999-04:57"));
    aSeeds.Add("key-short", std::string_view("2024-02-29 23:59:59"));
}

} // namespace kx::fuzz
