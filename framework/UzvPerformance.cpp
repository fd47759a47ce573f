/*
 * Times named operations and writes their start and stop lines to a log of their own. A call on
 * the process-wide container finds or makes the list for a database path under the container's
 * lock, and the list passes it on to the named test, which computes the laps from the performance
 * counter. An atomic switch is checked first at both levels, so timing calls return without
 * locking while monitoring is off. The container and the log are made on demand, each pointer
 * behind its own mutex, and FinalizePerformanceTests takes both down.
 */
#include "framework/UzvPerformance.h"

#include "framework/MainSubSystemLog.h"
#include "framework/UzvDiagnosticSupport.h"
#include "rtl/Clock.h"
#include "rtl/SysUtils.h"

#include <atomic>
#include <mutex>

namespace kx {

namespace {

int64_t ReadPerformanceCounter() {
    Int64 lCount = 0;
    QueryPerformanceCounter(lCount);
    return lCount;
}

// Zero marks a counter that cannot be used; Seconds then turns any tick count into 0.
int64_t PerformanceCounterFrequency() {
    Int64 lFrequency = 0;
    return QueryPerformanceFrequency(lFrequency) ? lFrequency : 0;
}

std::atomic<bool> gMonitorActive{false};
// Guards the gTests pointer alone; the work inside the container runs under the container's own
// lock.
std::mutex gTestsLock;
TPerformanceTests* gTests = nullptr;
// Made once, under its lock, by the first line that needs it.
std::mutex gLogLock;
TSubSystemLog* gPerformanceLog = nullptr;

// Runs aWork and turns an exception into a log line instead of passing it on, so callers that hold
// a lock still reach their Unlock. With aAlwaysLog the line is written even when no main subsystem
// log is set.
template <class F> void Guarded(const char16_t* aOperation, bool aAlwaysLog, F&& aWork) {
    try {
        aWork();
    } catch (const std::exception& e) {
        if (aAlwaysLog || IsMainSubSystemLogSet())
            WritePerformanceLog(UnicodeString(u"TPerformanceTestList.") + aOperation + u" error: " +
                                ExceptionMessage(e));
    } catch (...) {
        if (aAlwaysLog || IsMainSubSystemLogSet())
            WritePerformanceLog(UnicodeString(u"TPerformanceTestList.") + aOperation + u" error: ");
    }
}

} // namespace

// TPerformanceTest ------------------------------------------------------------------------

TPerformanceTest::TPerformanceTest(const UnicodeString& aName)
    : FFrequency(PerformanceCounterFrequency()), FName(aName) {}

double TPerformanceTest::Seconds(int64_t aTicks) const {
    // A counter without a frequency measures nothing rather than dividing by zero.
    return FFrequency > 0 ? static_cast<double>(aTicks) / static_cast<double>(FFrequency) : 0.0;
}

UnicodeString TPerformanceTest::StartLine() const {
    return diag::FileNameWithoutExt(FDatabaseName) + u"  " + FName + u" started.";
}

UnicodeString TPerformanceTest::StopLine(bool aForced) const {
    const UnicodeString lHead = diag::FileNameWithoutExt(FDatabaseName) + u"  " + FName;
    // With fewer than two laps, maximum and average would add nothing to the duration, so the
    // short form is used, forced or not.
    if (FCount < 2) return lHead + u" finished.  " + u" Duration=" + diag::FormatSeconds(FDuration);
    return lHead + (aForced ? u" stopped. " : u" finished. ") + u"Total=" + diag::FormatSeconds(FDuration) +
           u"s " + u"Max=" + diag::FormatSeconds(FMax) + u"s " + u"Avg=" + diag::FormatSeconds(FAverage) +
           u"s ";
}

void TPerformanceTest::Start() {
    // Starting a running test changes nothing: its start tick and laps stay as they are.
    if (FActive) return;
    FActive = true;
    FStartTime = Now();
    FStartTick = ReadPerformanceCounter();
    // The first lap is measured from here, so the pause since an earlier Stop does not count as a
    // lap.
    FEndTick = FStartTick;
    // Carries earlier runs over, as FCount does. A run of 2 s followed by one of 3 s ends with a
    // duration of 5 s, a count of 2 and an average of 2.5 s.
    FPreviousDuration = FDuration;
    if (IsMainSubSystemLogSet()) WritePerformanceLog(StartLine());
}

void TPerformanceTest::Refresh() {
    if (!FActive) return;
    // Counted before SetStatistics, which recognises the first lap by a count of 1 and divides by
    // the count.
    ++FCount;
    SetStatistics();
}

void TPerformanceTest::Stop() {
    if (!FActive) return;
    FActive = false;
    ++FCount;
    SetStatistics();
    if (IsMainSubSystemLogSet()) WritePerformanceLog(StopLine(false));
}

// Closes the lap that began at the previous FEndTick. Started at 0 s, refreshed at 1 s and stopped
// at 4 s, a test has laps of 1 s and 3 s, a duration of 4 s and an average of 2 s.
void TPerformanceTest::SetStatistics() {
    FPreviousTick = FEndTick;
    FEndTick = ReadPerformanceCounter();
    const double lLap = Seconds(FEndTick - FPreviousTick);
    // The first lap seeds both limits; compared with the initial 0, FMin would stay at 0.
    if (FCount == 1) {
        FMin = lLap;
        FMax = lLap;
    } else {
        if (FMin >= lLap) FMin = lLap;
        if (FMax <= lLap) FMax = lLap;
    }
    FDuration = Seconds(FEndTick - FStartTick) + FPreviousDuration;
    FAverage = FCount != 0 ? FDuration / FCount : 0.0;
}

void TPerformanceTest::Cleanup(bool aForce) {
    if (!FActive || FCount <= 1) return;
    const int64_t lNow = ReadPerformanceCounter();
    // The idle time only decides; it is not added to the figures.
    if (!aForce && !(Seconds(lNow - FEndTick) > 50 * FAverage)) return;
    FActive = false;
    if (IsMainSubSystemLogSet()) WritePerformanceLog(StopLine(aForce));
}

// TPerformanceTestList --------------------------------------------------------------------

TPerformanceTestList::TPerformanceTestList() = default;

TPerformanceTest* TPerformanceTestList::ObjectByName(const UnicodeString& aName) {
    return static_cast<TPerformanceTest*>(TzvCriticalSectionObjectList::ObjectByName(aName));
}

TPerformanceTest* TPerformanceTestList::TestAt(Integer aIndex) {
    return static_cast<TPerformanceTest*>(ObjectAt(aIndex));
}

void TPerformanceTestList::Start(const UnicodeString& aName) {
    if (!PerformanceMonitorActive()) return;
    Guarded(u"Start", false, [&] {
        TPerformanceTest* lTest = ObjectByName(aName);
        if (!lTest) {
            lTest = Create<TPerformanceTest>(aName);
            // Set before the test starts, because StartLine prints the database name. Only Start
            // creates tests; Refresh and Stop ignore unknown names.
            lTest->SetDatabaseName(FDatabaseName);
            Add(aName, lTest);
        }
        lTest->Start();
    });
}

void TPerformanceTestList::Refresh(const UnicodeString& aName) {
    if (!PerformanceMonitorActive()) return;
    Guarded(u"Refresh", true, [&] {
        if (TPerformanceTest* lTest = ObjectByName(aName)) lTest->Refresh();
    });
}

void TPerformanceTestList::Stop(const UnicodeString& aName) {
    if (!PerformanceMonitorActive()) return;
    Guarded(u"Stop", false, [&] {
        if (TPerformanceTest* lTest = ObjectByName(aName)) lTest->Stop();
    });
}

// TPerformanceTests -----------------------------------------------------------------------

TPerformanceTests::TPerformanceTests() = default;

void TPerformanceTests::BeforeDestruction() {
    // Has to run before the base class empties the container, while the tests can still write
    // their stop lines.
    CleanupAll();
    TzvCriticalSectionObjectList::BeforeDestruction();
}

TPerformanceTestList* TPerformanceTests::FindList(const UnicodeString& aDatabasePath) {
    // An empty path selects the list at index 0, whatever path it was added under. Callers hold
    // the container's lock.
    if (aDatabasePath.empty()) return static_cast<TPerformanceTestList*>(ObjectAt(0));
    return static_cast<TPerformanceTestList*>(TzvCriticalSectionObjectList::ObjectByName(aDatabasePath));
}

TPerformanceTestList* TPerformanceTests::ObjectByName(const UnicodeString& aName) {
    // The lock covers the lookup only, not what the caller then does with the returned list.
    Lock();
    TPerformanceTestList* lList = FindList(aName);
    Unlock();
    return lList;
}

void TPerformanceTests::Start(const UnicodeString& aName, const UnicodeString& aDatabasePath) {
    if (!PerformanceMonitorActive()) return;
    Lock();
    Guarded(u"Start", false, [&] {
        TPerformanceTestList* lList = FindList(aDatabasePath);
        if (!lList) {
            lList = Create<TPerformanceTestList>();
            lList->SetDatabaseName(aDatabasePath);
            Add(aDatabasePath, lList);
        }
        // Stays under the container's lock because the list takes none itself. The list's Start
        // catches its own exceptions, so the outer Guarded mainly reports failures to find, make
        // or add a list.
        lList->Start(aName);
    });
    Unlock();
}

void TPerformanceTests::Refresh(const UnicodeString& aName, const UnicodeString& aDatabasePath) {
    if (!PerformanceMonitorActive()) return;
    Lock();
    Guarded(u"Refresh", true, [&] {
        if (TPerformanceTestList* lList = FindList(aDatabasePath)) lList->Refresh(aName);
    });
    Unlock();
}

void TPerformanceTests::Stop(const UnicodeString& aName, const UnicodeString& aDatabasePath) {
    if (!PerformanceMonitorActive()) return;
    Lock();
    Guarded(u"Stop", false, [&] {
        if (TPerformanceTestList* lList = FindList(aDatabasePath)) lList->Stop(aName);
    });
    Unlock();
}

void TPerformanceTests::CleanupAll() {
    if (!PerformanceMonitorActive()) return;
    Lock();
    Guarded(u"Cleanup", true, [&] {
        for (Integer i = 0; i < Count(); ++i) {
            auto* lList = static_cast<TPerformanceTestList*>(ObjectAt(i));
            if (!lList) continue;
            for (Integer j = 0; j < lList->Count(); ++j) {
                TPerformanceTest* lTest = lList->TestAt(j);
                // A forced Cleanup still passes over tests with one lap or none, which therefore
                // get no stop line here.
                if (lTest && lTest->Active()) lTest->Cleanup(true);
            }
            lList->ClearList();
        }
        ClearList();
        // Released after the loop, since the forced cleanups write to this log; released earlier,
        // the next line would make a new one.
        ReleasePerformanceLog();
    });
    Unlock();
}

// Process-wide state ----------------------------------------------------------------------

bool PerformanceMonitorActive() {
    return gMonitorActive.load();
}

void SetPerformanceMonitorActive(bool aValue) {
    gMonitorActive.store(aValue);
}

void ApplyPerformanceMonitorSetting(bool aActive) {
    SetPerformanceMonitorActive(aActive);
    // Switching off leaves the container in place, so its tests are still there when monitoring is
    // switched on again.
    if (!aActive) return;
    std::lock_guard<std::mutex> lGuard(gTestsLock);
    if (!gTests) gTests = Create<TPerformanceTests>();
}

TPerformanceTests* PerformanceTests() {
    std::lock_guard<std::mutex> lGuard(gTestsLock);
    return gTests;
}

void WritePerformanceLog(const UnicodeString& aStr) {
    try {
        IntfPtr<TSubSystemLog> lLog;
        {
            std::lock_guard<std::mutex> lGuard(gLogLock);
            if (!gPerformanceLog)
                gPerformanceLog = Create<TSubSystemLog>(u"RVKServer_Performance", u"Logs", true, false, false,
                                                        0, true, u"");
            // Takes a reference under the lock and writes after letting go of it, so a slow write
            // does not hold up other users of gLogLock.
            lLog = gPerformanceLog;
        }
        lLog->WriteDiagnostic(aStr, u"", false, 0, nullptr);
    } catch (...) {
        // A performance line never fails its caller; without a log the line is lost.
    }
}

IntfPtr<TSubSystemLog> PerformanceLog() {
    std::lock_guard<std::mutex> lGuard(gLogLock);
    return IntfPtr<TSubSystemLog>(gPerformanceLog);
}

void ReleasePerformanceLog() {
    TSubSystemLog* lLog;
    {
        std::lock_guard<std::mutex> lGuard(gLogLock);
        lLog = gPerformanceLog;
        // Cleared under the lock, so of two simultaneous releases just one gets the pointer and
        // frees the log.
        gPerformanceLog = nullptr;
    }
    if (lLog) lLog->Free();
}

void FinalizePerformanceTests() {
    TPerformanceTests* lTests;
    {
        std::lock_guard<std::mutex> lGuard(gTestsLock);
        lTests = gTests;
        gTests = nullptr;
    }
    // Freed while the switch is still as it was: CleanupAll returns at once when monitoring is
    // off, and the running tests would lose their stop lines. The log goes last, as freeing the
    // container may write to it.
    TObject::Free(lTests);
    SetPerformanceMonitorActive(false);
    ReleasePerformanceLog();
}

} // namespace kx
