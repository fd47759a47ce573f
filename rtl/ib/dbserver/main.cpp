// Starts and stops a Firebird server of a test run's own. Its configuration, security database,
// lock and temporary folders all live in the run's folder; it listens on a free port of the
// loopback address only, and knows one login, made for the run with a random password.
//
//   kx-dbserver start <run folder> <server program> <engine root folder>
//   kx-dbserver stop <run folder>
//
// The engine root folder holds the engine's message file and plugin list. A system server of
// the same installation, if one runs, is neither used nor touched: its port, lock folder and
// security database are not these.
//
// The server ends with the process that ran start (CTest, or the user's shell), however that
// ends: a watcher start leaves behind, the server's parent, stops it then. The watcher holds a
// lock on the run folder while it lives, so that stop tells the server of the folder from a
// process whose id the folder records by chance.
#include "rtl/ib/IBComponents.h"
#include "rtl/ib/dbserver/DbServerRun.h"

#include <ibase.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kx::dbserver {
namespace {

constexpr const char* kUserName = "CACHEBENCH_TEST";

int FreePort() {
    const int lSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (lSocket < 0) throw std::runtime_error("no socket: " + std::string(strerror(errno)));
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t lLength = sizeof lAddress;
    const bool lBound = bind(lSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof lAddress) == 0 &&
                        getsockname(lSocket, reinterpret_cast<sockaddr*>(&lAddress), &lLength) == 0;
    close(lSocket);
    if (!lBound) throw std::runtime_error("no free port: " + std::string(strerror(errno)));
    return ntohs(lAddress.sin_port);
}

bool Accepts(int aPort) {
    const int lSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (lSocket < 0) return false;
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    lAddress.sin_port = htons(static_cast<uint16_t>(aPort));
    const bool lConnected = connect(lSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof lAddress) == 0;
    close(lSocket);
    return lConnected;
}

std::string RandomPassword() {
    std::random_device lRandom;
    std::string lPassword;
    for (int i = 0; i < 20; ++i)
        lPassword += "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789"[lRandom() % 57];
    return lPassword;
}

void WriteFile(const fs::path& aPath, const std::string& aText) {
    std::ofstream lOut(aPath, std::ios::trunc);
    lOut << aText;
    if (!lOut.flush()) throw std::runtime_error("cannot write " + aPath.string());
}

// The offset of the first byte of aText that begins no well-formed UTF-8 sequence, or npos.
size_t FirstNonUtf8(std::string_view aText) {
    const auto lByte = [&](size_t k) { return k < aText.size() ? static_cast<uint8_t>(aText[k]) : 0; };
    for (size_t i = 0; i < aText.size();) {
        const uint8_t b = lByte(i);
        const size_t lLength = b < 0x80                 ? 1
                               : b >= 0xC2 && b <= 0xDF ? 2
                               : b >= 0xE0 && b <= 0xEF ? 3
                               : b >= 0xF0 && b <= 0xF4 ? 4
                                                        : 0;
        if (lLength == 0) return i;
        // The second byte's range rules out overlong forms, surrogates and code points beyond U+10FFFF.
        const uint8_t lLow = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        const uint8_t lHigh = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        for (size_t k = 1; k < lLength; ++k) {
            const uint8_t c = lByte(i + k);
            if (c < (k == 1 ? lLow : 0x80) || c > (k == 1 ? lHigh : 0xBF)) return i;
        }
        i += lLength;
    }
    return std::string_view::npos;
}

// The configuration names the run's paths between quotes, where spaces and '#' are plain
// characters. A quote or a line break it cannot carry, "$(" it expands as a macro (a "$(root)"
// kept the engine busy without end), a doubled brace it halves, and the database folders are a
// list split at ';'. The engine reads a path holding ':' as host:path, and one holding a '\' or a
// byte that is not UTF-8 (it takes paths as UTF-8 text) as another file's. A run folder whose
// real path is so named is refused before the engine misreads it.
void CheckConfigurable(const fs::path& aRun) {
    static const struct {
        const char* Text;
        const char* Name;
    } kUnconfigurable[] = {{"\"", "'\"'"}, {"\n", "a line break"}, {"\r", "a line break"},
                           {"$(", "'$('"}, {"{{", "'{{'"},         {"}}", "'}}'"},
                           {";", "';'"},   {":", "':'"},           {"\\", "'\\'"}};
    const std::string lPath = aRun.string();
    const auto lRefuse = [&](const std::string& aName) {
        throw std::runtime_error("the server's configuration cannot name a run folder whose path holds " +
                                 aName + ": " + lPath);
    };
    for (const auto& u : kUnconfigurable)
        if (lPath.find(u.Text) != std::string::npos) lRefuse(u.Name);
    if (const size_t lAt = FirstNonUtf8(lPath); lAt != std::string_view::npos) {
        const uint8_t b = static_cast<uint8_t>(lPath[lAt]);
        lRefuse(std::string("a byte that is not UTF-8 (0x") + "0123456789ABCDEF"[b >> 4] +
                "0123456789ABCDEF"[b & 15] + ")");
    }
}

void WriteConfig(const fs::path& aRun, int aPort) {
    WriteFile(aRun / "firebird.conf", "RemoteServicePort = " + std::to_string(aPort) +
                                          "\n"
                                          "RemoteBindAddress = 127.0.0.1\n"
                                          "ServerMode = Super\n"
                                          "SecurityDatabase = \"" +
                                          (aRun / "security.fdb").string() +
                                          "\"\n"
                                          "DatabaseAccess = \"Restrict " +
                                          DatabaseFolder(aRun).string() + "\"\n");
}

// The security database and the run's login, made through the embedded engine, which reads the
// run's configuration too.
void CreateLogin(const fs::path& aRun, const std::string& aPassword) {
    {
        TIB_Connection lConnection;
        TIB_ConnectParams lParams;
        lParams.UserName = "SYSDBA";
        lConnection.CreateDatabase(FromUtf8((aRun / "security.fdb").string()), lParams);
        lConnection.ExecuteImmediate(FromUtf8(std::string("create user ") + kUserName + " password '" +
                                              aPassword + "' using plugin Srp"));
        lConnection.ExecuteImmediate(FromUtf8(std::string("grant create database to user ") + kUserName));
        lConnection.Commit();
        lConnection.Disconnect();
    }
    // The server is to find the security database closed and the lock files free.
    fb_shutdown(0, fb_shutrsn_app_stopped);
}

// A pidfd of the process aPid. By the system call: this C library's header declares its wrapper
// without C linkage.
int PidfdOpen(pid_t aPid) {
    return static_cast<int>(syscall(SYS_pidfd_open, aPid, 0));
}

// The process that ran this one, as a pidfd: its id may be reused once it has ended, the pidfd
// never. A parent that ended before it was opened is found gone, as this process then has another.
int OwnerPidfd() {
    const pid_t lOwner = getppid();
    const int lPidfd = PidfdOpen(lOwner);
    if (lPidfd < 0)
        throw std::runtime_error("cannot watch the process that ran this one: " +
                                 std::string(strerror(errno)));
    if (getppid() != lOwner) throw std::runtime_error("the process that ran this one has ended");
    return lPidfd;
}

// True once the process of aPidfd has ended.
bool Ended(int aPidfd) {
    pollfd lPoll{aPidfd, POLLIN, 0};
    return poll(&lPoll, 1, 0) > 0;
}

// The watcher runs as this program's "serve" command, a fresh process of its own session: the
// owner's pidfd its descriptor 3, its output the server's log.
constexpr int kOwnerFd = 3;
constexpr const char* kServeCommand = "serve";

pid_t SpawnWatcher(const fs::path& aRun, const fs::path& aServer, int aOwner) {
    // Above the descriptors the spawn sets, so that the dup2 below clears its close-on-exec flag.
    const int lOwner = fcntl(aOwner, F_DUPFD_CLOEXEC, kOwnerFd + 1);
    if (lOwner < 0) throw std::runtime_error("cannot pass on the owner: " + std::string(strerror(errno)));
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    posix_spawn_file_actions_addopen(&lActions, 0, "/dev/null", O_RDONLY, 0);
    const std::string lLog = (aRun / "server.log").string();
    posix_spawn_file_actions_addopen(&lActions, 1, lLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&lActions, 1, 2);
    posix_spawn_file_actions_adddup2(&lActions, lOwner, kOwnerFd);
    // Nothing of the test runner's (its output pipes above all) stays open in the watcher.
    posix_spawn_file_actions_addclosefrom_np(&lActions, kOwnerFd + 1);
    posix_spawnattr_t lAttributes;
    posix_spawnattr_init(&lAttributes);
    posix_spawnattr_setflags(&lAttributes, POSIX_SPAWN_SETSID);
    const std::string lRun = aRun.string(), lProgram = aServer.string();
    char lName[] = "kx-dbserver";
    char* lArgv[] = {lName, const_cast<char*>(kServeCommand), const_cast<char*>(lRun.c_str()),
                     const_cast<char*>(lProgram.c_str()), nullptr};
    pid_t lPid = 0;
    const int lError = posix_spawn(&lPid, "/proc/self/exe", &lActions, &lAttributes, lArgv, environ);
    posix_spawnattr_destroy(&lAttributes);
    posix_spawn_file_actions_destroy(&lActions);
    close(lOwner);
    if (lError != 0)
        throw std::runtime_error("cannot start the server's watcher: " + std::string(strerror(lError)));
    return lPid;
}

bool WaitReady(pid_t aPid, int aPort) {
    const auto lUntil = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < lUntil) {
        int lStatus = 0;
        if (waitpid(aPid, &lStatus, WNOHANG) == aPid) return false; // it ended: the port was taken
        if (Accepts(aPort)) return waitpid(aPid, &lStatus, WNOHANG) == 0;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The run folder, opened without following a symlink in its place; -1 where there is none
// (nothing, a symlink or a file stands there): start leaves a server in a folder of its own only.
int OpenRunFolder(const fs::path& aRun) {
    const int lFolder = open(aRun.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lFolder < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
        throw std::system_error(errno, std::generic_category(), "cannot open " + aRun.string());
    return lFolder;
}

// The folder held open as aFolder, by a path that reaches it whatever has come to stand at its name.
fs::path HeldPath(int aFolder) {
    return "/proc/self/fd/" + std::to_string(aFolder);
}

// Stops the server of the run folder held open as aFolder, and waits for its watcher to end.
// A folder whose lock no watcher holds has no server, whatever process id it records (a stale
// one, or another process's). Gives the server's process id, or 0 where none ran.
pid_t StopOwnServer(int aFolder, const fs::path& aRun) {
    if (flock(aFolder, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK)
        throw std::system_error(errno, std::generic_category(), "cannot lock " + aRun.string());
    pid_t lPid = RecordedPid(HeldPath(aFolder));
    if (lPid && RunsForRun(lPid, aRun))
        StopServer(lPid, aRun);
    else
        lPid = 0;
    // The watcher ends once it has reaped the server.
    const auto lUntil = std::chrono::steady_clock::now() + 5s;
    while (flock(aFolder, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= lUntil)
            throw std::runtime_error("the server of " + aRun.string() + " did not stop");
        std::this_thread::sleep_for(20ms);
    }
    return lPid;
}

// The folders of aPath made where missing, one at a time as the system meets them, so that a
// ".." after a symlink leads where it leads for every other program.
void MakeFolders(const fs::path& aPath) {
    fs::path lPrefix;
    for (const fs::path& lPart : aPath) {
        lPrefix /= lPart;
        if (lPart == "." || lPart == ".." || !lPrefix.has_relative_path()) continue;
        if (mkdir(lPrefix.c_str(), 0777) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot make " + lPrefix.string());
    }
}

int Start(const fs::path& aNamed, const fs::path& aServer, const fs::path& aRoot) {
    // Refused before anything is made; checked again once the folders it lies in are there, as a
    // ".." after a part made now may lead elsewhere than it reads.
    CheckConfigurable(ServedRunFolder(aNamed));
    const int lOwner = OwnerPidfd();
    MakeFolders(AbsoluteRunFolder(aNamed).parent_path());
    const fs::path lRun = ServedRunFolder(aNamed);
    CheckConfigurable(lRun);
    // A server left by an earlier start of this folder goes first.
    if (const int lFolder = OpenRunFolder(lRun); lFolder >= 0) {
        StopOwnServer(lFolder, lRun);
        close(lFolder);
    }
    fs::remove_all(lRun);
    fs::create_directories(lRun);
    fs::permissions(lRun, fs::perms::owner_all);
    for (const char* lFolder : {"lock", "tmp"})
        fs::create_directory(lRun / lFolder);
    fs::create_directory(DatabaseFolder(lRun));
    PlaceEngineFiles(aRoot, lRun);
    WriteFile(lRun / "databases.conf", "# No aliases: the tests name their databases by path.\n");
    setenv("FIREBIRD", lRun.c_str(), 1);
    setenv("FIREBIRD_LOCK", (lRun / "lock").c_str(), 1);
    setenv("FIREBIRD_TMP", (lRun / "tmp").c_str(), 1);
    // The engine reads the paths its configuration names (the security database) in the locale's
    // character set, and turns the UTF-8 file names clients send into it; file names are UTF-8 on
    // disk, and under the C locale none beyond ASCII could be read. So this process, whose
    // embedded engine makes the security database, and the server both take a UTF-8 character
    // type, this one before the engine's first use: the engine keeps the set it first finds.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    setenv("LC_ALL", "C.UTF-8", 1);

    const std::string lPassword = RandomPassword();
    WriteConfig(lRun, FreePort());
    CreateLogin(lRun, lPassword);
    // A port found free can be taken before the server binds it: then it ends, and another
    // port is tried.
    for (int lAttempt = 0; lAttempt < 3; ++lAttempt) {
        const int lPort = FreePort();
        WriteConfig(lRun, lPort);
        const pid_t lWatcher = SpawnWatcher(lRun, aServer, lOwner);
        // Asked to end, the watcher stops its server.
        const auto lEndWatcher = [lWatcher] {
            kill(lWatcher, SIGTERM);
            waitpid(lWatcher, nullptr, 0);
        };
        if (!WaitReady(lWatcher, lPort)) {
            lEndWatcher();
            // The watcher stops a server whose run has ended: no other is started for it.
            if (Ended(lOwner)) throw std::runtime_error("the process that ran this one has ended");
            continue;
        }
        // A server whose login cannot be written (a full disk) is no server of the run's.
        try {
            const fs::path lLogin = LoginFile(lRun);
            WriteFile(lLogin, "");
            fs::permissions(lLogin, fs::perms::owner_read | fs::perms::owner_write);
            WriteFile(lLogin,
                      "127.0.0.1/" + std::to_string(lPort) + "\n" + kUserName + "\n" + lPassword + "\n");
        } catch (...) {
            lEndWatcher();
            throw;
        }
        std::printf("Firebird server %d on 127.0.0.1/%d, run folder %s\n",
                    static_cast<int>(RecordedPid(lRun)), lPort, lRun.c_str());
        return 0;
    }
    std::fprintf(stderr, "the server did not start; see %s\n", (lRun / "server.log").c_str());
    return 1;
}

int Stop(const fs::path& aRun) {
    const int lFolder = OpenRunFolder(aRun);
    if (lFolder < 0) {
        std::printf("no Firebird server of %s runs\n", aRun.c_str());
        return 0;
    }
    const pid_t lPid = StopOwnServer(lFolder, aRun);
    if (lPid)
        std::printf("Firebird server %d stopped\n", static_cast<int>(lPid));
    else
        std::printf("no Firebird server of %s runs\n", aRun.c_str());
    // The databases and the login go with the server; its log stays for a look afterwards.
    const fs::path lHeld = HeldPath(lFolder);
    std::error_code lIgnored;
    for (const fs::directory_entry& lEntry : fs::directory_iterator(lHeld, lIgnored))
        if (lEntry.path().filename() != "server.log") fs::remove_all(lEntry.path(), lIgnored);
    close(lFolder);
    return 0;
}

// The watcher: starts the server as its child and stops it (asked first, killed when it does not
// end in time) once the owner has ended or the watcher is asked to end; ends with the server.
// Killed itself, it takes the server along.
int Serve(const fs::path& aRun, const fs::path& aServer) {
    const int lFolder = open(aRun.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lFolder < 0 || flock(lFolder, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "kx-dbserver: cannot lock %s: %s\n", aRun.c_str(), strerror(errno));
        return 1;
    }
    sigset_t lEnds, lMask;
    sigemptyset(&lEnds);
    for (const int lSignal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&lEnds, lSignal);
    sigprocmask(SIG_BLOCK, &lEnds, &lMask);
    const int lSignals = signalfd(-1, &lEnds, SFD_CLOEXEC);
    if (Ended(kOwnerFd)) {
        std::fprintf(stderr, "kx-dbserver: the run that started the server has ended before it\n");
        return 1;
    }
    const std::string lProgram = aServer.string(), lPidFile = PidFile(aRun).string();
    const pid_t lWatcher = getpid();
    // The watcher runs no other thread, so its child may format and write before it becomes the
    // server; the pid file is written before the server could answer anyone.
    const pid_t lServer = fork();
    if (lServer == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != lWatcher) _exit(127);
        sigprocmask(SIG_SETMASK, &lMask, nullptr);
        char lText[24];
        const int lLength = std::snprintf(lText, sizeof lText, "%d\n", static_cast<int>(getpid()));
        const int lFile = open(lPidFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lFile < 0 || write(lFile, lText, static_cast<size_t>(lLength)) != lLength || close(lFile) != 0)
            _exit(127);
        closefrom(3);
        char* lArgv[] = {const_cast<char*>(lProgram.c_str()), nullptr};
        execv(lProgram.c_str(), lArgv);
        _exit(127);
    }
    const int lServerFd = lServer > 0 ? PidfdOpen(lServer) : -1;
    if (lServerFd < 0 || lSignals < 0) {
        std::fprintf(stderr, "kx-dbserver: cannot watch the server: %s\n", strerror(errno));
        if (lServer > 0) {
            kill(lServer, SIGKILL);
            waitpid(lServer, nullptr, 0);
        }
        return 1;
    }
    pollfd lWatched[] = {{lServerFd, POLLIN, 0}, {kOwnerFd, POLLIN, 0}, {lSignals, POLLIN, 0}};
    while (poll(lWatched, 3, -1) < 0 && errno == EINTR) {
    }
    if (lWatched[0].revents == 0) {
        std::fprintf(stderr, "kx-dbserver: %s: the server stops\n",
                     lWatched[1].revents ? "the run that started the server has ended" : "asked to end");
        kill(lServer, SIGTERM);
        pollfd lGone{lServerFd, POLLIN, 0};
        if (poll(&lGone, 1, static_cast<int>(std::chrono::milliseconds(kStopBound).count())) == 0)
            kill(lServer, SIGKILL);
    }
    waitpid(lServer, nullptr, 0);
    return 0;
}

} // namespace
} // namespace kx::dbserver

int main(int argc, char** argv) {
    using namespace kx::dbserver;
    const std::string lCommand = argc > 1 ? argv[1] : "";
    try {
        // Both name the run folder as the server and its clients do (ServedRunFolder).
        if (lCommand == "start" && argc == 5) return Start(argv[2], argv[3], argv[4]);
        if (lCommand == "stop" && argc == 3) return Stop(ServedRunFolder(argv[2]));
        // What start leaves behind; not for a user to call.
        if (lCommand == kServeCommand && argc == 4 && fcntl(kOwnerFd, F_GETFD) >= 0)
            return Serve(argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx-dbserver %s: %s\n", lCommand.c_str(), e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: kx-dbserver start <run folder> <server program> <engine root folder>\n"
                         "       kx-dbserver stop <run folder>\n");
    return 2;
}
