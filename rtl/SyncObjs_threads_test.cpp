#include "rtl/SyncObjs.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kx {
namespace {

// Writers keep two counters equal inside the write lock; readers must never see them differ.
TEST(MREWSyncThreads, ReadersNeverSeeAHalfWrite) {
    TMultiReadExclusiveWriteSynchronizer l;
    int64_t a = 0, b = 0;
    std::atomic<int> lTorn{0};
    std::vector<std::thread> lThreads;
    for (int t = 0; t < 4; ++t)
        lThreads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                l.BeginWrite();
                ++a;
                l.BeginRead(); // nested read inside the write
                ++b;
                l.EndRead();
                l.EndWrite();
            }
        });
    for (int t = 0; t < 4; ++t)
        lThreads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                l.BeginRead();
                l.BeginRead();
                if (a != b) ++lTorn;
                l.EndRead();
                l.EndRead();
            }
        });
    for (auto& t : lThreads)
        t.join();
    EXPECT_EQ(lTorn.load(), 0);
    EXPECT_EQ(a, 8000);
    EXPECT_EQ(b, 8000);
}

// Two readers asking for the write lock at once both get it in turn; one of them learns that
// the other wrote in between.
TEST(MREWSyncThreads, TwoUpgradingReadersDoNotDeadlock) {
    for (int lRound = 0; lRound < 50; ++lRound) {
        TMultiReadExclusiveWriteSynchronizer l;
        TEvent lBothRead(true, false);
        std::atomic<int> lReaders{0}, lClean{0};
        int lValue = 0;
        auto lBody = [&] {
            l.BeginRead();
            if (++lReaders == 2) lBothRead.SetEvent();
            lBothRead.WaitFor(INFINITE);
            if (l.BeginWrite()) ++lClean;
            ++lValue;
            l.EndWrite();
            l.EndRead();
        };
        std::thread t1(lBody), t2(lBody);
        t1.join();
        t2.join();
        EXPECT_EQ(lValue, 2);
        EXPECT_EQ(lClean.load(), 1);
    }
}

TEST(EventThreads, ManualResetReleasesEveryWaiter) {
    TEvent lStart(true, false);
    std::atomic<int> lReleased{0};
    std::vector<std::thread> lThreads;
    for (int t = 0; t < 8; ++t)
        lThreads.emplace_back([&] {
            if (lStart.WaitFor(INFINITE) == wrSignaled) ++lReleased;
        });
    lStart.SetEvent();
    for (auto& t : lThreads)
        t.join();
    EXPECT_EQ(lReleased.load(), 8);
}

} // namespace
} // namespace kx
