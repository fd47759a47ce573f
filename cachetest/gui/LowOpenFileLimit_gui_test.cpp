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
#include "rtl/ChildTest.h"
#include "tools/standin/StandinServer.h"

namespace kx {
namespace {

constexpr char cUrlVariable[] = "KX_LOW_LIMIT_URL";
constexpr char cReadersVariable[] = "KX_LOW_LIMIT_READERS";
constexpr char cChildTest[] = "LowOpenFileLimit.DISABLED_WindowInTheChild";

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
    // Generous: the child's run takes about a second.
    const test::TChildResult lChild =
        test::RunChildTest(cChildTest,
                           {std::string(cUrlVariable) + "=" + lServer.URL(),
                            std::string(cReadersVariable) + "=" + std::to_string(cReaders)},
                           std::chrono::seconds(120), rlimit{128, cHard});
    ASSERT_TRUE(lChild.Passed()) << "wait status " << lChild.Status << "\n" << lChild.Output;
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
