#include "rtl/ib/IBComponents.h"

#include "rtl/ChildTest.h"
#include "rtl/Locales.h"
#include "rtl/SysUtils.h"
#include "rtl/TestLocales.h"
#include "rtl/ib/LocaleRowTest.h"
#include "rtl/ib/dbserver/DbServerRun.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <langinfo.h>
#include <malloc.h>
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
    // Stores each value as the WHEN of a row of its own and reads the rows back in order: the
    // text the engine makes of each stored value, and the value read back.
    struct TStored {
        std::string Text;
        double Value;
    };
    std::vector<TStored> StoreDateTimes(const std::vector<double>& aValues) {
        TIB_Statement lInsert(FConnection, u"insert into \"T_ROW\" (\"ID\", \"WHEN\") values (:ID, :WHEN)");
        int32_t lId = 0;
        for (double v : aValues) {
            lInsert.FieldByName("ID").SetAsInteger(++lId);
            lInsert.FieldByName("WHEN").SetAsDateTime(v);
            lInsert.Execute();
        }
        TIB_Cursor lCursor(FConnection,
                           u"select \"WHEN\", cast(\"WHEN\" as varchar(24)) from \"T_ROW\" order by \"ID\"");
        std::vector<TStored> lRows;
        for (lCursor.First(); !lCursor.Eof(); lCursor.Next())
            lRows.push_back({lCursor.Fields(1).AsString(), lCursor.Fields(0).AsDateTime()});
        EXPECT_EQ(lRows.size(), aValues.size());
        lRows.resize(aValues.size());
        return lRows;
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
    const std::vector<double> lValues = {-1.25, -600000.75, 0.0, 1.0 / 3};
    const auto lRows = StoreDateTimes(lValues);
    for (size_t i = 0; i < lValues.size(); ++i)
        EXPECT_NEAR(lRows[i].Value, lValues[i], 1e-9) << lValues[i];
}

// The decimal of a NUMERIC(18,4) column's stored integer, as the engine writes it.
std::string FourPlaces(int64_t aRaw) {
    const uint64_t lMagnitude = aRaw < 0 ? 0 - static_cast<uint64_t>(aRaw) : static_cast<uint64_t>(aRaw);
    std::string lDigits = std::to_string(lMagnitude);
    if (lDigits.size() < 5) lDigits.insert(0, 5 - lDigits.size(), '0');
    lDigits.insert(lDigits.size() - 4, ".");
    return (aRaw < 0 ? "-" : "") + lDigits;
}

TEST_F(IBComponentsDb, NumericColumnsKeepTheDoubleOfEveryFourPlaceDecimal) {
    std::vector<int64_t> lRaws = {1,
                                  3,
                                  -3,
                                  1000,
                                  3000,
                                  11000,
                                  12345678,
                                  26750,
                                  -1234567890123,
                                  (int64_t{1} << 53) - 1,
                                  int64_t{1} << 53,
                                  (int64_t{1} << 53) + 1,
                                  -(int64_t{1} << 53) - 3,
                                  1234567890123456789,
                                  9223372036854775000,
                                  -9223372036854775000,
                                  std::numeric_limits<int64_t>::max() - 6000};
    std::mt19937_64 lRandom(20260101);
    for (int lBits = 1; lBits <= 63; ++lBits)
        for (int i = 0; i < 40; ++i) {
            const auto lRaw = static_cast<int64_t>(lRandom() >> (64 - lBits));
            lRaws.push_back(i % 2 ? -lRaw : lRaw);
        }
    TIB_Statement lInsert(FConnection, u"insert into \"T_ROW\" (\"ID\", \"AMOUNT\") values (:ID, :AMOUNT)");
    std::vector<double> lValues;
    for (size_t i = 0; i < lRaws.size(); ++i) {
        lValues.push_back(std::strtod(FourPlaces(lRaws[i]).c_str(), nullptr));
        lInsert.FieldByName("ID").SetAsInteger(static_cast<int32_t>(i));
        lInsert.FieldByName("AMOUNT").SetAsFloat(lValues[i]);
        lInsert.Execute();
    }
    TIB_Cursor lCursor(FConnection, u"select \"AMOUNT\", cast(\"AMOUNT\" as varchar(24)) from \"T_ROW\" "
                                    u"order by \"ID\"");
    lCursor.First();
    for (size_t i = 0; i < lRaws.size(); ++i, lCursor.Next()) {
        ASSERT_FALSE(lCursor.Eof());
        const std::string lDecimal = FourPlaces(lRaws[i]);
        EXPECT_EQ(lCursor.Fields(0).AsFloat(), lValues[i]) << lDecimal;
        // Where doubles are closer than the last place, the stored digits are the decimal's own.
        if (std::abs(lRaws[i]) < (int64_t{1} << 50)) {
            EXPECT_EQ(lCursor.Fields(1).AsString(), lDecimal);
        }
    }
    lInsert.FieldByName("AMOUNT").SetAsFloat(922337203685477.5);
    EXPECT_THROW(lInsert.FieldByName("AMOUNT").SetAsFloat(922337203685477.625), EIB_Error);
    EXPECT_THROW(lInsert.FieldByName("AMOUNT").SetAsFloat(-922337203685477.75), EIB_Error);
}

