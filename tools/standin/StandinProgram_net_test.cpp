// The cachebench-standin program: its printed URL, its switches and its signal handling.
#include "rtl/net/HttpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace kx;

namespace {

class TProgram {
public:
    // aOpenFiles, when given, is the soft and hard open-file limit the program starts with.
    explicit TProgram(std::vector<std::string> aArgs,
                      std::optional<std::pair<rlim_t, rlim_t>> aOpenFiles = {}) {
        // The path goes in front because execv takes both the file to run and argv[0] from the
        // first element.
        aArgs.insert(aArgs.begin(), KX_STANDIN_PROGRAM);
        int lPipe[2];
        // Close-on-exec keeps these ends out of programs started later; a stray copy of the write
        // end would keep Rest from ever seeing the end of the output.
        EXPECT_EQ(pipe2(lPipe, O_CLOEXEC), 0);
        // Built before the fork, since growing a vector allocates and the child may not do that.
        // The pointers lead into the strings of aArgs, which must not change from here on.
        std::vector<char*> lArgv;
        for (auto& lArg : aArgs)
            lArgv.push_back(lArg.data());
        lArgv.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            // Only async-signal-safe calls until the program runs.
            if (aOpenFiles) {
                // A limit that cannot be set ends the child with 126 and a failed execv with 127,
                // so Wait tells both from the program's own statuses.
                rlimit lLimit{aOpenFiles->first, aOpenFiles->second};
                if (setrlimit(RLIMIT_NOFILE, &lLimit) != 0) _exit(126);
            }
            // The copies made by dup2 do not carry close-on-exec, so they outlive execv. Both
            // streams share one pipe, so Line and Rest see error messages as well as normal
            // output.
            dup2(lPipe[1], 1);
            dup2(lPipe[1], 2);
            execv(lArgv[0], lArgv.data());
            _exit(127);
        }
        EXPECT_GT(FPid, 0);
        // The parent must drop its own write end, or reads would block forever after the child has
        // ended.
        close(lPipe[1]);
        FOut = lPipe[0];
    }
    ~TProgram() {
        // The test also keeps a failed fork's -1 away from kill, which would take it as every
        // process it may signal.
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
    }
    std::string Line() {
        std::string lLine;
        char c;
        // Reads one byte at a time so that nothing past the newline is taken from the pipe; later
        // calls of Line or Rest find it there. Blocks until a newline comes, and at the end of
        // output returns what it has, perhaps an empty string.
        while (read(FOut, &c, 1) == 1 && c != '\n')
            lLine += c;
        return lLine;
    }
    // What the program writes from now until it ends.
    std::string Rest() {
        std::string lText;
        char lBuffer[4096];
        // read gives 0 only once every write end is closed, so this blocks while the program runs.
        // Output written before the exit stays in the pipe, which is why tests can call Wait first
        // and Rest after it.
        for (ssize_t n; (n = read(FOut, lBuffer, sizeof lBuffer)) > 0;)
            lText.append(lBuffer, static_cast<size_t>(n));
        return lText;
    }
    // The exit status, -1 when it did not exit normally, or -2 when it still runs after aBound.
    int Wait(std::chrono::milliseconds aBound = std::chrono::seconds(30)) {
        int lStatus = 0;
        const auto lUntil = std::chrono::steady_clock::now() + aBound;
        // With WNOHANG waitpid returns 0 while the child still runs, so this polls every 5 ms. On
        // the -2 path FPid stays set, and the destructor kills the program.
        while (waitpid(FPid, &lStatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > lUntil) return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The pid is reaped and may be reused, so Signal and the destructor must not use it again.
        // Wait must not be called again either: waitpid takes 0 as any child in the process group.
        FPid = 0;
        return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
    }
    // Only while the program is this test's own: once reaped, its pid may be another's.
    void Signal(int aSignal) {
        if (FPid > 0) kill(FPid, aSignal);
    }
    // The program's resident memory in MiB.
    long ResidentMiB() const {
        std::ifstream lIn("/proc/" + std::to_string(FPid) + "/status");
        // The kernel gives this figure in kB, and stol skips the leading blanks and stops at the
        // unit: "VmRSS:   51200 kB" gives 51200 / 1024 = 50.
        for (std::string lLine; std::getline(lIn, lLine);)
            if (lLine.starts_with("VmRSS:")) return std::stol(lLine.substr(6)) / 1024;
        return -1;
    }
    // User and system time the program has taken so far.
    double CpuSeconds() const {
        std::ifstream lIn("/proc/" + std::to_string(FPid) + "/stat");
        std::string lStat((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
        // The second field is the command name in parentheses, which may itself hold spaces or
        // parentheses. Searching for the last one and stepping over it and the blank lands on
        // field 3.
        std::istringstream lFields(lStat.substr(lStat.rfind(')') + 2));
        std::string lSkip;
        // Skips fields 3 to 13, so the next two read are 14 and 15, the user and system time in
        // clock ticks.
        for (int i = 3; i < 14; ++i)
            lFields >> lSkip;
        double lUser = 0, lSystem = 0;
        lFields >> lUser >> lSystem;
        return (lUser + lSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    // 0 once the program has been reaped.
    pid_t FPid = 0;
    // The read end of the pipe that carries the program's stdout and stderr.
    int FOut = -1;
};

// The port of "Listening on http://localhost:<port>/infinispan-server-rest/rest/ (...)", or "".
std::string PortOf(const std::string& aLine) {
    const std::string lStart = "Listening on http://localhost:", lRoot = "/infinispan-server-rest/rest/ (";
    if (!aLine.starts_with(lStart) || !aLine.ends_with(")")) return {};
    size_t lEnd = aLine.find(lRoot, lStart.size());
    // The prefix is 30 characters long, so with port 8080 the root is found at 34 and 4 characters
    // are taken. A missing root gives a length of 0, and the empty port is then refused below.
    std::string lPort = aLine.substr(lStart.size(), lEnd == std::string::npos ? 0 : lEnd - lStart.size());
    if (lPort.empty() || lPort.find_first_not_of("0123456789") != std::string::npos) return {};
    return lPort;
}

// A raw client connection to 127.0.0.1.
class TClient {
public:
    explicit TClient(const std::string& aPort) {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in lAddr{};
        lAddr.sin_family = AF_INET;
        lAddr.sin_port = htons(static_cast<uint16_t>(std::stoi(aPort)));
        lAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a connection from the listen queue, so this can be true before the
        // server has accepted it, or even when it cannot.
        Connected = connect(FFd, reinterpret_cast<sockaddr*>(&lAddr), sizeof lAddr) == 0;
    }
    ~TClient() { close(FFd); }
    // The destructor closes the descriptor, so a copy would close it twice. Tests that hold many
    // clients therefore keep them through unique_ptr.
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process. The result is not checked; Outcome shows what became of the
    // connection.
    void Send(std::string_view aData) { send(FFd, aData.data(), aData.size(), MSG_NOSIGNAL); }
    // The status line of the answer, "closed" when the server closed the connection first, or
    // "no answer" when neither came within aWait.
    std::string Outcome(std::chrono::milliseconds aWait) {
        std::string lIn;
        auto lUntil = std::chrono::steady_clock::now() + aWait;
        for (;;) {
            if (size_t lEnd = lIn.find("\r\n"); lEnd != std::string::npos) return lIn.substr(0, lEnd);
            // Worked out anew each round, so an answer that trickles in cannot stretch the wait
            // beyond aWait. The check for zero or less matters because poll takes a negative
            // timeout as no limit.
            auto lLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
                lUntil - std::chrono::steady_clock::now());
            pollfd lPoll{FFd, POLLIN, 0};
            if (lLeft.count() <= 0 || poll(&lPoll, 1, static_cast<int>(lLeft.count())) <= 0)
                return "no answer";
            char lBuffer[4096];
            ssize_t lRead = recv(FFd, lBuffer, sizeof lBuffer, 0);
            // 0 is an orderly close and a negative result an error such as a reset; callers need
            // not tell them apart.
            if (lRead <= 0) return "closed";
            lIn.append(lBuffer, static_cast<size_t>(lRead));
        }
    }
    bool Connected = false;

private:
    int FFd = -1;
};

// Asks for a key that no test stores, so a working server answers 404. Without a Connection field
// HTTP/1.1 keeps the connection open, and it can be sent again on the same one.
const std::string cMiss = "GET /infinispan-server-rest/rest/___defaultcache/none HTTP/1.1\r\n\r\n";

} // namespace

TEST(StandinProgram, ServesUntilASignal) {
    for (int lSignal : {SIGTERM, SIGINT}) {
        // Port 0 lets the system pick a free port, so tests do not collide; the printed line is
        // the one place to learn it.
        TProgram lProgram({"--port", "0", "--error-status", "e=500"});
        std::string lPort = PortOf(lProgram.Line());
        ASSERT_FALSE(lPort.empty());
        const std::string lRoot =
            "http://localhost:" + lPort + "/infinispan-server-rest/rest/___defaultcache/";
        THttpClient lClient;
        std::string lBody;
        lClient.Put(lRoot + "1", "/////wcAAABhAGIAYwBkAGUAZgBnAA==");
        lClient.Get(lRoot + "1", lBody);
        EXPECT_EQ(lBody, "/////wcAAABhAGIAYwBkAGUAZgBnAA==");
        EXPECT_THROW(lClient.Get(lRoot + "e", lBody), EHttpProtocolError);
        // A kept-alive connection stays open across the signal; the stop does not wait for it.
        lProgram.Signal(lSignal);
        EXPECT_EQ(lProgram.Wait(), 0);
    }
}

TEST(StandinProgram, EndsWhenItGoesDown) {
    TProgram lProgram({"--port", "0", "--down-after", "1"});
    std::string lPort = PortOf(lProgram.Line());
    ASSERT_FALSE(lPort.empty());
    THttpClient lClient;
    // This is the one request that --down-after allows.
    lClient.Put("http://127.0.0.1:" + lPort + "/infinispan-server-rest/rest/___defaultcache/1", "x");
    EXPECT_EQ(lProgram.Line(), "Gone down after 1 requests");
    EXPECT_EQ(lProgram.Wait(), 0);
}

TEST(StandinProgram, EndsWithTheProgramThatStartedIt) {
    // A shell starts the stand-in and is then killed. Orphans come to this process, which can
    // so see the stand-in end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int lPipe[2];
    ASSERT_EQ(pipe2(lPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 1);
    // The argument after the script becomes $0, here the program's path, and $$ is the shell's own
    // pid. The final wait keeps the shell alive until the test kills it.
    const char* lArgv[] = {"/bin/sh", "-c", "\"$0\" --port 0 --parent $$ & echo $!; wait", KX_STANDIN_PROGRAM,
                           nullptr};
    pid_t lShell = 0;
    ASSERT_EQ(posix_spawn(&lShell, lArgv[0], &lActions, nullptr, const_cast<char**>(lArgv), environ), 0);
    posix_spawn_file_actions_destroy(&lActions);
    close(lPipe[1]);
    auto lLine = [&] {
        std::string lText;
        char c;
        while (read(lPipe[0], &c, 1) == 1 && c != '\n')
            lText += c;
        return lText;
    };
    pid_t lServer = 0;
    bool lListening = false;
    // The shell's pid line and the server's own line race for the pipe, so both are read and told
    // apart by their form, not their order.
    for (int i = 0; i < 2; ++i) {
        std::string lText = lLine();
        if (!PortOf(lText).empty())
            lListening = true;
        else if (!lText.empty() && lText.find_first_not_of("0123456789") == std::string::npos)
            lServer = std::stoi(lText);
    }
    EXPECT_TRUE(lListening);
    ASSERT_GT(lServer, 0);
    kill(lShell, SIGKILL);
    // Once the shell is reaped, its orphan has passed to this process, so waitpid below can be
    // asked about the server.
    waitpid(lShell, nullptr, 0);
    int lStatus = 0;
    pid_t lEnded = 0;
    // Gives the server 500 rounds of 10 ms, some 5 seconds, to notice that its parent is gone.
    for (int i = 0; i < 500 && lEnded != lServer; ++i) {
        lEnded = waitpid(lServer, &lStatus, WNOHANG);
        if (lEnded != lServer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(lEnded, lServer) << "the stand-in outlived its parent";
    if (lEnded == lServer)
        EXPECT_TRUE(WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0);
    else
        kill(lServer, SIGKILL);
    // Undone so that orphans of later tests do not land on this process.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    close(lPipe[0]);
}

TEST(StandinProgram, RefusesBadOptions) {
    // 1000000001 is one more than the longest time that ServesWithTheLongestTimes shows to be
    // accepted, so the two tests pin the limit from both sides.
    for (std::vector<std::string> lArgs : {std::vector<std::string>{"--port", "70000"},
                                           {"--port", "x"},
                                           {"--error-status", "k"},
                                           {"--bogus", "1"},
                                           {"--port"},
                                           // Times whose deadlines the clock cannot hold.
                                           {"--idle-timeout", "9300000000000"},
                                           {"--idle-timeout", "1000000001"},
                                           {"--idle-timeout", "18446744073709551615"},
                                           {"--delay", "9300000000000"},
                                           {"--delay", "1000000001"},
                                           // Not the program that started it (that is this test),
                                           // and no process at all.
                                           {"--parent", "1"},
                                           {"--parent", "0"},
                                           {"--parent", "2147483647"},
                                           {"--parent", "4294967296"}}) {
        // The valid pair in front makes the option under test lArgs[2] in each case, and its value
        // lArgs[3], which the bare "--port" case lacks.
        lArgs.insert(lArgs.begin(), {"--port", "0"});
        TProgram lProgram(lArgs);
        const int lStatus = lProgram.Wait(std::chrono::seconds(10));
        EXPECT_EQ(lStatus, 2) << lArgs[2] << " " << (lArgs.size() > 3 ? lArgs[3] : "");
        // Rest would block on a program that wrongly kept running, so the output is read only
        // after the expected exit.
        if (lStatus == 2) {
            const std::string lOutput = lProgram.Rest();
            // The message, before the usage, names the option.
            EXPECT_NE(lOutput.substr(0, lOutput.find('\n')).find(lArgs[2]), std::string::npos) << lOutput;
            EXPECT_NE(lOutput.find("\nUsage: cachebench-standin [options]\n"), std::string::npos);
        }
    }
}

TEST(StandinProgram, ServesWithTheLongestTimes) {
    {
        TProgram lProgram({"--port", "0", "--idle-timeout", "1000000000"});
        std::string lPort = PortOf(lProgram.Line());
        ASSERT_FALSE(lPort.empty());
        TClient lClient(lPort);
        // The second request shows that the connection survived the first, which it would not if
        // the idle deadline had wrapped into the past.
        for (int i = 0; i < 2; ++i) {
            lClient.Send(cMiss);
            EXPECT_EQ(lClient.Outcome(std::chrono::seconds(10)), "HTTP/1.1 404 Not Found") << i;
        }
    }
    // The answer waits; the connection is neither answered nor closed.
    TProgram lProgram({"--port", "0", "--delay", "1000000000"});
    std::string lPort = PortOf(lProgram.Line());
    ASSERT_FALSE(lPort.empty());
    TClient lClient(lPort);
    lClient.Send(cMiss);
    EXPECT_EQ(lClient.Outcome(std::chrono::milliseconds(500)), "no answer");
    // The stop must not wait for the delayed answer still pending on lClient.
    lProgram.Signal(SIGTERM);
    EXPECT_EQ(lProgram.Wait(), 0);
}

TEST(StandinProgram, StoresTheLargestValueItsHelpNames) {
    TProgram lHelp({"--help"});
    EXPECT_EQ(lHelp.Wait(), 0);
    EXPECT_NE(lHelp.Rest().find("the largest value stored is 12 MiB (12582912 bytes"), std::string::npos);
    TProgram lProgram({"--port", "0"});
    std::string lPort = PortOf(lProgram.Line());
    ASSERT_FALSE(lPort.empty());
    // The base64 text of 12582912 zero bytes, and of one byte more.
    const std::string lText(16777216, 'A');
    // Base64 turns 3 bytes into 4 characters: 12582912 / 3 * 4 = 16777216, with no padding. One
    // byte more needs another group of 4, hence the size + 4 below.
    const std::string lUrl = "http://127.0.0.1:" + lPort + "/infinispan-server-rest/rest/___defaultcache/";
    THttpClient lClient;
    lClient.Put(lUrl + "largest", lText);
    std::string lBody;
    lClient.Get(lUrl + "largest", lBody);
    EXPECT_EQ(lBody.size(), lText.size());
    EXPECT_EQ(lBody, lText);
    TClient lRaw(lPort);
    // Only the head is sent, so the refusal has to come from the declared length alone.
    lRaw.Send("PUT /infinispan-server-rest/rest/___defaultcache/larger HTTP/1.1\r\nContent-Length: " +
              std::to_string(lText.size() + 4) + "\r\n\r\n");
    EXPECT_EQ(lRaw.Outcome(std::chrono::seconds(10)), "HTTP/1.1 413 Content Too Large");
}

TEST(StandinProgram, OutOfDescriptorsRefusesAtOnceWithoutSpinning) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checker probes a new thread's first virtual call through a pipe; with
    // no descriptor left the probe fails and it reports a fault that is not there.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    // Room for some 55 connections under a cap far above it: accepting runs out of descriptors.
    TProgram lProgram({"--port", "0", "--max-connections", "1000"}, std::pair<rlim_t, rlim_t>{64, 64});
    std::string lPort = PortOf(lProgram.Line());
    ASSERT_FALSE(lPort.empty());
    std::vector<std::unique_ptr<TClient>> lIdle;
    // More clients than the 64 descriptors can hold. They still connect, as the kernel queues
    // those the server has not accepted.
    for (int i = 0; i < 100; ++i) {
        lIdle.push_back(std::make_unique<TClient>(lPort));
        ASSERT_TRUE(lIdle.back()->Connected);
    }
    // Lets the burst of accepting settle, so that the second measured next holds only the steady
    // state. A busy loop would use nearly all of that second.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double lCpu = lProgram.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(lProgram.CpuSeconds() - lCpu, 0.3) << "the acceptor spins";
    TClient lLate(lPort);
    lLate.Send(cMiss);
    std::string lOutcome = lLate.Outcome(std::chrono::seconds(3));
    EXPECT_TRUE(lOutcome == "HTTP/1.1 503 Service Unavailable" || lOutcome == "closed") << lOutcome;
    // The connections it holds are served, and once they end so are new ones.
    lIdle.front()->Send(cMiss);
    EXPECT_EQ(lIdle.front()->Outcome(std::chrono::seconds(3)), "HTTP/1.1 404 Not Found");
    // Closes all the idle connections. The server frees its descriptors in its own time, hence the
    // retries that follow.
    lIdle.clear();
    std::string lAfter;
    for (int i = 0; i < 100 && lAfter != "HTTP/1.1 404 Not Found"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TClient lClient(lPort);
        lClient.Send(cMiss);
        lAfter = lClient.Outcome(std::chrono::seconds(3));
    }
    EXPECT_EQ(lAfter, "HTTP/1.1 404 Not Found");
}

TEST(StandinProgram, ServesAsManyConnectionsAsItsDescriptorsAllow) {
    // The usual soft limit of 1024 under a higher hard limit: 1100 readers are all served.
    constexpr int cClients = 1100;
    rlimit lOwn{};
    getrlimit(RLIMIT_NOFILE, &lOwn);
    if (lOwn.rlim_max < cClients + 200) GTEST_SKIP() << "this test needs a hard open-file limit above 1300";
    // This process holds the other end of each connection, so its own soft limit has to rise
    // first.
    rlimit lRaised{lOwn.rlim_max, lOwn.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lRaised), 0);
    {
        // Each connection needs a descriptor, so 1100 cannot fit under the soft limit of 1024; the
        // server has to raise it towards its hard limit. The inner scope ends the program and its
        // clients before the old limit is restored.
        TProgram lProgram({"--port", "0"}, std::pair<rlim_t, rlim_t>{1024, 2048});
        std::string lPort = PortOf(lProgram.Line());
        ASSERT_FALSE(lPort.empty());
        std::vector<std::unique_ptr<TClient>> lClients;
        for (int i = 0; i < cClients; ++i) {
            lClients.push_back(std::make_unique<TClient>(lPort));
            ASSERT_TRUE(lClients.back()->Connected);
        }
        int lServed = 0;
        // Every client stays open while the others are asked, so the count shows connections held
        // at the same time.
        for (auto& lClient : lClients) {
            lClient->Send(cMiss);
            lServed += lClient->Outcome(std::chrono::seconds(10)) == "HTTP/1.1 404 Not Found";
        }
        EXPECT_EQ(lServed, cClients);
    }
    setrlimit(RLIMIT_NOFILE, &lOwn);
}

TEST(StandinProgram, IdleConnectionsHoldNoLargeBuffers) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
    TProgram lProgram({"--port", "0"});
    std::string lPort = PortOf(lProgram.Line());
    ASSERT_FALSE(lPort.empty());
    const std::string lPut =
        "PUT /infinispan-server-rest/rest/___defaultcache/k HTTP/1.1\r\nContent-Length: " +
        std::to_string(16 << 20) + "\r\n\r\n" + std::string(16 << 20, 'v');
    // Keeps all ten connections open while memory is measured. Each stores to the same key, so the
    // values replace one another and only buffers kept per connection could add up.
    std::vector<std::unique_ptr<TClient>> lClients;
    for (int i = 0; i < 10; ++i) {
        lClients.push_back(std::make_unique<TClient>(lPort));
        lClients.back()->Send(lPut);
        ASSERT_EQ(lClients.back()->Outcome(std::chrono::seconds(10)), "HTTP/1.1 200 OK");
    }
    // One 16 MiB value is stored; ten connections' peaks would be some 400 MiB.
    EXPECT_LT(lProgram.ResidentMiB(), 100);
}
