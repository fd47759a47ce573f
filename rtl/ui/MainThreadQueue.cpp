/*
 * Keeps one process-wide queue of procedures behind a mutex: Post appends and wakes, Drain takes
 * the procedures out one at a time, and WaitUntil alternates draining with a timed sleep.
 * Procedures and hooks run with the mutex released, so they may themselves call back into the
 * queue. ConnectThreadHooks routes the runtime's main-thread work through these same calls.
 */
#include "rtl/ui/MainThreadQueue.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "rtl/Threads.h"

namespace kx {

namespace {

struct TQueueState {
    std::mutex Mutex;
    std::condition_variable Posted;
    std::deque<std::function<void()>> Items;
    std::function<void()> Wake;
    std::function<void(std::exception_ptr)> OnError;
    std::thread::id MainThread;
    bool MainThreadSet = false;
};

TQueueState& State() {
    // Created on first use and never destroyed: worker threads may still post while the
    // process shuts down.
    static TQueueState* lState = new TQueueState;
    return *lState;
}

void ReportError(std::exception_ptr aError) {
    std::function<void(std::exception_ptr)> lHook;
    {
        std::lock_guard lLock(State().Mutex);
        lHook = State().OnError;
    }
    try {
        if (lHook) {
            lHook(aError);
            return;
        }
        // Without a hook the exception is rethrown only to reach the handlers below, which print
        // it. An exception thrown by the hook itself lands there too, so neither leaves Drain.
        std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        std::fputs("Unhandled error in a main-thread callback: ", stderr);
        std::fputs(e.what(), stderr);
        std::fputs("\n", stderr);
    } catch (...) {
        std::fputs("Unhandled error in a main-thread callback\n", stderr);
    }
}

} // namespace

void MainThreadQueue::SetMainThread() {
    std::lock_guard lLock(State().Mutex);
    State().MainThread = std::this_thread::get_id();
    State().MainThreadSet = true;
}

bool MainThreadQueue::IsMainThread() {
    std::lock_guard lLock(State().Mutex);
    return State().MainThreadSet && State().MainThread == std::this_thread::get_id();
}

void MainThreadQueue::Post(std::function<void()> aProc) {
    std::function<void()> lWake;
    {
        std::lock_guard lLock(State().Mutex);
        State().Items.push_back(std::move(aProc));
        lWake = State().Wake;
    }
    State().Posted.notify_all();
    if (lWake) lWake();
}

Integer MainThreadQueue::Drain() {
    Integer lCount = 0;
    for (;;) {
        std::function<void()> lProc;
        {
            std::lock_guard lLock(State().Mutex);
            // The first drain claims the main-thread role if SetMainThread has not run; later
            // drains leave the mark as it is.
            if (!State().MainThreadSet) {
                State().MainThread = std::this_thread::get_id();
                State().MainThreadSet = true;
            }
            if (State().Items.empty()) break;
            lProc = std::move(State().Items.front());
            State().Items.pop_front();
        }
        // Counted before it runs, so a procedure that throws and an empty one count too.
        ++lCount;
        try {
            if (lProc) lProc();
        } catch (...) {
            ReportError(std::current_exception());
        }
    }
    return lCount;
}

void MainThreadQueue::WaitUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aPoll) {
    for (;;) {
        Drain();
        if (aDone()) return;
        std::unique_lock lLock(State().Mutex);
        // The predicate is tested under the mutex before sleeping, so a post that arrives after
        // Drain returned is not missed. After a timeout the loop goes round as well and asks aDone
        // again.
        State().Posted.wait_for(lLock, aPoll, [] { return !State().Items.empty(); });
    }
}

Integer MainThreadQueue::Pending() {
    std::lock_guard lLock(State().Mutex);
    return static_cast<Integer>(State().Items.size());
}

void MainThreadQueue::SetWakeHook(std::function<void()> aWake) {
    std::lock_guard lLock(State().Mutex);
    State().Wake = std::move(aWake);
}

void MainThreadQueue::SetErrorHook(std::function<void(std::exception_ptr)> aOnError) {
    std::lock_guard lLock(State().Mutex);
    State().OnError = std::move(aOnError);
}

void MainThreadQueue::ConnectThreadHooks() {
    // Marked before the hooks go in, so that the IsMainThread hook answers correctly from its
    // first call.
    SetMainThread();
    TMainThreadHooks lHooks;
    lHooks.Post = [](std::function<void()> aProc) { Post(std::move(aProc)); };
    lHooks.WaitUntil = [](const std::function<bool()>& aDone) { WaitUntil(aDone); };
    lHooks.IsMainThread = [] { return IsMainThread(); };
    SetMainThreadHooks(std::move(lHooks));
}

void MainThreadQueue::DisconnectThreadHooks() {
    // Only the routing ends: procedures already queued stay queued, and the main-thread mark is
    // kept.
    SetMainThreadHooks(TMainThreadHooks());
}

} // namespace kx
