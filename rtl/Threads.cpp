/*
 * Runs TThread objects on std::thread and carries callbacks to the main thread through a
 * replaceable set of hooks. Start launches Run, which executes the body, delivers OnTerminate
 * through Synchronize and then either deletes the object or marks it finished. On the main thread
 * WaitFor pumps posted work before it joins, since a bare join there would block the very callback
 * the thread is waiting for.
 */
#include "rtl/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kx {

namespace {

std::mutex& HooksLock() {
    static std::mutex sLock;
    return sLock;
}

TMainThreadHooks& Hooks() {
    static TMainThreadHooks sHooks;
    return sHooks;
}

std::atomic<Integer> gThreadCounter{1};
thread_local Integer tThreadNumber = 0;

} // namespace

void SetMainThreadHooks(TMainThreadHooks aHooks) {
    std::lock_guard<std::mutex> g(HooksLock());
    Hooks() = std::move(aHooks);
}

// Gives a copy, so callers run the hooks with the lock released and a hook may itself read or set
// them.
TMainThreadHooks GetMainThreadHooks() {
    std::lock_guard<std::mutex> g(HooksLock());
    return Hooks();
}

void Synchronize(const std::function<void()>& aProc) {
    const TMainThreadHooks lHooks = GetMainThreadHooks();
    if (!lHooks.Post || !lHooks.IsMainThread || lHooks.IsMainThread()) {
        aProc();
        return;
    }
    struct TCall {
        TEvent Done{true, false};
        std::exception_ptr Error;
    };
    // Shared with the posted closure, which may still be inside SetEvent when the waiter wakes and
    // leaves. aProc can go by reference because the caller stays here until it has run.
    auto lCall = std::make_shared<TCall>();
    lHooks.Post([lCall, &aProc] {
        try {
            aProc();
        } catch (...) {
            lCall->Error = std::current_exception();
        }
        lCall->Done.SetEvent();
    });
    lCall->Done.WaitFor(INFINITE);
    if (lCall->Error) std::rethrow_exception(lCall->Error);
}

TThread::TThread(bool aCreateSuspended) : FCreateSuspended(aCreateSuspended) {}

TThread::~TThread() {
    // Reached without BeforeDestruction only by a plain delete; still never leave a joinable
    // thread behind.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) {
        Terminate();
        FThread.join();
    }
}

void TThread::AfterConstruction() {
    if (!FCreateSuspended) Start();
}

// Waits while the derived object is still whole: in ~TThread its members, which Execute may use,
// are already gone.
void TThread::BeforeDestruction() {
    // A running self-freeing thread owns itself: a second owner would free it twice.
    if (FStarted && FFreeOnTerminate && FThread.get_id() != std::this_thread::get_id())
        throw EThread(u"Cannot free a thread that frees itself");
    if (FStarted && !FFreeOnTerminate && FThread.get_id() != std::this_thread::get_id()) {
        Terminate();
        WaitFor();
    }
}

void TThread::Start() {
    if (FStarted) throw EThread(u"Thread already started");
    FStarted = true;
    FThread = std::thread([this] { Run(); });
    FStartGate.SetEvent();
}

void TThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
}

void TThread::Run() {
    // Wait until Start has stored the thread handle, so that a self-freeing thread can detach it.
    FStartGate.WaitFor(INFINITE);
    FThreadID = GetCurrentThreadId();
    try {
        if (!Terminated()) Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    // Read before the callback, so a change of FreeOnTerminate made in OnTerminate comes too late.
    const bool lFree = FFreeOnTerminate;
    try {
        DoTerminate();
    } catch (...) {
        // The first error wins: one from Execute is not replaced by one from the callback.
        if (!FFatalException) FFatalException = std::current_exception();
    }
    if (lFree) {
        // Destroying a std::thread that is still joinable ends the process, so detach comes before
        // delete.
        FThread.detach();
        delete this;
        return;
    }
    // Set after the callback, so a main thread in WaitUntil keeps pumping until OnTerminate has
    // been delivered.
    FFinished.store(true, std::memory_order_release);
}

void TThread::DoTerminate() {
    if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

Integer TThread::WaitFor() {
    if (!FStarted) throw EThread(u"Cannot wait for a thread that was never started");
    if (FFreeOnTerminate) throw EThread(u"Cannot wait for a thread that frees itself");
    if (FThread.get_id() == std::this_thread::get_id()) throw EThread(u"A thread cannot wait for itself");
    const TMainThreadHooks lHooks = GetMainThreadHooks();
    if (lHooks.WaitUntil && lHooks.IsMainThread && lHooks.IsMainThread())
        lHooks.WaitUntil([this] { return Finished(); });
    // Lets several threads wait at once: the first joins, the others then find nothing to join.
    std::lock_guard<std::mutex> g(FJoinLock);
    if (FThread.joinable()) FThread.join();
    return FReturnValue;
}

Integer CurrentThreadNumber() noexcept {
    if (tThreadNumber == 0) tThreadNumber = gThreadCounter.fetch_add(1);
    return tThreadNumber;
}

Cardinal GetCurrentThreadId() noexcept {
    return static_cast<Cardinal>(::syscall(SYS_gettid));
}

} // namespace kx
