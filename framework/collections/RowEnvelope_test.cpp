/*
 * Fixes the stream bytes and the XML shape of a row in its different change states. A deal row
 * with a known record serves as the sample, and a bare row stands for the base class's three
 * flags. Rows are changed, saved, and then either compared with expected output or loaded into a
 * fresh row. With change logging off, the tests check that a reader gets past the original copy it
 * cannot keep. Short streams, odd status texts and wrong XML roots are covered too.
 */
#include "framework/collections/RowEnvelope.h"

#include "framework/UFunctions.h"
#include "framework/collections/TestDealRow.h"
#include "rtl/xml/XmlDom.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kx;
using kx::test::TDealRecord;
using kx::test::WorkedDealBody;
using kx::test::WorkedDealRecord;
using TDeal = kx::test::TkxCollectionItem_ADAGENCYDEAL_;

namespace {

// Rows are released through Free, so a plain unique_ptr, which would call delete, does not suit
// them.
struct TRowDeleter {
    void operator()(TkxCollectionItem_* aRow) const { aRow->Free(); }
};
using TRowPtr = std::unique_ptr<TDeal, TRowDeleter>;

TRowPtr NewDeal(const TDealRecord& aRecord = WorkedDealRecord()) {
    TRowPtr lRow(Create<TDeal>());
    // The record is assigned directly and not through a setter, so the row still counts as
    // unchanged and saves with status 0.
    lRow->R = aRecord;
    return lRow;
}

TBytes Concat(std::initializer_list<TBytes> aParts) {
    TBytes lResult;
    for (const TBytes& p : aParts)
        lResult.insert(lResult.end(), p.begin(), p.end());
    return lResult;
}

// The worked record with AAD_CODE "XY" in place of "AB".
TBytes ChangedBody() {
    TBytes lBody = WorkedDealBody();
    // Text takes two bytes per character, low byte first. Offsets 20 and 22 hold the letters, and
    // the zero bytes at 21 and 23 stay as they are.
    lBody[20] = 'X';
    lBody[22] = 'Y';
    return lBody;
}

// It overrides nothing, so the tests see the base class's own stream and XML form, with the class
// name as the XML root.
class TBareRow : public TkxCollectionItem_ {};

} // namespace

TEST(RowEnvelope, StreamBytesPerStatus) {
    const TBytes lBody = WorkedDealBody();
    const TBytes lChanged = ChangedBody();
    struct TCase {
        const char* Name;
        std::function<void(TDeal&)> Act;
        TBytes Expected;
    };
    const std::vector<TCase> lCases = {
        {"unchanged", [](TDeal&) {}, Concat({{0}, lBody})},
        {"new", [](TDeal& r) { r.SetIsNew(true); }, Concat({{1}, lBody})},
        {"modified", [](TDeal& r) { r.SetAAD_CODE(u"XY"); }, Concat({{3}, lChanged, {2}, lBody})},
        {"deleted", [](TDeal& r) { r.Delete(); }, Concat({{4}, lBody})},
        {"deleted with copy",
         [](TDeal& r) {
             // The order matters: the change creates the original copy and the deletion keeps it,
             // which gives status 5. Deleting an unchanged row gives 4 and no copy.
             r.SetAAD_CODE(u"XY");
             r.Delete();
         },
         Concat({{5}, lChanged, {2}, lBody})},
        // A copy kept without the status that announces it does not travel.
        {"copy kept, not deleted",
         [](TDeal& r) {
             r.SetAAD_CODE(u"XY");
             r.Delete();
             // Cancelling clears the change state but leaves the new values in the record, so the
             // changed body is expected behind status 0.
             r.CancelChanges();
         },
         Concat({{0}, lChanged})},
    };
    for (const TCase& c : lCases) {
        SCOPED_TRACE(c.Name);
        TRowPtr lRow = NewDeal();
        c.Act(*lRow);
        EXPECT_EQ(lRow->DataAsString(), c.Expected);
    }
    // With a body of 56 bytes, an unchanged row takes 1 + 56 = 57 bytes and a modified one 1 + 56
    // + 1 + 56 = 114.
    EXPECT_EQ(lBody.size(), 56u);
}

