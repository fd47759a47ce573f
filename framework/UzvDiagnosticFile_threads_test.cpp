/*
 * Checks that diagnostic logs opened or written by several threads at once leave each other's
 * files intact. One test has six logs back up their old files together and expects them to share a
 * single numbered folder. The other lets two logs of the same base name write at the same time,
 * then follows each log's chain from its first file and compares the messages found with those
 * sent. Both use real files in the fixture's temporary folder and examine them after the threads
 * are joined.
 */
#include "framework/UzvDiagnosticFile.h"

#include "framework/UzvDiagnosticTestFixture.h"

#include <latch>
#include <set>
#include <thread>

namespace kx {
namespace {

using namespace testing_diag;
namespace fs = std::filesystem;

class DiagnosticFileThreads : public TDiagnosticFolderTest {
protected:
    // The messages of a chain's files, without their prefixes.
    static std::vector<std::string> Messages(const std::vector<std::string>& aChain) {
        std::vector<std::string> lMessages;
        for (const std::string& lFile : aChain)
            for (const std::string& lLine : Lines(lFile)) {
                const size_t lStamp = lLine.find("] ");
                // Skips what is not a test message, such as the Continue and Beginning lines that
                // link the files of a chain.
                if (lStamp == std::string::npos || lLine.find("SYS [") == 0) continue;
                // "] ", the five-digit thread number and its three marks.
                lMessages.push_back(lLine.substr(lStamp + 10));
            }
        return lMessages;
    }
};

TEST_F(DiagnosticFileThreads, LogsOpenedTogetherChooseOneNumberedBackupFolder) {
    constexpr int kLogs = 6;
    // The fixture's clock stands at 2012-05-04, hence the name of the dated folder.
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
            // The log is freed as the lambda ends, so the joins below also wait for its release.
            TOwned<TDiagnosticFile_> lLog(Create<TDiagnosticFile_>(u"T" + diag::IntToText(i), u"Log", true,
                                                                   true, false, 10, true, u""));
        });
    for (std::thread& lThread : lThreads)
        lThread.join();
    for (int i = 0; i < kLogs; ++i)
        EXPECT_TRUE(fs::exists(lDated + "1/T" + std::to_string(i) + "_20120101_000000E00.log")) << i;
    EXPECT_FALSE(fs::exists(lDated + "2"));
}

TEST_F(DiagnosticFileThreads, TwoLogsOfOneBaseNameSplittingTogetherKeepTheirChains) {
    constexpr int kLines = 100;
    const UnicodeString kTags[] = {u"A", u"B"};
    TOwned<TDiagnosticFile_> lLogs[] = {TOwned<TDiagnosticFile_>(Create<TDiagnosticFile_>(
                                            u"Server", u"Log", true, false, true, 1, true, u"")),
                                        TOwned<TDiagnosticFile_>(Create<TDiagnosticFile_>(
                                            u"Server", u"Log", true, false, true, 1, true, u""))};
    std::string lFirst[2];
    std::latch lStart(2);
    std::vector<std::thread> lThreads;
    for (int l = 0; l < 2; ++l) {
        // Read before this log's thread exists. The latch holds the first thread back until the
        // second arrives, so neither log has written a test line yet.
        lFirst[l] = ToUtf8(lLogs[l]->CurrentFileName());
        lThreads.emplace_back([&, l] {
            lStart.arrive_and_wait();
            for (int i = 0; i < kLines; ++i)
                lLogs[l]->WriteDiagnostic(kTags[l] + diag::IntToText(i));
        });
    }
    for (std::thread& lThread : lThreads)
        lThread.join();
    // release() empties the holder, so its destructor does not free the log a second time.
    for (TOwned<TDiagnosticFile_>& lLog : lLogs)
        lLog.release()->Free();

    std::set<std::string> lSeen;
    for (int l = 0; l < 2; ++l) {
        SCOPED_TRACE(ToUtf8(kTags[l]));
        const std::vector<std::string> lChain = Chain(lFirst[l]);
        for (const std::string& lFile : lChain)
            EXPECT_TRUE(lSeen.insert(lFile).second) << lFile << " is in more than one chain";
        std::vector<std::string> lExpected;
        for (int i = 0; i < kLines; ++i)
            lExpected.push_back(ToUtf8(kTags[l]) + std::to_string(i));
        // Exact equality, A0 to A99 or B0 to B99 in order, catches lost, repeated, reordered and
        // misplaced lines.
        EXPECT_EQ(Messages(lChain), lExpected);
    }
    // No file is left out of both chains.
    EXPECT_EQ(lSeen.size(), Files(LogFolder()).size());
}

} // namespace
} // namespace kx
