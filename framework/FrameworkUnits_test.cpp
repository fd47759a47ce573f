#include "framework/FrameworkUnits.h"

#include <gtest/gtest.h>

namespace kx {
// The framework's test binaries run with the framework's units started.
void RegisterTestUnits(TUnitList& aUnits) {
    RegisterUnits_Framework(aUnits);
}
} // namespace kx

using namespace kx;

TEST(FrameworkUnits, ListsTheFrameworkUnits) {
    // Only listed, never run here: the test environment already runs the process-wide units.
    TUnitList lUnits;
    RegisterUnits_Framework(lUnits);
    for (const char* lName : {"UFunctions", "IniFileInterfaceUnit", "UzvDiagnostic"})
        EXPECT_TRUE(lUnits.Contains(lName)) << lName;
}
