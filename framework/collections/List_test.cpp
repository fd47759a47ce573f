/*
 * Checks that a list and its key indexes agree after every kind of change, above all after a
 * refused one. The fixture makes deal rows and frees them itself, because the list only points at
 * them. The tests add rows and indexes in differing orders and then compare the list's count with
 * what each index finds. Later tests carry change records from one list to others, write the save
 * forms and walk a custom index on a deal collection. Error texts are compared whole, so a changed
 * wording in a raise fails here too.
 */
#include "framework/collections/List.h"

#include "framework/collections/MetadataTestSchema.h"
#include "framework/collections/PrimaryKeyIndex.h"
#include "framework/collections/TestDealCollection.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kx;
using namespace kx::test;

namespace {

// A list of rows that it does not own: the fixture frees them.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override { InstallDealTableFactories(); }
    // The list is a member and outlives TearDown, so it is emptied first; otherwise it and its
    // indexes would still point at freed rows.
    void TearDown() override {
        List.Clear();
        for (TDeal* lRow : Rows)
            lRow->Free();
    }
    // Makes a row and notes it for TearDown but does not put it in the list, so a test can keep a
    // row outside or have it refused without leaking it.
    TDeal* Row(Integer aId, const UnicodeString& aCode = u"", Integer aComId = 0) {
        Rows.push_back(NewDealRow(aId, aCode, aComId));
        return Rows.back();
    }
    std::vector<void*> Order() const {
        std::vector<void*> lResult;
        for (Integer i = 0; i < List.Count(); ++i)
            lResult.push_back(List.Get(i));
        return lResult;
    }
    // Gives the message of an Exception. The marker text for a quiet action makes a missing raise
    // fail the comparison; an error of another type passes through and fails the test.
    UnicodeString RaisedBy(const std::function<void()>& aAction) {
        try {
            aAction();
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"(nothing raised)";
    }

    // Members are destroyed in reverse order, so the schema scope ends only after the list and its
    // indexes are gone.
    TTestSchemaScope Schema;
    TkxList List;
    std::vector<TDeal*> Rows;
};

} // namespace

// Index order matters here: idxCom takes the refused row under 20 before idxCode finds X already
// used. The rollback must therefore undo an entry that had succeeded, not just skip the failing
// one.
TEST_F(ListTest, RefusedItemLeavesEveryIndexAsBefore) {
    auto* lByCom = List.AddIntegerIndex(u"idxCom", u"AAD_COM_ID", false);
    auto* lByCode = List.AddStringIndex(u"idxCode", u"AAD_CODE", false);
    List.Add(Row(1, u"X", 10));
    TDeal* lRefused = Row(2, u"X", 20);

    EXPECT_EQ(RaisedBy([&] { List.Add(lRefused); }),
              u"TkxStringKeyIndex.Add failed: duplicates are not allowed (IndexName=idxCode; Key=X)");
    EXPECT_EQ(List.Count(), 1);
    EXPECT_EQ(lByCom->Count(), 1u);
    EXPECT_EQ(lByCom->Find(20), nullptr);

    // Had the first index kept the refused row, this one could not join under com id 20.
    TDeal* lNext = Row(3, u"Y", 20);
    List.Add(lNext);
    EXPECT_EQ(lByCom->Find(20), lNext);
    EXPECT_EQ(lByCode->Find(u"Y"), lNext);
}

TEST_F(ListTest, RefusedIndexIsDroppedAndTheListKeepsItsRows) {
    List.AddIntegerIndex(u"idxCom", u"AAD_COM_ID", false);
    List.Add(Row(1, u"X", 1));
    List.Add(Row(2, u"X", 2));

    // Both rows carry code X, so filling the new index takes the first and refuses the second. The
    // half-filled index must go, while idxCom and both rows stay.
    EXPECT_EQ(RaisedBy([&] { List.AddStringIndex(u"idxCode", u"AAD_CODE", false); }),
              u"TkxStringKeyIndex.Add failed: duplicates are not allowed (IndexName=idxCode; Key=X)");
    EXPECT_EQ(List.KeyIndexCount(), 1);
    EXPECT_EQ(List.FindKeyIndex(u"idxCode"), nullptr);
    EXPECT_EQ(List.Count(), 2);

    // Another row can still join: no half-filled index is left in the way.
    List.Add(Row(3, u"Z", 5));
    EXPECT_EQ(List.Count(), 3);
}

