/*
 * These tests pin the exact results of the rtl text, number, date, GUID, file name and character
 * set routines. Most walk a table of inputs and expected texts; TextOrError turns a raised
 * EConvertError into text, so that failures share a table with successes. Date decoding is also
 * held against ExactStamp, an integer calculation independent of the code under test. Some tests
 * change state of the whole process, such as FormatSettings(), the source of Now() or the TZ
 * variable, and put it back before they end. Texts that depend on the C library's locale are
 * checked in a child process, which a parent test starts with its own environment.
 */
#include "rtl/SysUtils.h"

#include "rtl/ChildTest.h"
#include "rtl/Classes.h"
#include "rtl/Locales.h"
#include "rtl/TestLocales.h"
#include "rtl/Variants.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

// Runs aFn and gives its text, or the message of the EConvertError it raised.
UnicodeString TextOrError(const std::function<UnicodeString()>& aFn) {
    // The leading "!" tells an error from a result in one expected column. Only EConvertError is
    // turned into text; an exception of an unrelated type leaves the function and fails the test.
    try {
        return aFn();
    } catch (const EConvertError& e) {
        return u"!" + e.Message();
    }
}

const UnicodeString kAbc = u"abc";
const UnicodeString kA = u"a";
const UnicodeString kB = u"b";
const UnicodeString kX = u"x";
// Three characters in four UTF-16 code units, since the last one needs a surrogate pair.
const UnicodeString kOmegaEuroSmile = u"\u03a9\u20ac\U0001F600";
// Two bytes that are not valid UTF-8; the format table expects them to read as the euro sign and e
// acute, their Windows-1252 meanings.
const AnsiString kEuroAcute = "\x80\xe9";
const Variant kVarFive = Variant(5);
const Variant kVarTwelve = Variant(UnicodeString(u"12"));

// Args holds the argument records for as long as the table lives, and the test builds a
// TVarRecList from them for each call.
struct TFormatCase {
    const char16_t* Format;
    std::vector<TVarRec> Args;
    const char16_t* Expected; // "!" + message for an error
};

TEST(Format, ConversionTable) {
    // Some rows need tracing. In "%1:s %0:s %s" the last conversion takes the argument after the
    // one last named, so index 1 again. In "%*d|%.*f" the stars use up arguments of their own: 5
    // is a width for 42, and 1 a precision for 2.25, which gives 2.3. An integer is not accepted
    // for %f, nor a number for %s, yet a Variant is converted to what the letter asks for. A
    // negative value that rounds to zero loses its sign, as -0.01 does under %.1f.
    const TFormatCase lCases[] = {
        {u"%d", {42}, u"42"},
        {u"%4d|", {42}, u"  42|"},
        {u"%-4d|", {42}, u"42  |"},
        {u"%.4d", {42}, u"0042"},
        {u"%.4d", {-5}, u"-0005"},
        {u"%.5D", {1}, u"00001"},
        {u"%d", {Int64(9000000000)}, u"9000000000"},
        {u"%u", {-1}, u"4294967295"},
        {u"%x", {255}, u"FF"},
        {u"%.4x", {255}, u"00FF"},
        {u"%x", {-1}, u"FFFFFFFF"},
        {u"%s", {kAbc}, u"abc"},
        {u"%5s|%-5s|", {kAbc, kAbc}, u"  abc|abc  |"},
        {u"%.2s", {kAbc}, u"ab"},
        {u"%s", {"caf\xe9"}, u"caf\u00e9"},
        {u"%s|%s",
         {TVarRec::Utf16AnsiString(kOmegaEuroSmile), kEuroAcute},
         u"\u03a9\u20ac\U0001F600|\u20ac\u00e9"},
        {u"%s%s", {u'w', 'c'}, u"wc"},
        {u"%f", {1.5}, u"1.50"},
        {u"%.3f", {3.14159}, u"3.142"},
        {u"%2.2f", {66.66666}, u"66.67"},
        {u"%2.2f", {100.0}, u"100.00"},
        {u"%.2f", {0.125}, u"0.13"}, // half away from zero
        {u"%.2f", {1.005}, u"1.00"}, // 1.00499999... in binary
        {u"%.0f", {-0.5}, u"-1"},
        {u"%.1f", {-0.01}, u"0.0"},
        {u"%.0n", {1234567.0}, u"1,234,567"},
        {u"%.0n", {999.6}, u"1,000"},
        {u"%.0n", {-1234.0}, u"-1,234"},
        {u"%n", {1234.5}, u"1,234.50"},
        {u"%m", {Currency::FromScaled(12345000)}, u"$1,234.50"},
        {u"%e", {1234.5}, u"1.23450000000000E+003"},
        {u"%.3e", {-0.00012345}, u"-1.23E-004"},
        {u"%g", {0.1}, u"0.1"},
        {u"%g", {1e20}, u"1E20"},
        {u"%f", {NAN}, u"NAN"},
        {u"100%%", {}, u"100%"},
        {u"%1:s %0:s %s", {kA, kB}, u"b a b"},
        {u"%*d|%.*f", {5, 42, 1, 2.25}, u"   42|2.3"},
        {u"%s %d", {kVarFive, kVarTwelve}, u"5 12"},
        {u"%d", {kAbc}, u"!Format '%d' invalid or incompatible with argument"},
        {u"%f", {1}, u"!Format '%f' invalid or incompatible with argument"},
        {u"%s", {1}, u"!Format '%s' invalid or incompatible with argument"},
        {u"%s", {true}, u"!Format '%s' invalid or incompatible with argument"},
        {u"%d %d", {1}, u"!No argument for format '%d %d'"},
        {u"abc%", {}, u"!Format 'abc%' invalid or incompatible with argument"},
        {u"%q", {1}, u"!Format '%q' invalid or incompatible with argument"},
    };
    for (const auto& c : lCases) {
        // Format runs inside the lambda so that its exception is raised within TextOrError and
        // becomes text to compare.
        EXPECT_EQ(TextOrError([&] { return Format(c.Format, TVarRecList(c.Args)); }), c.Expected)
            << ToUtf8(c.Format);
    }
}