TEST_F(IBComponentsDb, NumericColumnsReadTheDoubleNearestTheStoredDecimal) {
    const std::string lDecimals[] = {"0.0003",
                                     "-2.6750",
                                     "900719925474.0993",
                                     "-900719925474.0995",
                                     "123456789012345.6789",
                                     "922337203685477.5807",
                                     "-922337203685477.5807"};
    int32_t lId = 0;
    for (const std::string& lDecimal : lDecimals)
        FConnection.ExecuteImmediate(u"insert into \"T_ROW\" (\"ID\", \"AMOUNT\") values (" +
                                     FromUtf8(std::to_string(++lId) + ", " + lDecimal) + u")");
    TIB_Cursor lCursor(FConnection, u"select \"AMOUNT\" from \"T_ROW\" order by \"ID\"");
    lCursor.First();
    for (const std::string& lDecimal : lDecimals) {
        ASSERT_FALSE(lCursor.Eof());
        EXPECT_EQ(lCursor.Fields(0).AsFloat(), std::strtod(lDecimal.c_str(), nullptr)) << lDecimal;
        lCursor.Next();
    }
}

TEST_F(IBComponentsDb, ATimeOfDayRoundingToMidnightStartsTheFollowingDay) {
    struct Case {
        double Value;
        const char* Stored;
        double ReadBack;
    };
    const Case lCases[] = {
        {-1.99999999999, "1899-12-30 00:00:00.0000", 0.0},
        {-0.99999999999, "1899-12-31 00:00:00.0000", 1.0},
        {0.99999999999, "1899-12-31 00:00:00.0000", 1.0},
        {-2.5, "1899-12-28 12:00:00.0000", -2.5},
        {-693594.9999999999, "0001-01-01 00:00:00.0000", -693593.0},
    };
    std::vector<double> lValues;
    for (const Case& c : lCases)
        lValues.push_back(c.Value);
    const auto lRows = StoreDateTimes(lValues);
    for (size_t i = 0; i < lValues.size(); ++i) {
        EXPECT_EQ(lRows[i].Text, lCases[i].Stored) << lCases[i].Value;
        EXPECT_EQ(lRows[i].Value, lCases[i].ReadBack) << lCases[i].Value;
    }
}

// The stored time is the exact fraction's nearest 100 µs, halves to even as in the decode: values
// whose product with the steps of a day, rounded as a double, lands on a half step, and an exact
// half step.
TEST_F(IBComponentsDb, AStoredTimeIsTheExactFractionRoundedToTheStep) {
    struct Case {
        double Value;
        const char* Stored;
    };
    const Case lCases[] = {
        {1.6917990549768518, "1899-12-31 16:36:11.4383"},  {0.18887980266203702, "1899-12-30 04:31:59.2149"},
        {-1.7901972054398148, "1899-12-29 18:57:53.0385"}, {-0.6627440677083333, "1899-12-30 15:54:21.0874"},
        {45000.771240234375, "2023-03-15 18:30:35.1562"},
    };
    std::vector<double> lValues;
    for (const Case& c : lCases)
        lValues.push_back(c.Value);
    const auto lRows = StoreDateTimes(lValues);
    for (size_t i = 0; i < lValues.size(); ++i)
        EXPECT_EQ(lRows[i].Text, lCases[i].Stored) << std::setprecision(17) << lCases[i].Value;
}

// A value that is no day of the engine's calendar is refused with the column's name, and
// nothing is stored; the calendar's first and last instants are stored.
TEST_F(IBComponentsDb, ADateTimeOutsideTheCalendarIsRefused) {
    TIB_Statement lInsert(FConnection, u"insert into \"T_ROW\" (\"ID\", \"WHEN\") values (:ID, :WHEN)");
    const double lRefused[] = {std::nan(""), HUGE_VAL,           -HUGE_VAL, 1e300,  -1e300,
                               2958466.0,    2958465.9999999999, -693594.0, 9.3e18, -9.3e18};
    for (double v : lRefused) {
        try {
            lInsert.FieldByName("WHEN").SetAsDateTime(v);
            ADD_FAILURE() << "taken: " << std::setprecision(17) << v;
        } catch (const EIB_Error& e) {
            const std::string lMessage = e.what();
            EXPECT_NE(lMessage.find("WHEN takes date-times from 0001-01-01 to 9999-12-31 only"),
                      std::string::npos)
                << lMessage;
        }
    }
    const auto lRows = StoreDateTimes({-693593.0, 2958465.99999, -693594.9999999999});
    const char* const lStored[] = {"0001-01-01 00:00:00.0000", "9999-12-31 23:59:59.1360",
                                   "0001-01-01 00:00:00.0000"};
    for (size_t i = 0; i < lRows.size(); ++i)
        EXPECT_EQ(lRows[i].Text, lStored[i]);
}