TEST_F(ListTest, DuplicatePrimaryKeysLeaveTheListUnindexed) {
    TDeal* lFirst = Row(7);
    TDeal* lTwin = Row(7);
    List.Add(lFirst);
    List.Add(lTwin);

    EXPECT_EQ(RaisedBy([&] { List.SetIsIndexed(true); }),
              u"TPrimaryKeyIndex.Add failed: duplicates are not allowed (IndexName=idxPrimaryKey; Key=7)");
    // Key 7 occurs twice, so the build fails at the twin. Both the flag and the index count must
    // show that nothing of the attempt is left.
    EXPECT_FALSE(List.IsIndexed());
    EXPECT_EQ(List.KeyIndexCount(), 0);

    List.Delete(static_cast<void*>(lTwin));
    List.SetIsIndexed(true);
    // Turning indexing on twice must not add a second primary-key index, hence the count of 1
    // below.
    List.SetIsIndexed(true);
    EXPECT_EQ(List.KeyIndexCount(), 1);
    EXPECT_EQ(List.FindByPK(kDealTable, {7}), lFirst);
    // An indexed list refuses the second row with an equal key, and does not hold it.
    EXPECT_THROW(List.Add(lTwin), Exception);
    EXPECT_EQ(List.Count(), 1);

    // Dropping the primary-key index by its name leaves the list unindexed, and a look-up builds it again.
    List.DeleteIndex(u"idxPrimaryKey");
    EXPECT_FALSE(List.IsIndexed());
    // Turning it off drops that index even behind another one of the same name.
    List.AddIntegerIndex(u"idxPrimaryKey", u"AAD_COM_ID", true);
    EXPECT_EQ(List.FindByPK(kDealTable, {7}), lFirst);
    // The integer index stands first and the real primary-key index, built by the look-up, second.
    // Switching off by name alone would hit the wrong one, so the surviving index is checked by
    // its type.
    ASSERT_EQ(List.KeyIndexCount(), 2);
    List.SetIsIndexed(false);
    ASSERT_EQ(List.KeyIndexCount(), 1);
    EXPECT_NE(dynamic_cast<TkxIntegerKeyIndex*>(List.KeyIndexes(0)), nullptr);
}

TEST_F(ListTest, IndexesStayInStepWithInsertDeleteAndClear) {
    List.Add(Row(1, u"A"));
    List.Add(Row(2, u"B"));
    // Added later, the index receives the rows already there.
    auto* lByCode = List.AddStringIndex(u"idxCode", u"AAD_CODE", false);
    EXPECT_EQ(lByCode->Count(), 2u);

    TDeal* lFirst = Row(3, u"C");
    List.Insert(0, lFirst);
    EXPECT_EQ(List.Get(0), lFirst);
    EXPECT_EQ(lByCode->Find(u"C"), lFirst);

    // The insert at 0 made the order C, A, B, so position 1 now holds A, the first row made.
    // Taking it out must also remove its code from the index and leave two entries of three.
    EXPECT_EQ(List.Delete(1), Rows[0]);
    EXPECT_EQ(lByCode->Find(u"A"), nullptr);
    EXPECT_EQ(lByCode->Count(), 2u);

    List.DeleteIndex(u"no such index");
    EXPECT_EQ(List.KeyIndexCount(), 1);

    List.Clear();
    EXPECT_EQ(List.Count(), 0);
    // Clear drops the entries but keeps the index object, so lByCode may still be used until
    // DeleteIndex frees it.
    EXPECT_EQ(List.KeyIndexCount(), 1);
    EXPECT_EQ(lByCode->Count(), 0u);

    List.DeleteIndex(u"idxCode");
    EXPECT_EQ(List.KeyIndexCount(), 0);
}

TEST_F(ListTest, InsertOutOfRangeChangesNothing) {
    auto* lByCode = List.AddStringIndex(u"idxCode", u"AAD_CODE", false);
    List.Add(Row(1, u"A"));
    // With one row the valid positions are 0 and 1, so 2 is refused. The row must reach neither
    // the list nor the index, even though an insert works by adding first and moving after.
    EXPECT_THROW(List.Insert(2, Row(2, u"B")), EListError);
    EXPECT_EQ(List.Count(), 1);
    EXPECT_EQ(lByCode->Find(u"B"), nullptr);
}

