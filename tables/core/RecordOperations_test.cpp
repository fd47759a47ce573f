/*
 * Checks that a record survives the routes it can take out of memory and back: a binary stream
 * body, an XML node, and the current row of a dataset bound by name or by position. Most cases
 * work on one small ADAGENCYDEAL record with known values, whose stream body also serves as the
 * yardstick for equality, so the stream tests carry the others. Date and number texts are tested
 * under a time zone or decimal separator that a scope object sets and puts back, because both are
 * shared by the whole process. The last test drops the typed records and walks the schema by class
 * ID, running the same functions through table descriptors on untyped buffers.
 */
#include "tables/core/UDBRecords.h"

#include "framework/UFunctions.h"
#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"
#include "tables/TableClassIds.h"
#include "tables/advertising-contracts.h"
#include "tables/assets-talent.h"
#include "tables/channels-languages-lookups.h"
#include "tables/core/RecordTestSupport.h"
#include "tables/inventory-calendar-house-numbers.h"
#include "tables/system-security-registry-sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kx {
namespace {

// Runs a test under the given local time zone and restores the previous one.
class TZoneScope {
public:
    explicit TZoneScope(const char* aZone) {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may no longer be valid once the variable changes.
        if (const char* lOld = std::getenv("TZ")) FOld = lOld;
        setenv("TZ", aZone, 1);
        // The C library takes up a changed TZ for certain only after tzset; localtime_r need not
        // look at the variable by itself.
        tzset();
    }
    ~TZoneScope() {
        // An unset TZ and an empty one mean different things to the C library, so a variable that
        // was absent is removed again and not set to an empty text.
        if (FOld)
            setenv("TZ", FOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Holds no value when TZ was not set at construction.
    std::optional<std::string> FOld;
};

// Changes the decimal separator in the shared format settings and restores the one it found.
// Scopes may nest: they are destroyed in reverse order, so the inner one brings back the outer
// one's separator before the outer one restores the original.
class TDecimalScope {
public:
    explicit TDecimalScope(char16_t aSeparator) : FOld(FormatSettings().DecimalSeparator) {
        FormatSettings().DecimalSeparator = aSeparator;
    }
    ~TDecimalScope() { FormatSettings().DecimalSeparator = FOld; }

private:
    char16_t FOld;
};

// Five members get values and AAD_ISARCHIVED, AAD_DESC and AAD_DATETO keep their initial ones, so
// a comparison covers filled and empty members alike. 40969 is the day count of 2012-03-01, and
// 1.5 has an exact binary form, which keeps the expected bytes and texts free of rounding.
TkxDBRec_ADAGENCYDEAL_ WorkedExample() {
    TkxDBRec_ADAGENCYDEAL_ r;
    r.AAD_ID = 7;
    r.AAD_COM_ID = 12;
    r.AAD_CODE = u"AB";
    r.AAD_DATEFROM = 40969;
    r.AAD_AMOUNT = 1.5;
    return r;
}

// Serves records of a concrete type; the overload further down takes a descriptor and an untyped
// pointer for the walk over the schema.
template <class TRecord> TBytes StreamBody(const TRecord& aRecord) {
    return SaveToBytes([&](TStream* s) { SaveRecordToStream(aRecord, s); });
}

// Equality through the stream body, which holds every member.
template <class TRecord> void ExpectSameRecord(const TRecord& a, const TRecord& b) {
    // Comparing bytes is stricter than comparing doubles with ==: 0.0 and -0.0 differ here. A
    // failure shows differing bytes, not the name of the member.
    EXPECT_EQ(StreamBody(a), StreamBody(b));
}

TEST(RecordStream, WorkedExampleBytesAndRoundTrip) {
    const TkxDBRec_ADAGENCYDEAL_ r = WorkedExample();
    // Members follow each other without names or padding, low byte first. Three integers take 12
    // bytes. AAD_CODE is FF FF FF FF, the count 2 and two UTF-16 units; the empty AAD_DESC is the
    // same marker and the count 0. Three 8-byte doubles end the body: 40969, 0 and 1.5. That makes
    // 12 + 12 + 8 + 24 = 56 bytes.
    const TBytes lExpected = {0x07, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00, 0x42, 0x00,
                              0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x20, 0x01, 0xE4, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F};
    EXPECT_EQ(StreamBody(r), lExpected);

    TkxDBRec_ADAGENCYDEAL_ lBack;
    // Reading the literal bytes, not the writer's output, keeps a mistake made alike in writer and
    // reader from cancelling out.
    LoadFromBytes(lExpected, [&](TStream* s) { LoadRecordFromStream(lBack, s); });
    EXPECT_EQ(lBack.AAD_ID, 7);
    EXPECT_EQ(lBack.AAD_COM_ID, 12);
    EXPECT_EQ(lBack.AAD_CODE, u"AB");
    EXPECT_EQ(lBack.AAD_DATEFROM, 40969.0);
    EXPECT_EQ(lBack.AAD_AMOUNT, 1.5);
    ExpectSameRecord(lBack, r);

    TkxDBRec_ADAGENCYDEAL_ lFresh;
    // With no text the body is 12 bytes of integers, 8 for each of the two texts and 24 of
    // doubles, 52 in sum; the two letters of AAD_CODE account for the 4 bytes more in the example
    // above.
    EXPECT_EQ(static_cast<Integer>(StreamBody(lFresh).size()), TableDescriptor_ADAGENCYDEAL.EmptyBodySize);
}

TEST(RecordStream, TextBeyondCodePage1252AndEmptyBytes) {
    // SYSREPORTINGRESULT: an integer, then a byte array. An empty one is its four length bytes.
    TkxDBRec_SYSREPORTINGRESULT_ r;
    // RecordMember trusts the type it is given, so the kind of column 1 is asserted before the
    // member is accessed as TBytes.
    ASSERT_EQ(RecordColumn(DescriptorOf(&r), 1).Kind, TkxColumnKind::Bytes);
    EXPECT_EQ(StreamBody(r), (TBytes{0, 0, 0, 0, 0, 0, 0, 0}));
    TkxDBRec_SYSREPORTINGRESULT_ lFilled;
    // The target starts with a byte in it, so the load has to clear the array; a reader that
    // skipped a zero length would leave the 9 behind.
    RecordMember<TBytes>(&lFilled, RecordColumn(DescriptorOf(&r), 1)) = {9};
    LoadFromBytes(StreamBody(r), [&](TStream* s) { LoadRecordFromStream(lFilled, s); });
    EXPECT_TRUE(RecordMember<TBytes>(&lFilled, RecordColumn(DescriptorOf(&r), 1)).empty());

    TkxDBRec_ADAGENCYDEAL_ a = WorkedExample();
    // Two Chinese characters, a space and an emoji that needs a surrogate pair: five UTF-16 units,
    // of which code page 1252 could hold just the space.
    a.AAD_DESC = u"\u4e2d\u6587 \U0001F600";
    TkxDBRec_ADAGENCYDEAL_ b;
    LoadFromBytes(StreamBody(a), [&](TStream* s) { LoadRecordFromStream(b, s); });
    EXPECT_EQ(b.AAD_DESC, a.AAD_DESC);
}

TEST(RecordStream, ShortStreamStopsWithTheMembersReadSoFar) {
    TBytes lBody = StreamBody(WorkedExample());
    // Ten bytes hold AAD_ID and AAD_COM_ID whole and two of the four bytes of AAD_ISARCHIVED. The
    // load throws there and does not roll back, so a caller that catches EReadError is left with a
    // partly loaded record.
    lBody.resize(10);
    TkxDBRec_ADAGENCYDEAL_ r;
    EXPECT_THROW(LoadFromBytes(lBody, [&](TStream* s) { LoadRecordFromStream(r, s); }), EReadError);
    EXPECT_EQ(r.AAD_ID, 7);
    EXPECT_EQ(r.AAD_COM_ID, 12);
}

TEST(RecordStream, OlderTextFormAmidTheMembersAndGrowthWithinARecord) {
    // AAD_CODE in the older form: a count of code page 1252 bytes.
    TBytes lBody = StreamBody(WorkedExample());
    // No FF FF FF FF marker comes first, which is how the reader can tell this form from the
    // UTF-16 one: the count 2 is followed by one byte per character, and E9 is e with an acute
    // accent in code page 1252.
    const TBytes lOlder = {0x02, 0x00, 0x00, 0x00, 0x41, 0xE9};
    // Offsets 12 to 23 are AAD_CODE in the newer form, after three integers of 4 bytes. Putting 6
    // bytes in place of 12 moves the later members, so they come out right only if the reader
    // consumed exactly the older text.
    lBody.erase(lBody.begin() + 12, lBody.begin() + 24);
    lBody.insert(lBody.begin() + 12, lOlder.begin(), lOlder.end());
    TkxDBRec_ADAGENCYDEAL_ r;
    LoadFromBytes(lBody, [&](TStream* s) { LoadRecordFromStream(r, s); });
    TkxDBRec_ADAGENCYDEAL_ lExpected = WorkedExample();
    lExpected.AAD_CODE = u"A\u00e9";
    ExpectSameRecord(r, lExpected);

    // A stream that fills up within a record holds the same bytes as one that never does.
    TkxDBRec_ASSET_ a;
    test::Fill(DescriptorOf(&a), &a);
    const TBytes lOne = StreamBody(a);
    std::unique_ptr<TkxMemoryStream> lStream(Create<TkxMemoryStream>());
    for (int i = 0; i < 40; ++i)
        SaveRecordToStream(a, lStream.get());
    // Checked before reading back: a size that is off means bytes were lost or doubled while the
    // stream grew.
    ASSERT_EQ(lStream->Size(), 40 * static_cast<Int64>(lOne.size()));
    // Writing leaves the position at the end, so the stream is rewound before the first load.
    // After that the loads rely on each record ending exactly where the next begins.
    lStream->SetPosition(0);
    for (int i = 0; i < 40; ++i) {
        TkxDBRec_ASSET_ lBack;
        LoadRecordFromStream(lBack, lStream.get());
        ASSERT_EQ(StreamBody(lBack), lOne) << i;
    }
}

// ---- XML body

TEST(RecordXML, WorkedExampleElementsInUtc) {
    // UTC makes the date texts below independent of the machine's zone and gives them the
    // designator Z.
    TZoneScope lZone("UTC0");
    TXMLDocument lDoc;
    TDOMNode lNode = lDoc.CreateDocumentElement(u"dataRecord");
    SaveRecordToXML(WorkedExample(), lNode);
    std::vector<std::pair<UnicodeString, UnicodeString>> lElements;
    for (const TDOMNode& c : lNode.ChildNodes())
        lElements.emplace_back(c.NodeName(), c.Text());
    // Elements stand in record order, and empty members are written too: the empty text gives an
    // empty element, and the date 0 gives 1899-12-30, the origin of the day count, not a blank.
    EXPECT_EQ(lElements, (std::vector<std::pair<UnicodeString, UnicodeString>>{
                             {u"AAD_ID", u"7"},
                             {u"AAD_COM_ID", u"12"},
                             {u"AAD_ISARCHIVED", u"0"},
                             {u"AAD_CODE", u"AB"},
                             {u"AAD_DESC", u""},
                             {u"AAD_DATEFROM", u"2012-03-01T00:00:00.000Z"},
                             {u"AAD_DATETO", u"1899-12-30T00:00:00.000Z"},
                             {u"AAD_AMOUNT", u"1.5"}}));
    TkxDBRec_ADAGENCYDEAL_ lBack;
    LoadRecordFromXML(lBack, lNode);
    ExpectSameRecord(lBack, WorkedExample());

    // Nothing is appended to an absent node; reading one empties every member.
    SaveRecordToXML(WorkedExample(), TDOMNode());
    // lBack still holds the worked example from the load above, so the comparison shows that its
    // members are really reset.
    LoadRecordFromXML(lBack, TDOMNode());
    ExpectSameRecord(lBack, TkxDBRec_ADAGENCYDEAL_());
}

TEST(RecordXML, ZoneDesignatorOfTheLocalZoneAtThatTime) {
    // POSIX zone rules count hours west of UTC, so EST5 is -05:00. Summer time runs from the
    // second Sunday in March to the first Sunday in November.
    TZoneScope lZone("EST5EDT,M3.2.0,M11.1.0");
    const TDateTime lWinter = EncodeDateTime(2012, 1, 15, 10, 0, 0, 0);
    const TDateTime lSummer = EncodeDateTime(2012, 7, 15, 10, 0, 0, 0);
    EXPECT_EQ(DateTimeToXMLText(lWinter), u"2012-01-15T10:00:00.000-05:00");
    EXPECT_EQ(DateTimeToXMLText(lSummer), u"2012-07-15T10:00:00.000-04:00");
    // 14:00 UTC less the four hours of summer time is 10:00 local; the offset is that of the date
    // in the text, not of today.
    EXPECT_EQ(XMLTextToDateTime(u"2012-07-15T14:00:00.000Z"), lSummer);
}

TEST(RecordXML, DateTimeTexts) {
    TZoneScope lZone("XXX-1"); // one hour ahead of UTC, all year
    EXPECT_EQ(XMLTextToDateTime(u"2012-03-01T10:00:00.000Z"), EncodeDateTime(2012, 3, 1, 11, 0, 0, 0));
    // A text without a designator counts as UTC, not as local time: it gives 11:00 just as the
    // line above does.
    EXPECT_EQ(XMLTextToDateTime(u"2012-03-01T10:00:00"), EncodeDateTime(2012, 3, 1, 11, 0, 0, 0));
    // The digits after the point are a decimal fraction, so .5 is 500 ms. 10:00 at +03:00 is 07:00
    // UTC, hence 08:00 in this zone.
    EXPECT_EQ(XMLTextToDateTime(u"2012-03-01T10:00:00.5+03:00"), EncodeDateTime(2012, 3, 1, 8, 0, 0, 500));
    // The shift may cross midnight: 23:30 at -01:00 is 00:30 UTC on the next day, and 01:30 local.
    EXPECT_EQ(XMLTextToDateTime(u"2012-03-01T23:30:00.000-01:00"), EncodeDateTime(2012, 3, 2, 1, 30, 0, 0));
    // Blank text means the value 0 and raises nothing, unlike the malformed texts that follow.
    for (const char16_t* lBlank : {u"", u"   ", u"\t\r\n "})
        EXPECT_EQ(XMLTextToDateTime(lBlank), 0.0) << ToUtf8(lBlank);
    // Refused are a blank before the date, a date without a time, month 13, 30 February, a point
    // without digits, a character after the designator, hour 24 and plain letters.
    for (const char16_t* lBad :
         {u" 2012-03-01T10:00:00Z", u"2012-03-01", u"2012-13-01T10:00:00Z", u"2012-02-30T10:00:00Z",
          u"2012-03-01T10:00:00.Z", u"2012-03-01T10:00:00Zx", u"2012-03-01T24:00:00Z", u"abc"})
        EXPECT_THROW(XMLTextToDateTime(lBad), EConvertError) << ToUtf8(lBad);

    // Milliseconds survive the XML body, here and for a date before the day count's origin.
    for (TDateTime lValue :
         {EncodeDateTime(2012, 3, 1, 10, 20, 30, 123), EncodeDateTime(1850, 6, 1, 1, 2, 3, 999),
          EncodeDateTime(1, 1, 1, 12, 0, 0, 1), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)})
        EXPECT_EQ(XMLTextToDateTime(DateTimeToXMLText(lValue)), lValue) << ToUtf8(DateTimeToXMLText(lValue));
    EXPECT_EQ(DateTimeToXMLText(EncodeDateTime(2012, 3, 1, 10, 20, 30, 123)),
              u"2012-03-01T10:20:30.123+01:00");
    // Values that round to a day before 0001-01-01 or after 9999-12-31 have no text.
    for (TDateTime lValue : {2958465.9999999995, 2958466.0, -693594.0})
        EXPECT_THROW(DateTimeToXMLText(lValue), EConvertError) << lValue;
    // A negative value whose time rounds to 24:00 names the midnight after its day.
    EXPECT_EQ(DateTimeToXMLText(-1.9999999999), DateTimeToXMLText(0.0));
    // In a negative value the whole part is the day and the fraction still counts forward from its
    // midnight. Day -693593 is 0001-01-01; the fraction .9999999995 falls about 0.04 ms short of
    // 24:00, rounds up to it and so gives 0001-01-02.
    EXPECT_EQ(DateTimeToXMLText(-693593.9999999995), DateTimeToXMLText(EncodeDate(1, 1, 2)));
}

TEST(RecordXML, DateTimeTextsOfAZoneOffUtcBySeconds) {
    // A local mean time as zones had it before standard time, east and west of UTC.
    const TDateTime lValue = EncodeDateTime(1850, 6, 1, 1, 2, 3, 999);
    {
        // The zone is 53 min 28 s east, but a designator holds whole minutes. The writer uses
        // +00:53 and takes the remaining 28 s off the clock time: 01:02:03.999 becomes
        // 01:01:35.999, which names the same instant.
        TZoneScope lZone("LMT-0:53:28");
        EXPECT_EQ(DateTimeToXMLText(lValue), u"1850-06-01T01:01:35.999+00:53");
        EXPECT_EQ(XMLTextToDateTime(DateTimeToXMLText(lValue)), lValue);
    }
    {
        // West of UTC the leftover is added: with -04:56 in the designator the remaining 2 s turn
        // 01:02:03.999 into 01:02:05.999.
        TZoneScope lZone("LMT4:56:02");
        EXPECT_EQ(DateTimeToXMLText(lValue), u"1850-06-01T01:02:05.999-04:56");
        EXPECT_EQ(XMLTextToDateTime(DateTimeToXMLText(lValue)), lValue);
    }
}

// Seconds east of UTC of the local zone on 2024-07-01. A named zone that the C library cannot
// find (no tzdata installed) silently reads as UTC.
long SummerOffsetSeconds() {
    std::tm lJuly{};
    lJuly.tm_year = 2024 - 1900;
    // tm_mon counts from 0, so 6 is July, and tm_year counts from 1900.
    lJuly.tm_mon = 6;
    lJuly.tm_mday = 1;
    lJuly.tm_hour = 12;
    // timegm reads the fields as UTC whatever TZ says, so the instant is the same under every zone
    // and just the conversion below depends on it.
    const time_t lInstant = timegm(&lJuly);
    std::tm lLocal{};
    localtime_r(&lInstant, &lLocal);
    // Positive east of UTC and with summer time included, which is why New York is expected at -4
    // hours and not -5.
    return lLocal.tm_gmtoff;
}

// The XML text of a date-time, or "!" and the message of the error it raised.
std::string XMLTextOrError(TDateTime aValue) {
    // An error is turned into text so that one failing value is reported and the loops go on.
    // Texts of dates begin with a digit of the year, so the leading "!" cannot be mistaken for
    // one.
    try {
        return ToUtf8(DateTimeToXMLText(aValue));
    } catch (const Exception& e) {
        return "!" + ToUtf8(e.Message());
    }
}

// Both ends of the calendar under zones whose local mean time is off UTC by seconds, east and
// west, named (local mean time before standard time, which follows) and fixed all the time:
// every value gets a text that reads back to it; where moving the time by the leftover seconds
// would leave the calendar, the next whole-minute designator names the same instant.
TEST(RecordXML, DateTimeTextsAtTheEndsOfTheCalendarUnderZonesOffUtcBySeconds) {
    struct TCase {
        TDateTime Value;
        const char16_t* Text;
    };
    struct TZone {
        const char* Name;
        // What SummerOffsetSeconds must return once the zone is in force. None of the expected
        // values is 0, so a zone that silently fell back to UTC is noticed.
        long SummerOffset;
        std::vector<TCase> Cases;
    };
    const TDateTime lFirst = EncodeDateTime(1, 1, 1, 0, 0, 0, 0);
    const TDateTime lLast = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
    // Berlin's local mean time is 53 min 28 s east. Writing the first instant with +00:53 would
    // give 23:59:32 on the day before 0001-01-01, so it gets +00:54 and 00:00:32. From 00:00:28
    // on, taking off 28 s stays inside the calendar and +00:53 returns. In the west the limit is
    // at the other end: from 23:59:58 on the last day, adding 2 s would pass it, so -04:57 is used
    // and 23:59:58 becomes 23:59:00.
    const TZone lZones[] = {
        {"Europe/Berlin",
         2 * 3600,
         {{lFirst, u"0001-01-01T00:00:32.000+00:54"},
          {EncodeDateTime(1, 1, 1, 0, 0, 27, 999), u"0001-01-01T00:00:59.999+00:54"},
          {EncodeDateTime(1, 1, 1, 0, 0, 28, 0), u"0001-01-01T00:00:00.000+00:53"},
          {EncodeDateTime(1, 1, 1, 12, 0, 0, 0), u"0001-01-01T11:59:32.000+00:53"},
          {lLast, u"9999-12-31T23:59:59.999+01:00"}}},
        {"America/New_York",
         -4 * 3600,
         {{lFirst, u"0001-01-01T00:00:02.000-04:56"}, {lLast, u"9999-12-31T23:59:59.999-05:00"}}},
        {"LMT-0:53:28",
         53 * 60 + 28,
         {{lFirst, u"0001-01-01T00:00:32.000+00:54"},
          {EncodeDateTime(1, 1, 1, 0, 0, 28, 0), u"0001-01-01T00:00:00.000+00:53"},
          {lLast, u"9999-12-31T23:59:31.999+00:53"}}},
        {"LMT4:56:02",
         -(4 * 3600 + 56 * 60 + 2),
         {{lFirst, u"0001-01-01T00:00:02.000-04:56"},
          {EncodeDateTime(9999, 12, 31, 23, 59, 57, 999), u"9999-12-31T23:59:59.999-04:56"},
          {EncodeDateTime(9999, 12, 31, 23, 59, 58, 0), u"9999-12-31T23:59:00.000-04:57"},
          {lLast, u"9999-12-31T23:59:01.999-04:57"}}},
    };
    for (const TZone& lZone : lZones) {
        TZoneScope lScope(lZone.Name);
        // Fatal on purpose: without the zone's data the cases below would fail one after another
        // and hide the real cause.
        ASSERT_EQ(SummerOffsetSeconds(), lZone.SummerOffset)
            << "TZ=" << lZone.Name << " does not apply: named zones need the tzdata package";
        for (const TCase& c : lZone.Cases) {
            EXPECT_EQ(XMLTextOrError(c.Value), ToUtf8(c.Text)) << lZone.Name;
            // Reads the expected literal, not the writer's result, so the reader is judged even
            // where the line above failed.
            EXPECT_EQ(XMLTextToDateTime(c.Text), c.Value) << lZone.Name << " " << ToUtf8(c.Text);
        }
        // Every second of the first and the last minute, at both ends of its millisecond range.
        for (Word lSecond = 0; lSecond < 60; ++lSecond)
            for (Word lMs : {0, 999})
                for (TDateTime lValue : {EncodeDateTime(1, 1, 1, 0, 0, lSecond, lMs),
                                         EncodeDateTime(9999, 12, 31, 23, 59, lSecond, lMs)}) {
                    const std::string lText = XMLTextOrError(lValue);
                    if (lText[0] == '!') {
                        // Non-fatal, so the remaining seconds are still tried; the text is an
                        // error message and must not reach the parser.
                        ADD_FAILURE() << lZone.Name << " " << lValue << ": " << lText;
                        continue;
                    }
                    EXPECT_EQ(XMLTextToDateTime(FromUtf8(lText)), lValue) << lZone.Name << " " << lText;
                }
    }
}

TEST(RecordXML, DoublesUseAPointWhateverTheLocale) {
    TDecimalScope lComma(u',');
    EXPECT_EQ(FloatToXMLText(1.5), u"1.5");
    EXPECT_EQ(FloatToXMLText(-0.25), u"-0.25");
    // The exponent is written with a capital E and no plus sign.
    EXPECT_EQ(FloatToXMLText(1e20), u"1E20");
    struct Case {
        const char16_t* Text;
        double Value;
    };
    // The reader takes a comma or a point as the decimal mark, but just one of them: "1,000.5" and
    // "1.5.1" are not numbers. Unreadable text gives 0 and raises nothing, in contrast to the
    // dates.
    for (const Case& c : {Case{u"1.5", 1.5}, Case{u"1,5", 1.5}, Case{u"-2.25E3", -2250}, Case{u"7", 7},
                          Case{u"abc", 0}, Case{u"", 0}, Case{u"1.5.1", 0}, Case{u"1,000.5", 0}})
        EXPECT_EQ(XMLTextToFloat(c.Text), c.Value) << ToUtf8(c.Text);
    TDecimalScope lPoint(u'.');
    EXPECT_EQ(XMLTextToFloat(u"1,5"), 1.5);
    // The writer keeps 15 digits, so 1/3 does not come back as the same double. The result is
    // therefore compared with the value of the written text, which std::stod reads without regard
    // to FormatSettings.
    for (double lValue : {0.1, 1.0 / 3.0, 123456789012345.0, 1.5e-10, -7e300})
        EXPECT_EQ(XMLTextToFloat(FloatToXMLText(lValue)), std::stod(ToUtf8(FloatToXMLText(lValue))));
}

// The texts the writer gives the values that are no numbers, and the largest doubles, whose 15
// digits lie beyond them, read back as those values; a number beyond the range reads as the
// largest of its sign.
TEST(RecordXML, NumbersThatAreNoneAndTheLargestComeBack) {
    const double lMax = std::numeric_limits<double>::max();
    const double lInf = std::numeric_limits<double>::infinity();
    // Rounded to 15 digits the largest double, about 1.7976931348623157E308, grows beyond the
    // range. The reader must bring such a text back to the largest double and not to infinity or
    // 0.
    EXPECT_EQ(FloatToXMLText(lMax), u"1.79769313486232E308");
    for (double lValue : {lInf, -lInf, lMax, -lMax, std::numeric_limits<double>::denorm_min(), -0.0})
        EXPECT_EQ(XMLTextToFloat(FloatToXMLText(lValue)), lValue) << ToUtf8(FloatToXMLText(lValue));
    // NaN is unequal to itself, so it cannot go into the comparison loop above.
    EXPECT_TRUE(std::isnan(XMLTextToFloat(FloatToXMLText(std::numeric_limits<double>::quiet_NaN()))));
    struct Case {
        const char16_t* Text;
        double Value;
    };
    // The size of the number decides, not its exponent: 0.000001e315 is 1e309 and is cut to the
    // largest double, while 0.0e999 is 0. Blanks around the text and a plus sign are accepted. A
    // malformed text gives 0 even if its number would be too large, as in "1e400x", and so do
    // these spellings of NaN and infinity, which are not the writer's own.
    for (const Case& c : {Case{u"1e400", lMax}, Case{u"-1,5E999", -lMax}, Case{u" +123456789E301 ", lMax},
                          Case{u"0.000001e315", lMax}, Case{u"1e99999999999999999999", lMax},
                          Case{u"1e-400", 0}, Case{u"0.0e999", 0}, Case{u"1e", 0}, Case{u"1e400x", 0},
                          Case{u"nan", 0}, Case{u"Inf", 0}, Case{u"INFINITY", 0}})
        EXPECT_EQ(XMLTextToFloat(c.Text), c.Value) << ToUtf8(c.Text);
}

// The hour that summer time skips: what this machine writes for such a wall-clock time, it reads
// back as that time. The repeated hour at the change back, and texts of another zone, read as
// they always have.
TEST(RecordXML, TheHourSummerTimeSkipsComesBack) {
    // For New York's rule, clocks jump from 02:00 to 03:00 on 2012-03-11, so 02:30 does not exist
    // that day. The text 02:30 at -05:00 means 07:30 UTC, which is 03:30 in summer time, and has
    // to be read that way although its clock time lies in the gap.
    const struct {
        const char* Zone;
        TDateTime Skipped;     // a wall-clock time the change to summer time skips
        TDateTime Repeated;    // one the change back repeats
        const char16_t* Other; // the skipped time written in another zone
        TDateTime OtherValue;  // which names this local time
    } lCases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", EncodeDateTime(2012, 3, 11, 2, 30, 0, 0),
         EncodeDateTime(2012, 11, 4, 1, 30, 0, 0), u"2012-03-11T02:30:00.000-05:00",
         EncodeDateTime(2012, 3, 11, 3, 30, 0, 0)},
        {"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2012, 3, 25, 2, 30, 0, 0),
         EncodeDateTime(2012, 10, 28, 2, 30, 0, 0), u"2012-03-25T02:30:00.000+02:00",
         EncodeDateTime(2012, 3, 25, 1, 30, 0, 0)},
        {"GMT0BST,M3.5.0/1,M10.5.0", EncodeDateTime(2012, 3, 25, 1, 15, 0, 0),
         EncodeDateTime(2012, 10, 28, 1, 15, 0, 0), u"2012-03-25T01:15:00.000+01:00",
         EncodeDateTime(2012, 3, 25, 0, 15, 0, 0)},
    };
    for (const auto& c : lCases) {
        TZoneScope lZone(c.Zone);
        // Adding 29 minutes stays inside the skipped hour, for example 02:59 after 02:30.
        // Subtracting a whole day gives the same clock time on an ordinary day.
        for (TDateTime lValue : {c.Skipped, c.Skipped + 29.0 / MinsPerDay, c.Repeated, c.Skipped - 1.0})
            EXPECT_EQ(XMLTextToDateTime(DateTimeToXMLText(lValue)), lValue)
                << c.Zone << " " << ToUtf8(DateTimeToXMLText(lValue));
        EXPECT_EQ(XMLTextToDateTime(c.Other), c.OtherValue) << c.Zone;
    }
    // The designators the writer gives skipped times stay as they were.
    TZoneScope lZone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(DateTimeToXMLText(EncodeDateTime(2012, 3, 11, 2, 30, 0, 0)), u"2012-03-11T02:30:00.000-04:00");
    // This is the same instant as the text in the line above, 02:30 at -04:00. Written in UTC it
    // gives the real local time 01:30; the skipped 02:30 comes back only when the text carries the
    // writer's own designator.
    EXPECT_EQ(XMLTextToDateTime(u"2012-03-11T06:30:00.000Z"), EncodeDateTime(2012, 3, 11, 1, 30, 0, 0));
}

