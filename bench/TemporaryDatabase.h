// The database of one benchmark run: an embedded file in the temporary folder ($TMPDIR, else
// /tmp) named after the program and its process, created empty and removed at the end however
// the run ends. A run stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE (its output closed) removes
// it too: the handler unlinks the file, says so, and lets the signal end the program as it
// would have, so that a shell or make sees the run as stopped. Without them the engine takes
// SIGINT and SIGTERM for a shutdown of its own: the call in progress fails, and its error,
// thrown through the benchmark library, aborts the program and leaves the file. The handlers
// are in place from before the file is made until it is gone.
#pragma once

#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"

#include <firebird/Interface.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace temporary_database {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What the handler needs, ready before it can run: it may only make async-signal-safe calls.
inline char gPath[PATH_MAX];
inline char gRemoved[PATH_MAX + 64];
inline struct sigaction gPrevious[std::size(kSignals)];

inline void Write(const char* aText) {
    for (size_t lLeft = std::strlen(aText); lLeft > 0;) {
        const ssize_t n = ::write(STDERR_FILENO, aText, lLeft);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        aText += n;
        lLeft -= static_cast<size_t>(n);
    }
}

inline void Stop(int aSignal) {
    ::unlink(gPath);
    Write(program_invocation_short_name);
    Write(aSignal == SIGINT    ? ": stopped by SIGINT"
          : aSignal == SIGTERM ? ": stopped by SIGTERM"
          : aSignal == SIGHUP  ? ": stopped by SIGHUP"
                               : ": stopped by SIGPIPE");
    Write(gRemoved);
    // The client library puts a handler of its own in front of this one and calls it from there,
    // so the default action is set here rather than left to SA_RESETHAND, and the signal, blocked
    // while it is handled, is let through.
    struct sigaction lDefault {};
    lDefault.sa_handler = SIG_DFL;
    ::sigaction(aSignal, &lDefault, nullptr);
    sigset_t lSignal;
    sigemptyset(&lSignal);
    sigaddset(&lSignal, aSignal);
    ::pthread_sigmask(SIG_UNBLOCK, &lSignal, nullptr);
    ::raise(aSignal);
    ::_exit(128 + aSignal);
}

inline void Catch(const std::string& aPath) {
    std::snprintf(gPath, sizeof gPath, "%s", aPath.c_str());
    std::snprintf(gRemoved, sizeof gRemoved, "; temporary database %s removed\n", gPath);
    struct sigaction lAction {};
    lAction.sa_handler = Stop;
    sigemptyset(&lAction.sa_mask);
    for (int lSignal : kSignals)
        sigaddset(&lAction.sa_mask, lSignal);
    // Also over a signal ignored from the start: the engine takes SIGINT and SIGTERM even then.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &lAction, &gPrevious[i]);
}

inline void Release() {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
}

// One line for an error of the run; the client library's own exceptions carry a status vector.
inline void Report(std::exception_ptr aError) {
    std::string lText;
    try {
        std::rethrow_exception(aError);
    } catch (const std::exception& e) {
        lText = e.what();
    } catch (const Firebird::FbException& e) {
        char lStatus[1024];
        Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(lStatus, sizeof lStatus,
                                                                              e.getStatus());
        lText = lStatus;
    } catch (...) {
        lText = "an unknown error";
    }
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, lText.c_str());
}

} // namespace temporary_database

// Makes the program's temporary database <temporary folder>/<aStem>_<pid>.fdb, runs aBody on it
// and removes it. Gives aBody's status, or 1 after a one-line message when it, or the database,
// fails.
inline int WithTemporaryDatabase(std::string_view aStem,
                                 const std::function<int(kx::TIB_Connection&)>& aBody) {
    namespace td = temporary_database;
    std::filesystem::path lPath;
    try {
        lPath = std::filesystem::temp_directory_path() /
                (std::string(aStem) + "_" + std::to_string(::getpid()) + ".fdb");
    } catch (...) {
        td::Report(std::current_exception());
        return 1;
    }
    td::Catch(lPath.string());
    int lStatus = 1;
    {
        kx::TIB_Connection lConnection;
        try {
            // A file of that name is one that an earlier process of the same number left.
            std::filesystem::remove(lPath);
            lConnection.CreateDatabase(kx::FromUtf8(lPath.string()));
            lStatus = aBody(lConnection);
        } catch (...) {
            td::Report(std::current_exception());
            lStatus = 1;
        }
        try {
            if (lConnection.Connected()) lConnection.DropDatabase();
        } catch (...) {
            td::Report(std::current_exception());
        }
    }
    std::error_code lIgnored;
    std::filesystem::remove(lPath, lIgnored);
    td::Release();
    return lStatus;
}
