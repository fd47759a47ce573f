/*
 * Keeps a list of named start-up and shut-down procedures, runs the start-ups in step order and
 * undoes them in reverse. FDone is the link between the two: it counts the completed start-ups,
 * and Finalize walks it back to zero.
 */
#include "rtl/Units.h"

#include <algorithm>
#include <cstdio>

namespace kx {

namespace {

void Report(const std::string& aUnit, const char* aWhat) noexcept {
    const std::string lLine = "finalization of unit " + aUnit + " failed: " + aWhat + "\n";
    std::fwrite(lLine.data(), 1, lLine.size(), stderr);
}

} // namespace

TUnitList::~TUnitList() {
    Finalize();
}

void TUnitList::Add(const std::string& aName, TUnitStep aStep, TProc aInitialize, TProc aFinalize) {
    if (FInitialized) throw EInvalidOperation(u"Unit \"" + FromUtf8(aName) + u"\" added after start-up");
    if (Contains(aName)) return;
    FUnits.push_back(TUnit{aName, aStep, std::move(aInitialize), std::move(aFinalize)});
}

bool TUnitList::Contains(const std::string& aName) const {
    return std::any_of(FUnits.begin(), FUnits.end(), [&](const TUnit& u) { return u.Name == aName; });
}

void TUnitList::Initialize() {
    if (FInitialized) return;
    // The sort must be stable, as units of one step keep the order in which they were added.
    std::stable_sort(FUnits.begin(), FUnits.end(), [](const TUnit& a, const TUnit& b) {
        return static_cast<int>(a.Step) < static_cast<int>(b.Step);
    });
    FInitialized = true;
    FDone = 0;
    try {
        for (; FDone < FUnits.size(); ++FDone)
            if (FUnits[FDone].Initialize) FUnits[FDone].Initialize();
    } catch (...) {
        // FDone has not counted the failing unit: when the third of three raises it is 2, so the
        // second and then the first are finalized.
        Finalize();
        throw;
    }
}

void TUnitList::Finalize() noexcept {
    if (!FInitialized) return;
    while (FDone > 0) {
        // Counted down before the call, so a finalizer that raises is not run again.
        const TUnit& u = FUnits[--FDone];
        if (!u.Finalize) continue;
        try {
            u.Finalize();
        } catch (const std::exception& e) {
            Report(u.Name, e.what());
        } catch (...) {
            Report(u.Name, "unknown error");
        }
    }
    FInitialized = false;
}

std::vector<std::string> TUnitList::Order() const {
    std::vector<std::string> r;
    for (const TUnit& u : FUnits)
        r.push_back(u.Name);
    return r;
}

} // namespace kx
