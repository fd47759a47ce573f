/*
 * Puts XML through round trips and through pairs of equivalent routes, and compares what comes
 * out. Several tests need no fixed expected text: saving as UTF-16 is held against saving as UTF-8
 * and converting, loading text against loading its UTF-8, and writing while building against
 * building the document first. The others pin down node selection, the refusal of malformed input
 * and of characters XML cannot hold, and the treatment of blank text. The tests share no state:
 * each builds its own documents and uses node handles only while their document lives.
 */
#include "rtl/xml/XmlDom.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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
    // A parser turns a literal CR LF into a single LF, so the CR comes back only if it was written
    // as a reference.
    EXPECT_NE(lText.find("&#13;"), std::string::npos) << lText;

    TXMLDocument lRead;
    lRead.LoadFromUtf8(lText);
    TDOMNode lReadItem = lRead.DocumentElement().SelectNode(u"item");
    ASSERT_TRUE(lReadItem);
    EXPECT_EQ(lReadItem.SelectNode(u"NAME").Text(), lValue);
    // The value sits in one text node: the escaped characters in it must not split it into
    // several.
    EXPECT_EQ(lReadItem.SelectNode(u"NAME").FirstChild().NodeValue(), lValue);
    EXPECT_FALSE(lReadItem.SelectNode(u"EMPTY").HasChildNodes());
    // A name without a match gives an empty handle, which tests false, and no exception.
    EXPECT_FALSE(lReadItem.SelectNode(u"MISSING"));
}

TEST(XmlDom, SelectsChildrenByNameAndByPath) {
    TXMLDocument lDoc;
    lDoc.LoadFromUtf8("<r><item><v>1</v></item><x/><item><v>2</v></item></r>");
    TDOMNode lRoot = lDoc.DocumentElement();
    EXPECT_EQ(lRoot.SelectNodes(u"item").size(), 2u);
    // Both items hold a v; the single selection gives the first in document order, hence "1".
    EXPECT_EQ(lRoot.SelectNode(u"item/v").Text(), u"1");
    EXPECT_EQ(lRoot.SelectNodes(u"item/v").size(), 2u);
    // An empty handle selects nothing, so callers may chain a selection onto a failed one.
    EXPECT_TRUE(TDOMNode().SelectNodes(u"item").empty());
    // '[' cannot be part of a plain name, so this goes to XPath, where the malformed expression
    // must surface as EXmlError.
    EXPECT_THROW(lRoot.SelectNode(u"item[["), EXmlError);
}

TEST(XmlDom, PlainNamesOfEveryLengthAndScript) {
    const std::string lLong(80, 'n');
    TXMLDocument lDoc;
    lDoc.LoadFromUtf8("<r><a.b-c_1>1</a.b-c_1><\xc3\xa9t\xc3\xa9>2</\xc3\xa9t\xc3\xa9><" + lLong + ">3</" +
                      lLong + "><v>4</v></r>");
    TDOMNode lRoot = lDoc.DocumentElement();
    EXPECT_EQ(lRoot.SelectNode(u"a.b-c_1").Text(), u"1");
    EXPECT_EQ(lRoot.SelectNode(u"\u00e9t\u00e9").Text(), u"2");
    EXPECT_EQ(lRoot.SelectNode(FromUtf8(lLong)).Text(), u"3");
    // 81 characters against an element name of 80: a match on the common beginning alone would be
    // wrong.
    EXPECT_FALSE(lRoot.SelectNode(FromUtf8(lLong + "n")));
    // Anything else is a path: "*" selects the first child element, whatever its name.
    EXPECT_EQ(lRoot.SelectNode(u"*").Text(), u"1");
    // The slash makes the whole path XPath, so the non-ASCII name has to work there too; ".." then
    // leads back to r.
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
        // After a refused load nothing of the input may remain, not even the part parsed before
        // the error.
        EXPECT_FALSE(lDoc.DocumentElement()) << lText;
    }
}

