/*
 * Takes a generated row through a real database and back. The fixture creates a database file with
 * one table for the test and drops it afterwards. The test binds a row to an insert statement,
 * then reads the stored record with three cursor loaders: by name, by position and through a
 * prepared field array. The loaded rows must hold the same values and show no pending change.
 */
#include "tables/core/RowEngine.h"

#include "framework/collections/FieldRefArray.h"
#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"
#include "tables/advertising-contracts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace kx {
namespace {

struct TFreeRow {
    void operator()(TkxCollectionItem_* aRow) const { aRow->Free(); }
};
using TDeal = TkxCollectionItem_ADAGENCYDEAL_;
using TDealPtr = std::unique_ptr<TDeal, TFreeRow>;

const char16_t* const kColumns =
    u"AAD_ID, AAD_COM_ID, AAD_ISARCHIVED, AAD_CODE, AAD_DESC, AAD_DATEFROM, AAD_DATETO, AAD_AMOUNT";

class RowInDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        FPath = std::filesystem::temp_directory_path() / ("kx_rows_" + std::to_string(getpid()) + ".fdb");
        // The process id keeps runs in parallel processes apart; a file left under the same name
        // must go before the database is created.
        std::filesystem::remove(FPath);
        FConnection.CreateDatabase(FromUtf8(FPath.string()));
        FConnection.ExecuteImmediate(
            u"CREATE TABLE ADAGENCYDEAL (AAD_ID INTEGER, AAD_COM_ID INTEGER, AAD_ISARCHIVED SMALLINT, "
            u"AAD_CODE VARCHAR(6) CHARACTER SET WIN1252, AAD_DESC VARCHAR(80) CHARACTER SET WIN1252, "
            u"AAD_DATEFROM TIMESTAMP, AAD_DATETO TIMESTAMP, AAD_AMOUNT DOUBLE PRECISION)");
        FConnection.Commit();
    }
    void TearDown() override {
        // googletest runs TearDown even after a failed SetUp, so there may be no connection to
        // drop the database through.
        if (FConnection.Connected()) FConnection.DropDatabase();
        std::filesystem::remove(FPath);
    }
    std::filesystem::path FPath;
    TIB_Connection FConnection;
};

// A row written through a statement comes back through a cursor by name and by position; the
// change state is left as it was.
TEST_F(RowInDatabase, SaveToCursorAndLoadBack) {
    TDealPtr lRow(Create<TDeal>());
    TkxDBRec_ADAGENCYDEAL_ lRecord;
    lRecord.AAD_ID = 7;
    lRecord.AAD_CODE = u"Caf\u00e9";
    lRecord.AAD_DATEFROM = 40969.5;
    lRecord.AAD_AMOUNT = 1.5;
    lRow->SetDataRecord(lRecord);
    {
        // No commit follows the insert: the cursor below reads through the same connection and so
        // sees the record.
        TIB_Statement lInsert(FConnection, UnicodeString(u"INSERT INTO ADAGENCYDEAL (") + kColumns +
                                               u") VALUES (:AAD_ID, :AAD_COM_ID, :AAD_ISARCHIVED, :AAD_CODE, "
                                               u":AAD_DESC, :AAD_DATEFROM, :AAD_DATETO, :AAD_AMOUNT)");
        lRow->SaveToCursor(&lInsert);
        lInsert.Execute();
    }
    TIB_Cursor lCursor(FConnection, UnicodeString(u"SELECT ") + kColumns + u" FROM ADAGENCYDEAL");
    lCursor.First();
    ASSERT_FALSE(lCursor.Eof());
    // Both members are 0 in the record, yet AAD_COM_ID is stored as null.
    EXPECT_TRUE(lCursor.FieldByName("AAD_COM_ID").IsNull());
    EXPECT_FALSE(lCursor.FieldByName("AAD_ISARCHIVED").IsNull()); // written as-is

    TDealPtr lByName(Create<TDeal>()), lByIndex(Create<TDeal>()), lByArray(Create<TDeal>());
    lByName->LoadFromCursor(&lCursor);
    lByIndex->LoadFromCursor_FieldIndex(&lCursor);
    TFieldRefArray lArray;
    FillFieldRefArrayFromCursor(lCursor, lArray);
    lByArray->LoadFromCursorEx(lArray, &lCursor);
    for (TDeal* r : {lByName.get(), lByIndex.get(), lByArray.get()}) {
        EXPECT_EQ(r->AAD_ID(), 7);
        EXPECT_EQ(r->AAD_CODE(), u"Caf\u00e9");
        // The tolerance of 1e-6 day, about 0.09 seconds, allows for TIMESTAMP's coarser fractions.
        EXPECT_NEAR(r->AAD_DATEFROM(), 40969.5, 1e-6);
        EXPECT_EQ(r->AAD_AMOUNT(), 1.5);
        EXPECT_FALSE(r->IsModified());
        EXPECT_EQ(r->OriginalObject(), nullptr);
    }
    lCursor.Close();
}

} // namespace
} // namespace kx