// A stored time of day that rounds to midnight at the millisecond decodes as the next day's,
// before day zero as after it.
TEST_F(IBComponentsDb, AStoredTimeRoundingToMidnightDecodesAsTheNextDay) {
    FConnection.ExecuteImmediate(u"insert into \"T_ROW\" (\"ID\", \"WHEN\") values "
                                 u"(1, timestamp '1500-03-01 23:59:59.9999')");
    FConnection.ExecuteImmediate(u"insert into \"T_ROW\" (\"ID\", \"WHEN\") values "
                                 u"(2, timestamp '2012-03-01 23:59:59.9999')");
    TIB_Cursor lCursor(FConnection, u"select \"WHEN\" from \"T_ROW\" order by \"ID\"");
    lCursor.First();
    for (const char16_t* lExpected : {u"1500-03-02 00:00:00.000", u"2012-03-02 00:00:00.000"}) {
        ASSERT_FALSE(lCursor.Eof());
        EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", lCursor.Fields(0).AsDateTime()), lExpected);
        lCursor.Next();
    }
}

TEST_F(IBComponentsDb, StatementTextTravelsInTheConnectionCharacterSet) {
    FConnection.ExecuteImmediate(u"insert into \"T_ROW\" (\"ID\", \"NAME\") values (1, 'Caf\u00E9 \u20AC')");
    TIB_Statement lInsert(FConnection, u"insert into \"T_ROW\" (\"ID\", \"NAME\") values (2, :NAME)");
    lInsert.FieldByName("NAME").SetAsString("Caf\xE9 \x80");
    lInsert.Execute();
    auto lCount = [&](const UnicodeString& aSql) {
        TIB_Cursor lCursor(FConnection, aSql);
        if (lCursor.FindParam("NAME")) lCursor.ParamByName("NAME").SetAsString("Caf\xE9 \x80");
        lCursor.First();
        return lCursor.Fields(0).AsInteger();
    };
    EXPECT_EQ(lCount(u"select count(*) from \"T_ROW\" where \"NAME\" = 'Caf\u00E9 \u20AC'"), 2);
    EXPECT_EQ(lCount(u"select count(*) from \"T_ROW\" where \"NAME\" = :NAME"), 2);

    // A character outside code page 1252 is refused, never sent as a stand-in.
    for (const UnicodeString& lSql :
         {UnicodeString(u"insert into \"T_ROW\" (\"ID\", \"NAME\") values (3, 'x\u4E2D')"),
          UnicodeString(u"insert into \"T_ROW\" (\"ID\", \"NAME\") values (3, 'x\U0001F600')")}) {
        try {
            FConnection.ExecuteImmediate(lSql);
            FAIL() << "a character outside the character set was sent";
        } catch (const EIB_Error& e) {
            const std::string lMessage = e.what();
            EXPECT_TRUE(lMessage.find("U+4E2D") != std::string::npos ||
                        lMessage.find("U+1F600") != std::string::npos)
                << lMessage;
            EXPECT_NE(lMessage.find("WIN1252"), std::string::npos) << lMessage;
        }
        TIB_Statement lStatement(FConnection, lSql);
        EXPECT_THROW(lStatement.Prepare(), EIB_Error);
    }
    EXPECT_EQ(lCount(u"select count(*) from \"T_ROW\""), 2);
    FConnection.Commit();

    // A UTF8 connection sends the same literal as UTF-8.
    FConnection.Disconnect();
    TIB_ConnectParams lUtf8;
    lUtf8.CharSet = "UTF8";
    FConnection.Connect(FromUtf8(FPath.string()), lUtf8);
    TIB_Cursor lCursor(FConnection, u"select count(*) from \"T_ROW\" where \"NAME\" = 'Caf\u00E9 \u20AC'");
    lCursor.First();
    EXPECT_EQ(lCursor.Fields(0).AsInteger(), 2);
}

// The engine reads q'{...}' as one literal, quote and colon within: its text comes back as written,
// and the parameter after it binds.
TEST_F(IBComponentsDb, AnAlternativeLiteralIsTextAsItStands) {
    TIB_Cursor lCursor(FConnection, u"select q'{it's :x}', cast(:Y as integer) from rdb$database");
    ASSERT_EQ(lCursor.ParamCount(), 1);
    lCursor.ParamByName("Y").SetAsInteger(42);
    lCursor.First();
    ASSERT_FALSE(lCursor.Eof());
    EXPECT_EQ(lCursor.Fields(0).AsString(), "it's :x");
    EXPECT_EQ(lCursor.Fields(1).AsInteger(), 42);
}