// The text of a document parsed from UTF-8 and written again, indented or not, is the same
// whether it is written as UTF-16 or as UTF-8 and converted.
TEST(XmlDom, TextIsTheUtf8TextConverted) {
    // Some of these hold malformed UTF-8 on purpose, such as the lone 0xFF in an attribute value:
    // both ways of saving must treat such bytes alike.
    const std::string lDocuments[] = {
        "<r/>",
        "<r a=\"x&quot;&lt;\r\" b=\"\xC3\xA9\"><e/><f>t&amp;&gt;&#13;\n\t</f><!--c\xE2\x82--></r>",
        // Texts next to each other, split inside a UTF-8 sequence and around bytes that are none.
        "<r><t>\xC3<![CDATA[\xA9]]>\xE2\x82<![CDATA[\xAC]]>\x80</t><u>\xF0\x9F<![CDATA[\x98\x80]]></u></r>",
        "<r><a><b>\xE2\x82\xAC\xF0\x9F\x98\x80</b><c/></a><d>mixed<e/>text</d></r>",
        "<\xC3\xA9l\xC3\xA9ment><x\xC3\xA9 y=\"\xFF\"/></\xC3\xA9l\xC3\xA9ment>",
    };
    for (const std::string& lText : lDocuments)
        for (const bool lIndent : {false, true}) {
            TXMLDocument lDoc;
            lDoc.LoadFromUtf8(lText);
            EXPECT_EQ(lDoc.SaveToText(lIndent), FromUtf8(lDoc.SaveToUtf8(lIndent))) << lText << lIndent;
        }
}

// Text loads as its UTF-8 does: the same document, or the same error at the same offset.
TEST(XmlDom, TextLoadsAsItsUtf8) {
    // Good and bad texts are mixed, among them a lone surrogate and a stray '<' after the root.
    // The test does not say which ones fail, only that both loaders agree.
    const UnicodeString lTexts[] = {
        u"<r><t>\u00e9\U0001F600</t><u a=\"\u20ac\"/></r>",
        u"<r>" + UnicodeString(1, char16_t(0xD800)) + u"</r>",
        u"<r><unclosed></r>",
        u"",
        u"<r",
        u"<r/><",
        u"<?xml version=\"1.0\"?>",
        u"<!DOCTYPE r><r/>",
        u"<r>&bogus;</r>",
    };
    for (const UnicodeString& lText : lTexts) {
        TXMLDocument lFromText, lFromUtf8;
        // An empty string stands for "no error", so a text that one loader accepts and the other
        // refuses shows up as a difference.
        std::string lTextError, lUtf8Error;
        try {
            lFromText.LoadFromText(lText);
        } catch (const EXmlError& e) {
            lTextError = e.what();
        }
        try {
            lFromUtf8.LoadFromUtf8(ToUtf8(lText));
        } catch (const EXmlError& e) {
            lUtf8Error = e.what();
        }
        EXPECT_EQ(lTextError, lUtf8Error) << ToUtf8(lText);
        // Compared after failures as well: both documents are then empty and must save alike.
        EXPECT_EQ(lFromText.SaveToUtf8(), lFromUtf8.SaveToUtf8()) << ToUtf8(lText);
    }
}

