#include <gtest/gtest.h>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/Test2Unit.h"
#include "rtl/ui/MainThreadQueue.h"
#include "tools/standin/StandinServer.h"

namespace kx {
namespace {

class TestRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        CacheTestUnits_Initialize();
        MainThreadQueue::ConnectThreadHooks();
        TStandinOptions lOptions;
        // Port 0 lets the system pick a free port, so the URL is read only after Start.
        lOptions.Port = 0;
        FServer = std::make_unique<TStandinServer>(lOptions);
        FServer->Start();
        FURL = FromUtf8(FServer->URL());
        SetMessageBoxHook([](const UnicodeString&, const UnicodeString&) {});
    }
    void TearDown() override {
        TTestThread::SetCreateHook(nullptr);
        // The units go first, while the thread hooks and the server still exist: freeing a run
        // waits for its threads and delivers their callbacks.
        CacheTestUnits_Finalize();
        MainThreadQueue::DisconnectThreadHooks();
        SetMessageBoxHook(nullptr);
        FServer.reset();
    }

    // Starts a run whose callbacks count down FRunning, as the window does.
    Integer Start(Integer aThreads, Integer aItems) {
        FRunning = aThreads;
        return TTestThread::Test1(FURL, aThreads, aItems, [this](TObject*) { --FRunning; });
    }
    void WaitForRun() {
        MainThreadQueue::WaitUntil([this] { return FRunning == 0; });
    }
    struct TCounts {
        Cardinal Accesses, Hits;
        bool operator==(const TCounts&) const = default;
    };
    static TCounts Counts(Integer aIndex) {
        auto* lAccess = dynamic_cast<TBaseInfinispanAccess*>(TestThread(aIndex)->CacheAccess().get());
        return {lAccess->Statistics()->GetAccessCount(), lAccess->Statistics()->GetHitCount()};
    }

    std::unique_ptr<TStandinServer> FServer;
    UnicodeString FURL;
    Integer FRunning = 0;
};

TEST_F(TestRunTest, EveryThreadReadsEveryKeyFiveTimesOverItsOwnConnection) {
    TTestThread::PopulateCache(FURL, 4);
    FServer->ResetCounters();
    EXPECT_EQ(Start(3, 4), 3);
    WaitForRun();
    // Five passes by three threads over four keys make 60 reads, 20 for each thread. The reset
    // before the run keeps the filling's requests out of these numbers.
    EXPECT_EQ(FServer->Counters().Gets, 5u * 3u * 4u);
    EXPECT_EQ(FServer->Counters().Connections, 3u);
    for (Integer i = 0; i < 3; ++i)
        EXPECT_EQ(Counts(i), (TCounts{20, 20})) << i;

    // Partial hits: only the first two of four keys are there.
    FServer = nullptr;
    TStandinOptions lOptions;
    lOptions.Port = 0;
    FServer = std::make_unique<TStandinServer>(lOptions);
    FServer->Start();
    FURL = FromUtf8(FServer->URL());
    TTestThread::PopulateCache(FURL, 2);
    Start(2, 4);
    WaitForRun();
    EXPECT_EQ(TestThreadCount(), 2);
    for (Integer i = 0; i < 2; ++i)
        EXPECT_EQ(Counts(i), (TCounts{20, 10})) << i;
}

TEST_F(TestRunTest, ThreadsEndAtAnErrorStatusAndStillCountDown) {
    TTestThread::PopulateCache(FURL, 5);
    // Each thread reads keys 1 and 2, then fails on key 3 in its first pass: three accesses, two
    // hits. The exception ends Execute but does not stop the callback.
    FServer->SetErrorStatus("3", 500);
    Start(2, 5);
    WaitForRun();
    for (Integer i = 0; i < 2; ++i) {
        EXPECT_EQ(Counts(i), (TCounts{3, 2})) << i;
        EXPECT_TRUE(TestThread(i)->FatalException());
    }
}

TEST_F(TestRunTest, AServerGoingDownEndsEveryThread) {
    TTestThread::PopulateCache(FURL, 10);
    // Seven requests beyond those already made; each thread needs 50, so none can finish.
    FServer->SetGoDownAfter(FServer->Counters().Requests + 7);
    Start(3, 10);
    WaitForRun();
    EXPECT_EQ(FRunning, 0);
    for (Integer i = 0; i < 3; ++i)
        EXPECT_TRUE(TestThread(i)->FatalException()) << i;
}

TEST_F(TestRunTest, FailedCreationStillReleasesTheThreadsMade) {
    TTestThread::PopulateCache(FURL, 2);
    TTestThread::SetCreateHook([](Integer aID) {
        if (aID == 2) throw EOutOfMemory("Out of memory");
    });
    FRunning = 3;
    try {
        TTestThread::Test1(FURL, 3, 2, [this](TObject*) { --FRunning; });
        FAIL();
    } catch (const ETestThreadCreateError& e) {
        EXPECT_EQ(e.Created(), 1);
        EXPECT_EQ(e.Message(), u"cannot start reader thread 2 of 3: Out of memory");
        // Threads 2 and 3 will never report, so 3 - 1 is taken off and only thread 1 is waited
        // for.
        FRunning -= 3 - e.Created();
    }
    WaitForRun();
    EXPECT_EQ(Counts(0), (TCounts{10, 10}));
}

TEST_F(TestRunTest, NoThreadsForZeroOrNegativeCountsAndTheOldRunIsCleared) {
    Start(2, 0);
    WaitForRun();
    EXPECT_EQ(TestThreadCount(), 2);
    EXPECT_EQ(Start(0, 5), 0);
    EXPECT_EQ(TestThreadCount(), 0);
    EXPECT_EQ(Start(-3, 5), 0);
    EXPECT_EQ(FServer->Counters().Gets, 0u);
}

TEST_F(TestRunTest, AStartDuringARunDeliversTheOldRunsCallbacksWhileWaiting) {
    TTestThread::PopulateCache(FURL, 2);
    FServer->SetDelay(std::chrono::milliseconds(20));
    Start(2, 2);
    // The new run's count is set first; the old threads report against it while Test1 waits.
    FRunning = 1;
    TTestThread::Test1(FURL, 1, 1, [&](TObject*) { --FRunning; });
    // Test1 waited for both old threads: 1 - 2 = -1. The new thread's callback needs the main
    // thread to wait again, and then makes it -2.
    EXPECT_EQ(FRunning, -1);
    MainThreadQueue::WaitUntil([this] { return FRunning == -2; });
    EXPECT_EQ(TestThreadCount(), 1);
}

} // namespace
} // namespace kx
