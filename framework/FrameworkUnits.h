// The start-up and shut-down steps of the framework library's units.
#pragma once

#include "rtl/Units.h"

namespace kx {

// Adds the framework's units to the start-up list (see rtl/Units.h).
void RegisterUnits_Framework(TUnitList& aUnits);

} // namespace kx