// What SaveXmlText gives is what saving into the document gives, written as UTF-8 and
// converted; saves that only append in document order are written without the document (aSave
// runs once), any other goes through it (aSave runs again).
TEST(XmlDom, TextWrittenAsBuiltIsTheDocumentsText) {
    using TSave = std::function<void(const TDOMNode&)>;
    const UnicodeString lLone = UnicodeString(1, char16_t(0xDC00));
    const struct {
        const char* Label;
        UnicodeString Root;
        // How often SaveXmlText must call Save. 2 means the direct writing was given up and Save
        // ran again on the document. 1 does not prove direct writing: a root with an attribute or
        // a child goes straight to the document, so Save runs once there too.
        int Runs;
        TSave Save;
    } lCases[] = {
        {"empty root", u"<R/>", 1, [](const TDOMNode&) {}},
        {"nesting", u"<R/>", 1,
         [](const TDOMNode& r) {
             TDOMNode a = r.AppendElement(u"a");
             a.AppendElement(u"b").AppendElement(u"c");
             // Appending to a again closes b and c, which were still open; a is an ancestor of the
             // last element, so this stays in document order.
             a.AppendElement(u"empty");
             r.AppendTextElement(u"count", u"2");
             TDOMNode lItems = r.AppendElement(u"items");
             lItems.AppendElement(u"item").AppendTextElement(u"v", u"");
             lItems.AppendElement(u"item");
         }},
        {"escapes and characters", u"<R/>", 1,
         [&](const TDOMNode& r) {
             r.AppendTextElement(u"t", u"a<b>&\"c\"\r\n\t'");
             r.AppendTextElement(u"u", u"\u00e4\u20ac\U0001F600\uFFFD\uFFFC");
             r.AppendTextElement(u"blank", u" \t\n ");
             // A lone surrogate in a name, unlike one in a text, raises nothing; both routes must
             // write it the same way.
             r.AppendElement(u"n\u00e4me" + lLone).AppendText(u"x");
             // The length is given because the literal would otherwise end at its zero character.
             r.AppendElement(std::u16string(u"cut\0off", 7));
         }},
        {"UTF-8 texts", u"<R/>", 1,
         [](const TDOMNode& r) {
             r.AppendTextElement("a", "\xC3\xA9<");
             // A sequence cut short: E2 82 lacks its third byte. It is not refused, but must come
             // out as the document would give it.
             r.AppendTextElement("b", "\xE2\x82");
             r.AppendTextElement("\xC3", "\x80\xFF");
         }},
        {"text after elements", u"<R/>", 1,
         [](const TDOMNode& r) {
             TDOMNode a = r.AppendElement(u"a");
             a.AppendElement(u"b");
             a.AppendText(u"tail\xE9");
             a.AppendElement(u"c");
             a.AppendText(u"more");
         }},
        {"root name", u"<\u00e9t\u00e9/>", 1, [](const TDOMNode& r) { r.AppendText(u"1"); }},
        {"text after text", u"<R/>", 2,
         [](const TDOMNode& r) {
             TDOMNode a = r.AppendElement(u"a");
             a.AppendText(u"one");
             // The second text directly follows the first, which the direct writing does not take,
             // so Save starts over on the document.
             a.AppendText(u"two");
         }},
        {"UTF-8 text after text", u"<R/>", 2,
         [](const TDOMNode& r) { r.AppendTextElement("a", "\xC3").AppendText(u"\u00e9"); }},
        {"append to a closed element", u"<R/>", 2,
         [](const TDOMNode& r) {
             TDOMNode a = r.AppendElement(u"a");
             r.AppendElement(u"b");
             // Appending b has already closed a, and text written out cannot be reopened, so only
             // the document can take this.
             a.AppendText(u"late");
         }},
        {"attribute", u"<R/>", 2, [](const TDOMNode& r) { r.AppendElement(u"a").SetAttribute(u"k", u"v"); }},
        {"a look at the node", u"<R/>", 2,
         [](const TDOMNode& r) {
             r.AppendElement(u"a");
             // HasChildNodes asks for the native node, which a handle of a written element cannot
             // give, so the first run ends here. On the document the answer is true and b is
             // appended.
             if (r.HasChildNodes()) r.AppendElement(u"b");
         }},
        {"root with an attribute", u"<R k=\"v\"/>", 1, [](const TDOMNode& r) { r.AppendElement(u"a"); }},
        {"root with a child", u"<R><x/></R>", 1, [](const TDOMNode& r) { r.AppendElement(u"a"); }},
    };
    for (const auto& c : lCases) {
        TXMLDocument lDoc;
        lDoc.LoadFromText(c.Root);
        // The reference result: Save applied directly to a loaded document. This call is not
        // counted in lRuns.
        c.Save(lDoc.DocumentElement());
        int lRuns = 0;
        const UnicodeString lText = SaveXmlText(c.Root, [&](const TDOMNode& aRoot) {
            ++lRuns;
            c.Save(aRoot);
        });
        EXPECT_EQ(lText, FromUtf8(lDoc.SaveToUtf8())) << c.Label;
        EXPECT_EQ(lRuns, c.Runs) << c.Label;
    }
}

