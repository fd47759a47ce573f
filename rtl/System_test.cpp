/*
 * Checks the UTF-8/UTF-16 conversions and the class names that typeid yields. The conversion tests
 * go from fixed texts, through malformed input with exact expected output, to a sweep that
 * compares a whole text with the conversions of its pieces. Each test builds its own data, so
 * their order does not matter.
 */
#include "rtl/System.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(Utf8, RoundTripsBmpAndSurrogatePairs) {
    // One character for each UTF-8 length, one to four bytes: five code units become ten bytes.
    const UnicodeString lText = u"a\u00e4\u20ac\U0001F600";
    EXPECT_EQ(ToUtf8(lText), "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(FromUtf8(ToUtf8(lText)), lText);
}

TEST(Utf8, LoneSurrogateAndBadBytesBecomeReplacement) {
    EXPECT_EQ(ToUtf8(UnicodeString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(FromUtf8("\xC3"), u"\uFFFD");
}

// Malformed units amid plain text: the output is sized before it is written, so every case's
// length must come out exactly.
TEST(Utf8, MalformedUnitsAmidTextKeepTheirNeighbours) {
    // The lone 0xD83D is followed by "c", not a low surrogate, so it counts three bytes and "c"
    // stays: 2 + 3 + 1 = 6.
    const struct {
        UnicodeString Text;
        std::string Utf8;
    } lWide[] = {
        {u"ab" + UnicodeString(1, char16_t(0xD83D)) + u"c", "ab\xEF\xBF\xBD"
                                                            "c"},
        {u"x" + UnicodeString(1, char16_t(0xDE00)), "x\xEF\xBF\xBD"},
        {UnicodeString(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
        {u"\u07FF\u0800<\U0010FFFF>", "\xDF\xBF\xE0\xA0\x80<\xF4\x8F\xBF\xBF>"},
    };
    for (const auto& c : lWide)
        EXPECT_EQ(ToUtf8(c.Text), c.Utf8);
    // A sequence cut short consumes only its lead byte, so E2 82 gives two replacements; a
    // complete but invalid one, such as C0 AF (0x2F overlong), gives one.
    const struct {
        std::string Utf8;
        UnicodeString Text;
    } lNarrow[] = {
        {"a\xE2\x82"
         "b",
         u"a\uFFFD\uFFFDb"},
        {"\xC0\xAFz", u"\uFFFDz"},
        {"\xED\xA0\x80", u"\uFFFD"},
        {"q\xF0\x9F\x98\x80", u"q\U0001F600"},
        {"\xF4\x90\x80\x80!", u"\uFFFD!"},
    };
    for (const auto& c : lNarrow)
        EXPECT_EQ(FromUtf8(c.Utf8), c.Text);
}

// Long ASCII runs take the wide paths, short pieces the unit-at-a-time ones: a text with one
// other character at any place converts as its pieces do.
TEST(Utf8, OtherCharacterAtAnyPlaceOfAnAsciiRunConvertsAsItsPieces) {
    const UnicodeString lWide[] = {u"\u00e9", u"\u20ac", u"\U0001F600", UnicodeString(1, char16_t(0xD800)),
                                   u"<"};
    const std::string lNarrow[] = {"\xC3\xA9", "\xE2\x82", "\x80", "\xF0\x9F\x98\x80", "\xFF"};
    // With 40 neighbours the text has 41 units, enough for two blocks of 16, one of 8 and a single
    // unit.
    for (size_t n = 0; n <= 40; ++n)
        for (size_t k = 0; k <= n; ++k) {
            const UnicodeString lBefore(k, u'a'), lAfter(n - k, u'b');
            for (const UnicodeString& c : lWide) {
                const UnicodeString lText = lBefore + c + lAfter;
                EXPECT_EQ(ToUtf8(lText), ToUtf8(lBefore) + ToUtf8(c) + ToUtf8(lAfter)) << n << " " << k;
                EXPECT_EQ(Utf8Size(lText), ToUtf8(lText).size()) << n << " " << k;
            }
            const std::string lBeforeBytes(k, 'a'), lAfterBytes(n - k, 'b');
            for (const std::string& c : lNarrow)
                EXPECT_EQ(FromUtf8(lBeforeBytes + c + lAfterBytes),
                          FromUtf8(lBeforeBytes) + FromUtf8(c) + FromUtf8(lAfterBytes))
                    << n << " " << k;
        }
}

// Its unnamed namespace adds a second qualifier, which ClassNameOf must also cut.
class TSample : public TObject {};

TEST(TObjectTest, ClassNameHasNoNamespace) {
    TSample lSample;
    EXPECT_EQ(lSample.ClassName(), u"TSample");
    EXPECT_EQ(EConvertError("x").ClassName(), u"EConvertError");
}

} // namespace
} // namespace kx