TEST(RecordXML, AbsentAndUnreadableElements) {
    TZoneScope lZone("UTC0");
    TXMLDocument lDoc;
    TDOMNode lNode = lDoc.CreateDocumentElement(u"dataRecord");
    XmlAddChildText(lNode, u"AAD_COM_ID", u"abc");
    XmlAddChildText(lNode, u"AAD_DATEFROM", u"   ");
    XmlAddChildText(lNode, u"AAD_CODE", u"X");
    XmlAddChildText(lNode, u"AAD_CODE", u"second");
    XmlAddChildText(lNode, u"AAD_AMOUNT", u"2,5");
    // Starting from a filled record makes the zeros below meaningful: absent or unreadable
    // elements overwrite what the member held before.
    TkxDBRec_ADAGENCYDEAL_ r = WorkedExample();
    LoadRecordFromXML(r, lNode);
    EXPECT_EQ(r.AAD_ID, 0);       // absent
    EXPECT_EQ(r.AAD_COM_ID, 0);   // not an integer
    EXPECT_EQ(r.AAD_DATEFROM, 0); // blanks
    EXPECT_EQ(r.AAD_CODE, u"X");  // the first element of the name
    EXPECT_EQ(r.AAD_AMOUNT, 2.5);
}

TEST(RecordXML, FirstElementOfTheNameWhereverItStands) {
    TXMLDocument lDoc;
    TDOMNode lNode = lDoc.CreateDocumentElement(u"dataRecord");
    XmlAddChildText(lNode, u"AAD_ID", u"1");
    XmlAddChildText(lNode, u"AAD_CODE", u"early");
    XmlAddChildText(lNode, u"AAD_COM_ID", u"2");
    XmlAddChildText(lNode, u"AAD_ISARCHIVED", u"3");
    // A reader that just moves forward through the columns would meet this AAD_CODE after
    // AAD_COM_ID and take it; the earlier element has to win.
    XmlAddChildText(lNode, u"AAD_CODE", u"in column order");
    XmlAddChildText(lNode, u"AAD_AMOUNT", u"4");
    // Stands behind AAD_AMOUNT, a later column, so the reader must go back to find it.
    XmlAddChildText(lNode, u"AAD_DESC", u"after a later column");
    TkxDBRec_ADAGENCYDEAL_ r;
    LoadRecordFromXML(r, lNode);
    EXPECT_EQ(r.AAD_ID, 1);
    EXPECT_EQ(r.AAD_COM_ID, 2);
    EXPECT_EQ(r.AAD_ISARCHIVED, 3);
    EXPECT_EQ(r.AAD_CODE, u"early");
    EXPECT_EQ(r.AAD_DESC, u"after a later column");
    EXPECT_EQ(r.AAD_AMOUNT, 4);
}

