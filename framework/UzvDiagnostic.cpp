/*
 * Registers the unit's start and stop routines under the Diagnostics step.
 */
#include "framework/UzvDiagnostic.h"

namespace kx {

void RegisterUnits_UzvDiagnostic(TUnitList& aUnits) {
    aUnits.Add("UzvDiagnostic", TUnitStep::Diagnostics, &InitializeUzvDiagnostic, &FinalizeUzvDiagnostic);
}

} // namespace kx
