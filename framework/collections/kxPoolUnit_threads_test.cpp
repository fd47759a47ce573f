/*
 * Runs the pool cleaner's real thread against a pool that counts its calls, and checks that it
 * sweeps, stops when freed and leaves on its terminate event. The counters are atomic because the
 * cleaner's thread raises them while the test's thread reads them. The last test reaches the
 * registry and cleaner through unit start and stop instead.
 */
#include "framework/collections/kxPoolUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace kx {
namespace {

class TCountingPool : public TInterfacedObject, public IkxPool {
public:
    void CleanUp(Integer aCount) override {
        // Counts a call only when it passes on the 3 that GetCleanUpCount gave.
        if (aCount == 3) ++CleanUps;
    }
    Integer GetCount() override { return 0; }
    void Clear() override {}
    Integer GetCleanUpCount() override {
        ++Questions;
        return 3;
    }
    std::atomic<int> CleanUps{0}, Questions{0};
};

// Gives up quietly after 1000 rounds of 10 ms, about ten seconds, so the caller must check the
// condition again itself.
void WaitUntil(const std::function<bool()>& aDone) {
    // Generous: a sweep comes about once a second.
    for (int i = 0; i < 1000 && !aDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(CommonPoolCleaner, SweepsARegisteredPoolAndStopsWithoutAFurtherSweep) {
    IntfPtr<IkxStringIndexedInterfaceList> lPools(new TkxStringIndexedInterfaceList(false));
    auto* lPool = new TCountingPool;
    lPools->Add(u"pool", IntfPtr<IInterface>(lPool));
    auto* lCleaner = Create<TCommonPoolCleaner>(lPools);
    WaitUntil([&] { return lPool->CleanUps.load() >= 1; });
    EXPECT_GE(lPool->CleanUps.load(), 1);
    const int lQuestions = lPool->Questions.load();
    TObject::Free(lCleaner);
    // A sweep may still fall between the reading above and the stop; it asks this one pool at most
    // twice, hence the 2.
    EXPECT_LE(lPool->Questions.load(), lQuestions + 2);
    const int lAfterStop = lPool->Questions.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lPool->Questions.load(), lAfterStop);
}

TEST(CommonPoolCleaner, TheTerminateEventEndsTheThreadInsteadOfABusyLoop) {
    IntfPtr<IkxStringIndexedInterfaceList> lPools(new TkxStringIndexedInterfaceList(false));
    auto* lPool = new TCountingPool;
    lPools->Add(u"pool", IntfPtr<IInterface>(lPool));
    auto* lCleaner = Create<TCommonPoolCleaner>(lPools);
    lCleaner->SetTerminateEvent();
    // Returns only when the thread has ended, so the count below can no longer change.
    lCleaner->WaitFor();
    // Signalled while it waited: the thread left at once, without sweeping.
    EXPECT_EQ(lPool->Questions.load(), 0);
    TObject::Free(lCleaner);
}

TEST(CommonPoolCleaner, TheUnitStartsTheRegistryAndTheCleanerAndStopsThem) {
    TUnitList lUnits;
    RegisterUnits_kxPoolUnit(lUnits);
    const bool lWasRunning = static_cast<bool>(PoolObjectList());
    // Clears what start-up left, so the objects checked below come from lUnits.
    FinalizeKxPoolUnit();
    lUnits.Initialize();
    ASSERT_TRUE(PoolObjectList());
    ASSERT_NE(CommonPoolCleaner(), nullptr);
    EXPECT_EQ(PoolObjectList()->GetCount(), 0);
    lUnits.Finalize();
    EXPECT_FALSE(PoolObjectList());
    EXPECT_EQ(CommonPoolCleaner(), nullptr);
    // Leaves the process as the test binary's own start-up had it.
    if (lWasRunning) InitializeKxPoolUnit();
}

} // namespace
} // namespace kx
