#include "rtl/System.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(Utf8, RoundTripsBmpAndSurrogatePairs) {
    const UnicodeString lText = u"a\u00e4\u20ac\U0001F600";
    EXPECT_EQ(ToUtf8(lText), "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(FromUtf8(ToUtf8(lText)), lText);
}

TEST(Utf8, LoneSurrogateAndBadBytesBecomeReplacement) {
    EXPECT_EQ(ToUtf8(UnicodeString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(FromUtf8("\xC3"), u"\uFFFD");
}

class TSample : public TObject {};

TEST(TObjectTest, ClassNameHasNoNamespace) {
    TSample lSample;
    EXPECT_EQ(lSample.ClassName(), u"TSample");
    EXPECT_EQ(EConvertError("x").ClassName(), u"EConvertError");
}

} // namespace
} // namespace kx