TEST(RecordXML, BytesAsBase64) {
    TkxDBRec_SYSREPORTINGRESULT_ r;
    const TkxTableDescriptor& t = DescriptorOf(&r);
    const TkxColumnDescriptor* lBytes = nullptr;
    for (int i = 0; i < t.RecordColumnCount; ++i)
        if (RecordColumn(t, i).Kind == TkxColumnKind::Bytes) lBytes = &RecordColumn(t, i);
    // The column is looked up by kind, not by a fixed position; without one the dereferences below
    // would be invalid, so the test ends here.
    ASSERT_TRUE(lBytes);
    RecordMember<TBytes>(&r, *lBytes) = {0, 1, 2, 0xFF};
    TXMLDocument lDoc;
    TDOMNode lNode = lDoc.CreateDocumentElement(u"dataRecord");
    SaveRecordToXML(r, lNode);
    // The bytes 00 01 02 fill one group, AAEC; the single FF left over gives /w and two padding
    // signs.
    EXPECT_EQ(XmlChildText(lNode, UnicodeString(lBytes->Name)), u"AAEC/w==");
    TkxDBRec_SYSREPORTINGRESULT_ lBack;
    // Longer than the four bytes being loaded, so leftovers would show if the array were not cut
    // to size.
    RecordMember<TBytes>(&lBack, *lBytes) = {9, 9, 9, 9, 9, 9};
    LoadRecordFromXML(lBack, lNode);
    EXPECT_EQ(RecordMember<TBytes>(&lBack, *lBytes), (TBytes{0, 1, 2, 0xFF}));
    LoadRecordFromXML(lBack, lDoc.CreateDocumentElement(u"empty"));
    EXPECT_TRUE(RecordMember<TBytes>(&lBack, *lBytes).empty());
}