TEST_F(ListTest, DeletingAnItemNotInTheListIsAListIndexError) {
    List.Add(Row(1));
    EXPECT_THROW(List.Delete(static_cast<void*>(Row(2))), EListError);
    EXPECT_EQ(List.Count(), 1);
}

TEST_F(ListTest, FindByPKBuildsTheIndexAndFindsByKeyValues) {
    List.Add(Row(5));
    List.Add(Row(9));
    EXPECT_EQ(List.FindByPK(kDealTable, {9}), Rows[1]);
    EXPECT_TRUE(List.IsIndexed());
    // The index built for key 9 is already in place, so this miss shows that an absent key gives
    // null rather than an error.
    EXPECT_EQ(List.DSS_Locate(kDealTable, {4}), nullptr);
    // A row that joins later enters the primary-key index too.
    List.Add(Row(4));
    EXPECT_EQ(List.FindByPK(Rows[2]->PrimaryKey()), Rows[2]);

    EXPECT_EQ(RaisedBy([&] { List.FindByPK(u"NOSUCHTABLE", {1}); }),
              u"TkxList.FindByPK failed: TableNameToClassID error: Table \"NOSUCHTABLE\" is not supported");
}

TEST_F(ListTest, GetDeltaAndApplyDelta) {
    List.Add(Row(1, u"A"));
    EXPECT_FALSE(List.GetDelta());

    TDeal* lNew = Row(2, u"B");
    lNew->SetIsNew(true);
    List.Add(lNew);
    TDeal* lChanged = Row(3, u"C");
    List.Add(lChanged);
    lChanged->SetAAD_CODE(u"C2");
    TDeal* lDeleted = Row(4, u"D");
    List.Add(lDeleted);
    lDeleted->Delete();

    // Row 1 is unchanged and gives no record. Rows 2, 3 and 4 give records 0, 1 and 2 in list
    // order; the deleted row is still in the list, which is why it can be reported.
    IntfPtr<IDeltaItemCollection> lDelta = List.GetDelta();
    ASSERT_TRUE(lDelta);
    ASSERT_EQ(lDelta->GetCount(), 3);
    EXPECT_TRUE(lDelta->GetItem(0)->GetIsNew());
    EXPECT_TRUE(lDelta->GetItem(1)->GetIsModified());
    EXPECT_TRUE(lDelta->GetItem(2)->GetIsDeleted());

    // The other side holds the old rows 1, 3 and 4.
    TkxList lOther;
    std::vector<TDeal*> lOtherRows = {NewDealRow(1, u"A"), NewDealRow(3, u"C"), NewDealRow(4, u"D")};
    for (TDeal* lRow : lOtherRows)
        lOther.Add(lRow);
    lOther.ApplyDelta(lDelta, false);

    // Three old rows plus the new row 2 make four. The new one is added at the end, at position 3,
    // while the records for 3 and 4 change rows already there.
    ASSERT_EQ(lOther.Count(), 4);
    auto* lMoved = static_cast<TDeal*>(lOther.Get(3));
    EXPECT_EQ(lMoved->R.AAD_ID, 2);
    // The record let go of the row it handed over.
    EXPECT_EQ(lDelta->GetItem(0)->GetItem(), nullptr);
    EXPECT_EQ(lOtherRows[1]->R.AAD_CODE, u"C2");
    EXPECT_TRUE(lOtherRows[1]->IsModified());
    EXPECT_TRUE(lOtherRows[2]->IsDeleted());
    // The record has let go of this row and the list does not own it, so the test frees it with
    // the others.
    lOtherRows.push_back(lMoved);

    // With aCopyData the new row is a copy and the record keeps its own.
    TkxList lThird;
    IntfPtr<IDeltaItemCollection> lFresh = List.GetDelta();
    lThird.ApplyDelta(lFresh, true);
    // In an empty list the records for rows 3 and 4 find no row of their key and add nothing; only
    // the new-row record does, so the count is 1.
    ASSERT_EQ(lThird.Count(), 1);
    EXPECT_NE(lThird.Get(0), lFresh->GetItem(0)->GetItem());
    EXPECT_EQ(static_cast<TDeal*>(lThird.Get(0))->R.AAD_ID, 2);
    lOtherRows.push_back(static_cast<TDeal*>(lThird.Get(0)));

    // Both lists are emptied before their rows are freed, for the same reason as in TearDown.
    lOther.Clear();
    lThird.Clear();
    for (TDeal* lRow : lOtherRows)
        lRow->Free();
}

