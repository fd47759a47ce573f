// The test threads and the two load actions: filling the default cache, and a test run of
// reader threads released together by one start event.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "cachetest/InfinispanAccesssUnit.h"

namespace kx {

class TTestThread;
// A termination callback; runs in the main thread after the thread has ended.
using TThreadNotifyEvent = std::function<void(TTestThread* aSender)>;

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

class TTestThread {
public:
    TTestThread(const UnicodeString& aURL, Integer aID, ctrt::TEvent* aStartEvent, Integer aItemCount);
    // Waits until the thread has ended and its termination callback has been delivered
    // (running main-thread callbacks meanwhile), then releases the cache access.
    ~TTestThread();
    TTestThread(const TTestThread&) = delete;
    TTestThread& operator=(const TTestThread&) = delete;

    void SetOnTerminate(TThreadNotifyEvent aValue) { FOnTerminate = std::move(aValue); }
    bool Finished() const { return FFinished.load(std::memory_order_acquire); }
    // The error that ended the thread, if any.
    std::exception_ptr FatalException() const { return FFatalException; }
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
    void Execute();
    void RunTest();

private:
    void ThreadMain();

    IntfPtr<IInfinispanAccess> FCacheAccess;
    Integer FID;
    Integer FItemCount;
    ctrt::TEvent* FStartEvent;
    TThreadNotifyEvent FOnTerminate;
    std::exception_ptr FFatalException;
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminateDelivered{false};
    std::thread FThread;
};

// Frees the current run's threads in list order, each completely before the next.
void ClearThreadList();
// Threads of the current run (for display and tests).
Integer TestThreadCount();
TTestThread* TestThread(Integer aIndex);

// Unit shut-down: frees the last run's threads, the list and the start event.
void Test2Unit_Finalize();

} // namespace kx