// A text that XML 1.0 cannot hold is refused, naming the character, whether the document is
// built or written as it is built; what the writer would have given is not handed back.
TEST(XmlDom, TextsThatXmlCannotHoldAreRefused) {
    const struct {
        UnicodeString Text;
        const char* Message; // after "Cannot write the text of element "t" as XML: its text holds "
    } lCases[] = {
        {std::u16string(u"a\0b", 3), "U+0000 at position 2, a character that XML cannot hold"},
        {u"\x01", "U+0001 at position 1, a character that XML cannot hold"},
        {u"ab\x08", "U+0008 at position 3, a character that XML cannot hold"},
        {u"\x0B", "U+000B at position 1, a character that XML cannot hold"},
        {u"\x0C", "U+000C at position 1, a character that XML cannot hold"},
        {u"\x0E", "U+000E at position 1, a character that XML cannot hold"},
        {u"\x1F", "U+001F at position 1, a character that XML cannot hold"},
        {u"long ascii text\x1F", "U+001F at position 16, a character that XML cannot hold"},
        {u"\uFFFE", "U+FFFE at position 1, a character that XML cannot hold"},
        {u"\u00e9\uFFFF", "U+FFFF at position 2, a character that XML cannot hold"},
        {u"x" + UnicodeString(1, char16_t(0xD83D)),
         "U+D83D at position 2, half of a surrogate pair without the other half"},
        {UnicodeString(1, char16_t(0xDE00)) + u"\U0001F600",
         "U+DE00 at position 1, half of a surrogate pair without the other half"},
        {UnicodeString(2, char16_t(0xD83D)),
         "U+D83D at position 1, half of a surrogate pair without the other half"},
    };
    const auto lMessage = [](const std::function<void()>& aWrite) {
        try {
            aWrite();
        } catch (const EXmlError& e) {
            return ToUtf8(e.Message());
        }
        // Matches no expected message, so a text that is written without complaint fails the
        // comparison.
        return std::string("(no error)");
    };
    for (const auto& c : lCases) {
        const std::string lExpected =
            std::string("Cannot write the text of element \"t\" as XML: its text holds ") + c.Message;
        TXMLDocument lDoc;
        const TDOMNode lRoot = lDoc.CreateDocumentElement(u"R");
        EXPECT_EQ(lMessage([&] { lRoot.AppendTextElement(u"t", c.Text); }), lExpected);
        // The element exists before its text arrives, yet the message must name it just as the
        // combined call does.
        EXPECT_EQ(lMessage([&] { lRoot.AppendElement(u"t").AppendText(c.Text); }), lExpected);
        EXPECT_EQ(lMessage([&] {
                      SaveXmlText(u"<R/>", [&](const TDOMNode& r) { r.AppendTextElement(u"t", c.Text); });
                  }),
                  lExpected);
        // For an attribute the message names the attribute instead of the element; the part about
        // the character is the same.
        EXPECT_EQ(lMessage([&] { lRoot.SetAttribute(u"k", c.Text); }),
                  "Cannot write attribute \"k\" as XML: its text holds " + std::string(c.Message));
    }
    // Tab, line feed, carriage return and whole pairs are characters like any other.
    TXMLDocument lDoc;
    lDoc.CreateDocumentElement(u"R").AppendTextElement(u"t", u"\t\n\r\U0001F600\uFFFD");
    TXMLDocument lBack;
    lBack.LoadFromUtf8(lDoc.SaveToUtf8());
    EXPECT_EQ(lBack.DocumentElement().SelectNode(u"t").Text(), u"\t\n\r\U0001F600\uFFFD");
}

// A text of blanks alone is an element's text; blanks between elements are not.
TEST(XmlDom, BlankTextsAreKeptAndIndentationIsNot) {
    TXMLDocument lDoc;
    // The blanks in a and b are their elements' only content, while those in d stand beside e.
    lDoc.LoadFromUtf8("<R>\n  <a> </a>\n  <b>\t\n </b>\n  <c/>\n  <d> <e/> </d>\n</R>");
    const TDOMNode lRoot = lDoc.DocumentElement();
    // Only a, b, c and d count; with the five runs of indentation around them there would be nine.
    EXPECT_EQ(lRoot.ChildNodes().size(), 4u);
    EXPECT_EQ(lRoot.SelectNode(u"a").Text(), u" ");
    EXPECT_EQ(lRoot.SelectNode(u"b").Text(), u"\t\n ");
    EXPECT_FALSE(lRoot.SelectNode(u"c").HasChildNodes());
    EXPECT_EQ(lRoot.SelectNode(u"d").ChildNodes().size(), 1u);
}

// Errors come as they would from the document: of the root text, and of an append to a text.
TEST(XmlDom, TextWrittenAsBuiltRaisesTheDocumentsErrors) {
    EXPECT_THROW(SaveXmlText(u"<R", [](const TDOMNode&) {}), EXmlError);
    // AppendText gives the handle of the text, not of its element, so the chained call asks a text
    // node to take a child.
    EXPECT_THROW(SaveXmlText(u"<R/>", [](const TDOMNode& r) { r.AppendText(u"t").AppendElement(u"x"); }),
                 EXmlError);
}

} // namespace
} // namespace kx
