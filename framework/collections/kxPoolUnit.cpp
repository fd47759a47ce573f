#include "framework/collections/kxPoolUnit.h"

#include <atomic>
#include <pthread.h>

namespace kx {

namespace {

std::atomic<IkxStringIndexedInterfaceList*> gPoolObjectList{nullptr};
std::atomic<TCommonPoolCleaner*> gCommonPoolCleaner{nullptr};

} // namespace

void CleanUpPools(IkxStringIndexedInterfaceList& aPools) {
    aPools.Lock();
    try {
        for (Integer i = 0; i < aPools.GetCount(); ++i) {
            IntfPtr<IkxPool> lPool;
            if (!Supports<IkxPool>(aPools.GetIndexReferenceAt(i), lPool)) break;
            if (lPool->GetCleanUpCount() <= 0) continue;
            // The count may have changed since the first question; nothing to release is no call.
            const Integer lCount = lPool->GetCleanUpCount();
            if (lCount > 0) lPool->CleanUp(lCount);
        }
    } catch (...) {
        // The rest of this sweep is skipped; the next one starts at the first pool again.
    }
    aPools.Unlock();
}

TCommonPoolCleaner::TCommonPoolCleaner(const IntfPtr<IkxStringIndexedInterfaceList>& aPools)
    : TThread(false), FTerminateEvent(new TEvent(true, false)), FPools(aPools ? aPools : PoolObjectList()) {}

TCommonPoolCleaner::~TCommonPoolCleaner() {
    delete FTerminateEvent;
}

void TCommonPoolCleaner::BeforeDestruction() {
    // Wakes the thread before the base class waits for it, so it never sleeps out its pause.
    SetTerminateEvent();
    TThread::BeforeDestruction();
}

void TCommonPoolCleaner::SetTerminateEvent() {
    // Terminated first: a signalled event that is never reset must end the loop rather than leave it sweeping
    // without a pause.
    Terminate();
    FTerminateEvent->SetEvent();
}

void TCommonPoolCleaner::Execute() {
    // The class name for debuggers, cut to what the system keeps.
    ::pthread_setname_np(::pthread_self(), "TCommonPoolClea");
    while (!Terminated()) {
        FTerminateEvent->WaitFor(kSweepInterval);
        if (Terminated()) break;
        if (FPools) CleanUpPools(*FPools);
    }
}

IntfPtr<IkxStringIndexedInterfaceList> PoolObjectList() {
    return IntfPtr<IkxStringIndexedInterfaceList>(gPoolObjectList.load());
}

TCommonPoolCleaner* CommonPoolCleaner() {
    return gCommonPoolCleaner.load();
}

void InitializeKxPoolUnit() {
    if (gPoolObjectList.load()) return;
    IkxStringIndexedInterfaceList* lList = new TkxStringIndexedInterfaceList(false);
    lList->_AddRef();
    gPoolObjectList.store(lList);
    gCommonPoolCleaner.store(Create<TCommonPoolCleaner>());
}

void FinalizeKxPoolUnit() {
    TObject::Free(gCommonPoolCleaner.exchange(nullptr));
    if (IkxStringIndexedInterfaceList* lList = gPoolObjectList.exchange(nullptr)) lList->_Release();
}

void RegisterUnits_kxPoolUnit(TUnitList& aUnits) {
    aUnits.Add("kxPoolUnit", TUnitStep::Pool, &InitializeKxPoolUnit, &FinalizeKxPoolUnit);
}

} // namespace kx
