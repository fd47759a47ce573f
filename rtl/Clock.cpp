/*
 * Readings of time go through MonotonicNanoseconds, which asks the source in gSource or, when that
 * is null, CLOCK_MONOTONIC. The ticks and the counter only convert its value, so a new source
 * moves them together. Sleep ignores the source and waits in real time.
 */
#include "rtl/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

namespace kx {

namespace {

UInt64 SystemMonotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<UInt64>(ts.tv_sec) * 1000000000ull + static_cast<UInt64>(ts.tv_nsec);
}

std::atomic<TClockSource> gSource{nullptr};

} // namespace

TClockSource SetClockSource(TClockSource aSource) noexcept {
    return gSource.exchange(aSource);
}

UInt64 MonotonicNanoseconds() noexcept {
    // Loaded once, so that a concurrent SetClockSource(nullptr) cannot come between the test and
    // the call.
    const TClockSource lSource = gSource.load(std::memory_order_acquire);
    return lSource ? lSource() : SystemMonotonic();
}

Cardinal GetTickCount() noexcept {
    // The cast keeps the low 32 bits.
    return static_cast<Cardinal>(MonotonicNanoseconds() / 1000000ull);
}
Cardinal timeGetTime() noexcept {
    return GetTickCount();
}
UInt64 GetTickCount64() noexcept {
    return MonotonicNanoseconds() / 1000000ull;
}

bool QueryPerformanceCounter(Int64& aCount) noexcept {
    aCount = static_cast<Int64>(MonotonicNanoseconds());
    return true;
}

bool QueryPerformanceFrequency(Int64& aFrequency) noexcept {
    aFrequency = 1000000000;
    return true;
}

void Sleep(Cardinal aMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(aMilliseconds));
}

} // namespace kx
