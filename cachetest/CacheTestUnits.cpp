#include "cachetest/CacheTestUnits.h"

#include "cachetest/InfinispanAccessStatisticsUnit.h"
#include "cachetest/Test2Unit.h"

namespace kx {

namespace {
bool GInitialized = false;
}

void CacheTestUnits_Initialize() {
    if (GInitialized) return;
    StatisticsUnit_Initialize();
    InfinispanAccessStatisticsUnit_Initialize();
    GInitialized = true;
}

void CacheTestUnits_Finalize() {
    if (!GInitialized) return;
    Test2Unit_Finalize();
    StatisticsUnit_Finalize();
    GInitialized = false;
}

} // namespace kx
