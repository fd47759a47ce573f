// The database of one benchmark run: an embedded file in a folder of the run's own in the
// temporary folder ($TMPDIR, else /tmp), <stem>-<16 hex digits>.run, made new and removed at
// the end however the run ends. The folder is the engine's lock folder too (FIREBIRD_LOCK), so
// the engine's lock and monitor files go with it instead of piling up in its shared lock folder.
// The run holds a lock on the folder from before it can be seen (rtl/RunFiles.h): a run killed
// outright (SIGKILL, a crash) leaves its folder behind, and the next run removes it, never a live
// run's, also when the runs are in different pid namespaces.
//
// A run stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE (its output closed) removes the folder too:
// the handler removes it, says so, and lets the signal end the program as it would have, so that
// a shell or make sees the run as stopped. Without them the engine takes SIGINT and SIGTERM for a
// shutdown of its own: the call in progress fails, and its error, thrown through the benchmark
// library, aborts the program and leaves the file. A hang-up or a broken pipe ignored when the
// program starts (nohup) stays ignored, and the run goes on to its end. The handlers are in place
// from before the folder is made until it is gone.
#pragma once

#include "rtl/RunFiles.h"
#include "rtl/SysUtils.h"
#include "rtl/ib/IBComponents.h"

#include <firebird/Interface.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace temporary_database {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What the handler needs, ready before it can run: it may only make async-signal-safe calls. The
// folder is recorded with the signals held back, once it is made.
inline char gFolder[PATH_MAX];
inline volatile sig_atomic_t gMade = 0;
inline char gRemoved[2 * PATH_MAX + 64];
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
    if (gMade) kx::RemoveRunFolder(AT_FDCWD, gFolder);
    Write(program_invocation_short_name);
    Write(aSignal == SIGINT    ? ": stopped by SIGINT"
          : aSignal == SIGTERM ? ": stopped by SIGTERM"
          : aSignal == SIGHUP  ? ": stopped by SIGHUP"
                               : ": stopped by SIGPIPE");
    if (gMade)
        Write(gRemoved);
    else
        Write("\n");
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

inline void Catch() {
    struct sigaction lAction {};
    lAction.sa_handler = Stop;
    sigemptyset(&lAction.sa_mask);
    for (int lSignal : kSignals)
        sigaddset(&lAction.sa_mask, lSignal);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], nullptr, &gPrevious[i]);
        // The engine takes SIGINT and SIGTERM even when they are ignored: those are caught anyway.
        const bool lKeptIgnored = kSignals[i] == SIGHUP || kSignals[i] == SIGPIPE;
        if (gPrevious[i].sa_handler == SIG_IGN && lKeptIgnored) continue;
        sigaction(kSignals[i], &lAction, nullptr);
    }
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

// Makes the program's temporary database <temporary folder>/<aStem>-<id>.run/<aStem>.fdb (aStem
// starts with "kx_"), runs aBody on it and removes it with its folder. Gives aBody's status, or 1
// after a one-line message when it, or the database, fails.
inline int WithTemporaryDatabase(std::string_view aStem,
                                 const std::function<int(kx::TIB_Connection&)>& aBody) {
    namespace td = temporary_database;
    std::string lTemp;
    const int lTempFd = kx::OpenTemporaryFolder(lTemp);
    if (lTempFd < 0) {
        std::fprintf(stderr, "%s: cannot use the temporary folder %s: %s\n", program_invocation_short_name,
                     lTemp.c_str(), std::strerror(errno));
        return 1;
    }
    td::Catch();
    std::string lName;
    int lFolderFd = -1;
    {
        kx::THeldSignals lHold(td::kSignals);
        lFolderFd = kx::MakeRunFolder(lTempFd, aStem, lName);
        const std::string lPath = lTemp + "/" + lName;
        if (lFolderFd >= 0 && lPath.size() >= sizeof td::gFolder) {
            kx::RemoveRunFolder(lTempFd, lName.c_str());
            ::close(lFolderFd);
            lFolderFd = -1;
            errno = ENAMETOOLONG;
        }
        if (lFolderFd >= 0) {
            std::memcpy(td::gFolder, lPath.c_str(), lPath.size() + 1);
            td::gMade = 1;
        }
    }
    if (lFolderFd < 0) {
        std::fprintf(stderr, "%s: cannot create the temporary database in %s: %s\n",
                     program_invocation_short_name, lTemp.c_str(), std::strerror(errno));
        ::close(lTempFd);
        td::Release();
        return 1;
    }
    const std::string lDatabase = std::string(td::gFolder) + "/" + std::string(aStem) + ".fdb";
    std::snprintf(td::gRemoved, sizeof td::gRemoved, "; temporary database %s removed\n", lDatabase.c_str());
    // The engine reads it when it starts, which is at the first database call below.
    ::setenv("FIREBIRD_LOCK", td::gFolder, 1);
    int lStatus = 1;
    {
        kx::TIB_Connection lConnection;
        try {
            lConnection.CreateDatabase(kx::FromUtf8(lDatabase));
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
    {
        kx::THeldSignals lHold(td::kSignals);
        kx::RemoveRunFolder(lTempFd, lName.c_str());
        td::gMade = 0;
    }
    ::close(lFolderFd);
    ::close(lTempFd);
    td::Release();
    return lStatus;
}
