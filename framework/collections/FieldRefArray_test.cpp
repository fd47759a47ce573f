/*
 * Checks the binding of names to dataset fields and the XML child look-ups. The XML tests use the
 * plain look-up by name as the reference: the UTF-8 variant and the child reader must give the
 * same answer for every name tried, including missing names.
 */
#include "framework/collections/FieldRefArray.h"
#include "framework/collections/XmlRoutines.h"

#include "rtl/data/DB.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(FieldRefArray, FillsFromDataSetAndClears) {
    TClientDataSet lData;
    lData.AddFieldDef(u"AAD_ID", ftInteger);
    // The accented letter makes the two name arrays differ: one 16-bit unit U+00E9 in one, the
    // single byte 0xE9 in the other.
    lData.AddFieldDef(u"NAME\u00e9", ftString, 10);
    lData.CreateDataSet();
    TFieldRefArray lArray;
    FillFieldRefArrayFromDataSet(lData, lArray);
    ASSERT_EQ(lArray.Count(), 2);
    EXPECT_EQ(lArray.NameArray()[1], u"NAME\u00e9");
    EXPECT_EQ(lArray.AnsiNameArray()[1], "NAME\xE9");
    // Compares addresses, since the array points at the dataset's own field and holds no copy.
    EXPECT_EQ(lArray.Field(0), &lData.Fields(0));
    EXPECT_EQ(lArray.Column(0), nullptr);
    ClearFieldRefArray(lArray);
    EXPECT_EQ(lArray.Count(), 0);
    EXPECT_TRUE(lArray.NameArray().empty());
    EXPECT_TRUE(lArray.AnsiNameArray().empty());
    // Filling again after a clear must give two entries, not four.
    FillFieldRefArrayFromDataSet(lData, lArray);
    EXPECT_EQ(lArray.Count(), 2);
}

TEST(XmlRoutines, ChildTextAndEmptyNodes) {
    TXMLDocument lDoc;
    IDOMNode lRoot = lDoc.CreateDocumentElement(u"item");
    XmlAddChildText(lRoot, u"AAD_CODE", u"X1");
    lRoot.AppendElement(u"EMPTY");
    // Adding to a null node does nothing, and the look-ups below answer a null node with empty
    // results instead of raising.
    XmlAddChildText(IDOMNode(), u"IGNORED", u"x");
    EXPECT_EQ(XmlChildText(lRoot, u"AAD_CODE"), u"X1");
    EXPECT_EQ(XmlChildText(lRoot, u"EMPTY"), u"");
    EXPECT_EQ(XmlChildText(lRoot, u"MISSING"), u"");
    EXPECT_EQ(XmlChildText(IDOMNode(), u"AAD_CODE"), u"");
    EXPECT_FALSE(XmlSelectNode(IDOMNode(), u"x"));
    EXPECT_TRUE(XmlSelectNodes(IDOMNode(), u"x").empty());
    EXPECT_EQ(XmlSelectNodes(lRoot, u"AAD_CODE").size(), 1u);
}

TEST(XmlRoutines, Utf8ChildTextIsTheChildText) {
    TXMLDocument lDoc;
    IDOMNode lRoot = lDoc.CreateDocumentElement(u"item");
    XmlAddChildText(lRoot, u"AAD_CODE", u"X\u00e91");
    lRoot.AppendElement(u"EMPTY");
    IDOMNode lNested = lRoot.AppendElement(u"NESTED");
    lNested.AppendElement(u"inner");
    // Text that follows a child element is the awkward case, as the element's first child is then
    // not its text.
    lNested.AppendText(u"after");
    for (const char16_t* lName : {u"AAD_CODE", u"EMPTY", u"NESTED", u"MISSING"})
        EXPECT_EQ(FromUtf8(XmlChildTextUtf8(lRoot, lName)), XmlChildText(lRoot, lName)) << ToUtf8(lName);
    // The literal is split because a hex escape takes every hex digit that follows, so the 1 would
    // otherwise become part of it.
    EXPECT_STREQ(XmlChildTextUtf8(lRoot, u"AAD_CODE"), "X\xc3\xa9"
                                                       "1");
    EXPECT_STREQ(XmlChildTextUtf8(IDOMNode(), u"AAD_CODE"), "");
}

// In order, skipping, back and forth and with a name twice in the element: the reader finds
// what the look-up by name finds.
TEST(XmlRoutines, ChildReaderFindsWhatTheLookUpByNameFinds) {
    TXMLDocument lDoc;
    lDoc.LoadFromText(u"<row><A>a1</A><B>b</B><A>a2</A><C/><D><x/>t</D><E>\u00e9</E></row>");
    const IDOMNode lRow = lDoc.DocumentElement();
    // The lists cover document order, a swap, a step back, a missing name first, and names that
    // are not plain matches: another letter case and a path.
    const std::vector<std::vector<const char16_t*>> lOrders = {
        {u"A", u"B", u"C", u"D", u"E", u"MISSING"},
        {u"A", u"B", u"D", u"C", u"E"},
        {u"B", u"A", u"E"},
        {u"MISSING", u"A", u"B"},
        {u"A", u"a", u"B", u"A/x", u"C"},
    };
    for (const auto& lOrder : lOrders) {
        // One reader per method, so each goes through the names in exactly the listed order.
        TXmlChildReader lReader(lRow), lTexts(lRow), lUtf8(lRow);
        for (const char16_t* lName : lOrder) {
            // Compares the nodes themselves, so picking the second A instead of the first would
            // show.
            EXPECT_EQ(lReader.Select(lName).Native(), XmlSelectNode(lRow, lName).Native()) << ToUtf8(lName);
            EXPECT_EQ(lTexts.Text(lName), XmlChildText(lRow, lName)) << ToUtf8(lName);
            EXPECT_STREQ(lUtf8.TextUtf8(lName), XmlChildTextUtf8(lRow, lName)) << ToUtf8(lName);
        }
    }
    EXPECT_EQ(TXmlChildReader(lRow).Text(u"A"), u"a1");
    EXPECT_FALSE(TXmlChildReader(IDOMNode()).Select(u"A"));
}

} // namespace
} // namespace kx
