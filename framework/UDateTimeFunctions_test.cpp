/*
 * Checks the date-time text in both directions with tables of fixed values, then sends values
 * through both functions in turn. Day 0 is 1899-12-30, and a value before it still counts its time
 * forward from midnight, so -1.25 is 06:00 on 1899-12-29. Values are compared exactly, without a
 * tolerance.
 */
#include "framework/UDateTimeFunctions.h"

#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kx;

// Day -693594 is the one before 0001-01-01 and day 2958465 is 9999-12-31, so rounding up to
// midnight enters the calendar in one row and leaves it in the other.
TEST(DateTimeKeyText, ToText) {
    struct Case {
        TDateTime value;
        UnicodeString text;
    } cases[] = {
        {EncodeDateTime(2012, 5, 4, 13, 45, 30, 250), u"2012-05-04 13:45:30.250"},
        {0, u"1899-12-30 00:00:00.000"},
        {-1.25, u"1899-12-29 06:00:00.000"},
        {EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), u"9999-12-31 23:59:59.999"},
        {EncodeDateTime(1, 1, 1, 0, 0, 0, 0), u"0001-01-01 00:00:00.000"},
        // Times that round to 24:00 are the following midnight, in or out of the calendar.
        {-693594.9999999999, u"0001-01-01 00:00:00.000"},
        {-693594.5, u""},
        {2958465.9999999999, u""},
        // Far from day 0 the millisecond is the exact fraction's.
        {2520451.1079269154, u"8800-10-03 02:35:24.885"},
        {EncodeDateTime(2012, 5, 4, 23, 59, 59, 999), u"2012-05-04 23:59:59.999"},
        {std::numeric_limits<double>::quiet_NaN(), u""},
        {std::numeric_limits<double>::infinity(), u""},
        {1e10, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DateTimeToDbText(c.value), c.text) << ToUtf8(c.text);
}

TEST(DateTimeKeyText, SeparatorsIgnoreTheLocale) {
    TFormatSettings& lSettings = FormatSettings();
    // The settings are reached by reference and shared, so they are copied here and put back
    // before the comparison.
    const TFormatSettings lSaved = lSettings;
    lSettings.DateSeparator = u'.';
    lSettings.TimeSeparator = u'-';
    lSettings.DecimalSeparator = u',';
    const UnicodeString lText = DateTimeToDbText(EncodeDateTime(2012, 5, 4, 13, 45, 30, 250));
    lSettings = lSaved;
    EXPECT_EQ(lText, u"2012-05-04 13:45:30.250");
}

// The fraction is read as decimals of a second, so .25 means 250 ms. Incomplete texts and
// impossible ones such as 30 February or 24:00 give 0, the same value as day 0 itself.
TEST(DateTimeKeyText, FromText) {
    struct Case {
        UnicodeString text;
        TDateTime value;
    } cases[] = {
        {u"2012-05-04 13:45:30.250", EncodeDateTime(2012, 5, 4, 13, 45, 30, 250)},
        {u"2012-05-04 13:45:30", EncodeDateTime(2012, 5, 4, 13, 45, 30, 0)},
        {u"2012-05-04 13:45:30.25", EncodeDateTime(2012, 5, 4, 13, 45, 30, 250)},
        {u"2012-05-04X13:45:30.250", EncodeDateTime(2012, 5, 4, 13, 45, 30, 250)},
        {u"1899-12-29 06:00:00.000", -1.25},
        {u"", 0},
        {u"not a date-time at all", 0},
        {u"2012-05-04", 0},
        {u"2012-05-04 13:45", 0},
        {u"2012-02-30 00:00:00.000", 0},
        {u"2012-05-04 24:00:00.000", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DbTextToDateTime(c.text), c.value) << ToUtf8(c.text);
}

TEST(DateTimeKeyText, RoundTripKeepsMilliseconds) {
    for (TDateTime lValue :
         {EncodeDateTime(2012, 5, 4, 13, 45, 30, 250), EncodeDateTime(1970, 1, 1, 0, 0, 0, 1),
          EncodeDateTime(2030, 12, 31, 23, 59, 59, 999)})
        EXPECT_EQ(DbTextToDateTime(DateTimeToDbText(lValue)), lValue);
}
