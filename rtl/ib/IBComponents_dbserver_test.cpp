// Connections to a database server reached as host/port:path.
#include "rtl/ib/IBComponents.h"

#include "rtl/ChildTest.h"
#include "rtl/SysUtils.h"
#include "rtl/TestLocales.h"
#include "rtl/ib/LocaleRowTest.h"
#include "rtl/ib/dbserver/DbServerRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kx {
namespace {

std::filesystem::path RunFolder() {
    const char* lRun = std::getenv("KX_DBSERVER_RUN");
    if (!lRun)
        throw std::runtime_error("KX_DBSERVER_RUN names no server run folder: run these tests through ctest");
    return lRun;
}

// This process keeps the C locale: the server form sends the path as UTF-8 all the same, and the
// server's errors of a failed attach or create name it as sent.
TEST(DatabaseServerPath, ANonAsciiPathOpensAndIsNamedInEveryCharacterSet) {
    const dbserver::TLogin lLogin = dbserver::ReadLogin(RunFolder());
    for (const char* lCharSet : {"NONE", "UTF8", "WIN1252"}) {
        const std::filesystem::path lDir =
            dbserver::DatabaseFolder(RunFolder()) / ("d\u00E9\u20AC-" + std::string(lCharSet));
        std::filesystem::create_directories(lDir);
        const auto lDatabase = [&](const std::filesystem::path& aPath) {
            return FromUtf8(lLogin.Address + ":" + aPath.string());
        };
        TIB_ConnectParams lParams;
        lParams.UserName = lLogin.UserName;
        lParams.Password = lLogin.Password;
        lParams.CharSet = lCharSet;
        try {
            {
                TIB_Connection lConnection;
                lConnection.CreateDatabase(lDatabase(lDir / "s\u00E9.fdb"), lParams);
            }
            EXPECT_TRUE(std::filesystem::exists(lDir / "s\u00E9.fdb")) << lCharSet;
            TIB_Connection lConnection;
            lConnection.Connect(lDatabase(lDir / "s\u00E9.fdb"), lParams);
            lConnection.DropDatabase();
        } catch (const EIB_Error& e) {
            ADD_FAILURE() << lCharSet << ": " << e.what();
        }
        for (const bool lCreate : {false, true}) {
            const std::filesystem::path lPath = lCreate ? lDir / "n\u00F6" / "new.fdb" : lDir / "missing.fdb";
            TIB_Connection lFailing;
            try {
                if (lCreate)
                    lFailing.CreateDatabase(lDatabase(lPath), lParams);
                else
                    lFailing.Connect(lDatabase(lPath), lParams);
                ADD_FAILURE() << lCharSet << ": " << lPath << " opened";
            } catch (const EIB_Error& e) {
                EXPECT_NE(e.Message().find(u"\"" + FromUtf8(lPath.string()) + u"\""), UnicodeString::npos)
                    << lCharSet << ": " << e.what();
            }
            EXPECT_FALSE(lFailing.Connected());
        }
    }
}

constexpr char cRowsChildTest[] = "DatabaseServerLocale.DISABLED_RowsInTheChild";

std::filesystem::path LocaleDatabase() {
    return dbserver::DatabaseFolder(RunFolder()) / ("locale-" + std::to_string(getppid()) + ".fdb");
}

// In the child: the locale is set from the environment before the client library's first use.
TEST(DatabaseServerLocale, DISABLED_RowsInTheChild) {
    ASSERT_TRUE(setlocale(LC_ALL, ""));
    ASSERT_TRUE(std::strcmp(setlocale(LC_CTYPE, nullptr), "C") == 0 || test::TurkishCaseRules())
        << setlocale(LC_ALL, nullptr);
    const dbserver::TLogin lLogin = dbserver::ReadLogin(RunFolder());
    TIB_ConnectParams lParams;
    lParams.UserName = lLogin.UserName;
    lParams.Password = lLogin.Password;
    test::CheckRowsUnderTheLocale(FromUtf8(lLogin.Address + ":" + LocaleDatabase().string()), lParams);
}

// Under Turkish case rules ("i" is no small "I") the client library makes and opens a database on
// the server, and its rows read as under C.
TEST(DatabaseServerLocale, RowsAreTheSameUnderTurkishCaseRules) {
    const char* lLocales = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lLocales) << "KX_TEST_LOCALES names no folder";
    ASSERT_EQ(test::MakeLocales(lLocales, {"tr_TR.UTF-8"}), "");
    for (const char* lLocale : {"C", "tr_TR.UTF-8"}) {
        const test::TChildResult lChild = test::RunChildTest(
            cRowsChildTest, {std::string("LOCPATH=") + lLocales, std::string("LC_ALL=") + lLocale},
            std::chrono::seconds(120));
        EXPECT_TRUE(lChild.Passed()) << lLocale << ": wait status " << lChild.Status << "\n" << lChild.Output;
        // A child that failed half-way leaves its database to this process.
        std::filesystem::remove(LocaleDatabase());
    }
}

} // namespace
} // namespace kx
