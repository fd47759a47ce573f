// Start-up and shut-down of the process-wide state of every library, without static
// constructors.
//
// Each library offers one registration function, e.g.
//     void RegisterUnits_Framework(TUnitList& aUnits);
// that adds its units with the step they belong to:
//     aUnits.Add("UFunctions", TUnitStep::StreamText, &InitUFunctions, &DoneUFunctions);
// A registration function that needs another library's units calls that library's
// registration function first; a unit name added twice is kept once, so chains may overlap.
//
// `main` builds one TUnitList, calls the registration functions, then Initialize(); the
// list's destructor (or Finalize()) runs the finalizations in reverse order.
//
// Test binaries: every test binary runs rtl/TestMain.cpp, whose GoogleTest environment calls
// kx::RegisterTestUnits(aUnits) when one test file of the binary defines it, initializes the
// units before the first test and finalizes them after the last:
//     void kx::RegisterTestUnits(kx::TUnitList& aUnits) { RegisterUnits_Framework(aUnits); }
#pragma once

#include "rtl/System.h"

#include <functional>
#include <string>
#include <vector>

namespace kx {

// The start-up order. Within a step, units run in the order they were added.
enum class TUnitStep : int {
    StreamText = 10,         // stream and text primitives (their locks, the 1252 encoder)
    Diagnostics = 20,        // the registry of subsystem logs and its lock
    Pool = 30,               // the global pool registry and the pool cleaner thread
    SchemaRegistration = 40, // tables registered at start-up in the schema registry
    Statistics = 50,         // the statistics class registry and managers
    AccessStatistics = 60,   // the access statistics types
    ClassFactory = 70,       // the four creation hooks
    Gui = 80,                // the window and everything the test tool runs
};

class TUnitList {
public:
    using TProc = std::function<void()>;

    TUnitList() = default;
    TUnitList(const TUnitList&) = delete;
    TUnitList& operator=(const TUnitList&) = delete;
    // Finalizes what is still initialized.
    ~TUnitList();

    // Either procedure may be empty. A name already added is ignored. Adding after
    // Initialize raises EInvalidOperation.
    void Add(const std::string& aName, TUnitStep aStep, TProc aInitialize, TProc aFinalize);
    bool Contains(const std::string& aName) const;

    // Runs the initializations in step order. When one raises, the units already initialized
    // are finalized in reverse order and the error passes on.
    void Initialize();
    // Runs the finalizations of the initialized units in reverse order. Errors are written to
    // standard error and do not stop the others.
    void Finalize() noexcept;
    bool Initialized() const noexcept { return FInitialized; }
    // Names in the order of initialization (for diagnostics and tests).
    std::vector<std::string> Order() const;

private:
    struct TUnit {
        std::string Name;
        TUnitStep Step;
        TProc Initialize;
        TProc Finalize;
    };
    std::vector<TUnit> FUnits;
    size_t FDone = 0; // units of the sorted list whose initialization completed
    bool FInitialized = false;
};

// Defined by at most one file of a test binary (two definitions fail to link); see above.
void RegisterTestUnits(TUnitList& aUnits);

} // namespace kx
