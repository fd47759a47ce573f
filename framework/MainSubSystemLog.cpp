#include "framework/MainSubSystemLog.h"

#include <atomic>
#include <mutex>

namespace kx {

namespace {

// Constant-initialised and trivially destructible: no start-up or exit-time code. The mutex
// orders taking a reference against replacing the slot, so a reader never takes a reference
// to a log whose last reference is being dropped.
std::mutex gMainLogLock;
ISubSystemLogWriter* gMainLog = nullptr;
std::atomic<bool> gMainLogSet{false};

} // namespace

IntfPtr<ISubSystemLogWriter> MainSubSystemLog() {
    if (!gMainLogSet.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lGuard(gMainLogLock);
    return IntfPtr<ISubSystemLogWriter>(gMainLog);
}

bool IsMainSubSystemLogSet() noexcept {
    return gMainLogSet.load(std::memory_order_acquire);
}

void SetMainSubSystemLog(const IntfPtr<ISubSystemLogWriter>& aLog) {
    ISubSystemLogWriter* lNew = aLog.get();
    if (lNew) lNew->_AddRef();
    ISubSystemLogWriter* lOld;
    {
        std::lock_guard<std::mutex> lGuard(gMainLogLock);
        lOld = gMainLog;
        gMainLog = lNew;
        gMainLogSet.store(lNew != nullptr, std::memory_order_release);
    }
    // Outside the lock: the last release may destroy the log, which may look at the slot.
    if (lOld) lOld->_Release();
}

void ClearMainSubSystemLogIf(const ISubSystemLogWriter* aLog) {
    if (!aLog) return;
    ISubSystemLogWriter* lOld = nullptr;
    {
        std::lock_guard<std::mutex> lGuard(gMainLogLock);
        if (gMainLog == aLog) {
            lOld = gMainLog;
            gMainLog = nullptr;
            gMainLogSet.store(false, std::memory_order_release);
        }
    }
    if (lOld) lOld->_Release();
}

} // namespace kx
