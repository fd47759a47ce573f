// For tests: runs one of this test binary's own (disabled) tests in a fresh child process, for what
// only a new process shows (a low open-file limit, a locale a library reads once), and gives its
// exit and output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kx::test {

struct TChildResult {
    int Status = -1; // the wait status
    std::string Output;
    bool Passed() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

// Runs aTest (--gtest_filter) with aVariables added to the environment and, when given, both
// open-file limits set to aFileLimit (soft, hard). A child still running after aBound is killed,
// and its output says so.
inline TChildResult RunChildTest(const std::string& aTest, const std::vector<std::string>& aVariables,
                                 std::chrono::seconds aBound,
                                 std::optional<rlimit> aFileLimit = std::nullopt) {
    TChildResult lResult;
    char lSelf[4096];
    const ssize_t lLength = readlink("/proc/self/exe", lSelf, sizeof lSelf - 1);
    if (lLength <= 0) {
        lResult.Output = "cannot find the test binary";
        return lResult;
    }
    lSelf[lLength] = '\0';
    std::string lFilter = "--gtest_filter=" + aTest;
    std::vector<char*> lArgv{lSelf, const_cast<char*>("--gtest_also_run_disabled_tests"), lFilter.data(),
                             const_cast<char*>("--gtest_brief=1"), nullptr};
    std::vector<std::string> lEnvironment(aVariables);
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
        dup2(lPipe[1], 2);
        if (!aFileLimit || setrlimit(RLIMIT_NOFILE, &*aFileLimit) == 0)
            execve(lSelf, lArgv.data(), lEnvp.data());
        _exit(127);
    }
    close(lPipe[1]);
    if (lPid < 0) {
        close(lPipe[0]);
        lResult.Output = "cannot start the child";
        return lResult;
    }
    const auto lDeadline = std::chrono::steady_clock::now() + aBound;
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

} // namespace kx::test
