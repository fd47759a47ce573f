// The process-wide registry of object pools and the thread that, about once a second, asks every registered
// pool how much it can release and tells it to release that much.
#pragma once

#include "framework/collections/StringIndexedInterfaceList.h"
#include "rtl/SyncObjs.h"
#include "rtl/Threads.h"
#include "rtl/Units.h"

namespace kx {

// {1D91FF45-24BF-4795-A5EC-ACC290C2FD81}
class IkxPool : public virtual IInterface {
public:
    // Releases aCount pooled objects.
    virtual void CleanUp(Integer aCount) = 0;
    // How many objects the pool holds now.
    virtual Integer GetCount() = 0;
    // Releases every pooled object.
    virtual void Clear() = 0;
    // How many pooled objects may be released now.
    virtual Integer GetCleanUpCount() = 0;
};

// One sweep over a pool registry, under its lock: every pool that can release objects is told to release that
// many. A failure (an entry that is no pool, a failing pool) ends the sweep there; it never leaves this
// routine.
void CleanUpPools(IkxStringIndexedInterfaceList& aPools);

// Create it with Create<TCommonPoolCleaner>(...) (which starts it) and free it with TObject::Free, which
// stops the thread without a further sweep and waits for it.
class TCommonPoolCleaner : public TThread {
public:
    // Sweeps aPools (the process's registry when empty) until it is freed.
    explicit TCommonPoolCleaner(const IntfPtr<IkxStringIndexedInterfaceList>& aPools = nullptr);
    ~TCommonPoolCleaner() override;
    void BeforeDestruction() override;
    // Ends the thread's wait at once; the thread then leaves without sweeping again.
    void SetTerminateEvent();

    static constexpr Cardinal kSweepInterval = 1000;

protected:
    void Execute() override;

private:
    TEvent* FTerminateEvent;
    IntfPtr<IkxStringIndexedInterfaceList> FPools;
};

// The process-wide pool registry (unique items off), empty outside the unit's life.
IntfPtr<IkxStringIndexedInterfaceList> PoolObjectList();
// The process-wide cleaner, or null.
TCommonPoolCleaner* CommonPoolCleaner();

// Unit start: the registry, then the cleaner. Unit end: the cleaner is stopped and joined, then the registry
// is released.
void InitializeKxPoolUnit();
void FinalizeKxPoolUnit();
// Adds the pool unit to the start-up list (see rtl/Units.h).
void RegisterUnits_kxPoolUnit(TUnitList& aUnits);

} // namespace kx
