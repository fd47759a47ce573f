// Work handed to the main (GUI) thread: any thread posts a procedure, the main thread runs
// the queued procedures in posting order. The GUI loop drains the queue when woken; a main
// thread that blocks (waiting for worker threads) drains it itself, so callbacks go on
// arriving during the wait without the GUI loop and its input handlers running.
#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include "rtl/System.h"

namespace kx {

class MainThreadQueue {
public:
    // Marks the calling thread as the main thread (the first thread to drain otherwise).
    static void SetMainThread();
    static bool IsMainThread();

    // Any thread. The wake hook (if set) is called afterwards, on the posting thread.
    static void Post(std::function<void()> aProc);

    // Main thread: runs what is queued (including procedures posted meanwhile) and gives how
    // many ran. A procedure that throws is handed to the error hook; the rest still run.
    static Integer Drain();

    // Main thread: drains the queue until aDone gives true. aDone is checked after every
    // drain and at least every aPoll, so conditions that change without a post end the wait.
    static void WaitUntil(const std::function<bool()>& aDone,
                          std::chrono::milliseconds aPoll = std::chrono::milliseconds(10));

    // Procedures queued and not yet run.
    static Integer Pending();

    // Called after each Post so the GUI loop can schedule a Drain (it must be thread-safe).
    static void SetWakeHook(std::function<void()> aWake);
    // Receives exceptions thrown by queued procedures; the default writes to standard error.
    static void SetErrorHook(std::function<void(std::exception_ptr)> aOnError);

    // Makes the calling thread the main thread and routes the runtime's main-thread work
    // (thread termination callbacks, Synchronize, waits for threads) through this queue.
    static void ConnectThreadHooks();
    // Back to running such work in the calling thread.
    static void DisconnectThreadHooks();
};

} // namespace kx