TEST_F(IBComponentsDb, ACursorMayOutliveItsConnection) {
    FConnection.ExecuteImmediate(u"insert into \"T_ROW\" (\"ID\") values (1)");
    FConnection.Commit();
    std::unique_ptr<TIB_Cursor> lCursor;
    {
        TIB_Connection lConnection;
        lConnection.Connect(FromUtf8(FPath.string()));
        lCursor = std::make_unique<TIB_Cursor>(lConnection, u"select \"ID\" from \"T_ROW\"");
        lCursor->First();
        ASSERT_FALSE(lCursor->Eof());
    }
    lCursor.reset();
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

// The engine gives its messages' texts (an exception's message, a constraint's name) and the
// column names in the connection's character set; the messages built from them read the same
// in each.
TEST_F(IBComponentsDb, ErrorTextsAreReadInTheConnectionCharacterSet) {
    for (const char* lCharSet : {"WIN1252", "UTF8"}) {
        FConnection.Disconnect();
        TIB_ConnectParams lParams;
        lParams.CharSet = lCharSet;
        FConnection.Connect(FromUtf8(FPath.string()), lParams);
        // An exception's own message is kept as the bytes it was created with, so each
        // connection makes its own.
        const UnicodeString lSuffix = FromUtf8(lCharSet);
        FConnection.ExecuteImmediate(u"create exception \"E_" + lSuffix + u"\" 'Caf\u00E9 \u20AC'");
        FConnection.ExecuteImmediate(u"create procedure \"P_" + lSuffix +
                                     u"\" (\"OWN_TEXT\" integer) as begin if (\"OWN_TEXT\" = 1) then "
                                     u"exception \"E_" +
                                     lSuffix + u"\" 'Th\u00E9 \u20AC'; exception \"E_" + lSuffix +
                                     u"\"; end");
        FConnection.ExecuteImmediate(u"create table \"T_" + lSuffix +
                                     u"\" (\"ID\" integer, constraint \"CK_Caf\u00E9_" + lSuffix +
                                     u"\" check (\"ID\" > 0))");
        FConnection.Commit();
        struct Case {
            UnicodeString Sql;
            UnicodeString Expected;
        };
        const Case lCases[] = {
            {u"execute procedure \"P_" + lSuffix + u"\"(0)", u"-Caf\u00E9 \u20AC\n"},
            {u"execute procedure \"P_" + lSuffix + u"\"(1)", u"-Th\u00E9 \u20AC\n"},
            {u"insert into \"T_" + lSuffix + u"\" (\"ID\") values (-1)", u" CK_Caf\u00E9_" + lSuffix + u" "},
        };
        const auto lMessage = [&](auto&& aCall) {
            try {
                aCall();
            } catch (const EIB_Error& e) {
                return e.Message();
            }
            return UnicodeString(u"no error");
        };
        for (const Case& c : lCases) {
            const UnicodeString lText = lMessage([&] { FConnection.ExecuteImmediate(c.Sql); });
            EXPECT_NE(lText.find(c.Expected), UnicodeString::npos) << lCharSet << ": " << ToUtf8(lText);
            TIB_Statement lStatement(FConnection, c.Sql);
            const UnicodeString lPrepared = lMessage([&] { lStatement.Execute(); });
            EXPECT_NE(lPrepared.find(c.Expected), UnicodeString::npos)
                << lCharSet << ": " << ToUtf8(lPrepared);
        }

        TIB_Cursor lCursor(FConnection,
                           u"select 'Caf\u00E9 \u20AC' as \"N_Caf\u00E9\", 1 as \"N_Th\u00E9\" from "
                           u"rdb$database");
        lCursor.First();
        ASSERT_FALSE(lCursor.Eof());
        EXPECT_EQ(lMessage([&] { lCursor.Fields(0).AsInteger(); }),
                  u"'Caf\u00E9 \u20AC' is not a valid integer value for column N_Caf\u00E9")
            << lCharSet;
        EXPECT_EQ(lMessage([&] { lCursor.Fields(1).AsDateTime(); }),
                  u"Column N_Th\u00E9 cannot be read as a date-time value")
            << lCharSet;
        const AnsiString lMissing =
            std::string(lCharSet) == "WIN1252" ? TextToCp1252(u"N_Tr\u00E9") : "N_Tr\xC3\xA9";
        EXPECT_EQ(lMessage([&] { lCursor.FieldByName(lMissing); }), u"Field N_Tr\u00E9 not found")
            << lCharSet;
        lCursor.Close();
        FConnection.Rollback();
    }
}

constexpr char cPathFolderVariable[] = "KX_IB_PATH_FOLDER";
constexpr char cPathChildTest[] = "NonAsciiDatabasePath.DISABLED_InTheChild";

UnicodeString Message(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EIB_Error& e) {
        return e.Message();
    }
    return u"no error";
}

