#include "rtl/ib/IBComponents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace kx {
namespace {

class IBComponentsDb : public ::testing::Test {
protected:
    void SetUp() override {
        FPath = std::filesystem::temp_directory_path() /
                ("kx_ib_test_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".fdb");
        std::filesystem::remove(FPath);
        FConnection.CreateDatabase(FromUtf8(FPath.string()));
        FConnection.ExecuteImmediate(
            u"create table \"T_ROW\" (\"ID\" integer not null primary key, \"NAME\" varchar(20) character "
            u"set "
            u"WIN1252, \"SMALL\" smallint, \"WHEN\" timestamp, \"AMOUNT\" numeric(18,4), \"RATE\" double "
            u"precision, \"MEMO\" blob sub_type text character set WIN1252, \"DATA\" blob sub_type binary)");
        FConnection.Commit();
    }
    void TearDown() override {
        if (FConnection.Connected()) FConnection.DropDatabase();
        std::filesystem::remove(FPath);
    }
    std::filesystem::path FPath;
    TIB_Connection FConnection;
};

TEST_F(IBComponentsDb, WritesThroughStatementAndReadsThroughCursor) {
    TIB_Statement lInsert(FConnection,
                          u"insert into \"T_ROW\" (\"ID\", \"NAME\", \"SMALL\", \"WHEN\", \"AMOUNT\", "
                          u"\"RATE\", \"MEMO\", \"DATA\") values (:ID, :NAME, :SMALL, :WHEN, :AMOUNT, "
                          u":RATE, :MEMO, :DATA)");
    ASSERT_EQ(lInsert.FieldCount(), 8);
    EXPECT_EQ(lInsert.Fields(1).FieldName(), "NAME");
    lInsert.FieldByName("id").SetAsInteger(1);
    lInsert.FieldByName("NAME").SetAsString("Caf\xE9 \x80"); // cp1252: e acute, euro sign
    lInsert.FieldByName("SMALL").SetAsInteger(-7);
    lInsert.FieldByName("WHEN").SetAsDateTime(45000.5 + 0.250 / 86400);
    lInsert.FieldByName("AMOUNT").SetAsFloat(1234.5678);
    lInsert.FieldByName("RATE").SetAsFloat(0.125);
    {
        std::unique_ptr<TStream> lMemo = lInsert.FieldByName("MEMO").CreateBlobStream(bsmWrite);
        lMemo->WriteBuffer("memo", 4);
    }
    TBytes lBig(100000);
    for (size_t i = 0; i < lBig.size(); ++i)
        lBig[i] = static_cast<uint8_t>(i * 7);
    lInsert.FieldByName("DATA").WriteBlob(lBig);
    lInsert.Execute();
    // Second row: everything NULL but the key.
    for (int32_t i = 1; i < lInsert.FieldCount(); ++i)
        lInsert.Fields(i).Clear();
    lInsert.FieldByName("ID").SetAsInteger(2);
    lInsert.Execute();
    FConnection.Commit();

    TIB_Cursor lCursor(FConnection, u"select * from \"T_ROW\" order by \"ID\"");
    lCursor.First();
    ASSERT_FALSE(lCursor.Eof());
    EXPECT_EQ(lCursor.FieldByName("ID").AsInteger(), 1);
    EXPECT_EQ(lCursor.FieldByName("NAME").AsString(), "Caf\xE9 \x80");
    EXPECT_EQ(lCursor.FieldByName("SMALL").AsInteger(), -7);
    EXPECT_DOUBLE_EQ(lCursor.FieldByName("WHEN").AsDateTime(), 45000.5 + 0.250 / 86400);
    EXPECT_DOUBLE_EQ(lCursor.FieldByName("AMOUNT").AsFloat(), 1234.5678);
    EXPECT_DOUBLE_EQ(lCursor.FieldByName("RATE").AsFloat(), 0.125);
    EXPECT_EQ(lCursor.FieldByName("MEMO").ReadBlob(), (TBytes{'m', 'e', 'm', 'o'}));
    {
        std::unique_ptr<TStream> lMemo = lCursor.FieldByName("MEMO").CreateBlobStream(bsmRead);
        char lText[4];
        lMemo->ReadBuffer(lText, 4);
        EXPECT_EQ(std::string(lText, 4), "memo");
        EXPECT_THROW(lCursor.FieldByName("MEMO").CreateBlobStream(bsmWrite), EIB_Error);
    }
    EXPECT_EQ(lCursor.FieldByName("DATA").BlobSize(), 100000);
    EXPECT_EQ(lCursor.FieldByName("DATA").ReadBlob(), lBig);

    lCursor.Next();
    ASSERT_FALSE(lCursor.Eof());
    EXPECT_EQ(lCursor.Fields(0).AsInteger(), 2);
    for (int32_t i = 1; i < lCursor.FieldCount(); ++i)
        EXPECT_TRUE(lCursor.Fields(i).IsNull()) << i;
    EXPECT_EQ(lCursor.FieldByName("NAME").AsString(), "");
    EXPECT_EQ(lCursor.FieldByName("SMALL").AsInteger(), 0);
    EXPECT_EQ(lCursor.FieldByName("DATA").BlobSize(), 0);

    lCursor.Next();
    EXPECT_TRUE(lCursor.Eof());
}

TEST_F(IBComponentsDb, DateTimesBeforeDayZeroKeepTheirTimeOfDay) {
    TIB_Statement lInsert(FConnection, u"insert into \"T_ROW\" (\"ID\", \"WHEN\") values (:ID, :WHEN)");
    const double lValues[] = {-1.25, -600000.75, 0.0, 1.0 / 3};
    int32_t lId = 0;
    for (double v : lValues) {
        lInsert.FieldByName("ID").SetAsInteger(++lId);
        lInsert.FieldByName("WHEN").SetAsDateTime(v);
        lInsert.Execute();
    }
    TIB_Cursor lCursor(FConnection, u"select \"WHEN\" from \"T_ROW\" order by \"ID\"");
    lCursor.First();
    for (double v : lValues) {
        ASSERT_FALSE(lCursor.Eof());
        EXPECT_NEAR(lCursor.Fields(0).AsDateTime(), v, 1e-9) << v;
        lCursor.Next();
    }
}

TEST_F(IBComponentsDb, ErrorsCarryTheEngineText) {
    TIB_Statement lInsert(FConnection, u"insert into \"T_ROW\" (\"ID\", \"NAME\") values (:ID, :NAME)");
    EXPECT_THROW(lInsert.FieldByName("NAME").SetAsString(std::string(21, 'x')), EIB_Error);
    lInsert.FieldByName("ID").SetAsInteger(1);
    lInsert.Execute();
    try {
        lInsert.Execute(); // duplicate primary key
        FAIL() << "duplicate key accepted";
    } catch (const EIB_Error& e) {
        EXPECT_NE(std::string(e.what()).find("PRIMARY"), std::string::npos) << e.what();
        EXPECT_NE(e.ErrorCode(), 0);
    }
    TIB_Statement lBad(FConnection, u"select from nowhere");
    EXPECT_THROW(lBad.Prepare(), EIB_Error);
    EXPECT_THROW(lInsert.FieldByName("MISSING"), EIB_Error);
}

} // namespace
} // namespace kx
