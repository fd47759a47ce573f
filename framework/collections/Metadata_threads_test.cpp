#include "framework/collections/Metadata.h"

#include "framework/collections/MetadataTestSchema.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kx {
namespace {

using test::TTestSchemaScope;

// Holds the registration open for a moment, so that the other threads arrive while it runs.
void SlowRegistration() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Threads that miss the same table at once: one registration, one table item for everybody.
TEST(MetadataThreadsTest, RacingMissesRegisterOnce) {
    TTestSchemaScope lSchema;
    TkxMetadata* lMetadata = MetadataInstance();
    test::TestRegistrationPause() = &SlowRegistration;

    constexpr int kThreads = 8;
    std::vector<TkxMetadataTableItem*> lResults(kThreads, nullptr);
    std::atomic<int> lReady{0};
    std::vector<std::thread> lThreads;
    for (int i = 0; i < kThreads; ++i)
        lThreads.emplace_back([&, i] {
            ++lReady;
            while (lReady.load() < kThreads)
                std::this_thread::yield();
            // Half by class id, half by name in another letter case: all the same table.
            lResults[static_cast<size_t>(i)] =
                i % 2 ? lMetadata->GetTable(11) : lMetadata->GetTable(u"adcontract_adplacementrule");
            // Field look-ups take the same lock.
            lResults[static_cast<size_t>(i)]->GetField(u"APL_ID");
        });
    for (std::thread& lThread : lThreads)
        lThread.join();

    EXPECT_EQ(TTestSchemaScope::Registrations(11), 1);
    for (TkxMetadataTableItem* lResult : lResults)
        EXPECT_EQ(lResult, lResults[0]);
    EXPECT_EQ(lMetadata->Tables()->Count(), 1);
    EXPECT_EQ(lMetadata->Fields()->Count(), 2);
}

// Misses of different tables serialise on the lock and each registers once.
TEST(MetadataThreadsTest, DifferentTablesEachRegisterOnce) {
    TTestSchemaScope lSchema;
    const std::vector<Integer> lClassIDs = {1, 2, 11, 151, 453};
    std::vector<std::thread> lThreads;
    for (int i = 0; i < 6; ++i)
        lThreads.emplace_back([&] {
            for (Integer lClassID : lClassIDs)
                FindFieldMetadata(lClassID, FindTableMetadata(lClassID)->Fields()->Items(0)->FieldName());
        });
    for (std::thread& lThread : lThreads)
        lThread.join();
    for (Integer lClassID : lClassIDs)
        EXPECT_EQ(TTestSchemaScope::Registrations(lClassID), 1) << lClassID;
}

} // namespace
} // namespace kx
