/*
 * Checks how laps and runs are timed and reported, on a clock that the tests move by hand. The
 * fixture puts in the fake clock, turns the monitor on and sets a main log, then each test drives
 * a container through Start, Refresh and Stop. Results are read both from the counters of a test
 * object and from the lines in the performance log file. The ticks are shared and never reset, so
 * only differences between two moments matter.
 */
#include "framework/UzvPerformance.h"

#include "framework/UzvDiagnosticTestFixture.h"
#include "rtl/Clock.h"

#include <atomic>

namespace kx {
namespace {

using namespace testing_diag;

// A clock of whole milliseconds that only moves when a test moves it.
std::atomic<int64_t> gTicks{0};
// The clock source counts nanoseconds: Advance(250) adds 250000000, which the tests read back as
// 0.25 s.
UInt64 FakeClock() {
    return static_cast<UInt64>(gTicks.load()) * 1000000;
}
void Advance(int64_t aMilliseconds) {
    gTicks += aMilliseconds;
}

class TSilentWriter : public TInterfacedObject, public ISubSystemLogWriter {
public:
    void WriteDiagnostic(const UnicodeString&, const UnicodeString&, bool, TDateTime) override {}
    void AppendDiagnostic(const UnicodeString&, const UnicodeString&, bool, TDateTime) override {}
};

class PerformanceTests : public TDiagnosticFolderTest {
protected:
    void SetUp() override {
        TDiagnosticFolderTest::SetUp();
        SetClockSource(&FakeClock);
        SetPerformanceMonitorActive(true);
        // Performance lines are written only while a main log is set, so a writer that discards
        // everything fills the slot.
        SetMainSubSystemLog(IntfPtr<ISubSystemLogWriter>(new TSilentWriter));
        FTests = Create<kx::TPerformanceTests>();
    }
    void TearDown() override {
        TObject::Free(FTests);
        SetClockSource(nullptr);
        TDiagnosticFolderTest::TearDown();
    }

    // The performance log's lines after the header, without their prefixes.
    std::vector<std::string> LoggedLines() {
        // The prefix holds the calling thread's number, so a line written by another thread would
        // be left out along with the header.
        const std::string lPrefix =
            "    [2012/05/04 13:45:30.250] " + ToUtf8(diag::FormatThreadNumber()) + "   ";
        std::vector<std::string> lLines;
        for (const std::string& lLine :
             Lines(LogFolder("Logs") + "RVKServer_Performance_20120504_134530E00.log"))
            if (lLine.compare(0, lPrefix.size(), lPrefix) == 0)
                lLines.push_back(lLine.substr(lPrefix.size()));
        return lLines;
    }

    TPerformanceTest* Test(const UnicodeString& aName, const UnicodeString& aPath = u"/data/Sales.fdb") {
        TPerformanceTestList* lList = FTests->ObjectByName(aPath);
        return lList ? lList->ObjectByName(aName) : nullptr;
    }