// The process's locale is set from its environment, as the window's toolkit sets it, before the
// engine's first attach: the engine keeps what it finds then.
TEST(NonAsciiDatabasePath, DISABLED_InTheChild) {
    const char* lFolder = getenv(cPathFolderVariable);
    ASSERT_TRUE(lFolder);
    ASSERT_TRUE(setlocale(LC_ALL, ""));
    struct Case {
        const char* CharSet;
        // UTF-8, as the login's strings are too; empty: the engine's trusted local access.
        AnsiString UserName;
        // CURRENT_USER as the connection gives it.
        AnsiString CurrentUser;
    };
    const Case lCases[] = {
        {"NONE", "", ""},
        {"UTF8", "", ""},
        {"WIN1252", "", ""},
        {"UTF8", "U_\u00C9\u20AC", "U_\u00C9\u20AC"},
        {"WIN1252", "U_\u00C9\u20AC", "U_\xC9\x80"},
    };
    for (const Case& c : lCases) {
        const std::string lName = std::string(c.CharSet) + (c.UserName.empty() ? "" : "-login");
        try {
            const std::filesystem::path lDir = std::filesystem::path(lFolder) / ("d\u00E9\u20AC-" + lName);
            std::filesystem::create_directories(lDir);
            const UnicodeString lPath = FromUtf8((lDir / "b\u00E9.fdb").string());
            TIB_ConnectParams lParams;
            lParams.CharSet = c.CharSet;
            lParams.UserName = c.UserName;
            {
                TIB_Connection lConnection;
                lConnection.CreateDatabase(lPath, lParams);
                lConnection.ExecuteImmediate(u"create table \"T\" (\"ID\" integer)");
                lConnection.Commit();
            }
            EXPECT_TRUE(std::filesystem::exists(lDir / "b\u00E9.fdb")) << lName;
            TIB_Connection lConnection;
            lConnection.Connect(lPath, lParams);
            TIB_Cursor lCursor(lConnection, u"select current_user, count(*) from \"T\"");
            lCursor.First();
            if (!c.UserName.empty()) {
                EXPECT_EQ(lCursor.Fields(0).AsString(), c.CurrentUser) << lName;
            }
            EXPECT_EQ(lCursor.Fields(1).AsInteger(), 0) << lName;
            lCursor.Close();
            lConnection.DropDatabase();

            // The engine names the file in the errors of a failed attach or create.
            const UnicodeString lMissing = FromUtf8((lDir / "missing.fdb").string());
            const UnicodeString lNoFolder = FromUtf8((lDir / "n\u00F6" / "new.fdb").string());
            for (const bool lCreate : {false, true}) {
                TIB_Connection lFailing;
                const UnicodeString lText = Message([&] {
                    if (lCreate)
                        lFailing.CreateDatabase(lNoFolder, lParams);
                    else
                        lFailing.Connect(lMissing, lParams);
                });
                EXPECT_NE(lText.find(u"\"" + (lCreate ? lNoFolder : lMissing) + u"\""), UnicodeString::npos)
                    << lName << ": " << ToUtf8(lText);
                EXPECT_FALSE(lFailing.Connected());
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << lName << ": " << e.what();
        }
    }
}

// A database in a folder named beyond ASCII is made, opened, and named right in the errors of a
// failed attach or create, under every connection character set and whatever the locale.
TEST(NonAsciiDatabasePath, OpensAndIsNamedWhateverTheLocale) {
    const std::filesystem::path lFolder =
        std::filesystem::temp_directory_path() / ("kx_ib_d\u00E9\u20AC_" + std::to_string(getpid()));
    for (const char* lLocale : {"C", "C.UTF-8"}) {
        std::filesystem::remove_all(lFolder);
        // Generous: the child's run takes about a second.
        const test::TChildResult lChild = test::RunChildTest(
            cPathChildTest,
            {std::string(cPathFolderVariable) + "=" + lFolder.string(), std::string("LC_ALL=") + lLocale},
            std::chrono::seconds(120));
        EXPECT_TRUE(lChild.Passed()) << lLocale << ": wait status " << lChild.Status << "\n" << lChild.Output;
    }
    std::filesystem::remove_all(lFolder);
}

constexpr char cLocaleFolderVariable[] = "KX_IB_LOCALE_FOLDER";
constexpr char cCaseRulesChildTest[] = "UserLocale.DISABLED_RowsInTheChild";

// In the child: the locale is set from the environment before the engine's first use.
TEST(UserLocale, DISABLED_RowsInTheChild) {
    const char* lFolder = getenv(cLocaleFolderVariable);
    ASSERT_TRUE(lFolder);
    ASSERT_TRUE(setlocale(LC_ALL, ""));
    ASSERT_TRUE(std::strcmp(setlocale(LC_CTYPE, nullptr), "C") == 0 || test::TurkishCaseRules())
        << setlocale(LC_ALL, nullptr);
    test::CheckRowsUnderTheLocale(FromUtf8((std::filesystem::path(lFolder) / "rows.fdb").string()), {});
}

// Under Turkish and Azeri case rules ("i" is no small "I") the embedded engine makes and opens a
// database, and its rows read as under C.
TEST(UserLocale, RowsAreTheSameUnderTurkishCaseRules) {
    const char* lLocales = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lLocales) << "KX_TEST_LOCALES names no folder";
    ASSERT_EQ(test::MakeLocales(lLocales, {"tr_TR.UTF-8", "az_AZ.UTF-8"}), "");
    const std::filesystem::path lFolder =
        std::filesystem::temp_directory_path() / ("kx_ib_locale_" + std::to_string(getpid()));
    for (const char* lLocale : {"C", "tr_TR.UTF-8", "az_AZ.UTF-8"}) {
        std::filesystem::remove_all(lFolder);
        std::filesystem::create_directories(lFolder);
        const test::TChildResult lChild =
            test::RunChildTest(cCaseRulesChildTest,
                               {std::string(cLocaleFolderVariable) + "=" + lFolder.string(),
                                std::string("LOCPATH=") + lLocales, std::string("LC_ALL=") + lLocale},
                               std::chrono::seconds(120));
        EXPECT_TRUE(lChild.Passed()) << lLocale << ": wait status " << lChild.Status << "\n" << lChild.Output;
    }
    std::filesystem::remove_all(lFolder);
}

constexpr char cRootFolderVariable[] = "KX_IB_ROOT_FOLDER";
constexpr char cNewLocaleChildTest[] = "ClientLocale.DISABLED_ANewLocaleInAnOldOnesPlaceInTheChild";

