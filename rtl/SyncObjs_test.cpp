/*
 * Checks the events, the critical section and the read/write lock from a single thread. A wait
 * that blocked wrongly would hang the test, so unsignalled events are tried with short timeouts
 * alone.
 */
#include "rtl/SyncObjs.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(Event, ManualResetStaysSignalledAutoResetReleasesOnce) {
    TEvent lManual(true, false);
    EXPECT_EQ(lManual.WaitFor(0), wrTimeout);
    EXPECT_EQ(lManual.WaitFor(20), wrTimeout);
    lManual.SetEvent();
    EXPECT_EQ(lManual.WaitFor(0), wrSignaled);
    // Waiting without a limit returns here because the earlier wait left the manual-reset event
    // signalled.
    EXPECT_EQ(lManual.WaitFor(INFINITE), wrSignaled);
    lManual.ResetEvent();
    EXPECT_EQ(lManual.WaitFor(0), wrTimeout);

    TEvent lAuto(false, true);
    EXPECT_EQ(lAuto.WaitFor(0), wrSignaled);
    EXPECT_EQ(lAuto.WaitFor(0), wrTimeout);
}

TEST(CriticalSection, IsReentrant) {
    TCriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
    cs.Leave();
}

TEST(MREWSync, ReadersAndWritersMayReenter) {
    TMultiReadExclusiveWriteSynchronizer l;
    l.BeginRead();
    l.BeginRead();
    // A lone reader upgrading gets the lock with nothing changed in between.
    EXPECT_TRUE(l.BeginWrite());
    EXPECT_TRUE(l.BeginWrite());
    // The writer reads inside its own lock while its two outer reads are still counted.
    l.BeginRead();
    l.EndRead();
    l.EndWrite();
    l.EndWrite();
    l.EndRead();
    l.EndRead();
    EXPECT_TRUE(l.BeginWrite());
    l.EndWrite();
}

} // namespace
} // namespace kx
