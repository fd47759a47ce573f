// Named stopwatches for repeated operations, grouped per database path, with their own performance log. Lines
// are written only while a main subsystem log is set (error lines of Refresh excepted).
#pragma once

#include "framework/UZVTypes.h"
#include "framework/UzvSubSystemLog.h"
#include "rtl/System.h"

namespace kx {

class TPerformanceTest : public TObject {
public:
    explicit TPerformanceTest(const UnicodeString& aName);

    void Start();
    // Ends a lap.
    void Refresh();
    void Stop();
    void SetStatistics();
    // The idle rule: finishes a running test of more than one lap when forced or when it has been idle for
    // more than 50 average laps.
    void Cleanup(bool aForce);

    bool Active() const { return FActive; }
    void SetActive(bool aValue) { FActive = aValue; }
    double Average() const { return FAverage; }
    void SetAverage(double aValue) { FAverage = aValue; }
    Integer Count() const { return FCount; }
    void SetCount(Integer aValue) { FCount = aValue; }
    UnicodeString DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const UnicodeString& aValue) { FDatabaseName = aValue; }
    double Duration() const { return FDuration; }
    void SetDuration(double aValue) { FDuration = aValue; }
    int64_t EndTick() const { return FEndTick; }
    void SetEndTick(int64_t aValue) { FEndTick = aValue; }
    double Max() const { return FMax; }
    void SetMax(double aValue) { FMax = aValue; }
    double Min() const { return FMin; }
    void SetMin(double aValue) { FMin = aValue; }
    UnicodeString Name() const { return FName; }
    void SetName(const UnicodeString& aValue) { FName = aValue; }
    int64_t StartTick() const { return FStartTick; }
    void SetStartTick(int64_t aValue) { FStartTick = aValue; }
    TDateTime StartTime() const { return FStartTime; }
    void SetStartTime(TDateTime aValue) { FStartTime = aValue; }

    // The performance lines of this test as they stand.
    UnicodeString StartLine() const;
    UnicodeString StopLine(bool aForced) const;

private:
    double Seconds(int64_t aTicks) const;

    bool FActive = false;
    double FAverage = 0;
    Integer FCount = 0;
    UnicodeString FDatabaseName;
    double FDuration = 0;
    int64_t FEndTick = 0;
    int64_t FFrequency = 0;
    double FMax = 0;
    double FMin = 0;
    UnicodeString FName;
    double FPreviousDuration = 0;
    int64_t FPreviousTick = 0;
    int64_t FStartTick = 0;
    TDateTime FStartTime = 0;
};

// The tests of one database path, by name. Takes no lock of its own: reach it through TPerformanceTests when
// several threads time operations.
class TPerformanceTestList : public TzvCriticalSectionObjectList {
public:
    TPerformanceTestList();
    TPerformanceTest* ObjectByName(const UnicodeString& aName);
    void Start(const UnicodeString& aName);
    void Refresh(const UnicodeString& aName);
    void Stop(const UnicodeString& aName);
    TPerformanceTest* TestAt(Integer aIndex);

    UnicodeString DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const UnicodeString& aValue) { FDatabaseName = aValue; }

private:
    UnicodeString FDatabaseName;
};

// The lists of all database paths; its operations run under its lock.
class TPerformanceTests : public TzvCriticalSectionObjectList {
public:
    TPerformanceTests();
    // Stops the running tests (CleanupAll) before the lists are emptied.
    void BeforeDestruction() override;
    TPerformanceTestList* ObjectByName(const UnicodeString& aName);
    void Start(const UnicodeString& aName, const UnicodeString& aDatabasePath);
    void Refresh(const UnicodeString& aName, const UnicodeString& aDatabasePath);
    void Stop(const UnicodeString& aName, const UnicodeString& aDatabasePath);
    void CleanupAll();

private:
    TPerformanceTestList* FindList(const UnicodeString& aDatabasePath);
};

// The process-wide switch, set by the settings read of the log files.
bool PerformanceMonitorActive();
void SetPerformanceMonitorActive(bool aValue);
// The settings read: sets the switch and, when it is on, makes the process-wide container unless one exists
// (its running tests are kept).
void ApplyPerformanceMonitorSetting(bool aActive);
// The process-wide container, or null.
TPerformanceTests* PerformanceTests();

// Writes a line to the performance log, made on first use ("Logs/RVKServer_Performance...").
void WritePerformanceLog(const UnicodeString& aStr);
// The performance log, or empty while none has been made.
IntfPtr<TSubSystemLog> PerformanceLog();
// Releases the performance log; a later line makes a new one.
void ReleasePerformanceLog();
// Unit end: frees the container and the log.
void FinalizePerformanceTests();

} // namespace kx
