#include "rtl/xml/XmlDom.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(XmlDom, BuildSaveLoadRoundTripKeepsSpecialCharactersAndCR) {
    TXMLDocument lDoc;
    TDOMNode lRoot = lDoc.CreateDocumentElement(u"items");
    TDOMNode lItem = lRoot.AppendElement(u"item");
    const UnicodeString lValue = u"a<b>&\"c\"\r\nline2\u00e4\u20ac";
    lItem.AppendElement(u"NAME").AppendText(lValue);
    lItem.AppendElement(u"EMPTY");
    const std::string lText = lDoc.SaveToUtf8();
    EXPECT_NE(lText.find("&#13;"), std::string::npos) << lText;

    TXMLDocument lRead;
    lRead.LoadFromUtf8(lText);
    TDOMNode lReadItem = lRead.DocumentElement().SelectNode(u"item");
    ASSERT_TRUE(lReadItem);
    EXPECT_EQ(lReadItem.SelectNode(u"NAME").Text(), lValue);
    EXPECT_EQ(lReadItem.SelectNode(u"NAME").FirstChild().NodeValue(), lValue);
    EXPECT_FALSE(lReadItem.SelectNode(u"EMPTY").HasChildNodes());
    EXPECT_FALSE(lReadItem.SelectNode(u"MISSING"));
}

TEST(XmlDom, SelectsChildrenByNameAndByPath) {
    TXMLDocument lDoc;
    lDoc.LoadFromUtf8("<r><item><v>1</v></item><x/><item><v>2</v></item></r>");
    TDOMNode lRoot = lDoc.DocumentElement();
    EXPECT_EQ(lRoot.SelectNodes(u"item").size(), 2u);
    EXPECT_EQ(lRoot.SelectNode(u"item/v").Text(), u"1");
    EXPECT_EQ(lRoot.SelectNodes(u"item/v").size(), 2u);
    EXPECT_TRUE(TDOMNode().SelectNodes(u"item").empty());
    EXPECT_THROW(lRoot.SelectNode(u"item[["), EXmlError);
}

TEST(XmlDom, PlainNamesOfEveryLengthAndScript) {
    const std::string lLong(80, 'n');
    TXMLDocument lDoc;
    lDoc.LoadFromUtf8("<r><a.b-c_1>1</a.b-c_1><\xc3\xa9t\xc3\xa9>2</\xc3\xa9t\xc3\xa9><" + lLong + ">3</" + lLong +
                      "><v>4</v></r>");
    TDOMNode lRoot = lDoc.DocumentElement();
    EXPECT_EQ(lRoot.SelectNode(u"a.b-c_1").Text(), u"1");
    EXPECT_EQ(lRoot.SelectNode(u"\u00e9t\u00e9").Text(), u"2");
    EXPECT_EQ(lRoot.SelectNode(FromUtf8(lLong)).Text(), u"3");
    EXPECT_FALSE(lRoot.SelectNode(FromUtf8(lLong + "n")));
    // Anything else is a path: "*" selects the first child element, whatever its name.
    EXPECT_EQ(lRoot.SelectNode(u"*").Text(), u"1");
    EXPECT_EQ(lRoot.SelectNode(u"\u00e9t\u00e9/..").NodeName(), u"r");
}

TEST(XmlDom, RefusesMalformedInputAndDocumentTypes) {
    const char* lBad[] = {
        "<r><unclosed></r>",
        "",
        "<?xml version=\"1.0\"?>",
        "<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>",
    };
    for (const char* lText : lBad) {
        TXMLDocument lDoc;
        EXPECT_THROW(lDoc.LoadFromUtf8(lText), EXmlError) << lText;
        EXPECT_FALSE(lDoc.DocumentElement()) << lText;
    }
}

} // namespace
} // namespace kx
