/*
 * Exercises thread start, termination, waiting and self-freeing, the delivery of callbacks with
 * and without main-thread hooks, thread numbers and the atomic helpers. A small queue plays the
 * main thread's part: workers post into it and the test thread drains it while it waits. The hooks
 * are process-wide, so a test that installs them clears them again before its queue goes out of
 * scope.
 */
#include "rtl/Threads.h"

#include <deque>
#include <gtest/gtest.h>
#include <set>

namespace kx {
namespace {

class TCountingThread : public TThread {
public:
    explicit TCountingThread(bool aSuspended = false) : TThread(aSuspended) {}
    std::atomic<int> FLoops{0};
    std::atomic<Cardinal> FTerminateThread{0};

protected:
    // Sets 7 only after the loop, so a waiter that reads 7 knows Execute ran to its end.
    void Execute() override {
        while (!Terminated()) {
            ++FLoops;
            std::this_thread::yield();
        }
        SetReturnValue(7);
    }
};

TEST(ThreadThreads, TerminateAndWaitForGiveTheReturnValue) {
    auto* t = Create<TCountingThread>();
    // Run skips Execute when Terminate comes first, and the return value would then stay 0.
    // Waiting for one loop rules that out.
    while (t->FLoops.load() == 0)
        std::this_thread::yield();
    t->Terminate();
    EXPECT_EQ(t->WaitFor(), 7);
    EXPECT_TRUE(t->Finished());
    EXPECT_NE(t->ThreadID(), GetCurrentThreadId());
    TObject::Free(t);
}

TEST(ThreadThreads, FreeTerminatesARunningThreadAndSuspendedOnesStartOnRequest) {
    auto* t = Create<TCountingThread>(true);
    EXPECT_FALSE(t->Started());
    // Nothing has been launched yet, so WaitFor raises instead of blocking.
    EXPECT_THROW(t->WaitFor(), EThread);
    t->Start();
    EXPECT_THROW(t->Start(), EThread);
    TObject::Free(t); // terminates and waits
}

class TFailingThread : public TThread {
public:
    using TThread::TThread;

protected:
    void Execute() override { throw EConvertError(u"boom"); }
};

TEST(ThreadThreads, AnEscapingErrorIsKeptAndOnTerminateRunsInTheThreadWithoutHooks) {
    // Created suspended so that OnTerminate is in place before the thread can reach it.
    auto* t = Create<TFailingThread>(true);
    std::atomic<Cardinal> lWhere{0};
    t->OnTerminate = [&](TObject*) { lWhere = GetCurrentThreadId(); };
    t->Start();
    t->WaitFor();
    ASSERT_TRUE(t->FatalException());
    EXPECT_THROW(std::rethrow_exception(t->FatalException()), EConvertError);
    // With no hooks set, Synchronize calls straight through, so the callback sees the worker's own
    // id.
    EXPECT_EQ(lWhere.load(), t->ThreadID());
    TObject::Free(t);
}

// A minimal main-thread queue as the GUI would install it.
struct TTestQueue {
    std::mutex FLock;
    std::deque<std::function<void()>> FItems;
    // The thread that builds the queue counts as the main one.
    std::thread::id FMain = std::this_thread::get_id();

