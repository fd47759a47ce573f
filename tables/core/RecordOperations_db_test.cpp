#include "tables/core/RecordOperations.h"

#include "framework/UFunctions.h"
#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"
#include "tables/TableClassIds.h"
#include "tables/advertising-contracts.h"
#include "tables/core/DatabaseTestSupport.h"
#include "tables/core/RecordTestSupport.h"
#include "tables/core/UDBRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace kx {
namespace {

using test::CreateTableSql;
using test::ExpectRowIs;
using test::Fill;
using test::Quoted;
using test::SaveRecord;
using test::SelectSql;
using test::TRecordBuffer;

class RecordsInDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        FPath = std::filesystem::temp_directory_path() / ("kx_records_" + std::to_string(getpid()) + ".fdb");
        std::filesystem::remove(FPath);
        FConnection.CreateDatabase(FromUtf8(FPath.string()));
    }
    void TearDown() override {
        if (FConnection.Connected()) FConnection.DropDatabase();
        std::filesystem::remove(FPath);
    }

    // Writes the record through the statement writer, reads it back through the cursor reader
    // by name and by position, and empties the table again.
    void RoundTrip(const TkxTableDescriptor& t, const void* aRecord) {
        SaveRecord(FConnection, t, aRecord);

        TIB_Cursor lCursor(FConnection, SelectSql(t));
        lCursor.First();
        ASSERT_FALSE(lCursor.Eof());
        ExpectRowIs(lCursor, t, aRecord);
        RowNulls.clear();
        for (int i = 0; i < t.RecordColumnCount; ++i)
            RowNulls.push_back(lCursor.Fields(i).IsNull());
        lCursor.Next();
        EXPECT_TRUE(lCursor.Eof());
        lCursor.Close();
        // One transaction throughout: the cursor sees the statement's row, and nothing waits on
        // a commit per table.
        FConnection.ExecuteImmediate(u"DELETE FROM " + Quoted(t.Name));
    }

    // NULL flags of the columns of the row read last.
    std::vector<bool> RowNulls;
    std::filesystem::path FPath;
    TIB_Connection FConnection;
};

TEST_F(RecordsInDatabase, EveryTableWithClasses) {
    for (Integer lClassID = 1; lClassID <= SchemaTableCount; ++lClassID) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(lClassID);
        if (t.HasClasses) FConnection.ExecuteImmediate(CreateTableSql(t));
    }
    FConnection.Commit();
    Integer lTables = 0;
    for (Integer lClassID = 1; lClassID <= SchemaTableCount && !HasFailure(); ++lClassID) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(lClassID);
        if (!t.HasClasses) continue;
        ++lTables;
        SCOPED_TRACE(ToUtf8(UnicodeString(t.Name)));
        TRecordBuffer lFilled(t), lFresh(t);
        Fill(t, lFilled.Data());
        RoundTrip(t, lFilled.Data());
        for (int i = 0; i < t.RecordColumnCount; ++i)
            EXPECT_EQ(RowNulls[static_cast<size_t>(i)], RecordColumn(t, i).WriteMode == TkxWriteMode::Never);
        // A fresh record: empty-as-NULL members that are empty (every byte array among them)
        // become NULL, as-is members are stored as the values they hold.
        RoundTrip(t, lFresh.Data());
        for (int i = 0; i < t.RecordColumnCount; ++i) {
            const TkxColumnDescriptor& c = RecordColumn(t, i);
            const bool lEmpty = c.Kind != TkxColumnKind::Integer || c.InitialValue == 0;
            EXPECT_EQ(RowNulls[static_cast<size_t>(i)],
                      c.WriteMode == TkxWriteMode::Never ||
                          (c.WriteMode == TkxWriteMode::NullIfEmpty && lEmpty))
                << ToUtf8(UnicodeString(c.Name));
        }
    }
    EXPECT_EQ(lTables, 519);
}

// Text of CHAR columns loses its trailing blanks, NULL text empties a member that held text, and
// names bind by the look-up rule: the first of two columns that differ only in the case of a to z.
TEST_F(RecordsInDatabase, CursorTextAndNamesOfARecord) {
    FConnection.ExecuteImmediate(u"CREATE TABLE ADAGENCYDEAL (AAD_ID INTEGER, "
                                 u"AAD_CODE CHAR(6) CHARACTER SET WIN1252, "
                                 u"AAD_DESC VARCHAR(80) CHARACTER SET WIN1252)");
    FConnection.Commit();
    FConnection.ExecuteImmediate(u"INSERT INTO ADAGENCYDEAL VALUES (3, 'AB ', NULL)");
    TIB_Cursor lCursor(FConnection, u"SELECT 5 AS \"aad_id\", AAD_ID, AAD_CODE, AAD_DESC FROM ADAGENCYDEAL");
    lCursor.First();
    TFieldRefArray lArray;
    FillFieldRefArrayFromCursor(lCursor, lArray);
    TkxDBRec_ADAGENCYDEAL_ r;
    r.AAD_DESC = u"a description longer than any short text";
    for (int lPass = 0; lPass < 2; ++lPass) {
        ReadRecordByName(lArray, lCursor, r);
        EXPECT_EQ(r.AAD_ID, 5);
        EXPECT_EQ(r.AAD_CODE, u"AB");
        EXPECT_EQ(r.AAD_DESC, u"");
        r.AAD_DESC = u"x";
    }
    lCursor.Close();
}

} // namespace
} // namespace kx
