// Locks and events: a re-entrant critical section, manual- and auto-reset events with timed
// waits, and a re-entrant multi-reader/single-writer lock.
#pragma once

#include "rtl/System.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace kx {

constexpr Cardinal INFINITE = 0xFFFFFFFFu;

// Re-entrant: the thread that holds it may enter it again (and must leave it as often).
class TCriticalSection : public TObject {
public:
    void Acquire() { FMutex.lock(); }
    void Release() { FMutex.unlock(); }
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    // Lockable, for std::lock_guard / std::unique_lock.
    void lock() { FMutex.lock(); }
    void unlock() { FMutex.unlock(); }
    bool try_lock() { return FMutex.try_lock(); }

private:
    std::recursive_mutex FMutex;
};

// Holds a critical section for a scope.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& aLock) : FLock(aLock) { FLock.Enter(); }
    ~TCriticalSectionGuard() { FLock.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& FLock;
};

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A manual-reset event stays signalled until ResetEvent and releases every waiter; an
// auto-reset event releases one waiter and resets itself.
class TEvent : public TObject {
public:
    explicit TEvent(bool aManualReset = true, bool aInitialState = false)
        : FManualReset(aManualReset), FSignaled(aInitialState) {}
    void SetEvent();
    void ResetEvent();
    // aTimeout in milliseconds, INFINITE to wait for ever, 0 to poll.
    TWaitResult WaitFor(Cardinal aTimeout = INFINITE);
    bool IsSignaled();

private:
    const bool FManualReset;
    bool FSignaled;
    std::mutex FMutex;
    std::condition_variable FCond;
};

// Manual-reset event created non-signalled.
class TSimpleEvent : public TEvent {
public:
    TSimpleEvent() : TEvent(true, false) {}
};

// Many readers or one writer. Re-entrant: a reader may take the read lock again, a writer may
// take the write lock and the read lock again. A reader that asks for the write lock gives up
// its share while it waits, so two readers upgrading at once do not deadlock; BeginWrite then
// returns false when another writer got in first (what was read may have changed). Writers
// waiting keep new readers out.
class TMultiReadExclusiveWriteSynchronizer : public TObject {
public:
    void BeginRead();
    void EndRead();
    bool BeginWrite();
    void EndWrite();

private:
    std::mutex FMutex;
    std::condition_variable FCond;
    std::thread::id FWriter;
    Integer FWriteDepth = 0;
    Integer FWaitingWriters = 0;
    // Read locks held per thread, and how many of them belong to threads waiting to write.
    std::unordered_map<std::thread::id, Integer> FReaders;
    Integer FTotalReads = 0;
    Integer FParkedReads = 0;
    UInt64 FWriteSequence = 0;
};

using TMREWSync = TMultiReadExclusiveWriteSynchronizer;

} // namespace kx
