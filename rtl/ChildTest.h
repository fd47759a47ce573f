// For tests: runs a program, or one of this test binary's own (disabled) tests, in a fresh child
// process, for what only a new process shows (a low open-file limit, a locale a library reads
// once), and gives its exit and output. The arguments reach the program as they are, with no
// shell to split a path at its spaces or quotes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kx::test {

struct TChildResult {
    int Status = -1; // the wait status
    std::string Output;
    bool Passed() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

// Each member has a default, so that a caller names only what it sets ({.Bound = ...}).
struct TRunOptions {
    // NAME=value settings, added to the environment ahead of ours, so they win.
    std::vector<std::string> Variables{};
    // A child still running when it has passed is killed, and its output says so.
    std::chrono::seconds Bound{60};
    // Both open-file limits (soft, hard), when given.
    std::optional<rlimit> FileLimit{};
    // The child's stderr into Output as well; else it is the test's own.
    bool ErrorsInOutput = true;
};

// aName as exec with a search finds it: itself when it holds a '/', else the first executable of
// that name on PATH. Looked up before the fork, as the child may call nothing that allocates.
inline std::string ProgramPath(const std::string& aName) {
    if (aName.find('/') != std::string::npos) return aName;
    const char* lPath = std::getenv("PATH");
    const std::string_view lFolders = lPath && *lPath ? lPath : "/usr/bin:/bin";
    for (size_t lStart = 0;;) {
        const size_t lEnd = std::min(lFolders.find(':', lStart), lFolders.size());
        const std::string_view lFolder = lFolders.substr(lStart, lEnd - lStart);
        const std::string lCandidate =
            (lFolder.empty() ? std::string(".") : std::string(lFolder)) + "/" + aName;
        if (access(lCandidate.c_str(), X_OK) == 0) return lCandidate;
        if (lEnd == lFolders.size()) return aName;
        lStart = lEnd + 1;
    }
}

// Runs aArgs: aArgs[0] by its path or by its name on PATH, the rest as its arguments.
inline TChildResult RunProgram(std::vector<std::string> aArgs, const TRunOptions& aOptions = {}) {
    TChildResult lResult;
    const std::string lProgram = ProgramPath(aArgs.at(0));
    const std::string lCannotRun = "cannot run " + aArgs[0] + "\n";
    std::vector<char*> lArgv;
    for (std::string& lArg : aArgs)
        lArgv.push_back(lArg.data());
    lArgv.push_back(nullptr);
    std::vector<std::string> lEnvironment(aOptions.Variables);
    for (char** e = environ; *e; ++e)
        lEnvironment.emplace_back(*e);
    std::vector<char*> lEnvp;
    for (std::string& lVariable : lEnvironment)
        lEnvp.push_back(lVariable.data());
    lEnvp.push_back(nullptr);
    int lPipe[2];
    if (pipe2(lPipe, O_CLOEXEC) != 0) {
        lResult.Output = "cannot make a pipe";
        return lResult;
    }
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls are made.
    const pid_t lPid = fork();
    if (lPid == 0) {
        dup2(lPipe[1], 1);
        if (aOptions.ErrorsInOutput) dup2(lPipe[1], 2);
        if (!aOptions.FileLimit || setrlimit(RLIMIT_NOFILE, &*aOptions.FileLimit) == 0)
            execve(lProgram.c_str(), lArgv.data(), lEnvp.data());
        [[maybe_unused]] const ssize_t lWritten = write(2, lCannotRun.data(), lCannotRun.size());
        _exit(127);
    }
    close(lPipe[1]);
    if (lPid < 0) {
        close(lPipe[0]);
        lResult.Output = "cannot start the child";
        return lResult;
    }
    const auto lDeadline = std::chrono::steady_clock::now() + aOptions.Bound;
    for (;;) {
        pollfd lPoll{lPipe[0], POLLIN, 0};
        const auto lLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            lDeadline - std::chrono::steady_clock::now());
        const int lReady = lLeft.count() > 0 ? poll(&lPoll, 1, static_cast<int>(lLeft.count())) : 0;
        if (lReady < 0 && errno == EINTR) continue;
        if (lReady <= 0) {
            lResult.Output += "\nthe child did not end";
            kill(lPid, SIGKILL);
            break;
        }
        char lBuffer[4096];
        const ssize_t n = read(lPipe[0], lBuffer, sizeof lBuffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lResult.Output.append(lBuffer, static_cast<size_t>(n));
    }
    close(lPipe[0]);
    while (waitpid(lPid, &lResult.Status, 0) < 0 && errno == EINTR) {
    }
    return lResult;
}

// Runs aTest (--gtest_filter) of this binary with aVariables added to the environment and, when
// given, both open-file limits set to aFileLimit (soft, hard). A child still running after aBound
// is killed, and its output says so.
inline TChildResult RunChildTest(const std::string& aTest, const std::vector<std::string>& aVariables,
                                 std::chrono::seconds aBound,
                                 std::optional<rlimit> aFileLimit = std::nullopt) {
    char lSelf[4096];
    const ssize_t lLength = readlink("/proc/self/exe", lSelf, sizeof lSelf - 1);
    if (lLength <= 0) return {-1, "cannot find the test binary"};
    return RunProgram({std::string(lSelf, static_cast<size_t>(lLength)), "--gtest_also_run_disabled_tests",
                       "--gtest_filter=" + aTest, "--gtest_brief=1"},
                      {aVariables, aBound, aFileLimit});
}

} // namespace kx::test