// ---- Datasets

// A dataset with one field per record member, in record order, typed as registered.
void AddRecordFields(const TkxTableDescriptor& aTable, TDataSet& aDataSet, int aCount = -1) {
    // A negative aCount stands for the full record; a smaller count builds a dataset whose last
    // record positions are missing.
    const int lCount = aCount < 0 ? aTable.RecordColumnCount : aCount;
    for (int i = 0; i < lCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(aTable, i);
        aDataSet.AddFieldDef(UnicodeString(c.Name), static_cast<TFieldType>(c.FieldType), c.Length);
    }
}

TEST(RecordDataSet, EmptyValuesBecomeNullExceptAsIsMembers) {
    TClientDataSet lData;
    AddRecordFields(TableDescriptor_ADAGENCYDEAL, lData);
    lData.CreateDataSet();
    lData.Append();
    TFieldRefArray lArray;
    // The array refers to fields of the dataset, so it is filled after CreateDataSet and used
    // while that dataset is alive.
    FillFieldRefArrayFromDataSet(lData, lArray);
    WriteRecordToDataSet(lArray, TkxDBRec_ADAGENCYDEAL_(), lData);
    // AAD_ISARCHIVED is stored as it is, so its 0 stays a 0; the other members of a fresh record
    // are empty and turn into NULL.
    for (Integer i = 0; i < lData.FieldCount(); ++i)
        EXPECT_EQ(lData.Fields(i).IsNull(), lData.Fields(i).FieldName() != u"AAD_ISARCHIVED")
            << ToUtf8(lData.Fields(i).FieldName());
    EXPECT_EQ(lData.FieldByName(u"AAD_ISARCHIVED").AsInteger(), 0);

    WriteRecordToDataSet(lArray, WorkedExample(), lData);
    TkxDBRec_ADAGENCYDEAL_ lBack;
    ReadRecordFromDataSet(lArray, lData, lBack);
    ExpectSameRecord(lBack, WorkedExample());
    TkxDBRec_ADAGENCYDEAL_ lByIndex;
    // Reading by position ignores names and works here because AddRecordFields laid the fields out
    // in record order.
    ReadRecordFromDataSetByIndex(lData, lByIndex);
    ExpectSameRecord(lByIndex, WorkedExample());
}

