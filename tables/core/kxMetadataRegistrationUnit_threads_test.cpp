#include "tables/core/kxMetadataRegistrationUnit.h"

#include "framework/collections/Metadata.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace kx {

void RegisterTestUnits(TUnitList& aUnits) {
    RegisterUnits_kxMetadataRegistrationUnit(aUnits);
}

namespace {

// Two threads that miss the same table at once register it once: the second one waits for the
// registry's lock and then finds the table.
TEST(RegistrationThreads, ARacingFirstLookUpRegistersOnce) {
    FreeMetadataInstance();
    RegisterStartupTables();
    TkxMetadata* lMetadata = MetadataInstance();
    ASSERT_EQ(lMetadata->FindTable(2), nullptr);
    const Integer lFields = lMetadata->Fields()->Count();
    std::latch lStart(2);
    TkxMetadataTableItem* lByID = nullptr;
    TkxMetadataTableItem* lByName = nullptr;
    std::thread a([&] {
        lStart.arrive_and_wait();
        lByID = lMetadata->GetTable(2);
    });
    std::thread b([&] {
        lStart.arrive_and_wait();
        lByName = lMetadata->GetTable(u"adallocation");
    });
    a.join();
    b.join();
    ASSERT_NE(lByID, nullptr);
    EXPECT_EQ(lByID, lByName);
    EXPECT_EQ(lMetadata->Fields()->Count(), lFields + 8);
    EXPECT_EQ(lMetadata->Tables()->Count(), 167);
}

} // namespace
} // namespace kx