TEST(RowEnvelope, StreamRoundTripWithLoggingOn) {
    TRowPtr lSource = NewDeal();
    lSource->SetAAD_CODE(u"XY");
    lSource->Delete();
    TRowPtr lTarget(Create<TDeal>());
    lTarget->SetDataAsString(lSource->DataAsString());
    EXPECT_TRUE(lTarget->IsDeleted());
    EXPECT_EQ(lTarget->R.AAD_CODE, u"XY");
    ASSERT_NE(lTarget->Original(), nullptr);
    EXPECT_EQ(lTarget->Original()->R.AAD_CODE, u"AB");
    EXPECT_TRUE(lTarget->Original()->IsOriginal());
    // Saving the loaded row again must give identical bytes, which covers status, record and
    // original copy in one comparison.
    EXPECT_EQ(lTarget->DataAsString(), lSource->DataAsString());

    TRowPtr lNew = NewDeal();
    lNew->SetIsNew(true);
    TRowPtr lNewCopy(Create<TDeal>());
    lNewCopy->SetDataAsOleVariant(lNew->DataAsOleVariant());
    EXPECT_TRUE(lNewCopy->IsNew());
    EXPECT_EQ(lNewCopy->OriginalObject(), nullptr);
}

TEST(RowEnvelope, ReaderWithLoggingOffStaysInStep) {
    // A modified row then a new one, back to back as a collection stream holds them.
    TRowPtr lFirst = NewDeal();
    lFirst->SetAAD_CODE(u"XY");
    TDealRecord lSecondRecord = WorkedDealRecord();
    lSecondRecord.AAD_ID = 8;
    lSecondRecord.AAD_DESC = u"second";
    TRowPtr lSecond = NewDeal(lSecondRecord);
    lSecond->SetIsNew(true);
    // The first row takes 114 bytes. A reader that left the copy unread would stop after 57 and
    // take the copy's status byte 2 for the status of the second row.
    TBytes lBytes = Concat({lFirst->DataAsString(), lSecond->DataAsString()});

    TRowPtr lRead1(Create<TDeal>()), lRead2(Create<TDeal>());
    // Logging has to be off before loading, because it is the status being applied during the load
    // that creates the copy.
    lRead1->SetLogChanges(false);
    lRead2->SetLogChanges(false);
    LoadFromBytes(lBytes, [&](TStream* s) {
        lRead1->LoadFromStream(s);
        lRead2->LoadFromStream(s);
        EXPECT_EQ(s->Remaining(), 0);
    });
    // The status says modified, yet with logging off the row does not count as changed; its
    // current values still arrive.
    EXPECT_FALSE(lRead1->HasChanges());
    EXPECT_EQ(lRead1->OriginalObject(), nullptr);
    EXPECT_EQ(lRead1->R.AAD_CODE, u"XY");
    EXPECT_EQ(lRead2->R.AAD_ID, 8);
    EXPECT_EQ(lRead2->R.AAD_DESC, u"second");
}

TEST(RowEnvelope, ShortStreamRaisesTheReadError) {
    TRowPtr lSource = NewDeal();
    lSource->SetAAD_CODE(u"XY");
    TBytes lBytes = lSource->DataAsString();
    // This leaves 111 of 114 bytes, so the row's own body is complete and the read fails inside
    // the body of the original copy.
    lBytes.erase(lBytes.end() - 3, lBytes.end());
    TRowPtr lTarget(Create<TDeal>());
    EXPECT_THROW(lTarget->SetDataAsString(lBytes), EReadError);
}

TEST(RowEnvelope, XmlShapeAndRoundTrip) {
    TRowPtr lSource = NewDeal();
    lSource->SetAAD_CODE(u"XY");
    TXMLDocument lDoc;
    IDOMNode lItem = lDoc.CreateDocumentElement(u"item");
    // The node form accepts an element of whatever name, here "item"; only LoadFromXML checks the
    // root against the table name.
    lSource->SaveToXMLNode(lItem);
    std::vector<UnicodeString> lNames;
    for (const TDOMNode& n : lItem.ChildNodes())
        lNames.push_back(n.NodeName());
    EXPECT_EQ(lNames, (std::vector<UnicodeString>{u"updateStatus", u"dataRecord", u"originalObject"}));
    EXPECT_EQ(XmlChildText(lItem, u"updateStatus"), u"3");
    IDOMNode lOriginal = XmlSelectNode(lItem, u"originalObject");
    EXPECT_EQ(XmlChildText(lOriginal, u"updateStatus"), u"2");
    EXPECT_EQ(XmlChildText(XmlSelectNode(lOriginal, u"dataRecord"), u"AAD_CODE"), u"AB");

    TRowPtr lTarget(Create<TDeal>());
    lTarget->LoadFromXML(lSource->SaveToXML());
    EXPECT_TRUE(lTarget->IsModified());
    EXPECT_EQ(lTarget->R.AAD_CODE, u"XY");
    EXPECT_EQ(lTarget->R.AAD_AMOUNT, 1.5);
    ASSERT_NE(lTarget->Original(), nullptr);
    EXPECT_EQ(lTarget->Original()->R.AAD_CODE, u"AB");

    // Logging off: "originalObject" is passed over.
    TRowPtr lOff(Create<TDeal>());
    lOff->SetLogChanges(false);
    // The node still holds status 3 and the "originalObject" element saved above, so this load
    // meets a copy that it must ignore.
    lOff->LoadFromXMLNode(lItem);
    EXPECT_FALSE(lOff->HasChanges());
    EXPECT_EQ(lOff->R.AAD_CODE, u"XY");

    TRowPtr lPlain = NewDeal();
    TXMLDocument lDoc2;
    IDOMNode lPlainItem = lDoc2.CreateDocumentElement(u"item");
    lPlain->SaveToXMLNode(lPlainItem);
    // An unchanged row has only its status and its record, with no "originalObject" element.
    EXPECT_EQ(lPlainItem.ChildNodes().size(), 2u);
}

