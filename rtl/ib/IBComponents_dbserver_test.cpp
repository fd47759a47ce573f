// Connections to a database server reached as host/port:path.
#include "rtl/ib/IBComponents.h"

#include "rtl/SysUtils.h"
#include "rtl/ib/dbserver/DbServerRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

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

} // namespace
} // namespace kx
