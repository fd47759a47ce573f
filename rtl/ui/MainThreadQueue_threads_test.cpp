/*
 * Exercises the queue with real threads: first many posters against one waiting thread, then one
 * poster whose first procedure throws. Hooks set by a test capture its local variables, so each
 * test clears its hook before those go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rtl/ui/MainThreadQueue.h"

namespace kx {
namespace {

TEST(MainThreadQueue, ProceduresFromManyThreadsRunInTheWaitingThreadInPostingOrder) {
    MainThreadQueue::SetMainThread();
    std::atomic<int> lWakes{0};
    MainThreadQueue::SetWakeHook([&] { ++lWakes; });
    const std::thread::id lMain = std::this_thread::get_id();
    std::vector<std::vector<int>> lSeen(4);
    // A plain int is enough: the queued procedures change it and the wait condition reads it, both
    // on the thread inside WaitUntil.
    int lRan = 0;
    bool lOtherThread = false;
    std::vector<std::thread> lThreads;
    for (int t = 0; t < 4; ++t)
        lThreads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                MainThreadQueue::Post([&, t, i] {
                    lOtherThread |= std::this_thread::get_id() != lMain;
                    lSeen[static_cast<size_t>(t)].push_back(i);
                    ++lRan;
                });
        });
    MainThreadQueue::WaitUntil([&] { return lRan == 400; });
    // Post calls the wake hook after queueing, so all 400 procedures can have run while a poster
    // still has a wake to deliver. Joining first makes the wake count exact.
    for (auto& lThread : lThreads)
        lThread.join();
    MainThreadQueue::SetWakeHook(nullptr);
    EXPECT_FALSE(lOtherThread);
    EXPECT_EQ(lWakes.load(), 400);
    for (const auto& lOrder : lSeen) {
        ASSERT_EQ(lOrder.size(), 100u);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(lOrder[static_cast<size_t>(i)], i);
    }
}

TEST(MainThreadQueue, AThrowingProcedureGoesToTheErrorHookAndTheRestStillRun) {
    std::vector<std::string> lErrors;
    MainThreadQueue::SetErrorHook([&](std::exception_ptr aError) {
        try {
            std::rethrow_exception(aError);
        } catch (const std::exception& e) {
            lErrors.push_back(e.what());
        }
    });
    int lRan = 0;
    std::thread lPoster([&] {
        MainThreadQueue::Post([] { throw Exception("boom"); });
        MainThreadQueue::Post([&] { ++lRan; });
    });
    // Both procedures are queued once the poster has ended, so a single Drain must give 2.
    lPoster.join();
    EXPECT_EQ(MainThreadQueue::Drain(), 2);
    MainThreadQueue::SetErrorHook(nullptr);
    EXPECT_EQ(lRan, 1);
    EXPECT_EQ(lErrors, std::vector<std::string>{"boom"});
    EXPECT_EQ(MainThreadQueue::Pending(), 0);
}

} // namespace
} // namespace kx
