// The diagnostics unit: log files, subsystem logs with cross-posting, performance tests.
#pragma once

#include "framework/UzvDiagnosticFile.h"
#include "framework/UzvPerformance.h"
#include "framework/UzvSubSystemLog.h"

#include "rtl/Units.h"

namespace kx {

// Adds the diagnostics unit to the start-up list (see rtl/Units.h).
void RegisterUnits_UzvDiagnostic(TUnitList& aUnits);

} // namespace kx
