/*
 * Loads a collection from a live Firebird cursor, with rows that read their columns by position.
 * The fixture creates a temporary database with four rows for each test and drops it afterwards.
 * The cursor is positioned by the test, the collection creates a row for each remaining record,
 * and that row fills itself from the cursor.
 */
#include "framework/collections/Collection.h"

#include "framework/UFunctions.h"
#include "framework/collections/TestDealCollection.h"
#include "rtl/ib/IBComponents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace kx;
using namespace kx::test;

namespace {

// Reads its columns by position, as a table's row does for a cursor of its own column order.
class TCursorDeal : public TDeal {
public:
    // Has to return this class, or copies of a row would lose the positional loading.
    TkxCollectionItem_* NewInstance() const override { return Create<TCursorDeal>(); }
    void LoadFromCursor_FieldIndex(TIB_Cursor* aCursor) override {
        // The positions must match the column order of the select statements below.
        R.AAD_ID = aCursor->Fields(0).AsInteger();
        R.AAD_CODE = AnsiToText(aCursor->Fields(1).AsString());
        R.AAD_AMOUNT = aCursor->Fields(2).AsFloat();
        // Raised after the columns are read, so the failing row is already filled when the loader
        // has to discard it.
        if (R.AAD_ID == FailingId) throw Exception(u"unreadable row");
    }
    // No inserted id is -1, so by default no row fails. SetUp resets it because a static keeps its
    // value between tests.
    static inline Integer FailingId = -1;
};

class TCursorDealCollection : public TDealCollection {
public:
    // Decides the class of the rows that the loader creates.
    TkxCollectionItem_* CreateNewItem() override { return Create<TCursorDeal>(); }
};

class CollectionDb : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs from sharing a file.
        FPath = std::filesystem::temp_directory_path() /
                ("kx_collection_test_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".fdb");
        std::filesystem::remove(FPath);
        FConnection.CreateDatabase(FromUtf8(FPath.string()));
        FConnection.ExecuteImmediate(
            u"create table ADAGENCYDEAL (AAD_ID integer not null primary key, "
            u"AAD_CODE varchar(6) character set WIN1252, AAD_AMOUNT double precision)");
        // The table has to be committed before the insert statement can use it.
        FConnection.Commit();
        TIB_Statement lInsert(FConnection, u"insert into ADAGENCYDEAL (AAD_ID, AAD_CODE, AAD_AMOUNT) "
                                           u"values (:AAD_ID, :AAD_CODE, :AAD_AMOUNT)");
        for (Integer lId = 1; lId <= 4; ++lId) {
            lInsert.FieldByName("AAD_ID").SetAsInteger(lId);
            // Byte E9 is é in WIN1252, so row 2 checks the conversion to text.
            lInsert.FieldByName("AAD_CODE").SetAsString(lId == 2 ? "Caf\xE9" : "C" + std::to_string(lId));
            lInsert.FieldByName("AAD_AMOUNT").SetAsFloat(lId * 1.25);
            lInsert.Execute();
        }
        FConnection.Commit();
        TCursorDeal::FailingId = -1;
    }
    void TearDown() override {
        // Skipped if SetUp failed before connecting.
        if (FConnection.Connected()) FConnection.DropDatabase();
        std::filesystem::remove(FPath);
    }
    std::filesystem::path FPath;
    TIB_Connection FConnection;
};

} // namespace

TEST_F(CollectionDb, LoadsFromTheCursorsCurrentRecordToItsEnd) {
    TIB_Cursor lCursor(FConnection, u"select AAD_ID, AAD_CODE, AAD_AMOUNT from ADAGENCYDEAL order by AAD_ID");
    lCursor.First();
    lCursor.Next();
    std::unique_ptr<TCursorDealCollection, TObjectDeleter> lCollection(Create<TCursorDealCollection>());
    // This row must be gone after loading: three rows remain, not four.
    lCollection->Add(NewDealRow(99));
    // Starts at the current record, id 2, without rewinding, so ids 2 to 4 are read.
    lCollection->LoadFromCursor_FieldIndex(&lCursor);

    ASSERT_EQ(lCollection->Count(), 3);
    EXPECT_EQ(lCollection->Deal(0)->R.AAD_ID, 2);
    EXPECT_EQ(lCollection->Deal(0)->R.AAD_CODE, u"Caf\u00E9");
    EXPECT_DOUBLE_EQ(lCollection->Deal(2)->R.AAD_AMOUNT, 5.0);
    EXPECT_FALSE(lCollection->HasChanges());
    EXPECT_TRUE(lCursor.Eof());
}

TEST_F(CollectionDb, RowThatFailsToLoadIsNotKept) {
    TCursorDeal::FailingId = 3;
    TIB_Cursor lCursor(FConnection, u"select AAD_ID, AAD_CODE, AAD_AMOUNT from ADAGENCYDEAL order by AAD_ID");
    lCursor.First();
    std::unique_ptr<TCursorDealCollection, TObjectDeleter> lCollection(Create<TCursorDealCollection>());
    EXPECT_THROW(lCollection->LoadFromCursor_FieldIndex(&lCursor), Exception);
    // Ids 1 and 2 stay; the failing third row is not in the collection.
    ASSERT_EQ(lCollection->Count(), 2);
    EXPECT_EQ(lCollection->Deal(1)->R.AAD_ID, 2);
}
