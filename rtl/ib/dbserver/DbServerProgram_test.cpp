// The kx-dbserver program: a run folder its server's configuration cannot name is refused, the
// refusal naming what the path holds, before anything is made; a run folder that is a symlink is
// replaced, what it points to left as it was; start and stop touch nothing but the folder the
// system names; a server ends with the process that started it, however that ends.
#include "rtl/ChildTest.h"
#include "rtl/ib/dbserver/DbServerRun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Setting(const char* aName) {
    const char* lValue = std::getenv(aName);
    if (!lValue) throw std::runtime_error(std::string(aName) + " is not set: run these tests through ctest");
    return lValue;
}

// A scratch folder of its own in the build tree's run folders, named aName and a random part.
std::string Scratch(const std::string& aName) {
    const fs::path lRuns = Setting("KX_DBSERVER_RUNS");
    fs::create_directories(lRuns);
    std::string lScratch = (lRuns / (aName + " XXXXXX")).string();
    if (!mkdtemp(lScratch.data()))
        throw std::runtime_error("cannot make " + lScratch + ": " + std::strerror(errno));
    return lScratch;
}

TEST(DbServerProgram, ARunFolderTheConfigurationCannotNameIsRefusedNamingWhatItHolds) {
    // In the build tree's run folders rather than TMPDIR: a refused character in the build tree's
    // path fails the fixtures anyway, where one in TMPDIR's would be the one named in every case.
    const std::vector<std::string> lProgram = {Setting("KX_DBSERVER"), "start", "",
                                               Setting("KX_FIREBIRD_SERVER"), Setting("KX_FIREBIRD_ROOT")};
    const std::string lScratch = Scratch("refused");
    // The path the engine is to be given is the real one: a clean name is refused when it is a
    // symlink to a folder whose name holds ':'.
    fs::create_directory(fs::path(lScratch) / "host:path");
    fs::create_directory_symlink("host:path", fs::path(lScratch) / "linked");
    const struct {
        const char* Folder;
        const char* Named;
    } kCases[] = {
        {"a \"quote\"", "'\"'"},
        {"line\nbreak", "a line break"},
        {"line\rbreak", "a line break"},
        {"macro $(root)", "'$('"},
        {"{{brace", "'{{'"},
        {"brace}}", "'}}'"},
        {"list;of", "';'"},
        {"host:path", "':'"},
        {"linked", "':'"},
        {"back\\slash", "'\\'"},
        {"latin-1 caf\xE9", "a byte that is not UTF-8 (0xE9)"},
        {"overlong \xC0\xAF", "a byte that is not UTF-8 (0xC0)"},
        {"surrogate \xED\xA0\x80", "a byte that is not UTF-8 (0xED)"},
        {"cut \xE2\x82", "a byte that is not UTF-8 (0xE2)"},
    };
    for (const auto& c : kCases) {
        const fs::path lRun = fs::path(lScratch) / c.Folder / "run";
        std::vector<std::string> lArgs = lProgram;
        lArgs[2] = lRun.string();
        const kx::test::TChildResult lResult = kx::test::RunProgram(lArgs);
        EXPECT_TRUE(WIFEXITED(lResult.Status) && WEXITSTATUS(lResult.Status) == 1)
            << c.Folder << lResult.Output;
        EXPECT_NE(
            lResult.Output.find("cannot name a run folder whose path holds " + std::string(c.Named) + ": "),
            std::string::npos)
            << c.Folder << ": " << lResult.Output;
        EXPECT_FALSE(fs::exists(lRun)) << c.Folder;
    }
    std::vector<std::string> lLeft;
    for (const fs::directory_entry& lEntry : fs::directory_iterator(lScratch))
        lLeft.push_back(lEntry.path().filename().string());
    std::sort(lLeft.begin(), lLeft.end());
    EXPECT_EQ(lLeft, (std::vector<std::string>{"host:path", "linked"})) << "something was made";
    EXPECT_TRUE(fs::is_empty(fs::path(lScratch) / "host:path"));
    fs::remove_all(lScratch);
}

