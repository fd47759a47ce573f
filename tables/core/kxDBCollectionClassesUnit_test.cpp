/*
 * Moves values between variables and the single appended row of a client dataset. The fixture
 * defines seven fields, creates the dataset, appends the row and then binds the names; each test
 * gets a fixture of its own and so a fresh row. One test covers which writes end as NULL, the
 * other what reads do with NULL, unbound names and positions past the end.
 */
#include "tables/core/kxDBCollectionClassesUnit.h"

#include "rtl/data/DB.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

class DataSetColumnIO : public ::testing::Test {
protected:
    void SetUp() override {
        FData.AddFieldDef(u"aad_id", ftInteger); // binds to AAD_ID: ASCII case ignored
        FData.AddFieldDef(u"NAME", ftString, 20);
        FData.AddFieldDef(u"NAME", ftString, 20); // a second NAME: the first one wins
        FData.AddFieldDef(u"WHEN", ftDateTime);
        FData.AddFieldDef(u"RATE", ftFloat);
        FData.AddFieldDef(u"DATA", ftBlob);
        FData.AddFieldDef(u"\u00c4X", ftInteger);
        FData.CreateDataSet();
        // The row is never posted: the tests write and read it while the insert is still pending.
        FData.Append();
        FillFieldRefArrayFromDataSet(FData, FArray);
    }
    TClientDataSet FData;
    TFieldRefArray FArray;
};

TEST_F(DataSetColumnIO, NullIfEmptyTable) {
    struct Case {
        double Value;
        bool Flag;
        bool Null;
    };
    // Negative zero compares equal to 0.0, so it counts as empty. As a date-time, 0.5 is noon on
    // day zero: a time without a date is still a value. The last case follows a non-NULL one and
    // must stay non-NULL, because the flag is off.
    for (const Case& c :
         {Case{0.0, true, true}, Case{-0.0, true, true}, Case{0.5, true, false}, Case{0.0, false, false}}) {
        WriteDataSetFloat(FArray, FData, u"RATE", c.Value, c.Flag);
        EXPECT_EQ(FData.FieldByName(u"RATE").IsNull(), c.Null) << c.Value << c.Flag;
        WriteDataSetDateTime(FArray, FData, u"WHEN", c.Value, c.Flag);
        EXPECT_EQ(FData.FieldByName(u"WHEN").IsNull(), c.Null) << c.Value << c.Flag;
    }
    WriteDataSetInteger(FArray, FData, u"AAD_ID", 0, true);
    EXPECT_TRUE(FData.Fields(0).IsNull());
    // The same 0 now has to replace the NULL that the flagged write left.
    WriteDataSetInteger(FArray, FData, u"AAD_ID", 0, false);
    EXPECT_FALSE(FData.Fields(0).IsNull());
    WriteDataSetString(FArray, FData, u"NAME", u"", true);
    EXPECT_TRUE(FData.Fields(1).IsNull());
    // One blank is text: nothing is trimmed before the test for empty.
    WriteDataSetString(FArray, FData, u"NAME", u" ", true);
    EXPECT_EQ(FData.Fields(1).AsString(), u" ");
    EXPECT_TRUE(FData.Fields(2).IsNull()); // the second NAME is never touched
    // Bytes go to a dataset as they are, even none with the flag set.
    WriteDataSetBytes(FArray, FData, u"DATA", TBytes{}, true);
    EXPECT_FALSE(FData.FieldByName(u"DATA").IsNull());
}

TEST_F(DataSetColumnIO, ReadsByNameAndPositionAndSkipsUnbound) {
    FData.Fields(0).SetAsInteger(7);
    FData.Fields(1).SetAsString(u"abc");
    // Field 6 holds 9, so a look-up that folded the umlaut's case would return 9 and not leave the
    // -1 in place.
    FData.Fields(6).SetAsInteger(9);
    Integer lId = -1;
    ReadDataSetInteger(FArray, FData, u"AAD_ID", lId);
    EXPECT_EQ(lId, 7);
    Integer lUmlaut = -1;
    ReadDataSetInteger(FArray, FData, u"\u00e4X", lUmlaut); // non-ASCII case differs: unbound
    EXPECT_EQ(lUmlaut, -1);
    UnicodeString lMissing = u"kept";
    ReadDataSetString(FArray, FData, u"MISSING", lMissing);
    EXPECT_EQ(lMissing, u"kept");
    WriteDataSetString(FArray, FData, u"MISSING", u"x", false); // nothing happens
    UnicodeString lName;
    ReadDataSetStringByIndex(FData, 1, lName);
    EXPECT_EQ(lName, u"abc");
    // Starts away from 0, so the result shows that a bound NULL field overwrites the target,
    // unlike an unbound name.
    double lRate = 1.0;
    ReadDataSetFloat(FArray, FData, u"RATE", lRate); // NULL reads as 0
    EXPECT_EQ(lRate, 0.0);
    TBytes lData{1, 2};
    ReadDataSetBytes(FArray, FData, u"DATA", lData); // NULL field empties the target
    EXPECT_TRUE(lData.empty());
    // The seven fields have positions 0 to 6.
    EXPECT_THROW(ReadDataSetIntegerByIndex(FData, 7, lId), EListError);
}

} // namespace
} // namespace kx
