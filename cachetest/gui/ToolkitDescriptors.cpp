#include "cachetest/gui/ToolkitDescriptors.h"

#include <QThreadPool>

#include "rtl/net/DescriptorReserve.h"

namespace kx {

namespace {
// Beyond the pool's event descriptors: the display and message-bus connections, fonts and icons
// the toolkit opens as it goes.
constexpr int cToolkitFiles = 64;
} // namespace

void ReserveToolkitDescriptors() {
    RaiseOpenFileLimit();
    // Every thread the toolkit's pool starts (image conversions of a repaint use it) opens an
    // event descriptor, and the toolkit aborts the program when it cannot.
    const int lPoolThreads = QThreadPool::globalInstance()->maxThreadCount();
    SetDescriptorReserve(static_cast<uint64_t>(cToolkitFiles + (lPoolThreads > 0 ? lPoolThreads : 0)));
}

} // namespace kx