TEST(RecordDataSet, ReadOnlyMembersAreReadButNeverWritten) {
    TClientDataSet lData;
    AddRecordFields(TableDescriptor_OWNER, lData);
    // Belongs to no member of the record, and must not disturb the binding of the others.
    lData.AddFieldDef(u"OTHER", ftInteger);
    lData.CreateDataSet();
    lData.Append();
    lData.FieldByName(u"OWN_ISEXTERNAL_CM").SetAsInteger(1);
    lData.FieldByName(u"OWN_EXTERNALSOURCE_CM").SetAsString(u"ERP");
    TFieldRefArray lArray;
    FillFieldRefArrayFromDataSet(lData, lArray);

    TkxDBRec_OWNER_ r;
    r.OWN_CODE = u"untouched"; // no column is missing here, so this is overwritten
    ReadRecordFromDataSet(lArray, lData, r);
    EXPECT_EQ(r.OWN_ISEXTERNAL_CM, 1);
    EXPECT_EQ(r.OWN_EXTERNALSOURCE_CM, u"ERP");
    EXPECT_EQ(r.OWN_CODE, u"");

    r.OWN_ISEXTERNAL_CM = 5;
    r.OWN_EXTERNALSOURCE_CM = u"NEW";
    r.OWN_CODE = u"C1";
    WriteRecordToDataSet(lArray, r, lData);
    // The row keeps the 1 and "ERP" set directly on the fields, although the record now holds 5
    // and "NEW"; OWN_CODE shows that the write itself took place.
    EXPECT_EQ(lData.FieldByName(u"OWN_ISEXTERNAL_CM").AsInteger(), 1);
    EXPECT_EQ(lData.FieldByName(u"OWN_EXTERNALSOURCE_CM").AsString(), u"ERP");
    EXPECT_EQ(lData.FieldByName(u"OWN_CODE").AsString(), u"C1");

    // Kept in the stream and XML bodies.
    TkxDBRec_OWNER_ lBack;
    LoadFromBytes(StreamBody(r), [&](TStream* s) { LoadRecordFromStream(lBack, s); });
    EXPECT_EQ(lBack.OWN_ISEXTERNAL_CM, 5);
    EXPECT_EQ(lBack.OWN_EXTERNALSOURCE_CM, u"NEW");
    TXMLDocument lDoc;
    TDOMNode lNode = lDoc.CreateDocumentElement(u"dataRecord");
    SaveRecordToXML(r, lNode);
    EXPECT_EQ(XmlChildText(lNode, u"OWN_EXTERNALSOURCE_CM"), u"NEW");
}

