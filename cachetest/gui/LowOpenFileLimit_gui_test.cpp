// The window in a process whose hard open-file limit is low: more readers than descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/Test2Unit.h"
#include "cachetest/gui/Test2Frm.h"
#include "cachetest/gui/ToolkitDescriptors.h"
#include "tools/standin/StandinServer.h"

namespace kx {
namespace {

constexpr char cUrlVariable[] = "KX_LOW_LIMIT_URL";
constexpr char cReadersVariable[] = "KX_LOW_LIMIT_READERS";
constexpr char cChildTest[] = "LowOpenFileLimit.DISABLED_WindowInTheChild";

struct TChildResult {
    int Status = -1; // the wait status
    std::string Output;
};

// Runs this binary's child test with both open-file limits set as given and waits for it.
TChildResult RunChild(rlim_t aSoft, rlim_t aHard, const std::vector<std::string>& aVariables) {
    char lSelf[4096];
    ssize_t lLength = readlink("/proc/self/exe", lSelf, sizeof lSelf - 1);
    EXPECT_GT(lLength, 0);
    lSelf[lLength > 0 ? lLength : 0] = '\0';
    std::string lFilter = std::string("--gtest_filter=") + cChildTest;
    std::vector<char*> lArgv{lSelf, const_cast<char*>("--gtest_also_run_disabled_tests"), lFilter.data(),
                             const_cast<char*>("--gtest_brief=1"), nullptr};
    std::vector<std::string> lEnvironment(aVariables);
    for (char** e = environ; *e; ++e)
        lEnvironment.emplace_back(*e);
    std::vector<char*> lEnvp;
    for (auto& lVariable : lEnvironment)
        lEnvp.push_back(lVariable.data());
    lEnvp.push_back(nullptr);
    int lPipe[2];
    EXPECT_EQ(pipe2(lPipe, O_CLOEXEC), 0);
    const rlimit lLimit{aSoft, aHard};

    TChildResult lResult;
    pid_t lPid = fork();
    if (lPid == 0) {
        dup2(lPipe[1], 1);
        if (setrlimit(RLIMIT_NOFILE, &lLimit) == 0) execve(lSelf, lArgv.data(), lEnvp.data());
        _exit(127);
    }
    close(lPipe[1]);
    // Generous: the child's run takes about a second.
    const auto lDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd lPoll{lPipe[0], POLLIN, 0};
        auto lLeft = std::chrono::duration_cast<std::chrono::milliseconds>(lDeadline -
                                                                           std::chrono::steady_clock::now());
        if (lLeft.count() <= 0 || poll(&lPoll, 1, static_cast<int>(lLeft.count())) <= 0) {
            ADD_FAILURE() << "the child did not end";
            kill(lPid, SIGKILL);
            break;
        }
        char lBuffer[4096];
        ssize_t n = read(lPipe[0], lBuffer, sizeof lBuffer);
        if (n <= 0) break;
        lResult.Output.append(lBuffer, static_cast<size_t>(n));
    }
    close(lPipe[0]);
    waitpid(lPid, &lResult.Status, 0);
    return lResult;
}

// The window as the program runs it, in the child: one test run of many readers, then a repaint.
TEST(LowOpenFileLimit, DISABLED_WindowInTheChild) {
    const char* lUrl = getenv(cUrlVariable);
    const char* lReaders = getenv(cReadersVariable);
    ASSERT_TRUE(lUrl && lReaders);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int lArgc = 1;
    static char lName[] = "cachebench";
    static char* lArgv[] = {lName, nullptr};
    QApplication lApplication(lArgc, lArgv);
    ReserveToolkitDescriptors();
    rlimit lLimit{};
    getrlimit(RLIMIT_NOFILE, &lLimit);
    CacheTestUnits_Initialize();
    InstallGuiHooks();
    {
        TTest2Form lForm;
        lForm.edtURL->setText(QString::fromUtf8(lUrl));
        lForm.edtItemCount->setText(QStringLiteral("2"));
        lForm.edtThreadCount->setText(QString::fromUtf8(lReaders));
        lForm.show();
        QTest::mouseClick(lForm.btnStartTest, Qt::LeftButton);
        QElapsedTimer lTimer;
        lTimer.start();
        while (lForm.RunningThreadCount() != 0 && lTimer.elapsed() < 60000)
            QTest::qWait(5);
        // The readers' sockets stay open until the next run. A repaint on a desktop converts the
        // window's image in the toolkit's thread pool, whose new threads each open a descriptor.
        QImage lImage = lForm.grab().toImage().convertToFormat(QImage::Format_RGB888);
        EXPECT_FALSE(lImage.isNull());

        // A reader that completed made 2 x 5 accesses; one that failed counts its failed one.
        int lComplete = 0, lFailed = 0, lOther = 0;
        for (Integer i = 0; i < TestThreadCount(); ++i) {
            const std::string lCount = lForm.lisStatistics->topLevelItem(i)->text(1).toStdString();
            const bool lError = TestThread(i)->FatalException() != nullptr;
            if (lCount == "10" && !lError)
                ++lComplete;
            else if (lCount == "1" && lError)
                ++lFailed;
            else
                ++lOther;
        }
        std::printf("soft %llu threads %d complete %d failed %d other %d running %d\n",
                    static_cast<unsigned long long>(lLimit.rlim_cur), TestThreadCount(), lComplete, lFailed,
                    lOther, lForm.RunningThreadCount());
        std::fflush(stdout);
        CacheTestUnits_Finalize();
    }
    RemoveGuiHooks();
}

TEST(LowOpenFileLimit, ReadersBeyondTheReserveFailTheirGetAndTheWindowGoesOn) {
    TStandinOptions lOptions;
    lOptions.Port = 0;
    lOptions.MaxConnections = 4096;
    TStandinServer lServer(lOptions);
    lServer.Start();
    // The soft limit starts below the hard one, which the program raises it to.
    constexpr rlim_t cHard = 512;
    constexpr int cReaders = 600;
    TChildResult lChild = RunChild(128, cHard,
                                   {std::string(cUrlVariable) + "=" + lServer.URL(),
                                    std::string(cReadersVariable) + "=" + std::to_string(cReaders)});
    ASSERT_TRUE(WIFEXITED(lChild.Status) && WEXITSTATUS(lChild.Status) == 0)
        << "wait status " << lChild.Status << "\n"
        << lChild.Output;
    unsigned long long lSoft = 0;
    int lThreads = 0, lComplete = 0, lFailed = 0, lOther = 0, lRunning = -1;
    const size_t lAt = lChild.Output.find("soft ");
    ASSERT_NE(lAt, std::string::npos) << lChild.Output;
    ASSERT_EQ(std::sscanf(lChild.Output.c_str() + lAt,
                          "soft %llu threads %d complete %d failed %d other %d running %d", &lSoft, &lThreads,
                          &lComplete, &lFailed, &lOther, &lRunning),
              6)
        << lChild.Output;
    EXPECT_EQ(lSoft, cHard);
    EXPECT_EQ(lThreads, cReaders);
    EXPECT_EQ(lRunning, 0);
    EXPECT_EQ(lOther, 0);
    // Some readers found a descriptor and some did not; those that did not never reached the server.
    EXPECT_GT(lComplete, 100);
    EXPECT_GT(lFailed, cReaders - static_cast<int>(cHard));
    EXPECT_EQ(lServer.Counters().Connections, static_cast<uint64_t>(lComplete));
}

} // namespace
} // namespace kx