TEST(DbServerProgram, ARunFolderThatIsASymlinkIsReplacedWhatItPointsToKept) {
    const std::string lScratch = Scratch("self-linked");
    const fs::path lTarget = fs::path(lScratch) / "elsewhere", lRun = fs::path(lScratch) / "run";
    fs::create_directory(lTarget);
    { std::ofstream(lTarget / "keep") << "kept"; }
    fs::create_directory_symlink("elsewhere", lRun);
    const kx::test::TChildResult lStarted =
        kx::test::RunProgram({Setting("KX_DBSERVER"), "start", lRun.string(), Setting("KX_FIREBIRD_SERVER"),
                              Setting("KX_FIREBIRD_ROOT")});
    const kx::test::TChildResult lStopped =
        kx::test::RunProgram({Setting("KX_DBSERVER"), "stop", lRun.string()});
    EXPECT_TRUE(lStarted.Passed()) << lStarted.Output;
    EXPECT_TRUE(lStopped.Passed()) << lStopped.Output;
    EXPECT_FALSE(fs::is_symlink(lRun));
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(lTarget), {}),
              std::vector<fs::path>{lTarget / "keep"});
    fs::remove_all(lScratch);
}

// Every entry under aRoot but those under aLeftOut: a symlink by its target, a file by its text;
// none where aRoot is missing.
std::map<std::string, std::string> Tree(const fs::path& aRoot, const fs::path& aLeftOut = {}) {
    std::map<std::string, std::string> lTree;
    std::error_code lMissing;
    for (const fs::directory_entry& lEntry : fs::recursive_directory_iterator(aRoot, lMissing)) {
        const fs::path lPath = lEntry.path();
        const fs::path lFromLeftOut = aLeftOut.empty() ? fs::path() : lPath.lexically_relative(aLeftOut);
        if (!lFromLeftOut.empty() && *lFromLeftOut.begin() != "..") continue;
        std::string& lWhat = lTree[lPath.lexically_relative(aRoot).string()];
        if (lEntry.is_symlink())
            lWhat = "-> " + fs::read_symlink(lPath).string();
        else if (lEntry.is_regular_file())
            lWhat = (std::ostringstream() << std::ifstream(lPath).rdbuf()).str();
        else
            lWhat = "folder";
    }
    return lTree;
}

// A process of someone else's: its id recorded in a run folder, and the folder named in its
// environment as in a server's.
pid_t Foreign(const fs::path& aNamedIn) {
    const std::string lVariable = "FIREBIRD=" + aNamedIn.string();
    char lSleep[] = "sleep", lTime[] = "60";
    char* lArgv[] = {lSleep, lTime, nullptr};
    char* lEnvp[] = {const_cast<char*>(lVariable.c_str()), nullptr};
    // Its output is not the test's, which the test runner waits to see closed.
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    for (const int lFd : {1, 2})
        posix_spawn_file_actions_addopen(&lActions, lFd, "/dev/null", O_WRONLY, 0);
    pid_t lPid = 0;
    const int lError = posix_spawnp(&lPid, "sleep", &lActions, nullptr, lArgv, lEnvp);
    posix_spawn_file_actions_destroy(&lActions);
    return lError == 0 ? lPid : 0;
}

