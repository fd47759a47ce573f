// Start-up and shut-down of the cache test units, in dependency order.
#pragma once

#include "rtl/Units.h"

namespace kx {

// Adds the framework's units and the statistics registries (statistics step), the access
// statistics types (access statistics step) and the test threads' shut-down (GUI step, so it
// runs first on the way out, while the registries still exist).
void RegisterUnits_CacheTest(TUnitList& aUnits);

// The same steps run directly, for tests that want fresh registries per test.
void CacheTestUnits_Initialize();
void CacheTestUnits_Finalize();

} // namespace kx
