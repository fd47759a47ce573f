// The date-time texts: the key text (yyyy-mm-dd hh:nn:ss.zzz) and the XML text with its zone.
// Any text reads or raises the system's error; a text made from what it read reads back to the
// same text; any date-time gives a key text that reads back to the same text.
#include "framework/FrameworkUnits.h"
#include "framework/UDateTimeFunctions.h"
#include "fuzz/FuzzSupport.h"
#include "tables/core/RecordOperations.h"

#include <cstring>

namespace kx::fuzz {

namespace {

void ExpectKeyTextFixedPoint(TDateTime aValue) {
    const UnicodeString lText = DateTimeToDbText(aValue);
    if (lText.empty()) return;
    Expect(lText.size() == 23, "a date-time key text is not 23 characters");
    Expect(DateTimeToDbText(DbTextToDateTime(lText)) == lText, "a date-time key text reads back otherwise");
}

void ExpectXMLTextFixedPoint(TDateTime aValue) {
    UnicodeString lText;
    if (!Accepts([&] { lText = DateTimeToXMLText(aValue); })) return;
    TDateTime lRead = 0;
    Expect(Accepts([&] { lRead = XMLTextToDateTime(lText); }), "an XML date-time text does not read");
    Expect(DateTimeToXMLText(lRead) == lText, "an XML date-time text reads back otherwise");
}

} // namespace

void Initialize() {
    StartUnits({&RegisterUnits_Framework});
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const UnicodeString lText = ToText8(aData, aSize);
    TDateTime lValue = 0;
    if (Accepts([&] { lValue = DbTextToDateTime(lText); })) ExpectKeyTextFixedPoint(lValue);
    if (Accepts([&] { lValue = XMLTextToDateTime(lText); })) ExpectXMLTextFixedPoint(lValue);
    if (aSize >= sizeof(double)) {
        std::memcpy(&lValue, aData, sizeof lValue);
        ExpectKeyTextFixedPoint(lValue);
        ExpectXMLTextFixedPoint(lValue);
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
    aSeeds.Add("key-short", std::string_view("2024-02-29 23:59:59"));
}

} // namespace kx::fuzz