TEST(DbServerProgram, StartAndStopTouchOnlyTheFolderTheSystemNames) {
    const std::string lMade = Scratch("named");
    const fs::path lScratch = fs::canonical(lMade);
    fs::create_directories(lScratch / "real" / "a" / "b");
    fs::create_directory_symlink("real/a/b", lScratch / "link");
    fs::create_directories(lScratch / "host:x");
    for (const char* lFolder : {"run", "mine", "stale"})
        fs::create_directory(lScratch / lFolder);
    const pid_t lForeign = Foreign(lScratch / "stale");
    ASSERT_GT(lForeign, 0);
    const std::string lForeignPid = std::to_string(lForeign) + "\n";
    for (const char* lFile : {"keep.txt", "run/keep.txt", "mine/keep.txt", "real/a/keep.txt"})
        std::ofstream(lScratch / lFile) << "the user's " << lFile;
    for (const char* lFile : {"mine/server.pid", "stale/server.pid"})
        std::ofstream(lScratch / lFile) << lForeignPid;
    std::ofstream(lScratch / "mine" / "server.log") << "the user's log";
    for (const char* lLink : {"self", "other"})
        fs::create_directory_symlink("mine", lScratch / lLink);
    fs::create_directory_symlink("../mine", lScratch / "host:x" / "run");

    enum EStart { kStarts, kRefused, kNotStarted };
    const struct {
        const char* What;
        const char* Named;
        EStart Start;
        const char* Served; // relative to the scratch folder's real path
    } kCases[] = {
        {"'..' after a symlink", "link/../run", kStarts, "real/a/run"},
        {"a symlink to the user's folder", "self", kStarts, "self"},
        {"a symlink to the user's folder, stopped only", "other", kNotStarted, "other"},
        {"a symlink to the user's folder where start is refused", "host:x/run", kRefused, "host:x/run"},
        {"a stale process id, its process another's", "stale", kNotStarted, "stale"},
    };
    for (const auto& c : kCases) {
        const fs::path lRun = lScratch / c.Served;
        // What the run folder holds is stop's to remove, where it is a folder of its own.
        const fs::path lLeftOut = c.Start == kStarts || !fs::is_symlink(lRun) ? lRun : fs::path();
        const auto lBefore = Tree(lScratch, lLeftOut);
        const std::string lNamed = (fs::path(lMade) / c.Named).string();
        if (c.Start != kNotStarted) {
            const kx::test::TChildResult lStarted =
                kx::test::RunProgram({Setting("KX_DBSERVER"), "start", lNamed, Setting("KX_FIREBIRD_SERVER"),
                                      Setting("KX_FIREBIRD_ROOT")});
            EXPECT_EQ(lStarted.Passed(), c.Start == kStarts) << c.What << ": " << lStarted.Output;
            if (c.Start == kStarts) {
                EXPECT_NE(lStarted.Output.find("run folder " + lRun.string() + "\n"), std::string::npos)
                    << c.What << ": " << lStarted.Output;
            }
        }
        const kx::test::TChildResult lStopped =
            kx::test::RunProgram({Setting("KX_DBSERVER"), "stop", lNamed});
        EXPECT_TRUE(lStopped.Passed()) << c.What << ": " << lStopped.Output;
        const std::string lSaid =
            c.Start == kStarts ? " stopped\n" : "no Firebird server of " + lRun.string() + " runs\n";
        EXPECT_NE(lStopped.Output.find(lSaid), std::string::npos) << c.What << ": " << lStopped.Output;
        EXPECT_EQ(Tree(lScratch, lLeftOut), lBefore) << c.What;
        if (c.Start == kStarts) {
            EXPECT_FALSE(fs::is_symlink(lRun)) << c.What;
            std::vector<std::string> lLeft;
            for (const auto& lEntry : Tree(lRun))
                lLeft.push_back(lEntry.first);
            EXPECT_EQ(lLeft, std::vector<std::string>{"server.log"}) << c.What;
        }
    }
    EXPECT_EQ(waitpid(lForeign, nullptr, WNOHANG), 0) << "another's process was stopped";
    kill(lForeign, SIGKILL);
    waitpid(lForeign, nullptr, 0);
    fs::remove_all(lScratch);
}

// True when a server could listen on aPort: nothing listens there (a closed connection's
// TIME_WAIT takes nothing from a listener).
bool PortFree(int aPort) {
    const int lSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int lOn = 1;
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    lAddress.sin_port = htons(static_cast<uint16_t>(aPort));
    const bool lFree = lSocket >= 0 && setsockopt(lSocket, SOL_SOCKET, SO_REUSEADDR, &lOn, sizeof lOn) == 0 &&
                       bind(lSocket, reinterpret_cast<sockaddr*>(&lAddress), sizeof lAddress) == 0 &&
                       listen(lSocket, 1) == 0;
    if (lSocket >= 0) close(lSocket);
    return lFree;
}