// Opens the database by an alias added to the engine's alias file: the engine reads the file
// again, "$(dir_secDb)" in it, which Turkish case rules break.
void ConnectByNewAlias(const std::filesystem::path& aRoot, const std::filesystem::path& aDatabase,
                       const std::string& aAlias) {
    const std::filesystem::path lFile = aRoot / "databases.conf";
    const auto lTime = std::filesystem::last_write_time(lFile);
    std::ofstream(lFile, std::ios::app) << aAlias << " = " << aDatabase.string() << "\n";
    // The engine goes by the file's time, in whole seconds.
    std::filesystem::last_write_time(lFile, lTime + std::chrono::seconds(10));
    try {
        TIB_Connection lConnection;
        lConnection.Connect(FromUtf8(aAlias));
    } catch (const std::exception& e) {
        ADD_FAILURE() << aAlias << ": " << e.what();
    }
}

// In the child: the engine's root is the test's folder (FIREBIRD). The calls run under C.UTF-8
// case rules however the locale changed before them: the global locale from C.UTF-8 to Turkish
// (set from the environment); a thread's Turkish locale object with the character type of
// C.UTF-8 freed and a wholly Turkish one made at its address (where the C library puts it).
TEST(ClientLocale, DISABLED_ANewLocaleInAnOldOnesPlaceInTheChild) {
    const char* lRoot = getenv(cRootFolderVariable);
    ASSERT_TRUE(lRoot);
    ASSERT_TRUE(setlocale(LC_ALL, "C.UTF-8"));
    const std::filesystem::path lPath = std::filesystem::path(lRoot) / "new-locale.fdb";
    {
        TIB_Connection lConnection;
        lConnection.CreateDatabase(FromUtf8(lPath.string()));
    }
    ASSERT_TRUE(setlocale(LC_ALL, ""));
    ASSERT_TRUE(test::TurkishCaseRules()) << setlocale(LC_ALL, nullptr);
    ConnectByNewAlias(lRoot, lPath, "kx_global");

    std::thread([&] {
        const locale_t lFirst = NewLocale(LC_CTYPE_MASK, "C.UTF-8", NewLocale(LC_ALL_MASK, "", nullptr));
        ASSERT_NE(lFirst, locale_t{});
        uselocale(lFirst);
        {
            TIB_Connection lConnection;
            lConnection.Connect(FromUtf8(lPath.string()));
        }
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(lFirst);
        // The first made may lie elsewhere where a block the C library made meanwhile took the
        // place.
        std::vector<locale_t> lMade;
        while (lMade.size() < 8 && (lMade.empty() || lMade.back() != lFirst)) {
            lMade.push_back(NewLocale(LC_ALL_MASK, "", nullptr));
            ASSERT_NE(lMade.back(), locale_t{});
        }
        const locale_t lSecond = lMade.back();
        lMade.pop_back();
        for (locale_t lOther : lMade)
            freelocale(lOther);
        if (lSecond != lFirst) std::printf("The new locale object is not at the old one's address.\n");
        uselocale(lSecond);
        ConnectByNewAlias(lRoot, lPath, "kx_thread");
        EXPECT_EQ(uselocale(locale_t{}), lSecond);
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(lSecond);
    }).join();
    TIB_Connection lConnection;
    lConnection.Connect(FromUtf8(lPath.string()));
    lConnection.DropDatabase();
}

// An engine root of the test's own, with the client library's files and the alias file the
// packages install (its "$(dir_secDb)" is what Turkish case rules break).
std::filesystem::path MakeEngineRoot(const std::filesystem::path& aRoot) {
    const std::filesystem::path lInstalled = [] {
        Firebird::IMaster* lMaster = Firebird::fb_get_master_interface();
        return std::filesystem::path(lMaster->getConfigManager()->getRootDirectory());
    }();
    std::filesystem::remove_all(aRoot);
    std::filesystem::create_directories(aRoot);
    dbserver::PlaceEngineFiles(lInstalled, aRoot);
    std::ofstream(aRoot / "databases.conf") << "security.db = $(dir_secDb)/security3.fdb\n";
    return aRoot;
}

// A thread's calls run under C.UTF-8 case rules whatever locale objects it freed and made before.
TEST(ClientLocale, ANewLocaleInAnOldOnesPlaceIsTakenForWhatItIs) {
    const char* lLocales = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lLocales) << "KX_TEST_LOCALES names no folder";
    ASSERT_EQ(test::MakeLocales(lLocales, {"tr_TR.UTF-8"}), "");
    const std::filesystem::path lRoot =
        MakeEngineRoot(std::filesystem::temp_directory_path() / ("kx_ib_root_" + std::to_string(getpid())));
    const test::TChildResult lChild = test::RunChildTest(
        cNewLocaleChildTest,
        {std::string(cRootFolderVariable) + "=" + lRoot.string(), "FIREBIRD=" + lRoot.string(),
         std::string("LOCPATH=") + lLocales, "LC_ALL=tr_TR.UTF-8"},
        std::chrono::seconds(120));
    EXPECT_TRUE(lChild.Passed()) << "wait status " << lChild.Status << "\n" << lChild.Output;
    std::filesystem::remove_all(lRoot);
}