TEST(Format, UsesTheSettingsSeparators) {
    TFormatSettings lSettings;
    lSettings.DecimalSeparator = u',';
    lSettings.ThousandSeparator = u'.';
    EXPECT_EQ(Format(u"%.2n|%.3f", {1234.5, 1.5}, lSettings), u"1.234,50|1,500");
    // A zero separator means no grouping at all, rather than a null character between the groups.
    lSettings.ThousandSeparator = 0;
    EXPECT_EQ(Format(u"%.0n", {1234567.0}, lSettings), u"1234567");

    // Format without a settings argument, and FloatToStr, read the shared settings. A failed
    // EXPECT_EQ carries on, so the restore at the end still runs and later tests see the point
    // again.
    const TFormatSettings lSaved = FormatSettings();
    FormatSettings().DecimalSeparator = u',';
    EXPECT_EQ(Format(u"%.1f", {2.5}), u"2,5");
    EXPECT_EQ(FloatToStr(0.25), u"0,25");
    FormatSettings() = lSaved;
}

TEST(SysUtils, FloatToStrTable) {
    // At most 15 significant digits are written, so a third ends after 15 threes and
    // 123456789012345678 is rounded to 1.23456789012346E17. The plain form ends where the whole
    // part would need a 16th digit: 1e14 is written out and 1e15 becomes 1E15. On the small side
    // 0.0001 stays plain and 0.00001 becomes 1E-5.
    const std::pair<double, const char16_t*> lCases[] = {
        {0.0, u"0"},
        {1.5, u"1.5"},
        {-2.0, u"-2"},
        {0.1, u"0.1"},
        {1.0 / 3, u"0.333333333333333"},
        {1e15, u"1E15"},
        {1e14, u"100000000000000"},
        {0.0001, u"0.0001"},
        {0.00001, u"1E-5"},
        {123456789012345678.0, u"1.23456789012346E17"},
        {INFINITY, u"INF"},
        {-INFINITY, u"-INF"},
    };
    for (const auto& [v, lText] : lCases)
        EXPECT_EQ(FloatToStr(v), lText) << v;
    // Blanks on both sides are accepted, unlike in StrToInt, which refuses "12 ". A comma is an
    // error here because the shared decimal separator is the point.
    EXPECT_EQ(StrToFloat(u" 1.25E2 "), 125.0);
    EXPECT_EQ(TextOrError([] { return FloatToStr(StrToFloat(u"1,5")); }),
              u"!'1,5' is not a valid floating point value");
}

TEST(SysUtils, StrToIntTable) {
    // Hexadecimal text is taken as a 32-bit pattern, so $FFFFFFFF is -1, while decimal text must
    // fit the signed range, so 2147483648 fails by one. Blanks may lead but not follow.
    const std::pair<const char16_t*, const char16_t*> lCases[] = {
        {u"12", u"12"},
        {u"  -7", u"-7"},
        {u"$FF", u"255"},
        {u"0x10", u"16"},
        {u"$FFFFFFFF", u"-1"},
        {u"-2147483648", u"-2147483648"},
        {u"2147483648", u"!'2147483648' is not a valid integer value"},
        {u"12 ", u"!'12 ' is not a valid integer value"},
        {u"", u"!'' is not a valid integer value"},
        {u"1.5", u"!'1.5' is not a valid integer value"},
    };
    for (const auto& [s, lExpected] : lCases)
        EXPECT_EQ(TextOrError([&] { return IntToStr(StrToInt(s)); }), lExpected) << ToUtf8(s);
    EXPECT_EQ(StrToIntDef(u"x", 9), 9);
    EXPECT_EQ(StrToInt64(u"-9000000000"), -9000000000LL);
}

// Each UTF-8 reader against its UTF-16 routine over the same text, under the decimal
// separators '.', ',' and one outside ASCII.
TEST(SysUtils, Utf8ReadersAgreeWithTheUtf16Ones) {
    // Some literals are split because a hex escape swallows the hex digits after it: "\xab5" would
    // be one escape, not a byte and the digit 5. Besides ordinary numbers the table holds Arabic
    // and fullwidth digits, the Arabic decimal separator U+066B, a no-break space, and bytes that
    // are not valid UTF-8, such as a lone FF and the overlong form C0 B1.
    const char* const lTexts[] = {
        "",
        " ",
        "0",
        "7",
        "-7",
        "+7",
        "  42",
        "42 ",
        "\t42",
        "\x01 5 \x1f",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "99999999999999999999",
        "$FF",
        "$ff",
        "-$10",
        "$FFFFFFFF",
        "$100000000",
        "0x80000000",
        "0X1f",
        "0x",
        "$",
        "+",
        "-",
        "- 1",
        "+-1",
        "--1",
        "1_0",
        "$G",
        "0xg",
        "1.5",
        "1,5",
        " 1.25E2 ",
        "1e5",
        "1E+5",
        "1e-5",
        "1.5.2",
        "1,5,2",
        ".5",
        "5.",
        ",5",
        "1e",
        "e5",
        "-0",
        "-0.0",
        "40969.5416666667",
        "1.7976931348623157e309",
        "4.9e-324",
        "1e-400",
        "0.1000000000000000055511151231257827",
        "1234567890123456789012345678901234567890123456789012345678901234567890.5",
        "nan",
        "inf",
        "1\x7f",
        "\xd9\xa3",
        "\xd9\xa1\xd9\xab\xd9\xa5",
        "1\xd9\xab"
        "5",
        "\xef\xbc\x91\xef\xbc\x92",
        "12\xc2\xa0",
        "\xc2\xa0"
        "12",
        "\xff"
        "12",
        "1\xc0\xb1",
        "true",
        "TRUE",
        "True",
        "tru",
        "truee",
        " true",
        "tr\xc3\xbc"
        "e",
        "\xef\xbd\x94rue",
        "false",
    };
    // The float readers take their separator from the shared settings, which the loop below
    // changes on each pass.
    const TFormatSettings lSaved = FormatSettings();
    for (char16_t lSep : {u'.', u',', u'\u066b'}) {
        FormatSettings().DecimalSeparator = lSep;
        for (const char* t : lTexts) {
            const UnicodeString w = FromUtf8(t);
            // Both outputs start from the same odd value, so the comparison after a failed reading
            // also shows whether the two routines treat the output alike, be it left untouched or
            // overwritten.
            Integer a = -99, b = -99;
            EXPECT_EQ(TryStrToInt(std::string_view(t), a), TryStrToInt(w, b)) << t;
            EXPECT_EQ(a, b) << t;
            EXPECT_EQ(StrToIntDef(std::string_view(t), -5), StrToIntDef(w, -5)) << t;
            double x = -99, y = -99;
            EXPECT_EQ(TryStrToFloat(std::string_view(t), x), TryStrToFloat(w, y)) << t;
            // Comparing bits tells -0.0 from 0.0, which == would call equal, and lets a NaN match
            // an identical NaN, which == would refuse.
            EXPECT_EQ(std::bit_cast<UInt64>(x), std::bit_cast<UInt64>(y)) << t;
            EXPECT_EQ(std::bit_cast<UInt64>(StrToFloatDef(std::string_view(t), -5)),
                      std::bit_cast<UInt64>(StrToFloatDef(w, -5)))
                << t;
            for (const char16_t* lOther : {u"true", u"TRUE", u"tr\u00fce", u""})
                EXPECT_EQ(SameText(std::string_view(t), lOther), SameText(w, lOther)) << t;
        }
    }
    // The table reaches the readings that matter.
    EXPECT_EQ(StrToFloatDef(std::string_view("1\xd9\xab"
                                             "5"),
                            0),
              1.5);
    // The check above relies on U+066B, which the last pass of the loop left as the separator.
    // Once the settings are restored the same text no longer reads as a number, and the default 0
    // comes back.
    FormatSettings() = lSaved;
    EXPECT_EQ(StrToIntDef(std::string_view("$FFFFFFFF"), 0), -1);
    EXPECT_EQ(StrToFloatDef(std::string_view("1\xd9\xab"
                                             "5"),
                            0),
              0);
    EXPECT_TRUE(SameText(std::string_view("True"), u"true"));
}

