// Runs a benchmark program of this build as a child in a process group of its own, with its
// output (stdout and stderr together) on a pipe, so that a test can read what it says, stop it
// and wait for its end within a bound, and leave nothing of it running.
#pragma once

#include "bench/ChildArguments.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The programs of this build, as "name,name,..."; a program missing from it was not built.
inline bool BenchBuilt(std::string_view aProgram) {
    std::stringstream lList(KX_BENCH_PROGRAMS);
    for (std::string lName; std::getline(lList, lName, ',');)
        if (lName == aProgram) return true;
    return false;
}

class TBenchProgram {
public:
    // aEnv: NAME=value settings added to the test's own environment; aIgnored: signals the program
    // starts with ignored (as under nohup); aLauncher: a command, by its full path, that runs
    // the program (unshare).
    TBenchProgram(const std::string& aProgram, std::vector<std::string> aArgs,
                  const std::vector<std::string>& aEnv = {}, const std::vector<int>& aIgnored = {},
                  const std::vector<std::string>& aLauncher = {}) {
        aArgs.insert(aArgs.begin(), std::string(KX_BENCH_DIR) + "/" + aProgram);
        aArgs.insert(aArgs.begin(), aLauncher.begin(), aLauncher.end());
        const TChildArguments lChild(std::move(aArgs), aEnv);
        int lPipe[2];
        EXPECT_EQ(pipe2(lPipe, O_CLOEXEC), 0);
        FPid = fork();
        if (FPid == 0) {
            // Only async-signal-safe calls until the program runs.
            setpgid(0, 0);
            // The signals a test sends act as from a terminal, whatever the test runner ignores.
            for (int lSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                signal(lSignal, SIG_DFL);
            for (int lSignal : aIgnored)
                signal(lSignal, SIG_IGN);
            dup2(lPipe[1], 1);
            dup2(lPipe[1], 2);
            execve(lChild.Argv()[0], lChild.Argv(), lChild.Envp());
            _exit(127);
        }
        EXPECT_GT(FPid, 0);
        if (FPid > 0) setpgid(FPid, FPid); // either side may be first; both set the same
        close(lPipe[1]);
        FOut = lPipe[0];
    }
    // The program is reaped only here, after its group: until then its pid, and so its group's
    // id, cannot pass to another's process, and whatever it started (the stand-in, wrk) is
    // killed with it.
    ~TBenchProgram() {
        if (FPid > 0) {
            kill(-FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
    }
    TBenchProgram(const TBenchProgram&) = delete;
    TBenchProgram& operator=(const TBenchProgram&) = delete;

    // Reads until the output holds aText or aBound passes; true when it holds aText.
    bool WaitFor(std::string_view aText, std::chrono::milliseconds aBound = std::chrono::seconds(60)) {
        const auto lUntil = std::chrono::steady_clock::now() + aBound;
        while (Output.find(aText) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= lUntil) return false;
            Read(std::chrono::milliseconds(20));
        }
        return true;
    }

    void Signal(int aSignal) {
        if (FPid > 0) kill(FPid, aSignal);
    }

    // The wait status once the program has ended, or -1 when it still runs after aBound (it runs
    // on until the destructor kills it with its group). What it wrote is in Output. The ended
    // program is left unreaped.
    int Wait(std::chrono::milliseconds aBound = std::chrono::seconds(30)) {
        if (FPid <= 0) return -1;
        const auto lUntil = std::chrono::steady_clock::now() + aBound;
        siginfo_t lInfo{};
        for (;;) {
            lInfo.si_pid = 0;
            const int lResult = waitid(P_PID, static_cast<id_t>(FPid), &lInfo, WEXITED | WNOHANG | WNOWAIT);
            if (lResult != 0 && errno != EINTR) return -1;
            if (lResult == 0 && lInfo.si_pid == FPid) break;
            if (std::chrono::steady_clock::now() >= lUntil) return -1;
            Read(std::chrono::milliseconds(20));
        }
        int lStatus = -1;
        if (lInfo.si_code == CLD_EXITED)
            lStatus = (lInfo.si_status & 0xFF) << 8;
        else if (lInfo.si_code == CLD_KILLED)
            lStatus = lInfo.si_status & 0x7F;
        else if (lInfo.si_code == CLD_DUMPED)
            lStatus = (lInfo.si_status & 0x7F) | 0x80;
        // A child of the program may hold the pipe open: the rest is read within a bound.
        for (int i = 0; i < 10 && !FEnd; ++i)
            Read(std::chrono::milliseconds(20));
        return lStatus;
    }

    std::string Output;

private:
    // Adds what comes within aWait to Output; past the end of the output, only waits.
    void Read(std::chrono::milliseconds aWait) {
        pollfd lPoll{FOut, POLLIN, 0};
        if (FEnd || poll(&lPoll, 1, static_cast<int>(aWait.count())) <= 0) {
            if (FEnd) usleep(static_cast<useconds_t>(aWait.count()) * 1000);
            return;
        }
        char lBuffer[4096];
        const ssize_t n = read(FOut, lBuffer, sizeof lBuffer);
        if (n > 0)
            Output.append(lBuffer, static_cast<size_t>(n));
        else
            FEnd = true;
    }

    pid_t FPid = 0;
    int FOut = -1;
    bool FEnd = false;
};

// An empty folder of a test case's own in the temporary folder, for a program's TMPDIR (Env); it
// goes with the case.
class TPrivateFolder {
public:
    TPrivateFolder() {
        std::string lTemplate = (std::filesystem::temp_directory_path() / "kx_bench_test_XXXXXX").string();
        if (mkdtemp(lTemplate.data())) Path = lTemplate;
    }
    ~TPrivateFolder() {
        std::error_code lIgnored;
        if (!Path.empty()) std::filesystem::remove_all(Path, lIgnored);
    }
    // The names in the folder, or in aIn inside it when that is a folder.
    std::vector<std::string> Entries(const std::filesystem::path& aIn = {}) const {
        std::vector<std::string> lNames;
        if (!std::filesystem::is_directory(Path / aIn)) return lNames;
        for (const auto& lEntry : std::filesystem::directory_iterator(Path / aIn))
            lNames.push_back(lEntry.path().filename().string());
        std::sort(lNames.begin(), lNames.end());
        return lNames;
    }
    // The databases in it, at any depth.
    std::vector<std::string> Databases() const {
        std::vector<std::string> lNames;
        std::error_code lIgnored;
        for (auto i = std::filesystem::recursive_directory_iterator(Path, lIgnored);
             i != std::filesystem::recursive_directory_iterator(); i.increment(lIgnored))
            if (i->path().extension() == ".fdb")
                lNames.push_back(std::filesystem::relative(i->path(), Path).string());
        return lNames;
    }
    bool DatabaseMade() const { return !Databases().empty(); }
    std::vector<std::string> Env() const { return {"TMPDIR=" + Path.string()}; }
    std::filesystem::path Path;
};

// "exit 2", "killed by signal 2", or "still running" for a wait status of TBenchProgram::Wait.
inline std::string StatusText(int aStatus) {
    if (aStatus == -1) return "still running";
    if (WIFEXITED(aStatus)) return "exit " + std::to_string(WEXITSTATUS(aStatus));
    return "killed by signal " + std::to_string(WTERMSIG(aStatus));
}
