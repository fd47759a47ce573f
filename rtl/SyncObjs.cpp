/*
 * Implements the waits behind the event and the read/write lock, each with one mutex for its
 * fields and one condition variable for its sleepers. A waiter sleeps on a predicate over those
 * fields, so every change that may release somebody is made under the mutex and followed by a
 * notify.
 */
#include "rtl/SyncObjs.h"

#include <chrono>

namespace kx {

void TEvent::SetEvent() {
    // Notify under the lock: a released waiter may free the event as soon as it runs.
    std::lock_guard<std::mutex> g(FMutex);
    FSignaled = true;
    if (FManualReset)
        FCond.notify_all();
    else
        FCond.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> g(FMutex);
    FSignaled = false;
}

bool TEvent::IsSignaled() {
    std::lock_guard<std::mutex> g(FMutex);
    return FSignaled;
}

TWaitResult TEvent::WaitFor(Cardinal aTimeout) {
    std::unique_lock<std::mutex> g(FMutex);
    if (aTimeout == INFINITE) {
        FCond.wait(g, [this] { return FSignaled; });
    } else if (!FCond.wait_for(g, std::chrono::milliseconds(aTimeout), [this] { return FSignaled; })) {
        return wrTimeout;
    }
    // The waiter that got through takes the signal back while it still holds the mutex, so no
    // second waiter sees it.
    if (!FManualReset) FSignaled = false;
    return wrSignaled;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
    const auto lMe = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(FMutex);
    auto it = FReaders.find(lMe);
    // A thread that already reads or writes never waits for its own lock.
    if (it == FReaders.end() && FWriter != lMe)
        FCond.wait(g, [&] { return FWriter == std::thread::id() && FWaitingWriters == 0; });
    ++FReaders[lMe];
    ++FTotalReads;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
    const auto lMe = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(FMutex);
    auto it = FReaders.find(lMe);
    if (it == FReaders.end()) return; // unbalanced EndRead: ignore rather than corrupt the counts
    if (--it->second == 0) FReaders.erase(it);
    --FTotalReads;
    FCond.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
    const auto lMe = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(FMutex);
    if (FWriter == lMe) {
        ++FWriteDepth;
        return true;
    }
    // An upgrading reader parks its own read locks: they stay counted in FTotalReads but no longer
    // hold up a writer, neither itself nor another upgrader.
    auto it = FReaders.find(lMe);
    const Integer lMine = it == FReaders.end() ? 0 : it->second;
    const UInt64 lSeen = FWriteSequence;
    FParkedReads += lMine;
    ++FWaitingWriters;
    FCond.wait(g, [&] { return FWriter == std::thread::id() && FTotalReads - FParkedReads == 0; });
    --FWaitingWriters;
    FParkedReads -= lMine;
    FWriter = lMe;
    FWriteDepth = 1;
    // Two readers upgrading at once both note sequence 0. The first compares 0 with 0 and gets
    // true, the second compares 1 with 0 and gets false.
    return FWriteSequence++ == lSeen;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
    std::unique_lock<std::mutex> g(FMutex);
    if (FWriter != std::this_thread::get_id()) return;
    if (--FWriteDepth > 0) return;
    FWriter = std::thread::id();
    // Readers and writers sleep on the same condition, so all are woken and each tests its own
    // predicate.
    FCond.notify_all();
}

} // namespace kx
