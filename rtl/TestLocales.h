// For tests: locales made with localedef into a folder of the build, as the machine may have
// none but C; a child process finds them through LOCPATH. Test programs run at the same time on
// one build (two ctest runs, repeats in parallel) may make the same locale into the same folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace kx::test {

// Makes each locale ("de_DE.UTF-8": source de_DE, character set UTF-8; "fr_FR": ISO-8859-1) in
// aFolder once. Gives "" or what went wrong.
inline std::string MakeLocales(const std::filesystem::path& aFolder, const std::vector<std::string>& aNames) {
    namespace fs = std::filesystem;
    const auto lWhole = [&](const std::string& aName) { return fs::exists(aFolder / aName / "LC_NUMERIC"); };
    std::vector<std::string> lMissing;
    for (const std::string& lName : aNames)
        if (!lWhole(lName)) lMissing.push_back(lName);
    if (lMissing.empty()) return {};
    std::error_code lIgnored;
    fs::create_directories(aFolder, lIgnored);
    // The log of this run's own, kept only when a locale is missing in the end.
    std::string lLog = (aFolder / "localedef-XXXXXX.log").string();
    const int lLogFile = mkostemps(lLog.data(), 4, O_CLOEXEC);
    if (lLogFile < 0) return "cannot make a log in " + aFolder.string() + ": " + std::strerror(errno);
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    posix_spawn_file_actions_adddup2(&lActions, lLogFile, 1);
    posix_spawn_file_actions_adddup2(&lActions, lLogFile, 2);
    struct TRun {
        std::string Name;
        fs::path Part;
        pid_t Pid = -1;
    };
    std::vector<TRun> lRuns;
    std::string lProblem;
    for (const std::string& lName : lMissing) {
        // Made in a folder of this run's own and renamed into place, so that a run stopped half-way
        // leaves no locale that looks whole, and runs at the same time neither write into nor remove
        // each other's half-made one.
        std::string lPart = (aFolder / (lName + ".part-XXXXXX")).string();
        if (!mkdtemp(lPart.data())) {
            lProblem = "cannot make a folder in " + aFolder.string() + ": " + std::strerror(errno);
            break;
        }
        const size_t lDot = lName.find('.');
        const std::string lSource = lName.substr(0, lDot),
                          lCharset = lDot == std::string::npos ? "ISO-8859-1" : lName.substr(lDot + 1);
        std::vector<std::string> lArgs = {"localedef", "-c", "-i", lSource, "-f", lCharset, lPart};
        std::vector<char*> lArgv;
        for (std::string& lArg : lArgs)
            lArgv.push_back(lArg.data());
        lArgv.push_back(nullptr);
        // All at once: each takes about a second.
        pid_t lPid = -1;
        const int lError = posix_spawnp(&lPid, lArgv[0], &lActions, nullptr, lArgv.data(), environ);
        lRuns.push_back({lName, lPart, lError == 0 ? lPid : -1});
        if (lError != 0) {
            lProblem = std::string("cannot run localedef: ") + std::strerror(lError);
            break;
        }
    }
    posix_spawn_file_actions_destroy(&lActions);
    close(lLogFile);
    for (const TRun& lRun : lRuns) {
        int lStatus = -1;
        while (lRun.Pid > 0 && waitpid(lRun.Pid, &lStatus, 0) < 0 && errno == EINTR) {
        }
        // rename(2) puts the whole folder in place at once. It refuses (ENOTEMPTY, EEXIST) when
        // another run put its own there first, which is as whole.
        if (lRun.Pid > 0 && WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0 &&
            fs::exists(lRun.Part / "LC_NUMERIC"))
            fs::rename(lRun.Part, aFolder / lRun.Name, lIgnored);
        fs::remove_all(lRun.Part, lIgnored);
    }
    if (lProblem.empty())
        for (const std::string& lName : lMissing)
            if (!lWhole(lName)) return "localedef (package locales) made no " + lName + "; see " + lLog;
    fs::remove(lLog, lIgnored);
    return lProblem;
}

} // namespace kx::test