constexpr char cMemoryChildTest[] = "ClientLocale.DISABLED_HeapInTheChild";

// In the child: the locale is Turkish, set from the environment, LOCPATH set. The heap in use
// after a few thousand short threads that each fetch a row, and after a thread's few thousand
// fetches under two locale objects in turn, is what it was before them, give or take the heap's
// own book-keeping: the C library's newlocale leaks a block the size of LOCPATH on each call, so
// no call made a locale.
TEST(ClientLocale, DISABLED_HeapInTheChild) {
    const char* lFolder = getenv(cLocaleFolderVariable);
    ASSERT_TRUE(lFolder);
    ASSERT_TRUE(setlocale(LC_ALL, ""));
    ASSERT_TRUE(test::TurkishCaseRules()) << setlocale(LC_ALL, nullptr);
    TIB_Connection lConnection;
    lConnection.CreateDatabase(FromUtf8((std::filesystem::path(lFolder) / "heap.fdb").string()));
    const auto lFetch = [&] {
        TIB_Cursor lCursor(lConnection, u"select 1 from rdb$database");
        lCursor.First();
        EXPECT_EQ(lCursor.Fields(0).AsInteger(), 1);
    };
    const auto lInUse = [] { return static_cast<long long>(mallinfo2().uordblks); };
    constexpr int kCalls = 3000;
    const auto lThreads = [&](int aCount) {
        for (int i = 0; i < aCount; ++i)
            std::thread(lFetch).join();
    };
    lThreads(100);
    const long long lBeforeThreads = lInUse();
    lThreads(kCalls);
    const long long lThreadsGrowth = lInUse() - lBeforeThreads;

    long long lSwitchesGrowth = 0;
    std::thread([&] {
        const locale_t lOwn = NewLocale(LC_ALL_MASK, "", nullptr);
        const locale_t lOther = NewLocale(LC_MESSAGES_MASK, "C", NewLocale(LC_ALL_MASK, "", nullptr));
        ASSERT_TRUE(lOwn && lOther);
        const auto lSwitches = [&](int aCount) {
            for (int i = 0; i < aCount; ++i) {
                uselocale(i % 2 ? lOwn : lOther);
                lFetch();
            }
        };
        lSwitches(100);
        const long long lBefore = lInUse();
        lSwitches(kCalls);
        lSwitchesGrowth = lInUse() - lBefore;
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(lOwn);
        freelocale(lOther);
    }).join();
    std::printf("heap growth: %lld bytes over %d threads, %lld bytes over %d switches\n", lThreadsGrowth,
                kCalls, lSwitchesGrowth, kCalls);
    EXPECT_LT(lThreadsGrowth, kCalls * 8);
    EXPECT_LT(lSwitchesGrowth, kCalls * 8);
    lConnection.DropDatabase();
}

// Memory does not grow with the number of threads that call the library, or with how often a
// thread changes its locale.
TEST(ClientLocale, HeapDoesNotGrowWithThreadsOrLocaleChanges) {
    const char* lLocales = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lLocales) << "KX_TEST_LOCALES names no folder";
    ASSERT_EQ(test::MakeLocales(lLocales, {"tr_TR.UTF-8"}), "");
    const std::filesystem::path lFolder =
        std::filesystem::temp_directory_path() / ("kx_ib_heap_" + std::to_string(getpid()));
    std::filesystem::remove_all(lFolder);
    std::filesystem::create_directories(lFolder);
    const test::TChildResult lChild =
        test::RunChildTest(cMemoryChildTest,
                           {std::string(cLocaleFolderVariable) + "=" + lFolder.string(),
                            std::string("LOCPATH=") + lLocales, "LC_ALL=tr_TR.UTF-8"},
                           std::chrono::seconds(120));
    EXPECT_TRUE(lChild.Passed()) << "wait status " << lChild.Status << "\n" << lChild.Output;
    std::filesystem::remove_all(lFolder);
}

constexpr char cNumberChildTest[] = "IBComponentsDb.DISABLED_NumberTextsInTheChild";

