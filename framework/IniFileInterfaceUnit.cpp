#include "framework/IniFileInterfaceUnit.h"

#include <atomic>

namespace kx {

namespace {
// Holds one reference while filled. A raw pointer keeps the slot free of static destructors; the
// unit's finalization empties it.
constinit std::atomic<IApplicationIniFile*> gApplicationIniFile{nullptr};
} // namespace

IntfPtr<IApplicationIniFile> GetApplicationIniFile() {
    IApplicationIniFile* lIniFile = gApplicationIniFile.load(std::memory_order_acquire);
    if (!lIniFile) throw Exception("Application INI file interface has not been set!");
    return IntfPtr<IApplicationIniFile>(lIniFile);
}

void SetApplicationIniFile(const IntfPtr<IApplicationIniFile>& aIniFile) {
    IApplicationIniFile* lNew = aIniFile.get();
    if (lNew) lNew->_AddRef();
    if (IApplicationIniFile* lOld = gApplicationIniFile.exchange(lNew, std::memory_order_acq_rel))
        lOld->_Release();
}

void FinalizeIniFileInterfaceUnit() {
    SetApplicationIniFile(nullptr);
}

} // namespace kx
