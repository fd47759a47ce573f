// For tests: a row of text, number and date columns written to a database and read back in a
// process whose locale is set from its environment, as an application's toolkit sets it, with
// the calling thread's locale found as the calls left it.
#pragma once

#include "rtl/Locales.h"
#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <clocale>
#include <cwctype>
#include <ostream>
#include <string>

namespace kx::test {

// What the thread's locale shows a program: the locale object it uses, the names of the global
// one, its character set and its case rules.
struct TThreadLocale {
    locale_t Handle{};
    std::string GlobalNames;
    std::string CtypeName;
    std::string CharSet;
    wint_t UpperI = 0;
    wint_t LowerI = 0;
    int ByteUpperI = 0;
    bool operator==(const TThreadLocale&) const = default;
};

inline TThreadLocale ThreadLocale() {
    return {uselocale(locale_t{}),
            setlocale(LC_ALL, nullptr),
            nl_langinfo(NL_LOCALE_NAME(LC_CTYPE)),
            nl_langinfo(CODESET),
            towupper(L'i'),
            towlower(L'I'),
            std::toupper('i')};
}

inline std::ostream& operator<<(std::ostream& aOut, const TThreadLocale& a) {
    return aOut << "{locale " << a.Handle << ", global " << a.GlobalNames << ", character type "
                << a.CtypeName << " " << a.CharSet << ", i up " << a.UpperI << ", I down " << a.LowerI
                << ", byte i up " << a.ByteUpperI << "}";
}

// Turkish and Azeri case rules: the capital of "i" is "İ" (U+0130), the small "I" is "ı" (U+0131).
inline bool TurkishCaseRules() {
    return towupper(L'i') == 0x130 && towlower(L'I') == 0x131;
}

// One row, the same bytes and values whatever the locale: as under C.
inline void CheckRow(TIB_Connection& aConnection) {
    TIB_Cursor lCursor(aConnection,
                       u"select \"ID\", \"NAME\", \"AMOUNT\", \"RATE\", \"WHEN\", \"DAY\", upper(\"NAME\"), "
                       u"cast(\"AMOUNT\" as varchar(24)), cast(\"WHEN\" as varchar(24)), "
                       u"cast(\"DAY\" as varchar(10)) from \"T_ROW\" where \"NAME\" = :NAME");
    lCursor.ParamByName("NAME").SetAsString("\xC4\xB0stanbul \xC4\xB1l\xC4\xB1k iI \xC3\xA9\xE2\x82\xAC");
    lCursor.First();
    ASSERT_FALSE(lCursor.Eof());
    EXPECT_EQ(lCursor.Fields(0).AsInteger(), 7);
    EXPECT_EQ(lCursor.Fields(1).AsString(), "\xC4\xB0stanbul \xC4\xB1l\xC4\xB1k iI \xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(lCursor.Fields(2).AsFloat(), 1234.5678);
    EXPECT_EQ(lCursor.Fields(3).AsFloat(), -0.125);
    EXPECT_EQ(lCursor.Fields(4).AsDateTime(), 45000.5 + 0.25 / 86400);
    EXPECT_EQ(lCursor.Fields(5).AsDateTime(), 45000.0);
    EXPECT_EQ(lCursor.Fields(6).AsString(), "\xC4\xB0STANBUL ILIK II \xC3\x89\xE2\x82\xAC");
    EXPECT_EQ(lCursor.Fields(7).AsString(), "1234.5678");
    EXPECT_EQ(lCursor.Fields(8).AsString(), "2023-03-15 12:00:00.2500");
    EXPECT_EQ(lCursor.Fields(9).AsString(), "2023-03-15");
    lCursor.Next();
    EXPECT_TRUE(lCursor.Eof());
}

// Makes aDatabase, writes the row and reads it back, then opens the database again from a thread
// with a locale object of its own (uselocale), reads the row once more and drops the database.
// The thread's locale is after each call as it was before.
inline void CheckRowsUnderTheLocale(const UnicodeString& aDatabase, TIB_ConnectParams aParams) {
    aParams.CharSet = "UTF8";
    const TThreadLocale lGlobal = ThreadLocale();
    {
        TIB_Connection lConnection;
        lConnection.CreateDatabase(aDatabase, aParams);
        EXPECT_EQ(ThreadLocale(), lGlobal);
        lConnection.ExecuteImmediate(
            u"create table \"T_ROW\" (\"ID\" integer, \"NAME\" varchar(40) character set UTF8, "
            u"\"AMOUNT\" numeric(18,4), \"RATE\" double precision, \"WHEN\" timestamp, \"DAY\" date)");
        lConnection.Commit();
        TIB_Statement lInsert(lConnection,
                              u"insert into \"T_ROW\" values (:ID, :NAME, :AMOUNT, :RATE, :WHEN, :DAY)");
        lInsert.ParamByName("ID").SetAsInteger(7);
        lInsert.ParamByName("NAME").SetAsString("\xC4\xB0stanbul \xC4\xB1l\xC4\xB1k iI \xC3\xA9\xE2\x82\xAC");
        lInsert.ParamByName("AMOUNT").SetAsFloat(1234.5678);
        lInsert.ParamByName("RATE").SetAsFloat(-0.125);
        lInsert.ParamByName("WHEN").SetAsDateTime(45000.5 + 0.25 / 86400);
        lInsert.ParamByName("DAY").SetAsDateTime(45000.0);
        lInsert.Execute();
        lConnection.Commit();
        CheckRow(lConnection);
        EXPECT_EQ(ThreadLocale(), lGlobal);
        // A failed call gives the thread its locale back too.
        EXPECT_THROW(lConnection.ExecuteImmediate(u"select from"), EIB_Error);
        EXPECT_EQ(ThreadLocale(), lGlobal);
        lConnection.Rollback();
    }
    EXPECT_EQ(ThreadLocale(), lGlobal);

    const locale_t lOwn = NewLocale(LC_ALL_MASK, "", nullptr);
    ASSERT_NE(lOwn, locale_t{});
    uselocale(lOwn);
    const TThreadLocale lThread = ThreadLocale();
    EXPECT_EQ(lThread.Handle, lOwn);
    try {
        TIB_Connection lConnection;
        lConnection.Connect(aDatabase, aParams);
        EXPECT_EQ(ThreadLocale(), lThread);
        CheckRow(lConnection);
        EXPECT_EQ(ThreadLocale(), lThread);
        lConnection.DropDatabase();
    } catch (...) {
        uselocale(LC_GLOBAL_LOCALE);
        freelocale(lOwn);
        throw;
    }
    EXPECT_EQ(ThreadLocale(), lThread);
    uselocale(LC_GLOBAL_LOCALE);
    freelocale(lOwn);
}

} // namespace kx::test