// In the child: the numeric locale is set from the environment, as a toolkit sets it. Texts
// are read and written as numbers in the one form the database and programs use, '.' before the
// fraction; the locale's own form ("2,5") is no number.
TEST_F(IBComponentsDb, DISABLED_NumberTextsInTheChild) {
    ASSERT_TRUE(setlocale(LC_NUMERIC, ""));
    char lLocal[16];
    std::snprintf(lLocal, sizeof lLocal, "%.1f", 2.5);
    ASSERT_STREQ(lLocal, "2,5") << "the child's numeric locale has no decimal comma";
    struct TCase {
        const char* Text;
        bool Number;
        double Value;
        const char* Written; // the RATE read back as text
    };
    const double lInf = std::numeric_limits<double>::infinity();
    const TCase lCases[] = {
        {"2.5", true, 2.5, "2.5"},     {" \t-1.25e3  ", true, -1250, "-1250"},
        {"+0x1.8p1", true, 3, "3"},    {"0.1", true, 0.1, "0.1"},
        {"-INF", true, -lInf, "-inf"}, {"1e-310", true, 1e-310, "9.99999999999997e-311"},
        {"2,5", false, 0, ""},         {"+-1", false, 0, ""},
        {"0x-1", false, 0, ""},        {"0xinf", false, 0, ""},
        {"1.5x", false, 0, ""},        {"1e999", false, 0, ""},
        {" ", false, 0, ""},
    };
    TIB_Statement lInsert(FConnection,
                          u"insert into \"T_ROW\" (\"ID\", \"NAME\", \"RATE\") values (:ID, :NAME, :RATE)");
    int32_t lId = 0;
    for (const TCase& c : lCases) {
        lInsert.FieldByName("ID").SetAsInteger(++lId);
        lInsert.FieldByName("NAME").SetAsString(c.Text);
        lInsert.FieldByName("RATE").Clear();
        if (c.Number)
            lInsert.FieldByName("RATE").SetAsString(c.Text);
        else
            EXPECT_EQ(Message([&] { lInsert.FieldByName("RATE").SetAsString(c.Text); }),
                      FromUtf8(std::string("'") + c.Text + "' is not a valid number for column RATE"));
        lInsert.Execute();
    }
    // A number given to a text column.
    lInsert.FieldByName("ID").SetAsInteger(++lId);
    lInsert.FieldByName("NAME").SetAsFloat(-0.25);
    lInsert.FieldByName("RATE").Clear();
    lInsert.Execute();

    TIB_Cursor lCursor(FConnection, u"select \"NAME\", \"RATE\" from \"T_ROW\" order by \"ID\"");
    lCursor.First();
    for (const TCase& c : lCases) {
        ASSERT_FALSE(lCursor.Eof());
        TIB_Column& lName = lCursor.Fields(0);
        if (c.Number) {
            EXPECT_EQ(lName.AsFloat(), c.Value) << c.Text;
            EXPECT_EQ(lCursor.Fields(1).AsFloat(), c.Value) << c.Text;
        } else {
            EXPECT_EQ(Message([&] { lName.AsFloat(); }),
                      FromUtf8(std::string("'") + c.Text +
                               "' is not a valid floating point value for column NAME"));
        }
        EXPECT_EQ(lCursor.Fields(1).AsString(), c.Written) << c.Text;
        lCursor.Next();
    }
    EXPECT_EQ(lCursor.Fields(0).AsString(), "-0.25");
}

TEST(NumberTexts, AreTheSameUnderADecimalCommaLocale) {
    const char* lFolder = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lFolder) << "KX_TEST_LOCALES names no folder";
    ASSERT_EQ(test::MakeLocales(lFolder, {"de_DE.UTF-8"}), "");
    const test::TChildResult lChild =
        test::RunChildTest(cNumberChildTest, {std::string("LOCPATH=") + lFolder, "LC_ALL=de_DE.UTF-8"},
                           std::chrono::seconds(120));
    EXPECT_TRUE(lChild.Passed()) << "wait status " << lChild.Status << "\n" << lChild.Output;
}

constexpr char cLocaleChildTest[] = "TestLocales.DISABLED_MakeTheDecimalCommaLocale";

// In the child: the locale is made into KX_TEST_LOCALES, or found there, and is whole: a locale
// that lacks any category cannot be made for all of them.
TEST(TestLocales, DISABLED_MakeTheDecimalCommaLocale) {
    ASSERT_EQ(test::MakeLocales(std::getenv("KX_TEST_LOCALES"), {"de_DE.UTF-8"}), "");
    const locale_t lLocale = NewLocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    ASSERT_NE(lLocale, nullptr) << std::strerror(errno);
    EXPECT_STREQ(nl_langinfo_l(RADIXCHAR, lLocale), ",");
    freelocale(lLocale);
}

// Runs at once that make the same locale into one folder (two ctest runs on one build) each find it
// whole, and leave nothing else there.
TEST(TestLocales, RunsAtOnceEachFindTheLocaleWhole) {
    // A name that a shell would split, or end a quote at.
    std::string lFolder =
        (std::filesystem::temp_directory_path() / "kx locales l'\u00E9t\u00E9 XXXXXX").string();
    ASSERT_TRUE(mkdtemp(lFolder.data())) << std::strerror(errno);
    // Enough runs that their localedefs write at the same moments (each writes its files in its last
    // few milliseconds), where one run's files went into another's folder or were removed under it.
    std::vector<test::TChildResult> lChildren(12);
    std::vector<std::thread> lThreads;
    for (test::TChildResult& lChild : lChildren)
        lThreads.emplace_back([&] {
            lChild =
                test::RunChildTest(cLocaleChildTest, {"KX_TEST_LOCALES=" + lFolder, "LOCPATH=" + lFolder},
                                   std::chrono::seconds(120));
        });
    for (std::thread& lThread : lThreads)
        lThread.join();
    for (const test::TChildResult& lChild : lChildren)
        EXPECT_TRUE(lChild.Passed()) << "wait status " << lChild.Status << "\n" << lChild.Output;
    std::vector<std::string> lLeft;
    for (const auto& lEntry : std::filesystem::directory_iterator(lFolder))
        lLeft.push_back(lEntry.path().filename().string());
    EXPECT_EQ(lLeft, std::vector<std::string>{"de_DE.UTF-8"});
    std::filesystem::remove_all(lFolder);
}

} // namespace
} // namespace kx