TEST_F(ListTest, EmptySaveForms) {
    // The four zero bytes are the 32-bit row count; no row data follows it.
    EXPECT_EQ(List.DataAsString(), (TBytes{0, 0, 0, 0}));

    TXMLDocument lDocument;
    lDocument.LoadFromText(u"<TkxList/>");
    List.SaveToXMLNode(lDocument.DocumentElement());
    EXPECT_EQ(XmlChildText(lDocument.DocumentElement(), u"count"), u"0");
    IDOMNode lItems = XmlSelectNode(lDocument.DocumentElement(), u"items");
    ASSERT_TRUE(lItems);
    EXPECT_FALSE(lItems.HasChildNodes());
    // The class name stands in for an empty table name.
    EXPECT_EQ(List.GetXMLTableName(), u"TkxList");
}

TEST_F(ListTest, SaveToDataSetAppendsEveryRow) {
    TClientDataSet lData;
    lData.AddFieldDef(u"AAD_ID", ftInteger);
    lData.AddFieldDef(u"AAD_CODE", ftString, 6);
    // Not open yet: nothing.
    List.Add(Row(1, u"A"));
    List.Add(Row(2, u"B"));
    List.SaveToDataSet(&lData);
    lData.CreateDataSet();
    List.SaveToDataSet(&lData);
    // Two records, not four, show that the first call, made before CreateDataSet, wrote nothing.
    // Finding B in the last one shows that list order is kept.
    ASSERT_EQ(lData.RecordCount(), 2);
    lData.Last();
    EXPECT_EQ(lData.FieldByName(u"AAD_CODE").AsString(), u"B");
}

TEST_F(ListTest, IndexByFieldsOrdersByTheFieldsThenByKey) {
    TDealCollectionPtr lCollection = NewDealCollection();
    lCollection->Add(NewDealRow(3, u"B", 20));
    lCollection->Add(NewDealRow(1, u"A", 20));
    lCollection->Add(NewDealRow(2, u"A", 10));
    TkxCustomKeyIndex* lIndex = lCollection->IndexByFields(u"idxComCode", {u"AAD_COM_ID", u"AAD_CODE"});
    ASSERT_EQ(lIndex->Count(), 3u);
    std::vector<Integer> lOrder;
    for (void* lRow = lIndex->GetFirst(); lRow; lRow = lIndex->GetNext())
        lOrder.push_back(static_cast<TDeal*>(lRow)->R.AAD_ID);
    // Com id 10 puts row 2 first. Rows 1 and 3 share 20, and code A comes before B, which gives 2,
    // 1, 3 although they were added as 3, 1, 2.
    EXPECT_EQ(lOrder, (std::vector<Integer>{2, 1, 3}));
    // A row that joins later enters it in its place.
    lCollection->Add(NewDealRow(4, u"A", 20));
    const AnsiString lCode = "A";
    ASSERT_TRUE(lIndex->GotoNearest({20, lCode}));
    // Rows 1 and 4 both hold 20 and A, so the primary key decides and the search lands on 1, the
    // lower of the two.
    EXPECT_EQ(static_cast<TDeal*>(lIndex->CurrentValue())->R.AAD_ID, 1);

    // The index name is new; it is the same fields in the same order that cause the refusal.
    EXPECT_EQ(RaisedBy([&] {
                  lCollection->IndexByFields(u"idxAgain", {u"AAD_COM_ID", u"AAD_CODE"});
              }),
              u"Collection is already indexed by AAD_COM_ID; AAD_CODE");
    // The same fields in another order are another index.
    lCollection->IndexByFields(u"idxCodeCom", {u"AAD_CODE", u"AAD_COM_ID"});
    EXPECT_EQ(lCollection->KeyIndexCount(), 2);
}