TEST(SysUtils, CaseAndComparison) {
    // The result is the difference of the first code units that differ, 97 - 66 = 31, not just a
    // sign. CompareText ignores case, so there a sorts before B.
    EXPECT_EQ(CompareStr(u"a", u"B"), 31);
    EXPECT_EQ(CompareText(u"a", u"B"), -1);
    EXPECT_EQ(CompareText(u"ab", u"ABC"), -1);
    EXPECT_EQ(CompareText(u"Abc", u"aBC"), 0);
    // SameText and UpperCase fold ASCII letters only, so a umlaut and its capital stay different.
    // The Ansi routines fold further, even where the capital lies in another block, as U+00FF
    // becomes U+0178.
    EXPECT_TRUE(SameText(u"Stra\u00dfe", u"STRA\u00dfE"));
    EXPECT_FALSE(SameText(u"\u00e4", u"\u00c4"));
    EXPECT_TRUE(AnsiSameText(u"\u00e4", u"\u00c4"));
    EXPECT_EQ(UpperCase(u"ab\u00e4"), u"AB\u00e4");
    EXPECT_EQ(AnsiUpperCase(u"ab\u00e4\u0444\u00ff"), u"AB\u00c4\u0424\u0178");
    EXPECT_EQ(AnsiLowerCase(u"\u00c4B"), u"\u00e4b");
    EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
    EXPECT_EQ(StringReplace(u"aXbxc", u"x", u"-", rfReplaceAll | rfIgnoreCase), u"a-b-c");
    // With no flags only the first exact match is replaced: the capital X is passed over and the
    // later x becomes the dash.
    EXPECT_EQ(StringReplace(u"aXbxc", u"x", u"-", 0), u"aXb-c");
    EXPECT_EQ(QuotedStr(u"it's"), u"'it''s'");
    // Positions count from 1, in the start argument as in the result: starting at 3 skips the b at
    // 2 and finds the one at 4. Copy cuts a count that runs past the end.
    EXPECT_EQ(Pos(u"b", u"abcb", 3), 4);
    EXPECT_EQ(Copy(u"abcdef", 5, 10), u"ef");
}

TEST(Cp1252, DecodesEveryByteAndEncodesBack) {
    EXPECT_EQ(Cp1252ToText("A\x80\xe9\x81\x9f"), u"A\u20ac\u00e9\u0081\u0178");
    std::string lAll;
    // The run includes byte 0, so both directions must go by the string's length and not stop at a
    // null.
    for (int i = 0; i < 256; ++i)
        lAll += static_cast<char>(i);
    EXPECT_EQ(TextToCp1252(Cp1252ToText(lAll)), lAll);
}

// The question marks stand for U+0100, U+0080 and the two halves of the surrogate pair. U+0080 has
// no byte because 80 belongs to the euro sign, while U+0081 does encode, as the round trip above
// shows.
TEST(Cp1252, UnmappableCodeUnitsBecomeQuestionMarks) {
    // One byte per code unit, a surrogate pair included.
    EXPECT_EQ(TextToCp1252(u"\u20ac\u0160\u0100\u0080\U0001F600x"), "\x80\x8a???"
                                                                    "?x");
    EXPECT_EQ(TextToCp1252(u""), "");
}

// Value counts days from 1899-12-30. Rows are filled by position, so the order of the fields
// matters to both tables that use this type.
struct TDateCase {
    Word Y, M, D, H, N, S, MS;
    double Value;
};

TEST(DateTime, EncodeDecodeTable) {
    // Below day zero the whole part goes backwards while the fraction still counts forward from
    // midnight: -1.25 is day -1, 1899-12-29, at a quarter of the day, 06:00, and not 18:00 of the
    // day before.
    const TDateCase lCases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1899, 12, 29, 6, 0, 0, 0, -1.25},
        {1899, 12, 30, 12, 0, 0, 0, 0.5},
        {1900, 1, 1, 18, 0, 0, 0, 2.75},
        {2012, 5, 4, 13, 45, 30, 250, 41033 + (13 * 3600 + 45 * 60 + 30.25) / 86400.0},
        {1, 1, 1, 0, 0, 0, 0, -693593.0},
        {9999, 12, 31, 23, 59, 59, 999, 2958465 + 86399.999 / 86400.0},
    };
    for (const auto& c : lCases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, c.MS), c.Value) << c.Y << "-" << c.M;
        Word y, m, d, h, n, s, ms;
        // Decoding starts from the table's value and not from the encoder's result, so that an
        // error shared by both directions cannot cancel out.
        DecodeDateTime(c.Value, y, m, d, h, n, s, ms);
        // The extra parentheses keep the preprocessor from splitting the braced list into macro
        // arguments at its commas.
        EXPECT_EQ((std::vector<Word>{y, m, d, h, n, s, ms}),
                  (std::vector<Word>{c.Y, c.M, c.D, c.H, c.N, c.S, c.MS}))
            << c.Value;
    }
}

