/*
 * Starts and stops the cache test units, either by entering them in a unit list or by direct
 * calls. The direct pair leaves the framework's units out and shares a flag, so a repeated call
 * does nothing.
 */
#include "cachetest/CacheTestUnits.h"

#include "cachetest/InfinispanAccessStatisticsUnit.h"
#include "cachetest/Test2Unit.h"
#include "framework/FrameworkUnits.h"

namespace kx {

namespace {
bool GInitialized = false;
}

void RegisterUnits_CacheTest(TUnitList& aUnits) {
    RegisterUnits_Framework(aUnits);
    aUnits.Add("StatisticsUnit", TUnitStep::Statistics, &StatisticsUnit_Initialize, &StatisticsUnit_Finalize);
    aUnits.Add("InfinispanAccessStatisticsUnit", TUnitStep::AccessStatistics,
               &InfinispanAccessStatisticsUnit_Initialize, nullptr);
    aUnits.Add("Test2Unit", TUnitStep::Gui, nullptr, &Test2Unit_Finalize);
}

void CacheTestUnits_Initialize() {
    if (GInitialized) return;
    StatisticsUnit_Initialize();
    InfinispanAccessStatisticsUnit_Initialize();
    // Set last: if an initializer throws, the flag stays false and the next call runs both steps
    // again.
    GInitialized = true;
}

void CacheTestUnits_Finalize() {
    if (!GInitialized) return;
    Test2Unit_Finalize();
    StatisticsUnit_Finalize();
    GInitialized = false;
}

} // namespace kx
