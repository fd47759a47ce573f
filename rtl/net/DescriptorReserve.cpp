/*
 * Keeps one process-wide threshold, taken from the soft open-file limit, and closes sockets
 * numbered at or above it. Raising the limit later does not move the threshold, so
 * RaiseOpenFileLimit belongs before SetDescriptorReserve.
 */
#include "rtl/net/DescriptorReserve.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kx {

namespace {
// The first descriptor number within the reserve.
std::atomic<uint64_t> FirstReserved{UINT64_MAX};
} // namespace

uint64_t RaiseOpenFileLimit() noexcept {
    rlimit lLimit{};
    if (getrlimit(RLIMIT_NOFILE, &lLimit) != 0) return 0;
    if (lLimit.rlim_cur < lLimit.rlim_max) {
        rlimit lRaised = lLimit;
        lRaised.rlim_cur = lLimit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &lRaised) == 0) lLimit = lRaised;
    }
    return lLimit.rlim_cur;
}

void SetDescriptorReserve(uint64_t aCount) noexcept {
    rlimit lLimit{};
    uint64_t lFirst = UINT64_MAX;
    // Without a finite limit the threshold stays above any int. Limit 1024 with count 100 gives
    // 924; count 1024 or more gives 0, refusing every socket.
    if (aCount > 0 && getrlimit(RLIMIT_NOFILE, &lLimit) == 0 && lLimit.rlim_cur != RLIM_INFINITY)
        lFirst = lLimit.rlim_cur > aCount ? lLimit.rlim_cur - aCount : 0;
    FirstReserved.store(lFirst, std::memory_order_relaxed);
}

int KeepOutOfDescriptorReserve(int aSocket) noexcept {
    // The sign test comes first because -1 would cast to a huge number; errno from the failed
    // socket call survives for the caller.
    if (aSocket < 0 || static_cast<uint64_t>(aSocket) < FirstReserved.load(std::memory_order_relaxed))
        return aSocket;
    ::close(aSocket);
    // Set after close, which may change errno itself.
    errno = EMFILE;
    return -1;
}

} // namespace kx