TEST(DateTime, DecodingRoundsToMillisecondsAndNegativeFractionCountsForward) {
    Word y, m, d, h, n, s, ms;
    // 0.4 ms before midnight rounds up into the next day.
    DecodeDateTime(41033 + (MSecsPerDay - 0.4) / MSecsPerDay, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::vector<Word>{y, m, d, h, n, s, ms}), (std::vector<Word>{2012, 5, 5, 0, 0, 0, 0}));
    // The whole part of -0.5 is zero, so this is noon of day zero itself, the same moment as +0.5.
    DecodeDateTime(-0.5, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::vector<Word>{y, m, d, h}), (std::vector<Word>{1899, 12, 30, 12}));
    // This is 123.4567 ms, which rounds down to 123.
    DecodeTime(0.1234567 / 86400.0, h, n, s, ms);
    EXPECT_EQ(ms, 123);
}

// The day is the value's whole part and the time its fraction rounded to the millisecond; a time
// that rounds to 24:00 is the midnight after that day, for negative values as for positive ones.
TEST(DateTime, ATimeThatRoundsToMidnightStartsTheNextDayOnEitherSideOfDayZero) {
    // The day number of a date before 1899-12-30 is negative, so a time of day is subtracted from
    // it. A day has 864,000,000 units of 100 microseconds: 863,999,999 of them are 0.1 ms short of
    // midnight and round up to it, while 863,999,990 are exactly 1 ms short and stay at
    // 23:59:59.999.
    const TDateTime l1500 = EncodeDate(1500, 3, 1);
    // For -1.9999999999 the day is -1 and the time rounds to 24:00, so the carry gives day 0,
    // 1899-12-30. For -1.99999 the time is 86,399,136 ms, which is 23:59:59.136 and needs no
    // carry.
    const TDateCase lCases[] = {
        {1900, 1, 1, 0, 0, 0, 0, 1.9999999999},
        {1899, 12, 30, 0, 0, 0, 0, -1.9999999999},
        {1899, 12, 31, 0, 0, 0, 0, -0.9999999999},
        {1899, 12, 29, 23, 59, 59, 136, -1.99999},
        {1899, 12, 29, 0, 0, 0, 0, -1.0000000001},
        {1899, 12, 28, 0, 0, 0, 0, -2.0},
        {1, 1, 2, 0, 0, 0, 0, -693593.99999999988},
        {1, 1, 2, 0, 0, 0, 0, -693594.0 + 1e-9},
        // The last instant of the day before the calendar is its first midnight.
        {1, 1, 1, 0, 0, 0, 0, -693594.9999999999},
        // A database timestamp of 1500-03-01 23:59:59.9999, in 100 µs units.
        {1500, 3, 2, 0, 0, 0, 0, l1500 - 863999999 / 864000000.0},
        {1500, 3, 1, 23, 59, 59, 999, l1500 - 863999990 / 864000000.0},
    };
    for (const auto& c : lCases) {
        Word y, m, d, h, n, s, ms;
        DecodeDateTime(c.Value, y, m, d, h, n, s, ms);
        EXPECT_EQ((std::vector<Word>{y, m, d, h, n, s, ms}),
                  (std::vector<Word>{c.Y, c.M, c.D, c.H, c.N, c.S, c.MS}))
            << std::setprecision(17) << c.Value;
        // The weekday must come from the rounded day as well: 1.9999999999 has the weekday of day
        // 2, not of day 1.
        EXPECT_EQ(DayOfWeek(c.Value), DayOfWeek(EncodeDate(c.Y, c.M, c.D)))
            << std::setprecision(17) << c.Value;
    }
}

// The day and millisecond of a date-time by exact arithmetic on the double's binary value: the
// day is its whole part, the time its fraction's magnitude times 86,400,000 rounded half to even,
// and a time of 24:00 the midnight after the day.
struct TExactStamp {
    Int64 Day;
    // Between 0 and 86,399,999 in a finished stamp, since a full day is carried into Day.
    Int64 MSec;
};

TExactStamp ExactStamp(double aValue) {
    int lExponent;
    // frexp gives a mantissa from 0.5 up to but not including 1, or 0 for zero. A double has at
    // most 53 significant bits, so scaling by 2^53 makes a whole number and loses nothing.
    const double lMantissa = std::frexp(std::fabs(aValue), &lExponent);
    // |aValue| = lSignificand / 2^lShift, both exactly.
    const auto lSignificand = static_cast<uint64_t>(std::ldexp(lMantissa, 53));
    // For -1.25 the mantissa is 0.625 and the exponent 1, so the significand is 5 * 2^50 and the
    // shift 52. The whole part is then 1 and the fraction 2^50 / 2^52, a quarter of a day or
    // 21,600,000 ms.
    const int lShift = 53 - lExponent;
    Int64 lWhole = 0;
    Int64 lMSec = 0;
    // With a shift of zero or less the value is at least 2^52 and has no fraction. The probes in
    // this document stay below 2^22 in size, so their shift is 31 or more.
    if (lShift <= 0) {
        lWhole = static_cast<Int64>(lSignificand) << -lShift;
    } else if (lShift < 127 - 27) {
        using U128 = unsigned __int128;
        // The limit of 100 on the shift keeps this power within 128 bits. The product below fits
        // too: the significand is under 2^53 and 86,400,000 under 2^27, so it stays under 2^80.
        const U128 lOne = U128{1} << lShift;
        // Shifting a 64-bit value by 64 or more is undefined, hence the separate case. There the
        // value is below 2^-11, so the whole part is zero and the significand is all fraction.
        const U128 lFraction = lShift < 64 ? lSignificand & static_cast<uint64_t>(lOne - 1) : lSignificand;
        lWhole = lShift < 64 ? static_cast<Int64>(lSignificand >> lShift) : 0;
        const U128 lProduct = lFraction * static_cast<U128>(MSecsPerDay);
        lMSec = static_cast<Int64>(lProduct >> lShift);
        const U128 lRest = lProduct & (lOne - 1);
        // The remainder is an exact integer, so a tie is recognised as such. 1/2048 of a day is
        // 42,187.5 ms and goes up to the even 42,188; 3/2048 is 126,562.5 ms and stays at 126,562.
        if (lRest > lOne / 2 || (lRest == lOne / 2 && lMSec % 2 == 1)) ++lMSec;
    } // else below 2^-46 of a day, far below half a millisecond
    // The sign goes to the day alone, because the time counts forward on both sides of day zero.
    // The carry below therefore adds one for negative days too, taking -1.9999999999 to day 0.
    TExactStamp r{aValue < 0 ? -lWhole : lWhole, lMSec};
    if (r.MSec == MSecsPerDay) {
        r.MSec = 0;
        ++r.Day;
    }
    return r;
}

