// The files of a test run's own database server in its folder: the login the tests connect
// with, the server's process id and its log.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace kx::dbserver {

// The engine's files in a root folder of a run's own, aFolder (made already), from the installed
// engine root aInstalled: its message file and plugin list linked, its character set module
// copied, as the engine keeps a linked module under its real path and then does not find it by
// the configured one.
inline void PlaceEngineFiles(const std::filesystem::path& aInstalled, const std::filesystem::path& aFolder) {
    for (const char* lFile : {"firebird.msg", "plugins.conf"})
        std::filesystem::create_symlink(aInstalled / lFile, aFolder / lFile);
    std::filesystem::create_directory(aFolder / "intl");
    std::filesystem::copy_file(aInstalled / "intl" / "libfbintl.so", aFolder / "intl" / "libfbintl.so");
}

// Where a client reaches the server and with which login.
struct TLogin {
    std::string Address; // "127.0.0.1/<port>"
    std::string UserName;
    std::string Password;
};

// aPath as the system resolves it: the real path of its longest leading part that exists (realpath
// follows each symlink where it meets it, so a ".." after one leads out of what it points to) and
// the parts that do not exist yet as they are written.
inline std::filesystem::path SystemPath(const std::filesystem::path& aPath) {
    std::filesystem::path lMissing;
    for (std::filesystem::path lPart = aPath;;) {
        if (char* lReal = realpath(lPart.c_str(), nullptr)) {
            std::filesystem::path lResult(lReal);
            std::free(lReal);
            return lMissing.empty() ? lResult : lResult / lMissing;
        }
        if (errno != ENOENT || !lPart.has_relative_path())
            throw std::system_error(errno, std::generic_category(), "cannot resolve " + aPath.string());
        lMissing = lMissing.empty() ? lPart.filename() : lPart.filename() / lMissing;
        lPart = lPart.parent_path();
    }
}

// The run folder as named, made absolute, a trailing '/' dropped.
inline std::filesystem::path AbsoluteRunFolder(const std::filesystem::path& aRun) {
    std::string lText = std::filesystem::absolute(aRun).native();
    while (lText.size() > 1 && lText.back() == '/')
        lText.pop_back();
    return lText;
}

// The run folder as the engine names it: the real path of the folder it lies in and its own name.
// The engine takes the files it opens by their real paths and compares those with the paths its
// configuration names (through a symlink, it finds no character set module), and it names a
// client's database by its real path; so the server, its configuration and its clients all name
// the run folder so. The run folder's own name is kept as it is, a trailing '/' dropped: start
// removes whatever stands there (a symlink too, never what that points to) and makes a folder of
// its own. A run folder named "." or ".." is the folder that names.
inline std::filesystem::path ServedRunFolder(const std::filesystem::path& aRun) {
    const std::filesystem::path lRun = AbsoluteRunFolder(aRun), lName = lRun.filename();
    if (!lRun.has_relative_path() || lName == "." || lName == "..") return SystemPath(lRun);
    return SystemPath(lRun.parent_path()) / lName;
}

inline std::filesystem::path LoginFile(const std::filesystem::path& aRun) {
    return aRun / "login";
}
inline std::filesystem::path PidFile(const std::filesystem::path& aRun) {
    return aRun / "server.pid";
}
// Folder of the databases the tests create, named as the server names it; the server opens
// databases there only.
inline std::filesystem::path DatabaseFolder(const std::filesystem::path& aRun) {
    return ServedRunFolder(aRun) / "db";
}

// The login file holds the three fields one a line.
inline TLogin ReadLogin(const std::filesystem::path& aRun) {
    std::ifstream lIn(LoginFile(aRun));
    TLogin lLogin;
    if (!std::getline(lIn, lLogin.Address) || !std::getline(lIn, lLogin.UserName) ||
        !std::getline(lIn, lLogin.Password))
        throw std::runtime_error("no database server login in " + aRun.string());
    return lLogin;
}

// The process id the run folder records, or 0.
inline pid_t RecordedPid(const std::filesystem::path& aRun) {
    std::ifstream lIn(PidFile(aRun));
    long lPid = 0;
    return (lIn >> lPid) && lPid > 0 ? static_cast<pid_t>(lPid) : 0;
}

// True while the process runs with this run's folder as its engine root (so a recycled process
// id is never taken for the server); a zombie has ended.
inline bool RunsForRun(pid_t aPid, const std::filesystem::path& aRun) {
    std::ifstream lStat("/proc/" + std::to_string(aPid) + "/stat");
    std::string lStatText;
    if (!std::getline(lStat, lStatText)) return false;
    const size_t lClose = lStatText.rfind(')');
    if (lClose == std::string::npos || lClose + 2 >= lStatText.size() || lStatText[lClose + 2] == 'Z')
        return false;
    std::ifstream lEnviron("/proc/" + std::to_string(aPid) + "/environ", std::ios::binary);
    const std::string lWanted = "FIREBIRD=" + ServedRunFolder(aRun).string();
    std::string lEntry;
    while (std::getline(lEnviron, lEntry, '\0'))
        if (lEntry == lWanted) return true;
    return false;
}

inline void Reap(pid_t aPid) {
    // Only a server this process started is its child; any other is reaped by init.
    waitpid(aPid, nullptr, WNOHANG);
}

inline bool WaitGone(pid_t aPid, const std::filesystem::path& aRun, std::chrono::milliseconds aFor) {
    const auto lUntil = std::chrono::steady_clock::now() + aFor;
    for (;;) {
        Reap(aPid);
        if (!RunsForRun(aPid, aRun)) return true;
        if (std::chrono::steady_clock::now() >= lUntil) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// How long a server is given to end once asked. A healthy one ends in a tenth of a second; one
// asked in the first moments after it has begun to answer may never end, and is killed.
constexpr std::chrono::seconds kStopBound{3};

// Stops the server by its process id: asked first, killed when it does not end in time.
inline void StopServer(pid_t aPid, const std::filesystem::path& aRun) {
    if (!RunsForRun(aPid, aRun)) return;
    kill(aPid, SIGTERM);
    if (WaitGone(aPid, aRun, kStopBound)) return;
    kill(aPid, SIGKILL);
    WaitGone(aPid, aRun, std::chrono::seconds(5));
}

} // namespace kx::dbserver
