// Thread base class, delivery of work to the main thread, thread numbers and atomic helpers.
#pragma once

#include "rtl/SyncObjs.h"
#include "rtl/System.h"

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace kx {

// How work reaches the main (GUI) thread. The GUI's main-thread queue fills these once at
// start-up; with none set, work meant for the main thread runs in the calling thread.
struct TMainThreadHooks {
    // Runs the procedure in the main thread later (from any thread; may return at once).
    std::function<void(std::function<void()>)> Post;
    // Main thread: keeps running posted work until the condition gives true.
    std::function<void(const std::function<bool()>&)> WaitUntil;
    // True on the main thread.
    std::function<bool()> IsMainThread;
};

void SetMainThreadHooks(TMainThreadHooks aHooks);
TMainThreadHooks GetMainThreadHooks();

// Runs aProc in the main thread and waits until it has run; an exception it raises is raised
// again here. In the main thread itself, or with no hooks set, runs aProc directly.
void Synchronize(const std::function<void()>& aProc);

// A thread object. Create it with Create<T>(...) (AfterConstruction starts it unless it was
// created suspended) and free it with Free/Destroy, which terminate it and wait for it first;
// with FreeOnTerminate it frees itself after running. Execute runs in the new thread; an
// exception escaping it is kept in FatalException. OnTerminate runs after Execute, in the main
// thread through Synchronize; a main thread waiting in WaitFor keeps delivering such work.
class TThread : public TObject {
public:
    explicit TThread(bool aCreateSuspended = false);
    ~TThread() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // Starts a thread created suspended; EThread "Thread already started" when running.
    void Start();
    void Terminate();
    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
    // Execute and the termination callback are done.
    bool Finished() const noexcept { return FFinished.load(std::memory_order_acquire); }
    bool Started() const noexcept { return FStarted; }
    // Waits for the end and gives ReturnValue. EThread when called from the thread itself,
    // for a thread never started, or for one that frees itself.
    Integer WaitFor();

    bool FreeOnTerminate() const noexcept { return FFreeOnTerminate; }
    void SetFreeOnTerminate(bool aValue) noexcept { FFreeOnTerminate = aValue; }
    Integer ReturnValue() const noexcept { return FReturnValue; }
    std::exception_ptr FatalException() const { return FFatalException; }
    // The operating system's id of the running thread (0 before it runs).
    Cardinal ThreadID() const noexcept { return FThreadID.load(); }

    std::function<void(TObject* aSender)> OnTerminate;

protected:
    virtual void Execute() = 0;
    // Runs OnTerminate through Synchronize.
    virtual void DoTerminate();
    void SetReturnValue(Integer aValue) noexcept { FReturnValue = aValue; }

private:
    void Run();
    std::thread FThread;
    std::mutex FJoinLock;
    TEvent FStartGate{true, false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<Cardinal> FThreadID{0};
    bool FCreateSuspended;
    bool FStarted = false;
    bool FFreeOnTerminate = false;
    Integer FReturnValue = 0;
    std::exception_ptr FFatalException;
};

// A small number for the calling thread: the first thread to ask gets 1, the next 2, and so
// on; a thread keeps its number, numbers are never reused.
Integer CurrentThreadNumber() noexcept;
// The operating system's id of the calling thread.
Cardinal GetCurrentThreadId() noexcept;

// Atomic updates of plain 32-bit variables; each gives the new value.
inline Integer InterlockedIncrement(Integer& aTarget) noexcept {
    return std::atomic_ref<Integer>(aTarget).fetch_add(1) + 1;
}
inline Integer InterlockedDecrement(Integer& aTarget) noexcept {
    return std::atomic_ref<Integer>(aTarget).fetch_sub(1) - 1;
}
// Gives the previous value.
inline Integer InterlockedExchange(Integer& aTarget, Integer aValue) noexcept {
    return std::atomic_ref<Integer>(aTarget).exchange(aValue);
}
// Stores aExchange when the value is aComparand; gives the previous value.
inline Integer InterlockedCompareExchange(Integer& aTarget, Integer aExchange, Integer aComparand) noexcept {
    std::atomic_ref<Integer>(aTarget).compare_exchange_strong(aComparand, aExchange);
    return aComparand;
}

} // namespace kx