TEST(RecordDataSet, MissingColumnsKeepTheirMembers) {
    TClientDataSet lData;
    lData.AddFieldDef(u"aad_code", ftString, 6); // ASCII case ignored
    lData.CreateDataSet();
    lData.Append();
    lData.Fields(0).SetAsString(u"Q");
    TFieldRefArray lArray;
    FillFieldRefArrayFromDataSet(lData, lArray);
    TkxDBRec_ADAGENCYDEAL_ r = WorkedExample();
    ReadRecordFromDataSet(lArray, lData, r);
    EXPECT_EQ(r.AAD_CODE, u"Q");
    // Once the one bound member is put back, comparing the whole record proves that the members
    // without a column were left alone.
    r.AAD_CODE = u"AB";
    ExpectSameRecord(r, WorkedExample());
}

TEST(RecordDataSet, NamesBindAsTheLookUpRuleSaysAndFollowTheArray) {
    TClientDataSet lData;
    lData.AddFieldDef(u"AAD_\u0131D", ftInteger); // dotless i: only a to z fold, so not AAD_ID
    lData.AddFieldDef(u"aad_com_id", ftInteger);
    lData.AddFieldDef(u"AAD_CODE", ftString, 6);
    lData.AddFieldDef(u"aad_code", ftString, 6); // the first AAD_CODE wins
    lData.CreateDataSet();
    lData.Append();
    lData.Fields(0).SetAsInteger(5);
    lData.Fields(1).SetAsInteger(13);
    lData.Fields(2).SetAsString(u"A");
    lData.Fields(3).SetAsString(u"B");
    TFieldRefArray lArray;
    FillFieldRefArrayFromDataSet(lData, lArray);
    TkxDBRec_ADAGENCYDEAL_ r = WorkedExample();
    ReadRecordFromDataSet(lArray, lData, r);
    // The value from WorkedExample stays, as the column with the dotless i holds 5 but binds to
    // nothing; after the write below that column still holds 5.
    EXPECT_EQ(r.AAD_ID, 7);
    EXPECT_EQ(r.AAD_COM_ID, 13);
    EXPECT_EQ(r.AAD_CODE, u"A");
    r.AAD_COM_ID = 14;
    r.AAD_CODE = u"W";
    WriteRecordToDataSet(lArray, r, lData);
    EXPECT_EQ(lData.Fields(0).AsInteger(), 5);
    EXPECT_EQ(lData.Fields(1).AsInteger(), 14);
    EXPECT_EQ(lData.Fields(2).AsString(), u"W");
    EXPECT_EQ(lData.Fields(3).AsString(), u"B");

    // The same array filled again, or grown, binds what it holds now.
    TClientDataSet lOther;
    lOther.AddFieldDef(u"AAD_ID", ftInteger);
    lOther.CreateDataSet();
    lOther.Append();
    lOther.Fields(0).SetAsInteger(9);
    // Filling replaces the earlier contents: AAD_ID now binds, while AAD_CODE has no column any
    // more and keeps the "W" set above.
    FillFieldRefArrayFromDataSet(lOther, lArray);
    ReadRecordFromDataSet(lArray, lOther, r);
    EXPECT_EQ(r.AAD_ID, 9);
    EXPECT_EQ(r.AAD_CODE, u"W");
    // The added reference points into lData although lOther is passed to the read. The "B" that
    // arrives shows that values come through the references in the array, and that a binding made
    // before the array grew is not reused.
    lArray.Add("AAD_CODE", u"AAD_CODE", &lData.Fields(3));
    ReadRecordFromDataSet(lArray, lOther, r);
    EXPECT_EQ(r.AAD_CODE, u"B");
}