// Decoding gives the millisecond of the value's exact fraction everywhere in the calendar: at the
// doubles around the half milliseconds, where a product rounded as a whole lands on the wrong side
// far from day 0, at exact ties, and at whole milliseconds, which decode as encoded.
TEST(DateTime, DecodingGivesTheMillisecondOfTheExactValue) {
    // Day is used only when MSec is given; with -1 both expectations come from ExactStamp.
    struct TProbe {
        double Value;
        Int64 Day;
        Int64 MSec; // -1: as the exact value gives
    };
    std::vector<TProbe> lProbes;
    // Day -693593 is 0001-01-01 and 2958465 is 9999-12-31. The days just before the calendar are
    // included because a time rounding to midnight can carry day -693594 into it. The loop then
    // adds a day about every 22 years in between.
    std::vector<Int64> lDays = {-693595, -693594, -693593, -1, 0, 1, 2958464, 2958465};
    for (Int64 d = -693594; d <= 2958465; d += 7919)
        lDays.push_back(d);
    for (const Int64 lDay : lDays) {
        for (Int64 i = 0; i < 64; ++i) {
            // The 63 steps of 1,350,007 ms, about 22.5 minutes each, spread over the day up to
            // 85,050,441. The pass with i = 0 takes the last millisecond, whose upper half rounds
            // to midnight and so tests the carry.
            const Int64 lMSec = i == 0 ? MSecsPerDay - 1 : i * 1350007 % MSecsPerDay;
            // A negative day's fraction counts forward too; day 0 is taken from both sides.
            const double lSign = lDay < 0 || (lDay == 0 && i % 2 == 1) ? -1.0 : 1.0;
            // For a negative day the fraction is subtracted: day -1 with a quarter gives -1.25,
            // which decodes to 06:00 of day -1.
            const auto lAt = [&](double aFraction) { return static_cast<double>(lDay) + lSign * aFraction; };
            const double lHalf = lAt((lMSec + 0.5) / MSecsPerDay);
            double lBelow = lHalf, lAbove = lHalf;
            // The computed half is itself rounded to a double and may lie on either side of the
            // true one, so its neighbours are probed and ExactStamp decides. Near the end of the
            // calendar one step of nextafter is about 0.04 ms.
            for (int k = 0; k < 3; ++k) {
                lBelow = std::nextafter(lBelow, -INFINITY);
                lAbove = std::nextafter(lAbove, INFINITY);
                lProbes.push_back({lBelow, 0, -1});
                lProbes.push_back({lAbove, 0, -1});
            }
            lProbes.push_back({lHalf, 0, -1});
            // An odd number of 2048ths is an odd multiple of 42,187.5 ms, hence a true tie, and a
            // double holds it exactly together with the day.
            lProbes.push_back({lAt((2 * (lMSec % 1024) + 1) / 2048.0), 0, -1});
            // A whole millisecond carries its own expectation, so that the test does not rest on
            // ExactStamp alone: what was encoded must come back.
            lProbes.push_back({lAt(lMSec / static_cast<double>(MSecsPerDay)), lDay, lMSec});
        }
    }
    lProbes.push_back({2520451.1079269154, 0, -1});
    // Failures are gathered instead of reported one by one, since there are some 270,000 probes;
    // the final message gives their number and the first two.
    std::vector<std::string> lWrong;
    for (const TProbe& p : lProbes) {
        TExactStamp lExact = ExactStamp(p.Value);
        if (p.MSec >= 0) lExact = {p.Day, p.MSec};
        std::ostringstream lSeen;
        try {
            Word y, m, d, h, n, s, ms;
            DecodeDateTime(p.Value, y, m, d, h, n, s, ms);
            // Encoding the decoded date again gives its day number, so day and time are both
            // compared as plain numbers.
            if (EncodeDate(y, m, d) == static_cast<double>(lExact.Day) &&
                h * 3600000 + n * 60000 + s * 1000 + ms == lExact.MSec)
                continue;
            lSeen << "day " << EncodeDate(y, m, d) << " ms " << h * 3600000 + n * 60000 + s * 1000 + ms;
        } catch (const EConvertError&) {
            // An error is the right answer only when the exact day lies outside the calendar;
            // anywhere else it is recorded as a wrong result.
            if (lExact.Day < -DateDelta + 1 || lExact.Day > 2958465) continue;
            lSeen << "an error";
        }
        std::ostringstream lLine;
        lLine << std::setprecision(17) << p.Value << ": day " << lExact.Day << " ms " << lExact.MSec
              << ", got " << lSeen.str();
        lWrong.push_back(lLine.str());
    }
    EXPECT_EQ(lWrong.size(), 0u) << lProbes.size()
                                 << " values; the first wrong: " << (lWrong.empty() ? "" : lWrong.front())
                                 << (lWrong.size() > 1 ? "; " + lWrong[1] : "");
}

TEST(DateTime, InvalidArgumentsRaise) {
    // FloatToStr is here only to give TextOrError a text to return; the exception comes from the
    // encoder, as 2011 has no 29 February.
    EXPECT_EQ(TextOrError([] { return FloatToStr(EncodeDate(2011, 2, 29)); }),
              u"!Invalid argument to date encode");
    EXPECT_EQ(TextOrError([] { return FloatToStr(EncodeTime(24, 0, 0, 0)); }),
              u"!Invalid argument to time encode");
    EXPECT_DOUBLE_EQ(EncodeDate(2012, 2, 29), 40968);
    // The last two values are the day before 0001-01-01 and the day after 9999-12-31.
    for (double v : {double(NAN), 1e300, -693594.0, 2958466.0})
        EXPECT_EQ(TextOrError([v] { return FormatDateTime(u"yyyy", v); }),
                  u"!Invalid argument to date decode")
            << v;
    // NaN has no integer value and 1e19 is beyond the 64-bit range, which ends near 9.22e18. Round
    // takes a tie to the even neighbour: 2.5 gives 2 and -3.5 gives -4.
    EXPECT_THROW(Round(NAN), EInvalidOp);
    EXPECT_THROW(Trunc(1e19), EInvalidOp);
    EXPECT_EQ(Round(2.5), 2);
    EXPECT_EQ(Round(-3.5), -4);
}

