/*
 * Checks that the ticks and the counter follow an installed fake clock, and that the trace of a
 * caught exception names the function that threw it. The source is shared by the whole process, so
 * the clock test puts the old one back before it ends.
 */
#include "rtl/Clock.h"
#include "rtl/StackTrace.h"

#include <gtest/gtest.h>

namespace kx {

// External linkage, so that the program's symbol table names it.
[[gnu::noinline]] void RaiseFromHereForTrace() {
    throw EConvertError(u"x");
}

namespace {

UInt64 gFakeNow = 0;
UInt64 FakeClock() {
    return gFakeNow;
}

TEST(Clock, TickAndCounterFollowTheInstalledSource) {
    const TClockSource lOld = SetClockSource(&FakeClock);
    gFakeNow = 4294967296ull * 1000000ull + 1500000ull; // 2^32 ms + 1.5 ms
    // The division drops the half millisecond, leaving 4294967297, whose low 32 bits are 1.
    EXPECT_EQ(GetTickCount(), 1u);                      // wraps at 2^32 ms
    EXPECT_EQ(GetTickCount64(), 4294967297ull);
    Int64 lCount = 0, lFrequency = 0;
    QueryPerformanceCounter(lCount);
    QueryPerformanceFrequency(lFrequency);
    EXPECT_EQ(lCount, static_cast<Int64>(gFakeNow));
    EXPECT_EQ(lFrequency, 1000000000);
    SetClockSource(lOld);
    const UInt64 a = MonotonicNanoseconds();
    EXPECT_GE(MonotonicNanoseconds(), a);
}

TEST(StackTrace, NamesTheRaisingFunction) {
    try {
        RaiseFromHereForTrace();
    } catch (...) {
        const std::string lTrace = ToUtf8(ExceptionStackTrace());
        EXPECT_NE(lTrace.find("kx::RaiseFromHereForTrace()"), std::string::npos) << lTrace;
        EXPECT_NE(lTrace.find("  #0 0x"), std::string::npos);
    }
    // The handler has been left, so no exception is current and the trace is empty.
    EXPECT_EQ(ExceptionStackTrace(), u"");
    EXPECT_NE(ToUtf8(CurrentStackTrace()).find("testing::Test::Run()"), std::string::npos);
}

} // namespace
} // namespace kx