TEST(RecordDataSet, ChannelReadsItsThirtyTwoRecordPositions) {
    const TkxTableDescriptor& t = TableDescriptor_CHANNEL;
    // The table has 47 columns but the record covers 32 of them, so positions must be counted by
    // RecordColumnCount.
    ASSERT_EQ(t.RecordColumnCount, 32);
    ASSERT_EQ(t.ColumnCount, 47);
    TClientDataSet lData;
    AddRecordFields(t, lData);
    lData.CreateDataSet();
    lData.Append();
    lData.FieldByName(u"CHA_ID_SPOTBANKPARENT").SetAsInteger(77);
    lData.FieldByName(u"CHA_CODE").SetAsString(u"CH1");
    TkxDBRec_CHANNEL_ r;
    ReadRecordFromDataSetByIndex(lData, r);
    EXPECT_EQ(r.CHA_ID_SPOTBANKPARENT, 77);
    EXPECT_EQ(r.CHA_CODE, u"CH1");

    TClientDataSet lShort;
    AddRecordFields(t, lShort, 31);
    lShort.CreateDataSet();
    lShort.Append();
    // With 31 fields the last position does not exist. Reading by position raises an error there,
    // whereas reading by name would keep the member.
    EXPECT_THROW(ReadRecordFromDataSetByIndex(lShort, r), EListError);
}