// Every picture letter at both ends of the calendar: the first and the last millisecond format,
// and a value whose rounding to the millisecond leaves the calendar raises like any value
// outside it (the last day's last instant rounds to the day after the last).
TEST(DateTime, EveryPictureAtTheEndsOfTheCalendar) {
    struct TCase {
        const char16_t* Picture;
        const char16_t* First; // 0001-01-01 00:00:00.000, a Monday
        const char16_t* Last;  // 9999-12-31 23:59:59.999, a Friday
    };
    // A marker for morning or afternoon puts h on the 12-hour clock, so hour 0 is written as 12
    // and 23 as 11. The picture c leaves out the time at exact midnight, which is why its first
    // column is a bare date.
    const TCase lCases[] = {
        {u"y", u"01", u"99"},
        {u"yy", u"01", u"99"},
        {u"yyyy", u"0001", u"9999"},
        {u"m", u"1", u"12"},
        {u"mm", u"01", u"12"},
        {u"mmm", u"Jan", u"Dec"},
        {u"mmmm", u"January", u"December"},
        {u"d", u"1", u"31"},
        {u"dd", u"01", u"31"},
        {u"ddd", u"Mon", u"Fri"},
        {u"dddd", u"Monday", u"Friday"},
        {u"ddddd", u"0001/01/01", u"9999/12/31"},
        {u"dddddd", u"Monday, January 1, 0001", u"Friday, December 31, 9999"},
        {u"h", u"0", u"23"},
        {u"hh", u"00", u"23"},
        {u"n", u"0", u"59"},
        {u"nn", u"00", u"59"},
        {u"s", u"0", u"59"},
        {u"ss", u"00", u"59"},
        {u"z", u"0", u"999"},
        {u"zzz", u"000", u"999"},
        {u"t", u"00:00", u"23:59"},
        {u"tt", u"00:00:00", u"23:59:59"},
        {u"c", u"0001/01/01", u"9999/12/31 23:59:59"},
        {u"h am/pm", u"12 am", u"11 pm"},
        {u"a/p", u"a", u"p"},
        {u"ampm", u"AM", u"PM"},
        {u"hh:nn yyyy/mm/dd", u"00:00 0001/01/01", u"23:59 9999/12/31"},
        {u"mmm d, yy hh:nn:ss", u"Jan 1, 01 00:00:00", u"Dec 31, 99 23:59:59"},
        {u"'text'", u"text", u"text"},
    };
    const TDateTime lFirst = EncodeDateTime(1, 1, 1, 0, 0, 0, 0);
    const TDateTime lLast = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
    // Doubles of this size are about 4.7e-10 apart, so 2958465.9999999995 is the last one before
    // 2958466 and 2958465.9999999999 is already 2958466 itself. -693595.9999999999 rounds forward
    // to day -693594, still one day too early.
    const TDateTime lOutside[] = {2958465.9999999995, 2958465.9999999999, -693594.0,
                                  -693594.5,          -693595.9999999999, 2958466.0};
    for (const TCase& c : lCases) {
        const std::u16string_view lPicture = c.Picture;
        EXPECT_EQ(TextOrError([&] { return FormatDateTime(lPicture, lFirst); }), c.First)
            << ToUtf8(c.Picture);
        EXPECT_EQ(TextOrError([&] { return FormatDateTime(lPicture, lLast); }), c.Last) << ToUtf8(c.Picture);
        // The quoted text uses no part of the date and must raise all the same, so a value outside
        // the calendar may not slip through because of its picture.
        for (TDateTime v : lOutside)
            EXPECT_EQ(TextOrError([&] { return FormatDateTime(lPicture, v); }),
                      u"!Invalid argument to date decode")
                << ToUtf8(c.Picture) << " " << std::setprecision(17) << v;
    }
    // The first day's last instant rounds to the midnight after it.
    EXPECT_EQ(FormatDateTime(u"yyyy/mm/dd hh:nn:ss.zzz", -693593.9999999995), u"0001/01/02 00:00:00.000");
    EXPECT_EQ(FormatDateTime(u"yyyy/mm/dd hh:nn:ss.zzz", -693594.9999999999), u"0001/01/01 00:00:00.000");
    // DayOfWeek rounds before it checks the range, so the last day's last instant is outside for
    // it as well.
    EXPECT_THROW(DayOfWeek(2958465.9999999995), EConvertError);
}

TEST(DateTime, FormattingFollowsThePictureAndSettings) {
    const TDateTime v = EncodeDateTime(2012, 5, 4, 13, 45, 30, 250);
    // The same mm is the month after yyyy but the minutes after hh: 05 in the first place and 45
    // in the second.
    EXPECT_EQ(FormatDateTime(u"yyyy/mm/dd hh:mm:ss.zzz", v), u"2012/05/04 13:45:30.250");
    EXPECT_EQ(FormatDateTime(u"d-m-yy h:n ampm \"at\" ddd mmm", v), u"4-5-12 1:45 PM at Fri May");
    TFormatSettings lSettings;
    lSettings.DateSeparator = u'-';
    lSettings.TimeSeparator = u'.';
    // The slash and the colon in a picture are placeholders for the separators of the settings,
    // not literal characters.
    EXPECT_EQ(FormatDateTime(u"yyyy/mm/dd hh:nn:ss", v, lSettings), u"2012-05-04 13.45.30");
    EXPECT_EQ(DateTimeToStr(v), u"2012/05/04 13:45:30");
    EXPECT_EQ(DateTimeToStr(std::trunc(v)), u"2012/05/04");
    // Days are numbered from Sunday as 1, so this Friday is 6.
    EXPECT_EQ(DayOfWeek(v), 6);
    EXPECT_DOUBLE_EQ(StrToDateTime(u"2012/05/04 13:45:30.250"), v);
    EXPECT_EQ(TextOrError([] { return FloatToStr(StrToDateTime(u"2012/13/04")); }),
              u"!'2012/13/04' is not a valid date and time");
}