    // Runs each item after releasing the lock, so an item may post more work without deadlock;
    // that work is run in the same call.
    void Drain() {
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard<std::mutex> g(FLock);
                if (FItems.empty()) return;
                f = std::move(FItems.front());
                FItems.pop_front();
            }
            f();
        }
    }
    // The closures keep a pointer to this queue, so it must outlive their use as hooks.
    TMainThreadHooks Hooks() {
        TMainThreadHooks h;
        h.Post = [this](std::function<void()> f) {
            std::lock_guard<std::mutex> g(FLock);
            FItems.push_back(std::move(f));
        };
        h.WaitUntil = [this](const std::function<bool()>& aDone) {
            while (!aDone()) {
                Drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Picks up work posted between the last drain and the moment the condition became
            // true.
            Drain();
        };
        h.IsMainThread = [this] { return std::this_thread::get_id() == FMain; };
        return h;
    }
};

TEST(ThreadThreads, OnTerminateIsDeliveredInTheMainThreadWhileItWaits) {
    TTestQueue lQueue;
    SetMainThreadHooks(lQueue.Hooks());
    std::vector<TCountingThread*> lThreads;
    std::set<Cardinal> lCallbackThreads;
    int lCallbacks = 0;
    for (int i = 0; i < 4; ++i) {
        auto* t = Create<TCountingThread>(true);
        t->OnTerminate = [&](TObject*) {
            ++lCallbacks; // main thread only: no lock needed
            lCallbackThreads.insert(GetCurrentThreadId());
        };
        t->Start();
        lThreads.push_back(t);
    }
    // A thread stopped before it reached Execute still runs its callback, so the count is 4
    // whatever the timing.
    for (auto* t : lThreads)
        t->Terminate();
    // Free waits on this thread, and that wait is what drains the queue and runs the callbacks.
    for (auto* t : lThreads)
        TObject::Free(t);
    SetMainThreadHooks({});
    EXPECT_EQ(lCallbacks, 4);
    EXPECT_EQ(lCallbackThreads, std::set<Cardinal>{GetCurrentThreadId()});
}

TEST(ThreadThreads, SynchronizeRaisesTheMainThreadsErrorInTheCaller) {
    TTestQueue lQueue;
    SetMainThreadHooks(lQueue.Hooks());
    std::atomic<bool> lCaught{false}, lDone{false};
    std::thread w([&] {
        try {
            Synchronize([] { throw EAbort(u"stop"); });
        } catch (const EAbort&) {
            lCaught = true;
        }
        lDone = true;
    });
    // Without this pumping the worker would stay blocked in Synchronize and the join below would
    // not return.
    GetMainThreadHooks().WaitUntil([&] { return lDone.load(); });
    w.join();
    SetMainThreadHooks({});
    EXPECT_TRUE(lCaught.load());
}

class TSelfFreeing : public TThread {
public:
    // Suspended, so that SetFreeOnTerminate can be called before the thread runs.
    explicit TSelfFreeing(std::atomic<int>& aLive) : TThread(true), FLive(aLive) { ++FLive; }
    ~TSelfFreeing() override { --FLive; }

protected:
    void Execute() override {}

private:
    std::atomic<int>& FLive;
};

TEST(ThreadThreads, FreeOnTerminateFreesTheThreadItself) {
    std::atomic<int> lLive{0};
    auto* t = Create<TSelfFreeing>(lLive);
    t->SetFreeOnTerminate(true);
    t->Start();
    // The object may be gone at any moment after Start, so only the outside counter is polled, for
    // up to 5000 sleeps of 1 ms.
    for (int i = 0; i < 5000 && lLive.load() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(lLive.load(), 0);
}

TEST(ThreadThreads, ThreadNumbersAreDistinctAndStable) {
    // The counter is shared by the whole process and earlier tests may have drawn from it, so no
    // exact number is expected here.
    const Integer lMine = CurrentThreadNumber();
    EXPECT_EQ(CurrentThreadNumber(), lMine);
    std::mutex m;
    std::vector<Integer> lNumbers;
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; ++i)
        ts.emplace_back([&] {
            const Integer n = CurrentThreadNumber();
            EXPECT_EQ(CurrentThreadNumber(), n);
            std::lock_guard<std::mutex> g(m);
            lNumbers.push_back(n);
        });
    for (auto& t : ts)
        t.join();
    std::set<Integer> lSet(lNumbers.begin(), lNumbers.end());
    lSet.insert(lMine);
    // Three workers and this thread make four different numbers.
    EXPECT_EQ(lSet.size(), 4u);
    EXPECT_GT(*lSet.begin(), 0);
}

TEST(AtomicsThreads, InterlockedCountsExactly) {
    Integer lCount = 0;
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                InterlockedIncrement(lCount);
                InterlockedIncrement(lCount);
                InterlockedDecrement(lCount);
            }
        });
    for (auto& t : ts)
        t.join();
    // Each round adds 2 and takes 1 away: 4 threads x 10000 rounds x 1 = 40000.
    EXPECT_EQ(lCount, 40000);
    EXPECT_EQ(InterlockedCompareExchange(lCount, 5, 40000), 40000);
    EXPECT_EQ(lCount, 5);
}

} // namespace
} // namespace kx
