/*
 * Checks, without any server, how keys are escaped for use in a URL path and how a protocol error
 * derives its message and text from the status line.
 */
#include "rtl/net/HttpClient.h"

#include <gtest/gtest.h>

using namespace kx;

TEST(PercentEncodePathSegment, EncodesAllButUnreserved) {
    struct {
        std::string In, Out;
    } const cCases[] = {
        {"1000", "1000"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"50%", "50%25"},
        {"?#[]@!$&'()*+,;=", "%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
        {"\xC3\xBC", "%C3%BC"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"", ""},
    };
    for (const auto& c : cCases)
        EXPECT_EQ(PercentEncodePathSegment(c.In), c.Out) << c.In;
    // The UTF-16 overload escapes the UTF-8 form, so U+00FC becomes the two bytes C3 BC.
    EXPECT_EQ(PercentEncodePathSegment(u"b\u00FCcher 7"), "b%C3%BCcher%207");
}

TEST(EHttpProtocolError, MessageIsTheStatusLine) {
    EHttpProtocolError e(404, "HTTP/1.1 404 Not Found", "gone");
    EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Not Found");
    EXPECT_EQ(e.StatusCode(), 404);
    EXPECT_EQ(e.StatusText(), "Not Found");
    EXPECT_EQ(e.ErrorBody(), "gone");
    // A status line without a reason phrase gives an empty text.
    EXPECT_EQ(EHttpProtocolError(500, "HTTP/1.1 500", "").StatusText(), "");
}