// ---- Init and assign

TEST(RecordInitAssign, InitialValuesAndCopies) {
    TkxDBRec_CALENDARDAY_ c;
    EXPECT_EQ(c.CAD_SCHEDULER, 1);
    c.CAD_SCHEDULER = 0;
    // The initial value of this column is 1, so resetting a record is not the same as zeroing it.
    InitRecord(c);
    EXPECT_EQ(c.CAD_SCHEDULER, 1);

    TkxDBRec_ADAGENCYDEAL_ r = WorkedExample();
    InitRecord(r);
    ExpectSameRecord(r, TkxDBRec_ADAGENCYDEAL_());

    TkxDBRec_SYSREPORTINGRESULT_ a, b;
    const TkxTableDescriptor& t = DescriptorOf(&a);
    for (int i = 0; i < t.RecordColumnCount; ++i)
        if (RecordColumn(t, i).Kind == TkxColumnKind::Bytes) {
            RecordMember<TBytes>(&a, RecordColumn(t, i)) = {1, 2, 3};
            // Longer than the array in a, so the assignment has to shrink the target as well as
            // copy into it.
            RecordMember<TBytes>(&b, RecordColumn(t, i)) = {4, 5, 6, 7, 8};
        }
    AssignRecord(b, a);
    ExpectSameRecord(a, b);
    // Assigning a record to itself must keep its contents; freeing the target's bytes or text
    // before copying would lose them.
    AssignRecord(a, a);
    ExpectSameRecord(a, b);
}

// ---- Every table with classes

TBytes StreamBody(const TkxTableDescriptor& t, const void* aRecord) {
    // The pointer carries no type, so aRecord must be a record laid out as t describes.
    return SaveToBytes([&](TStream* s) { SaveRecordToStream(t, aRecord, s); });
}

TEST(RecordWholeSchema, FreshAndFilledRecordsRoundTrip) {
    TZoneScope lZone("EST5EDT,M3.2.0,M11.1.0");
    Integer lTables = 0;
    // Stops after the first table with a failure, so that one fault does not repeat itself through
    // the rest of the schema.
    for (Integer lClassID = 1; lClassID <= SchemaTableCount && !::testing::Test::HasFailure(); ++lClassID) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(lClassID);
        if (!t.HasClasses) continue;
        ++lTables;
        SCOPED_TRACE(ToUtf8(UnicodeString(t.Name)));
        test::TRecordBuffer lFresh(t), lFilled(t);
        test::Fill(t, lFilled.Data());
        const TBytes lFreshBody = StreamBody(t, lFresh.Data()), lFilledBody = StreamBody(t, lFilled.Data());
        EXPECT_EQ(static_cast<Integer>(lFreshBody.size()), t.EmptyBodySize);

        test::TRecordBuffer lBack(t);
        LoadFromBytes(lFilledBody, [&](TStream* s) { LoadRecordFromStream(t, lBack.Data(), s); });
        EXPECT_EQ(StreamBody(t, lBack.Data()), lFilledBody);
        // lBack still holds the filled record, so loading the fresh body tests that old text and
        // bytes are cleared.
        LoadFromBytes(lFreshBody, [&](TStream* s) { LoadRecordFromStream(t, lBack.Data(), s); });
        EXPECT_EQ(StreamBody(t, lBack.Data()), lFreshBody);

        // The XML texts hold milliseconds and 15 digits: the record read back writes the same texts.
        TXMLDocument lDoc, lAgain;
        TDOMNode lNode = lDoc.CreateDocumentElement(u"dataRecord");
        SaveRecordToXML(t, lFilled.Data(), lNode);
        EXPECT_EQ(static_cast<Integer>(lNode.ChildNodes().size()), t.RecordColumnCount);
        // Documents are compared, not stream bodies, because a double or a time may lose digits on
        // its first way into text and is stable from then on.
        LoadRecordFromXML(t, lBack.Data(), lNode);
        SaveRecordToXML(t, lBack.Data(), lAgain.CreateDocumentElement(u"dataRecord"));
        EXPECT_EQ(lAgain.SaveToText(), lDoc.SaveToText());

        AssignRecord(t, lBack.Data(), lFresh.Data());
        EXPECT_EQ(StreamBody(t, lBack.Data()), lFreshBody);
        // Filled once more before InitRecord, as the assignment above left lBack fresh and the
        // reset would otherwise have nothing to do.
        AssignRecord(t, lBack.Data(), lFilled.Data());
        InitRecord(t, lBack.Data());
        EXPECT_EQ(StreamBody(t, lBack.Data()), lFreshBody);
    }
    // Guards against a loop that skips tables unnoticed: the number has to be adapted when tables
    // with classes are added or removed.
    EXPECT_EQ(lTables, 519);
}

} // namespace
} // namespace kx