TEST(RowEnvelope, XmlStatusTexts) {
    struct TCase {
        const char16_t* Text;
        bool New, Modified, Deleted;
    };
    // 257 keeps its low byte 1 and so means new. 6 is no known status, and "abc" is not a number
    // and counts as 0, so both leave the flags off.
    const TCase lCases[] = {{u"257", true, false, false},  {u"6", false, false, false},
                            {u"abc", false, false, false}, {u"", false, false, false},
                            {u"4", false, false, true},    {u"3", false, true, false}};
    for (const TCase& c : lCases) {
        SCOPED_TRACE(ToUtf8(c.Text));
        TXMLDocument lDoc;
        IDOMNode lItem = lDoc.CreateDocumentElement(u"item");
        XmlAddChildText(lItem, u"updateStatus", c.Text);
        TRowPtr lRow(Create<TDeal>());
        // The item has no "dataRecord", so this also shows that the status is applied when the
        // record body is missing.
        lRow->LoadFromXMLNode(lItem);
        EXPECT_EQ(lRow->IsNew(), c.New);
        EXPECT_EQ(lRow->IsModified(), c.Modified);
        EXPECT_EQ(lRow->IsDeleted(), c.Deleted);
    }
}

TEST(RowEnvelope, XmlRootMustNameTheTable) {
    TRowPtr lRow = NewDeal();
    UnicodeString lText = lRow->SaveToXML();
    std::unique_ptr<TBareRow, TRowDeleter> lBare(Create<TBareRow>());
    try {
        // The bare row expects its class name as root, so the text of a deal row is refused before
        // anything is loaded.
        lBare->LoadFromXML(lText);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Wrong XML root node (\"ADAGENCYDEAL) for class \"TBareRow\"");
    }
    // The name is right but the element is never closed, so the parser raises its own error before
    // the root name is compared.
    EXPECT_THROW(lRow->LoadFromXML(u"<ADAGENCYDEAL>"), EXmlError);

    // The base form under the class name as root.
    UnicodeString lBareText = lBare->SaveToXML();
    std::unique_ptr<TBareRow, TRowDeleter> lBare2(Create<TBareRow>());
    lBare2->LoadFromXML(lBareText);
    TXMLDocument lDoc;
    lDoc.LoadFromText(lBareText);
    EXPECT_EQ(lDoc.DocumentElement().NodeName(), u"TBareRow");
    EXPECT_EQ(XmlChildText(lDoc.DocumentElement(), u"isNew"), u"false");
    EXPECT_EQ(XmlChildText(lDoc.DocumentElement(), u"isDeleted"), u"false");
}

TEST(RowEnvelope, BaseFormIsThreeFlags) {
    std::unique_ptr<TBareRow, TRowDeleter> lRow(Create<TBareRow>());
    EXPECT_EQ(lRow->DataAsString(), (TBytes{0, 0, 0}));
    lRow->Delete();
    EXPECT_EQ(lRow->DataAsString(), (TBytes{0, 0, 1}));
    std::unique_ptr<TBareRow, TRowDeleter> lRead(Create<TBareRow>());
    lRead->SetLogChanges(false); // the base form sets the flags directly
    // 7 stands for a flag byte that is neither 0 nor 1; it must still read as true.
    lRead->SetDataAsString(TBytes{7, 0, 0});
    EXPECT_TRUE(lRead->IsNew());

    TXMLDocument lDoc;
    IDOMNode lNode = lDoc.CreateDocumentElement(u"x");
    XmlAddChildText(lNode, u"isModified", u"TRUE");
    // The row was new before this load. "isNew" is missing from the node, so the flag must go off,
    // while "TRUE" is accepted in upper case.
    lRead->LoadFromXMLNode(lNode);
    EXPECT_FALSE(lRead->IsNew());
    EXPECT_TRUE(lRead->IsModified());
}
