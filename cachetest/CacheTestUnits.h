// Start-up and shut-down of the cache test units, in dependency order.
#pragma once

namespace kx {

// The statistics registries, then the access statistics types.
void CacheTestUnits_Initialize();
// The test threads first (they still report to the registries), then the registries.
void CacheTestUnits_Finalize();

} // namespace kx