    kx::TPerformanceTests* FTests = nullptr;
};

TEST_F(PerformanceTests, StatisticsAndLinesOfLapsAndRuns) {
    const UnicodeString lDb = u"/data/Sales.fdb";
    FTests->Start(u"One", lDb);
    Advance(250);
    FTests->Stop(u"One", lDb);

    // Refresh ends one lap and begins the next, and Stop ends the last: laps of 0.1, 0.3 and 0.2 s
    // give count 3, total 0.6 and average 0.2.
    FTests->Start(u"Laps", lDb);
    Advance(100);
    FTests->Refresh(u"Laps", lDb);
    Advance(300);
    FTests->Refresh(u"Laps", lDb);
    Advance(200);
    FTests->Stop(u"Laps", lDb);

    // Two runs: the pause between them is not counted.
    FTests->Start(u"Runs", lDb);
    Advance(100);
    FTests->Stop(u"Runs", lDb);
    Advance(5000);
    FTests->Start(u"Runs", lDb);
    Advance(300);
    FTests->Stop(u"Runs", lDb);

    struct Case {
        const char16_t* Name;
        Integer Count;
        double Min, Max, Duration, Average;
    };
    const Case kCases[] = {{u"One", 1, 0.25, 0.25, 0.25, 0.25},
                           {u"Laps", 3, 0.1, 0.3, 0.6, 0.2},
                           {u"Runs", 2, 0.1, 0.3, 0.4, 0.2}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(ToUtf8(c.Name));
        TPerformanceTest* lTest = Test(c.Name);
        ASSERT_NE(lTest, nullptr);
        EXPECT_FALSE(lTest->Active());
        EXPECT_EQ(lTest->Count(), c.Count);
        EXPECT_DOUBLE_EQ(lTest->Min(), c.Min);
        EXPECT_DOUBLE_EQ(lTest->Max(), c.Max);
        EXPECT_DOUBLE_EQ(lTest->Duration(), c.Duration);
        EXPECT_DOUBLE_EQ(lTest->Average(), c.Average);
    }
    // A finish after a single lap reports its duration, a later one the totals. Runs shows both:
    // count 1 at its first Stop, then count 2 with 0.1 + 0.3 = 0.4 s. Refresh writes no line.
    const std::vector<std::string> kExpected = {
        "Sales  One started.",  "Sales  One finished.   Duration=0.250",
        "Sales  Laps started.", "Sales  Laps finished. Total=0.600s Max=0.300s Avg=0.200s ",
        "Sales  Runs started.", "Sales  Runs finished.   Duration=0.100",
        "Sales  Runs started.", "Sales  Runs finished. Total=0.400s Max=0.300s Avg=0.200s ",
    };
    EXPECT_EQ(LoggedLines(), kExpected);
}

TEST_F(PerformanceTests, IdleTestsFinishAfterFiftyAverageLapsAndCleanupAllStopsTheRest) {
    const UnicodeString lDb = u"/data/Sales.fdb";
    FTests->Start(u"Single", lDb);
    Advance(100);
    FTests->Refresh(u"Single", lDb);
    FTests->Start(u"Idle", lDb);
    Advance(100);
    FTests->Refresh(u"Idle", lDb);
    Advance(100);
    FTests->Refresh(u"Idle", lDb);
    FTests->Start(u"Busy", lDb);
    // A lap of zero length counts too: laps of 0 and 10 ms give Busy an average of 0.005 s.
    FTests->Refresh(u"Busy", lDb);
    Advance(10);
    FTests->Refresh(u"Busy", lDb);

    TPerformanceTest* lSingle = Test(u"Single");
    TPerformanceTest* lIdle = Test(u"Idle");
    // Single's last lap ended 210 ms ago, far below 50 times its average of 0.1 s, so it stays
    // active.
    lSingle->Cleanup(false);
    EXPECT_TRUE(lSingle->Active());
    // An average lap of 0.1 s: 5 s of idleness is not yet more than 50 laps.
    Advance(5000 - 10);
    lIdle->Cleanup(false);
    EXPECT_TRUE(lIdle->Active());
    // Idle's last Refresh is now 5001 ms ago, past the limit of 5000. The idle time adds neither a
    // lap nor duration.
    Advance(1);
    lIdle->Cleanup(false);
    EXPECT_FALSE(lIdle->Active());
    EXPECT_EQ(lIdle->Count(), 2);
    EXPECT_DOUBLE_EQ(lIdle->Duration(), 0.2);

    TObject::Free(FTests);
    // Cleared so that TearDown does not free the container a second time.
    FTests = nullptr;
    const std::vector<std::string> lLines = LoggedLines();
    // Three starts, Idle's finish and Busy's stop make five lines. Single, still active with one
    // lap, gets no closing line.
    ASSERT_EQ(lLines.size(), 5u);
    EXPECT_EQ(lLines[3], "Sales  Idle finished. Total=0.200s Max=0.100s Avg=0.100s ");
    EXPECT_EQ(lLines[4], "Sales  Busy stopped. Total=0.010s Max=0.010s Avg=0.005s ");
    EXPECT_FALSE(PerformanceLog());
}

TEST_F(PerformanceTests, AnEmptyPathMeansTheFirstList) {
    FTests->Start(u"a", u"/db/one.fdb");
    // With an empty path the test joins the list already made for /db/one.fdb instead of opening
    // one of its own.
    FTests->Start(u"b", u"");
    EXPECT_EQ(FTests->ObjectByName(u""), FTests->ObjectByName(u"/db/one.fdb"));
    EXPECT_NE(Test(u"b", u"/db/one.fdb"), nullptr);
}

TEST_F(PerformanceTests, NothingHappensWhileTheSwitchIsOffAndNoLineWithoutAMainLog) {
    SetPerformanceMonitorActive(false);
    FTests->Start(u"a", u"/db/one.fdb");
    EXPECT_EQ(FTests->ObjectByName(u""), nullptr);

    SetPerformanceMonitorActive(true);
    SetMainSubSystemLog(nullptr);
    FTests->Start(u"a", u"/db/one.fdb");
    Advance(10);
    FTests->Stop(u"a", u"/db/one.fdb");
    // The lap is still counted; only the log line depends on the main log.
    EXPECT_EQ(Test(u"a", u"/db/one.fdb")->Count(), 1);
    EXPECT_FALSE(PerformanceLog());
}

} // namespace
} // namespace kx