// 18:00 on 2012-05-04. The fraction 0.75 is exact in binary, so the date and time parts can be
// compared for equality.
TDateTime FixedNow() {
    return 41033.75;
}

TEST(DateTime, NowFollowsTheInstalledSource) {
    // The call hands back the source it replaces, which must be installed again or later tests
    // would see a clock that stands still.
    const TNowSource lOld = SetNowSource(&FixedNow);
    EXPECT_EQ(Now(), 41033.75);
    EXPECT_EQ(Date(), 41033.0);
    EXPECT_EQ(Time(), 0.75);
    SetNowSource(lOld);
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(DateTime, StandardOffsetIgnoresDaylightSaving) {
    const char* lOld = getenv("TZ");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    // Afterwards lOld serves only to tell whether TZ was set at all, as unset and empty are
    // different states to restore.
    const std::string lSaved = lOld ? lOld : "";
    // POSIX counts the offset in TZ westwards, opposite to the result: CET-1 is one hour east and
    // gives 60, EST5 is five hours west and gives -300.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    EXPECT_EQ(StandardTimeOffsetMinutes(), 60);
    setenv("TZ", "EST5EDT", 1);
    EXPECT_EQ(StandardTimeOffsetMinutes(), -300);
    // Winter time marked as the saving time: the standard time is still the winter one.
    setenv("TZ", "IST-1GMT0,M10.5.0,M3.5.0/1", 1);
    EXPECT_EQ(StandardTimeOffsetMinutes(), 0);
    if (lOld)
        setenv("TZ", lSaved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library read the restored TZ, so that its time zone data does not stay with the
    // last test value.
    tzset();
}

TEST(Guid, TextFormAndRoundTrip) {
    const TGUID g = CreateGUID();
    const UnicodeString s = GUIDToString(g);
    // 32 hex digits, four hyphens and two braces. The check is an ASSERT because the lines below
    // index into the text.
    ASSERT_EQ(s.size(), 38u);
    EXPECT_EQ(s[0], u'{');
    // Index 15 is the first digit of the third group, where a GUID holds its version; 4 is the
    // random kind.
    EXPECT_EQ(s[15], u'4');
    EXPECT_EQ(StringToGUID(s), g);
    EXPECT_NE(CreateGUID(), g);
    // Lower-case digits are read, but the written form is upper case.
    EXPECT_EQ(GUIDToString(StringToGUID(u"{f30eed78-f018-4a23-af2a-eeb742750f6e}")),
              u"{F30EED78-F018-4A23-AF2A-EEB742750F6E}");
    // One digit short in the last group.
    EXPECT_THROW(StringToGUID(u"{F30EED78-F018-4A23-AF2A-EEB742750F6}"), EConvertError);
}

TEST(FileNames, BothDelimiters) {
    EXPECT_EQ(ExtractFileName(u"a/b\\c.d.txt"), u"c.d.txt");
    EXPECT_EQ(ExtractFilePath(u"a/b\\c.txt"), u"a/b\\");
    // The dot belongs to the folder name, so the search for an extension must stop at the last
    // delimiter.
    EXPECT_EQ(ExtractFileExt(u"a.b/c"), u"");
    EXPECT_EQ(ExtractFileExt(u"x.c.d"), u".d");
    EXPECT_EQ(ChangeFileExt(u"dir/x.log", u".bak"), u"dir/x.bak");
}

TEST(LocaleText, ReadsTheTextInTheNamedCharacterSet) {
    struct TCase {
        std::string Text;
        const char* Codeset;
        UnicodeString Expected;
    };
    // In the broken rows only the byte that cannot be read is replaced. In "x\xA4!y" the A4 opens
    // a two-byte character that "!" cannot complete, so the "!" survives. In the cut-off GB18030
    // row 81 is replaced, 30 is read again as the digit 0, and 89 is replaced in turn.
    const TCase lCases[] = {
        {"", "KOI8-R", u""},
        // ASCII reads alike in every set, known or not.
        {"No space left on device", "EUC-JP", u"No space left on device"},
        {"Unknown error 4711", "NO-SUCH-SET", u"Unknown error 4711"},
        {"Ger\xE4t verf\xFCgbar", "ISO-8859-1", u"Ger\u00e4t verf\u00fcgbar"},
        {"\xEE\xC5\xD4 \xD4\xC1\xCB\xCF\xC7\xCF \xC6\xC1\xCA\xCC\xC1", "KOI8-R",
         u"\u041d\u0435\u0442 \u0442\u0430\u043a\u043e\u0433\u043e \u0444\u0430\u0439\u043b\u0430"},
        {"\xB6\xF5\xA4\xAD\xCE\xCE\xB0\xE8", "EUC-JP", u"\u7a7a\u304d\u9818\u57df"},
        // Two- and four-byte characters; an ASCII byte as the second of two.
        {"\x81\x30\x89\x38\xA2\xE3\x94\x39\xFC\x36\x81\x40", "GB18030", u"\u00df\u20ac\U0001F600\u4e02"},
        {"Ger\xC3\xA4t", "UTF-8", u"Ger\u00e4t"},
        // What a set does not explain gives U+FFFD, and the reading goes on after it.
        {"Ger\xE4t", "UTF-8", u"Ger\ufffdt"},
        {"a\xFF!", "EUC-JP", u"a\ufffd!"},
        {"x\xA4!y", "EUC-JP", u"x\ufffd!y"},
        {"a\xA4", "EUC-JP", u"a\ufffd"},
        {"\x81\x30\x89", "GB18030", u"\ufffd0\ufffd"},
        {"Ger\xE4t", "ANSI_X3.4-1968", u"Ger\ufffdt"},
        {"Ger\xE4t", "NO-SUCH-SET", u"Ger\ufffdt"},
        // Longer than the converter's buffer.
        {std::string(300, '\xE4'), "ISO-8859-1", UnicodeString(300, u'\u00e4')},
    };
    for (const TCase& c : lCases)
        EXPECT_EQ(LocaleText(c.Text, c.Codeset), c.Expected) << c.Codeset << " " << c.Text;
}

// Must match the suite and name of the test below, which the child is told to run. The DISABLED_
// prefix makes googletest skip that test in an ordinary run, where the environment it needs is not
// set.
constexpr char cSystemTextsChild[] = "SystemTexts.DISABLED_AreReadInTheCharacterSetOfTheLocale";

// In the child: the locale is set from the environment, as the window's toolkit sets it, to one
// whose character set is not UTF-8; KX_REFERENCE_LOCALE names the UTF-8 locale of the same
// language, in which the C library's texts are the framework's as they stand.
TEST(SystemTexts, DISABLED_AreReadInTheCharacterSetOfTheLocale) {
    ASSERT_TRUE(setlocale(LC_ALL, ""));
    // In a UTF-8 locale the texts would read correctly without any conversion, and the checks
    // below would prove nothing.
    ASSERT_STRNE(nl_langinfo(CODESET), "UTF-8");
    const locale_t lReference = NewLocale(LC_ALL_MASK, std::getenv("KX_REFERENCE_LOCALE"), nullptr);
    ASSERT_NE(lReference, nullptr) << std::strerror(errno);
    const auto lExpected = [&](int aError) { return FromUtf8(strerror_l(aError, lReference)); };
    // The C library's translations are there: in English every text is ASCII, read alike in any set.
    const UnicodeString lNoSpace = lExpected(ENOSPC);
    EXPECT_TRUE(std::any_of(lNoSpace.begin(), lNoSpace.end(), [](char16_t c) { return c > 0x7F; }))
        << ToUtf8(lNoSpace);
    // 4711 is no known error number, so it brings in the C library's translated text for unknown
    // errors.
    for (int lError : {ENOSPC, ENOENT, EAGAIN, 4711})
        EXPECT_EQ(SysErrorMessage(lError), lExpected(lError)) << lError;
    const UnicodeString lMissing = FromUtf8(std::getenv("KX_MISSING_FILE"));
    try {
        TFileStream lStream(lMissing, fmOpenRead);
        ADD_FAILURE() << "opened " << ToUtf8(lMissing);
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), u"Cannot open file \"" + lMissing + u"\". " + lExpected(ENOENT));
    }
    // What std::thread raises when the process may have no more threads.
    EXPECT_EQ(ExceptionMessage(std::system_error(EAGAIN, std::generic_category())), lExpected(EAGAIN));
    // The text of this exception mixes two encodings: the prefix is UTF-8 from the program, the
    // rest is in the locale's character set. Each part has to be read in its own.
    EXPECT_EQ(ExceptionMessage(std::system_error(EAGAIN, std::system_category(), "r\u00e9ader")),
              u"r\u00e9ader: " + lExpected(EAGAIN));
    // A filesystem error sets the C library's text among the thrower's own parts and paths,
    // which stay UTF-8, an empty path among them.
    using std::filesystem::filesystem_error;
    const std::string lFrom = std::getenv("KX_MISSING_FILE");
    const std::string lTo = lFrom + " caf\u00e9 [x]";
    const std::error_code lFull(ENOSPC, std::generic_category());
    const char* const lDoing = "cannot copy to caf\u00e9";
    const UnicodeString lHead = u"filesystem error: cannot copy to caf\u00e9: " + lNoSpace;
    const UnicodeString lPaths = u" [" + lMissing + u"] [" + FromUtf8(lTo) + u"]";
    EXPECT_EQ(ExceptionMessage(filesystem_error(lDoing, lFull)), lHead);
    EXPECT_EQ(ExceptionMessage(filesystem_error(lDoing, lFrom, lFull)), lHead + u" [" + lMissing + u"]");
    EXPECT_EQ(ExceptionMessage(filesystem_error(lDoing, lFrom, lTo, lFull)), lHead + lPaths);
    // An empty first path still shows as a pair of brackets when a second path follows.
    EXPECT_EQ(ExceptionMessage(filesystem_error(lDoing, {}, lTo, lFull)),
              lHead + u" [] [" + FromUtf8(lTo) + u"]");
    // Here the error is raised by the library itself. Its opening words are the library's own, so
    // only the end of the message, the system text and the two paths, is compared.
    try {
        std::filesystem::copy_file(lFrom, lTo);
        ADD_FAILURE() << "copied " << lFrom;
    } catch (const filesystem_error& e) {
        const UnicodeString lMessage = ExceptionMessage(e);
        EXPECT_TRUE(lMessage.ends_with(u": " + lExpected(ENOENT) + lPaths)) << ToUtf8(lMessage);
    }
    freelocale(lReference);
}

