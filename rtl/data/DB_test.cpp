#include "rtl/data/DB.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

class ClientDataSet : public ::testing::Test {
protected:
    void SetUp() override {
        FData.AddFieldDef(u"ID", ftInteger);
        FData.AddFieldDef(u"NAME", ftString, 20);
        FData.AddFieldDef(u"WHEN", ftDateTime);
        FData.AddFieldDef(u"AMOUNT", ftFloat);
        FData.AddFieldDef(u"DATA", ftBlob);
        FData.CreateDataSet();
    }
    void AddRow(Integer aId, const UnicodeString& aName) {
        FData.Append();
        FData.FieldByName(u"ID").SetAsInteger(aId);
        FData.FieldByName(u"NAME").SetAsString(aName);
        FData.Post();
    }
    // Update statuses and IDs of the delta, in order.
    std::vector<std::pair<TUpdateStatus, Integer>> Delta() {
        TClientDataSet lDelta;
        FData.GetDelta(lDelta);
        std::vector<std::pair<TUpdateStatus, Integer>> lOut;
        for (lDelta.First(); !lDelta.Eof(); lDelta.Next())
            lOut.emplace_back(lDelta.UpdateStatus(), lDelta.FieldByName(u"ID").AsInteger());
        return lOut;
    }
    TClientDataSet FData;
};

TEST_F(ClientDataSet, TypedAccessAndNulls) {
    FData.Append();
    FData.FieldByName(u"id").SetAsString(u"42");
    FData.FieldByName(u"WHEN").SetAsDateTime(45000.25);
    FData.FieldByName(u"AMOUNT").SetAsFloat(-0.5);
    FData.FieldByName(u"DATA").SetAsBytes(TBytes{1, 2, 3});
    FData.Post();
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 42);
    EXPECT_TRUE(FData.FieldByName(u"NAME").IsNull());
    EXPECT_EQ(FData.FieldByName(u"NAME").AsString(), u"");
    EXPECT_DOUBLE_EQ(FData.FieldByName(u"WHEN").AsDateTime(), 45000.25);
    EXPECT_DOUBLE_EQ(FData.FieldByName(u"AMOUNT").AsFloat(), -0.5);
    EXPECT_EQ(FData.FieldByName(u"DATA").AsBytes(), (TBytes{1, 2, 3}));
    EXPECT_EQ(FData.Fields(0).FieldName(), u"ID");
    EXPECT_THROW(FData.Fields(5), EListError);
    EXPECT_THROW(FData.FieldByName(u"MISSING"), EDatabaseError);
    EXPECT_THROW(FData.FieldByName(u"ID").SetAsInteger(1), EDatabaseError); // not editing
}

TEST_F(ClientDataSet, DeltaFollowsTheChangeLogRules) {
    AddRow(1, u"one");
    AddRow(2, u"two");
    AddRow(3, u"three");
    FData.MergeChangeLog();
    EXPECT_EQ(FData.ChangeCount(), 0);

    ASSERT_TRUE(FData.Locate(u"ID", Variant(2)));
    FData.Edit();
    FData.FieldByName(u"NAME").SetAsString(u"TWO");
    FData.Post();
    AddRow(4, u"four"); // inserted, then modified: stays inserted
    FData.Edit();
    FData.FieldByName(u"NAME").SetAsString(u"FOUR");
    FData.Post();
    AddRow(5, u"five"); // inserted, then deleted: vanishes
    FData.Delete();
    ASSERT_TRUE(FData.Locate(u"ID", Variant(3)));
    FData.Delete();

    using P = std::pair<TUpdateStatus, Integer>;
    const std::vector<P> lExpected = {P{usUnmodified, 2}, P{usModified, 0}, P{usInserted, 4},
                                      P{usDeleted, 3}};
    EXPECT_EQ(Delta(), lExpected);
    EXPECT_EQ(FData.ChangeCount(), 3);

    // The modified half carries only the changed field.
    TClientDataSet lDelta;
    FData.GetDelta(lDelta);
    lDelta.Next();
    ASSERT_EQ(lDelta.UpdateStatus(), usModified);
    EXPECT_TRUE(lDelta.FieldByName(u"ID").NewValue().IsEmpty());
    EXPECT_EQ(lDelta.FieldByName(u"NAME").NewValue(), Variant(u"TWO"));

    FData.CancelUpdates();
    EXPECT_EQ(FData.RecordCount(), 3);
    EXPECT_TRUE(FData.Locate(u"ID;NAME", VarArrayOf({Variant(2), Variant(u"two")})));
    EXPECT_TRUE(FData.Locate(u"ID", Variant(3)));
    EXPECT_FALSE(FData.Locate(u"ID", Variant(4)));
}

TEST_F(ClientDataSet, ChangesWithLoggingOffAreNotLogged) {
    FData.SetLogChanges(false);
    AddRow(1, u"one");
    FData.Edit();
    FData.FieldByName(u"NAME").SetAsString(u"x");
    FData.Post();
    EXPECT_EQ(FData.UpdateStatus(), usUnmodified);
    FData.Delete();
    EXPECT_EQ(FData.ChangeCount(), 0);
    EXPECT_TRUE(Delta().empty());
}

TEST_F(ClientDataSet, NavigationAndEofRules) {
    FData.First();
    EXPECT_TRUE(FData.Eof());
    EXPECT_TRUE(FData.Bof());
    AddRow(1, u"a");
    AddRow(2, u"b");
    FData.First();
    EXPECT_FALSE(FData.Eof());
    FData.Next();
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 2);
    EXPECT_FALSE(FData.Eof());
    FData.Next();
    EXPECT_TRUE(FData.Eof());
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 2);
    FData.Prior();
    EXPECT_EQ(FData.RecNo(), 1);
    FData.Prior();
    EXPECT_TRUE(FData.Bof());
}

TEST_F(ClientDataSet, LocateAndFindKey) {
    AddRow(1, u"Alpha");
    AddRow(2, u"beta");
    EXPECT_TRUE(FData.Locate(u"NAME", Variant(u"BETA"), loCaseInsensitive));
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 2);
    EXPECT_FALSE(FData.Locate(u"NAME", Variant(u"BETA")));
    EXPECT_TRUE(FData.Locate(u"NAME", Variant(u"Al"), loPartialKey));
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 1);

    EXPECT_THROW(FData.FindKey({Variant(1)}), EDatabaseError); // no index
    FData.SetIndexFieldNames(u"NAME; ID");
    EXPECT_TRUE(FData.FindKey({Variant(u"beta"), Variant(2)}));
    EXPECT_EQ(FData.RecNo(), 2);
    EXPECT_FALSE(FData.FindKey({Variant(u"beta"), Variant(3)}));
    EXPECT_EQ(FData.RecNo(), 2);
    EXPECT_THROW(FData.Locate(u"ID;NAME", Variant(1)), EDatabaseError);
}

} // namespace
} // namespace kx
