/*
 * Displays and streams the statistics in the main thread while four reader threads update them.
 * The wait's condition does the refresh itself, so displays repeat until the last termination
 * callback has brought lRunning to zero.
 */
#include <gtest/gtest.h>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/Test2Unit.h"
#include "rtl/ui/MainThreadQueue.h"
#include "tools/standin/StandinServer.h"

namespace kx {
namespace {

// A run while the main thread keeps displaying the statistics, as a refresh during a run does:
// the counters are read while their threads write them.
TEST(TestRunThreads, StatisticsAreReadWhileThreadsCount) {
    CacheTestUnits_Initialize();
    MainThreadQueue::ConnectThreadHooks();
    SetMessageBoxHook([](const UnicodeString&, const UnicodeString&) {});
    TStandinOptions lOptions;
    lOptions.Port = 0;
    TStandinServer lServer(lOptions);
    lServer.Start();
    UnicodeString lURL = FromUtf8(lServer.URL());
    TTestThread::PopulateCache(lURL, 20);

    Integer lRunning = 4;
    TTestThread::Test1(lURL, 4, 20, [&](TObject*) { --lRunning; });
    IntfPtr<IStatistics> lStatistics;
    FindStatistics(u"a", InfinispanAccessStatisticsType, lStatistics);
    ASSERT_TRUE(lStatistics);
    TListView lView;
    Integer lRefreshes = 0;
    MainThreadQueue::WaitUntil(
        [&] {
            lStatistics->DisplayStatistics_ListView(&lView, {});
            (void)lStatistics->GetDataAsString();
            ++lRefreshes;
            return lRunning == 0;
        },
        std::chrono::milliseconds(1));
    EXPECT_GT(lRefreshes, 0);
    lStatistics->DisplayStatistics_ListView(&lView, {});
    // Four rows, as the filling's access object and its entry went when PopulateCache returned,
    // while ended threads keep theirs until they are freed. The 100 is five passes over 20 keys.
    ASSERT_EQ(lView.ItemCount(), 4);
    for (Integer i = 0; i < 4; ++i)
        EXPECT_EQ(ToUtf8(lView.Item(i).SubItems()[0]), "100") << i;
    // Drops the test's own reference before the units are finalized.
    lStatistics = nullptr;
    CacheTestUnits_Finalize();
    MainThreadQueue::DisconnectThreadHooks();
    SetMessageBoxHook(nullptr);
}

} // namespace
} // namespace kx
