/*
 * Runs the main log under several threads: first many writers at once, then one writer while the
 * logs are being cleared. Writers fetch the main log from its slot for every line, so each write
 * works on a reference of its own.
 */
#include "framework/UzvSubSystemLog.h"

#include "framework/UzvDiagnosticTestFixture.h"

#include <atomic>
#include <thread>

namespace kx {
namespace {

using namespace testing_diag;

class SubSystemLogThreads : public TDiagnosticFolderTest {
protected:
    TSubSystemLog* NewRegisteredLog(const UnicodeString& aName) {
        auto* lLog = Create<TSubSystemLog>(aName, u"Log", true, false, false, 1000, false, u"");
        lLog->SetName(aName);
        lLog->SetLogIsActive(true);
        EXPECT_TRUE(RegisterSubSystemLog(lLog));
        return lLog;
    }
};

TEST_F(SubSystemLogThreads, LinesFromManyThreadsStayWholeInEveryCopy) {
    TSubSystemLog* lMain = NewRegisteredLog(u"M");
    TSubSystemLog* lCopy = NewRegisteredLog(u"A");
    SetMainSubSystemLog(lMain);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> lThreads;
    for (int t = 0; t < kThreads; ++t)
        lThreads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                if (IntfPtr<ISubSystemLogWriter> lLog = MainSubSystemLog())
                    lLog->WriteDiagnostic(u"thread " + diag::IntToText(t) + u" line\r\nsecond part", u"SYS");
        });
    for (std::thread& lThread : lThreads)
        lThread.join();
    for (TSubSystemLog* lLog : {lMain, lCopy}) {
        const std::vector<std::string> lLines = Lines(ToUtf8(lLog->CurrentFileName()));
        // 4 threads with 200 texts of two lines each make 1600 lines, in the main log and in the
        // copy alike.
        ASSERT_EQ(lLines.size(), 2u * kThreads * kLines);
        for (size_t i = 0; i < lLines.size(); i += 2) {
            EXPECT_NE(lLines[i].find(" line"), std::string::npos) << lLines[i];
            // "second part" has 11 characters, so only the end of the line is compared, whatever
            // prefix it carries.
            EXPECT_EQ(lLines[i + 1].substr(lLines[i + 1].size() - 11), "second part") << lLines[i + 1];
        }
    }
}

TEST_F(SubSystemLogThreads, TheMainLogSlotIsSafeToReadWhileTheLogsAreCleared) {
    SetMainSubSystemLog(NewRegisteredLog(u"M"));
    std::atomic<bool> lStop{false};
    std::atomic<int> lWrites{0};
    std::thread lWriter([&] {
        while (!lStop.load()) {
            if (IntfPtr<ISubSystemLogWriter> lLog = MainSubSystemLog()) {
                lLog->WriteDiagnostic(u"tick");
                ++lWrites;
            }
        }
    });
    // Waits for ten writes, so that the clearing meets a writer already at work.
    while (lWrites.load() < 10)
        std::this_thread::yield();
    ClearSubSystemLogs();
    // Must not be an ASSERT: leaving the test before the join would destroy a running thread
    // object, which ends the program.
    EXPECT_FALSE(IsMainSubSystemLogSet());
    // With the slot empty the writer only loops without writing, so it has to be told to stop
    // before the join.
    lStop.store(true);
    lWriter.join();
}

} // namespace
} // namespace kx
