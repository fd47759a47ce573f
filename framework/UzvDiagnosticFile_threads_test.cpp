#include "framework/UzvDiagnosticFile.h"

#include "framework/UzvDiagnosticTestFixture.h"

#include <thread>

namespace kx {
namespace {

using namespace testing_diag;
namespace fs = std::filesystem;

class DiagnosticFileThreads : public TDiagnosticFolderTest {};

TEST_F(DiagnosticFileThreads, LogsOpenedTogetherChooseOneNumberedBackupFolder) {
    constexpr int kLogs = 6;
    const std::string lDated = LogFolder() + "Log_Backup/2012_05_04/";
    fs::create_directories(lDated);
    for (int i = 0; i < kLogs; ++i) {
        const std::string lBase = "T" + std::to_string(i);
        Touch(LogFolder() + lBase + "_20120101_000000E00.log");
        // The dated folder already holds this log's files: its backup goes to a numbered folder.
        Touch(lDated + lBase + "_20110101_000000E00.log");
    }
    std::vector<std::thread> lThreads;
    for (int i = 0; i < kLogs; ++i)
        lThreads.emplace_back([i] {
            TOwned<TDiagnosticFile_> lLog(Create<TDiagnosticFile_>(u"T" + diag::IntToText(i), u"Log", true,
                                                                   true, false, 10, true, u""));
        });
    for (std::thread& lThread : lThreads)
        lThread.join();
    for (int i = 0; i < kLogs; ++i)
        EXPECT_TRUE(fs::exists(lDated + "1/T" + std::to_string(i) + "_20120101_000000E00.log")) << i;
    EXPECT_FALSE(fs::exists(lDated + "2"));
}

} // namespace
} // namespace kx
