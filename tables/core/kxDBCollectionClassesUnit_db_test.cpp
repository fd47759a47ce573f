/*
 * Writes two rows through a parameterised insert and reads them back through a cursor, in a
 * database file made for this run and dropped at the end. One field reference array serves both
 * directions: it is filled from the statement for the writes and refilled from the cursor before
 * the first read by name. The NULL rules are thus checked on stored rows, after a commit.
 */
#include "tables/core/kxDBCollectionClassesUnit.h"

#include "rtl/ib/IBComponents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace kx {
namespace {

TEST(CursorColumnIO, RoundTripThroughStatementAndCursor) {
    const std::filesystem::path lPath =
        std::filesystem::temp_directory_path() / ("kx_columnio_" + std::to_string(getpid()) + ".fdb");
    // Process ids come round again, so a run that stopped before DropDatabase can have left a file
    // of this name.
    std::filesystem::remove(lPath);
    TIB_Connection lConnection;
    lConnection.CreateDatabase(FromUtf8(lPath.string()));
    lConnection.ExecuteImmediate(u"create table T (ID integer, CODE varchar(10) character set WIN1252, "
                                 u"AMOUNT double precision, DATA blob sub_type binary, NOTE varchar(5))");
    lConnection.Commit();

    TIB_Statement lInsert(lConnection, u"insert into T values (:ID, :CODE, :AMOUNT, :DATA, :NOTE)");
    TFieldRefArray lArray;
    FillFieldRefArrayFromCursor(lInsert, lArray);
    ASSERT_EQ(lArray.Count(), 5);
    WriteCursorInteger(lArray, lInsert, u"id", 1, true);
    WriteCursorString(lArray, lInsert, u"CODE", u"\u20ac\u00e9", true);
    WriteCursorFloat(lArray, lInsert, u"AMOUNT", -0.0, true);
    WriteCursorBytes(lArray, lInsert, u"DATA", TBytes{}, false); // no bytes: NULL whatever the flag
    WriteCursorString(lArray, lInsert, u"NOTE", u"", false);
    lInsert.Execute();
    // The second row sets only ID and DATA anew. Its ID of 0 becomes NULL under the flag, so
    // "nulls first" below puts this row ahead of the one with ID 1.
    WriteCursorInteger(lArray, lInsert, u"ID", 0, true);
    WriteCursorBytes(lArray, lInsert, u"DATA", TBytes{9, 8, 7}, true);
    lInsert.Execute();
    lConnection.Commit();

    TIB_Cursor lCursor(lConnection, u"select ID, CODE, AMOUNT, DATA, NOTE from T order by ID nulls first");
    lCursor.First();
    FillFieldRefArrayFromCursor(lCursor, lArray);
    // Row with ID NULL (written as 0 with the flag).
    EXPECT_TRUE(lCursor.Fields(0).IsNull());
    TBytes lData;
    ReadCursorBytes(lArray, lCursor, u"DATA", lData);
    EXPECT_EQ(lData, (TBytes{9, 8, 7}));
    lCursor.Next();
    Integer lId = 0;
    ReadCursorInteger(lArray, lCursor, u"ID", lId);
    EXPECT_EQ(lId, 1);
    // U+20AC is byte 80 and U+00E9 is byte E9 there: two bytes, where UTF-8 would take five.
    EXPECT_EQ(lCursor.FieldByName("CODE").AsString(), "\x80\xE9"); // code page 1252 on the wire
    UnicodeString lCode;
    ReadCursorString(lArray, lCursor, u"CODE", lCode);
    EXPECT_EQ(lCode, u"\u20ac\u00e9");
    EXPECT_TRUE(lCursor.FieldByName("AMOUNT").IsNull());
    EXPECT_FALSE(lCursor.FieldByName("NOTE").IsNull()); // empty text without the flag
    // Filled beforehand, so that an emptied target differs from an untouched one; lAmount starts
    // at 5 for the same reason.
    lData = {1, 2, 3};
    ReadCursorBlobByIndex(lCursor, 3, lData); // NULL blob: no bytes
    EXPECT_TRUE(lData.empty());
    double lAmount = 5;
    ReadCursorFloatByIndex(lCursor, 2, lAmount);
    EXPECT_EQ(lAmount, 0.0);
    // Five columns have positions 0 to 4, so 5 is the first one beyond them.
    EXPECT_THROW(ReadCursorIntegerByIndex(lCursor, 5, lId), EListError);
    lCursor.Close();
    lConnection.DropDatabase();
}

} // namespace
} // namespace kx
