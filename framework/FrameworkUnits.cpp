#include "framework/FrameworkUnits.h"

#include "framework/IniFileInterfaceUnit.h"
#include "framework/UzvDiagnostic.h"

namespace kx {

void RegisterUnits_Framework(TUnitList& aUnits) {
    // The primitives' locks and counters are constant-initialized; the entry keeps the unit's
    // place in the start-up order.
    aUnits.Add("UFunctions", TUnitStep::StreamText, nullptr, nullptr);
    aUnits.Add("IniFileInterfaceUnit", TUnitStep::StreamText, nullptr, &FinalizeIniFileInterfaceUnit);
    RegisterUnits_UzvDiagnostic(aUnits);
}

} // namespace kx