// True when no process holds the run folder's lock, as the server's watcher does while it lives.
bool Unlocked(const fs::path& aRun) {
    const int lFolder = open(aRun.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool lFree = lFolder >= 0 && flock(lFolder, LOCK_EX | LOCK_NB) == 0;
    if (lFolder >= 0) close(lFolder);
    return lFree;
}

// The process that runs start (a test runner, a shell) ends: by an interrupt, by TERM or killed,
// it never runs the fixture's stop. Its server ends all the same, and its port is free.
TEST(DbServerProgram, AServerEndsWithTheProcessThatStartedIt) {
    const std::string lMade = Scratch("owned");
    const fs::path lScratch = fs::canonical(lMade);
    struct TOwner {
        int Signal;
        fs::path Run;
        pid_t Pid = 0;
        int Output = -1;
    };
    std::vector<TOwner> lOwners = {
        {SIGINT, lScratch / "int"}, {SIGTERM, lScratch / "term"}, {SIGKILL, lScratch / "kill"}};
    // All three start at once, the owner's shell staying on once start has ended.
    for (TOwner& o : lOwners) {
        std::vector<std::string> lArgs = {"/bin/sh",
                                          "-c",
                                          "\"$0\" start \"$1\" \"$2\" \"$3\" && exec sleep 120",
                                          Setting("KX_DBSERVER"),
                                          o.Run.string(),
                                          Setting("KX_FIREBIRD_SERVER"),
                                          Setting("KX_FIREBIRD_ROOT")};
        std::vector<char*> lArgv;
        for (std::string& lArg : lArgs)
            lArgv.push_back(lArg.data());
        lArgv.push_back(nullptr);
        int lPipe[2];
        ASSERT_EQ(pipe2(lPipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_t lActions;
        posix_spawn_file_actions_init(&lActions);
        posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 1);
        // An interrupt ends it, as it ends a test runner, even where this test runs in a job
        // that ignores interrupts.
        posix_spawnattr_t lAttributes;
        posix_spawnattr_init(&lAttributes);
        sigset_t lDefault;
        sigemptyset(&lDefault);
        sigaddset(&lDefault, SIGINT);
        posix_spawnattr_setsigdefault(&lAttributes, &lDefault);
        posix_spawnattr_setflags(&lAttributes, POSIX_SPAWN_SETSIGDEF);
        ASSERT_EQ(posix_spawn(&o.Pid, lArgv[0], &lActions, &lAttributes, lArgv.data(), environ), 0);
        posix_spawnattr_destroy(&lAttributes);
        posix_spawn_file_actions_destroy(&lActions);
        close(lPipe[1]);
        o.Output = lPipe[0];
    }
    // Each owner is stopped once its start has said the server runs.
    for (TOwner& o : lOwners) {
        std::string lSaid;
        pollfd lPoll{o.Output, POLLIN, 0};
        char lBuffer[512];
        ssize_t n = 0;
        while (lSaid.find('\n') == std::string::npos && poll(&lPoll, 1, 30000) > 0 &&
               (n = read(o.Output, lBuffer, sizeof lBuffer)) > 0)
            lSaid.append(lBuffer, static_cast<size_t>(n));
        close(o.Output);
        EXPECT_NE(lSaid.find("Firebird server "), std::string::npos) << strsignal(o.Signal) << ": " << lSaid;
        kill(o.Pid, o.Signal);
    }
    const auto lUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (TOwner& o : lOwners) {
        int lStatus = 0;
        waitpid(o.Pid, &lStatus, 0);
        EXPECT_TRUE(WIFSIGNALED(lStatus) && WTERMSIG(lStatus) == o.Signal) << strsignal(o.Signal);
        const pid_t lServer = kx::dbserver::RecordedPid(o.Run);
        int lPort = 0;
        try {
            lPort = std::stoi(kx::dbserver::ReadLogin(o.Run).Address.substr(std::strlen("127.0.0.1/")));
        } catch (const std::exception& e) {
            ADD_FAILURE() << strsignal(o.Signal) << ": " << e.what();
        }
        const auto lEnded = [&] {
            return !kx::dbserver::RunsForRun(lServer, o.Run) && Unlocked(o.Run) &&
                   (lPort == 0 || PortFree(lPort));
        };
        while (!lEnded() && std::chrono::steady_clock::now() < lUntil)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(kx::dbserver::RunsForRun(lServer, o.Run))
            << strsignal(o.Signal) << ": the server runs on";
        EXPECT_TRUE(Unlocked(o.Run)) << strsignal(o.Signal) << ": its watcher runs on";
        EXPECT_TRUE(lPort == 0 || PortFree(lPort)) << strsignal(o.Signal) << ": port " << lPort << " is held";
        kx::dbserver::StopServer(lServer, o.Run);
        const kx::test::TChildResult lStopped =
            kx::test::RunProgram({Setting("KX_DBSERVER"), "stop", o.Run.string()});
        EXPECT_TRUE(lStopped.Passed()) << lStopped.Output;
    }
    fs::remove_all(lScratch);
}

} // namespace
