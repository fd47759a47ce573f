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
#include "rtl/ib/IBComponents.h"
#include "rtl/ib/dbserver/DbServerRun.h"

#include <ibase.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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

pid_t Spawn(const fs::path& aServer, const fs::path& aRun) {
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    posix_spawn_file_actions_addopen(&lActions, 0, "/dev/null", O_RDONLY, 0);
    const std::string lLog = (aRun / "server.log").string();
    posix_spawn_file_actions_addopen(&lActions, 1, lLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&lActions, 1, 2);
    // Nothing of the test runner's (its output pipes above all) stays open in the server.
    posix_spawn_file_actions_addclosefrom_np(&lActions, 3);
    posix_spawnattr_t lAttributes;
    posix_spawnattr_init(&lAttributes);
    posix_spawnattr_setflags(&lAttributes, POSIX_SPAWN_SETSID);
    const std::string lProgram = aServer.string();
    char* lArgv[] = {const_cast<char*>(lProgram.c_str()), nullptr};
    pid_t lPid = 0;
    const int lError = posix_spawn(&lPid, lProgram.c_str(), &lActions, &lAttributes, lArgv, environ);
    posix_spawnattr_destroy(&lAttributes);
    posix_spawn_file_actions_destroy(&lActions);
    if (lError != 0) throw std::runtime_error("cannot start " + lProgram + ": " + strerror(lError));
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

int Start(const fs::path& aRun, const fs::path& aServer, const fs::path& aRoot) {
    CheckConfigurable(aRun);
    // A server left by an interrupted run of this folder goes first.
    if (pid_t lOld = RecordedPid(aRun)) StopServer(lOld, aRun);
    fs::remove_all(aRun);
    fs::create_directories(aRun);
    fs::permissions(aRun, fs::perms::owner_all);
    for (const char* lFolder : {"lock", "tmp"})
        fs::create_directory(aRun / lFolder);
    fs::create_directory(DatabaseFolder(aRun));
    for (const char* lFile : {"firebird.msg", "plugins.conf"})
        fs::create_symlink(aRoot / lFile, aRun / lFile);
    // The character set module is named under the root folder. A copy, not a link: the engine
    // keeps a linked module under its real path and then does not find it by the configured one.
    fs::create_directory(aRun / "intl");
    fs::copy_file(aRoot / "intl" / "libfbintl.so", aRun / "intl" / "libfbintl.so");
    WriteFile(aRun / "databases.conf", "# No aliases: the tests name their databases by path.\n");
    setenv("FIREBIRD", aRun.c_str(), 1);
    setenv("FIREBIRD_LOCK", (aRun / "lock").c_str(), 1);
    setenv("FIREBIRD_TMP", (aRun / "tmp").c_str(), 1);
    // The engine reads the paths its configuration names (the security database) in the locale's
    // character set, and turns the UTF-8 file names clients send into it; file names are UTF-8 on
    // disk, and under the C locale none beyond ASCII could be read. So this process, whose
    // embedded engine makes the security database, and the server both take a UTF-8 character
    // type, this one before the engine's first use: the engine keeps the set it first finds.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    setenv("LC_ALL", "C.UTF-8", 1);

    const std::string lPassword = RandomPassword();
    WriteConfig(aRun, FreePort());
    CreateLogin(aRun, lPassword);
    // A port found free can be taken before the server binds it: then it ends, and another
    // port is tried.
    for (int lAttempt = 0; lAttempt < 3; ++lAttempt) {
        const int lPort = FreePort();
        WriteConfig(aRun, lPort);
        const pid_t lPid = Spawn(aServer, aRun);
        WriteFile(PidFile(aRun), std::to_string(lPid) + "\n");
        if (!WaitReady(lPid, lPort)) {
            StopServer(lPid, aRun);
            continue;
        }
        const fs::path lLogin = LoginFile(aRun);
        WriteFile(lLogin, "");
        fs::permissions(lLogin, fs::perms::owner_read | fs::perms::owner_write);
        WriteFile(lLogin, "127.0.0.1/" + std::to_string(lPort) + "\n" + kUserName + "\n" + lPassword + "\n");
        std::printf("Firebird server %d on 127.0.0.1/%d, run folder %s\n", static_cast<int>(lPid), lPort,
                    aRun.c_str());
        return 0;
    }
    std::fprintf(stderr, "the server did not start; see %s\n", (aRun / "server.log").c_str());
    return 1;
}

int Stop(const fs::path& aRun) {
    if (pid_t lPid = RecordedPid(aRun)) {
        StopServer(lPid, aRun);
        if (RunsForRun(lPid, aRun)) {
            std::fprintf(stderr, "server %d of %s did not stop\n", static_cast<int>(lPid), aRun.c_str());
            return 1;
        }
        std::printf("Firebird server %d stopped\n", static_cast<int>(lPid));
    }
    // The databases and the login go with the server; its log stays for a look afterwards.
    std::error_code lIgnored;
    for (const fs::directory_entry& lEntry : fs::directory_iterator(aRun, lIgnored))
        if (lEntry.path().filename() != "server.log") fs::remove_all(lEntry.path(), lIgnored);
    return 0;
}

} // namespace
} // namespace kx::dbserver

int main(int argc, char** argv) {
    using namespace kx::dbserver;
    const std::string lCommand = argc > 1 ? argv[1] : "";
    try {
        // Both name the run folder by its real path, as the server and its clients do.
        if (lCommand == "start" && argc == 5) return Start(ServedRunFolder(argv[2]), argv[3], argv[4]);
        if (lCommand == "stop" && argc == 3) return Stop(ServedRunFolder(argv[2]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx-dbserver %s: %s\n", lCommand.c_str(), e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: kx-dbserver start <run folder> <server program> <engine root folder>\n"
                         "       kx-dbserver stop <run folder>\n");
    return 2;
}
