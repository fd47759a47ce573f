// The process's monotonic clock behind a replaceable source, with the millisecond tick and
// the high-resolution counter read from it. Tests install a fake source to control time.
#pragma once

#include "rtl/System.h"

namespace kx {

// A monotonic clock in nanoseconds from an arbitrary start.
using TClockSource = UInt64 (*)();

// Installs aSource (nullptr restores CLOCK_MONOTONIC); gives the previous one.
TClockSource SetClockSource(TClockSource aSource) noexcept;
UInt64 MonotonicNanoseconds() noexcept;

// Milliseconds of the monotonic clock, wrapping at 2^32 like the original tick counters.
Cardinal GetTickCount() noexcept;
Cardinal timeGetTime() noexcept;
UInt64 GetTickCount64() noexcept;
// The counter counts nanoseconds: the frequency is 1,000,000,000 per second.
bool QueryPerformanceCounter(Int64& aCount) noexcept;
bool QueryPerformanceFrequency(Int64& aFrequency) noexcept;

void Sleep(Cardinal aMilliseconds);

} // namespace kx