TEST(SystemTexts, AreReadInTheCharacterSetOfTheLocale) {
    const char* lLocales = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lLocales) << "KX_TEST_LOCALES names no folder";
    ASSERT_EQ(test::MakeLocales(lLocales, {"de_DE.ISO-8859-1", "de_DE.UTF-8", "ru_RU.KOI8-R", "ru_RU.UTF-8"}),
              "");
    // The blank, the apostrophe and the accented letters end up in the paths of the messages under
    // test. mkdtemp writes the real name over the X characters in place, so lFolder holds it
    // afterwards.
    std::string lFolder =
        (std::filesystem::temp_directory_path() / "kx syserr l'\u00e9t\u00e9 XXXXXX").string();
    ASSERT_TRUE(mkdtemp(lFolder.data())) << std::strerror(errno);
    for (const char* lLocale : {"de_DE.ISO-8859-1", "ru_RU.KOI8-R"}) {
        // The first five characters are language and country: de_DE.ISO-8859-1 gives de_DE.UTF-8,
        // the same translations in the other character set.
        const std::string lReference = std::string(lLocale).substr(0, 5) + ".UTF-8";
        // LANGUAGE would choose the translation over the locale's.
        const test::TChildResult lChild = test::RunChildTest(
            cSystemTextsChild,
            {std::string("LOCPATH=") + lLocales, std::string("LC_ALL=") + lLocale,
             "LANGUAGE=", "KX_REFERENCE_LOCALE=" + lReference, "KX_MISSING_FILE=" + lFolder + "/\u00e9.bin"},
            std::chrono::seconds(60));
        // The child's output is added to the message, since its failed checks are not otherwise
        // seen in this process.
        EXPECT_TRUE(lChild.Passed()) << lLocale << ": wait status " << lChild.Status << "\n" << lChild.Output;
    }
    // This removes only an empty folder, which holds because the child merely tries to open and
    // copy a file that does not exist.
    std::filesystem::remove(lFolder);
}

} // namespace
} // namespace kx
