#include "framework/collections/kxPoolUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace kx {
namespace {

// A pool whose clean-up counts come from a script; the last value repeats.
class TFakePool : public TInterfacedObject, public IkxPool {
public:
    explicit TFakePool(std::deque<Integer> aCounts) : FCounts(std::move(aCounts)) {}
    void CleanUp(Integer aCount) override { CleanUps.push_back(aCount); }
    Integer GetCount() override { return 0; }
    void Clear() override {}
    Integer GetCleanUpCount() override {
        const Integer lCount = FCounts.front();
        if (FCounts.size() > 1) FCounts.pop_front();
        return lCount;
    }
    std::vector<Integer> CleanUps;

private:
    std::deque<Integer> FCounts;
};

class TNotAPool : public TInterfacedObject {};

TEST(PoolCleanUp, EachSweepReleasesWhatEveryPoolOffersAndStopsAtANonPool) {
    IntfPtr<IkxStringIndexedInterfaceList> lPools(new TkxStringIndexedInterfaceList(false));
    auto* lThree = new TFakePool({3});
    auto* lNone = new TFakePool({0});
    auto* lShrinking = new TFakePool({2, 0});
    auto* lAfter = new TFakePool({5});
    IntfPtr<IInterface> lHold[] = {IntfPtr<IInterface>(lThree), IntfPtr<IInterface>(lNone),
                                   IntfPtr<IInterface>(lShrinking), IntfPtr<IInterface>(lAfter)};
    lPools->Add(u"a", lHold[0]);
    lPools->Add(u"b", lHold[1]);
    lPools->Add(u"c", lHold[2]);
    lPools->Add(u"d", IntfPtr<IInterface>(new TNotAPool));
    lPools->Add(u"e", lHold[3]);
    CleanUpPools(*lPools);
    CleanUpPools(*lPools);
    EXPECT_EQ(lThree->CleanUps, (std::vector<Integer>{3, 3}));
    EXPECT_TRUE(lNone->CleanUps.empty());
    // Its count fell to 0 between the two questions: no call with nothing to release.
    EXPECT_TRUE(lShrinking->CleanUps.empty());
    // Behind the entry that is no pool: skipped in every sweep.
    EXPECT_TRUE(lAfter->CleanUps.empty());
    lPools->Remove(u"d");
    CleanUpPools(*lPools);
    EXPECT_EQ(lAfter->CleanUps, (std::vector<Integer>{5}));
}

} // namespace
} // namespace kx
