// The test threads and the two load actions: filling the default cache, and a test run of
// reader threads released together by one start event.
#pragma once

#include <functional>

#include "cachetest/InfinispanAccesssUnit.h"
#include "rtl/Threads.h"

namespace kx {

// A termination callback; runs in the main thread after the thread has ended.
using TThreadNotifyEvent = std::function<void(TObject* aSender)>;

// Raised by Test1 when a thread of the run could not be created; the threads made before it
// run as usual (the start event is signalled all the same).
class ETestThreadCreateError : public Exception {
public:
    ETestThreadCreateError(const UnicodeString& aMessage, Integer aCreated)
        : Exception(aMessage), FCreated(aCreated) {}
    Integer Created() const { return FCreated; }

private:
    Integer FCreated;
};

// One reader of a test run. Create with Create<TTestThread>(...); it starts at the end of its
// construction and waits for the start event. Freeing it waits until it has ended (the main
// thread keeps delivering termination callbacks meanwhile), then releases its cache access.
class TTestThread : public TThread {
public:
    TTestThread(const UnicodeString& aURL, Integer aID, TEvent* aStartEvent, Integer aItemCount);
    ~TTestThread() override;
    void AfterConstruction() override;

    Integer ID() const { return FID; }
    const IntfPtr<IInfinispanAccess>& CacheAccess() const { return FCacheAccess; }

    // Called at the start of every constructor with the thread's number; a hook that throws
    // makes that creation fail (tests use it to simulate exhausted resources).
    static void SetCreateHook(std::function<void(Integer aID)> aHook);

    static void PopulateCache(const UnicodeString& aURL, Integer aItemCount);
    // Gives the number of threads started (0 for a count of 0 or less).
    static Integer Test1(const UnicodeString& aURL, Integer aThreadCount, Integer aItemCount,
                         TThreadNotifyEvent aOnThreadTerminate);

protected:
    void Execute() override;
    void RunTest();

private:
    IntfPtr<IInfinispanAccess> FCacheAccess;
    Integer FID;
    Integer FItemCount;
    TEvent* FStartEvent;
};

// Frees the current run's threads in list order, each completely before the next.
void ClearThreadList();
// Threads of the current run (for display and tests).
Integer TestThreadCount();
TTestThread* TestThread(Integer aIndex);

// Unit shut-down: frees the last run's threads, the list and the start event.
void Test2Unit_Finalize();

} // namespace kx
