// The cachebench-standin program: its printed URL, its switches and its signal handling.
#include "rtl/net/HttpClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace kx;

namespace {

class TProgram {
public:
    explicit TProgram(std::vector<std::string> aArgs) {
        aArgs.insert(aArgs.begin(), KX_STANDIN_PROGRAM);
        int lPipe[2];
        EXPECT_EQ(pipe2(lPipe, O_CLOEXEC), 0);
        posix_spawn_file_actions_t lActions;
        posix_spawn_file_actions_init(&lActions);
        posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 1);
        posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 2);
        std::vector<char*> lArgv;
        for (auto& lArg : aArgs)
            lArgv.push_back(lArg.data());
        lArgv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&FPid, lArgv[0], &lActions, nullptr, lArgv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&lActions);
        close(lPipe[1]);
        FOut = lPipe[0];
    }
    ~TProgram() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
    }
    std::string Line() {
        std::string lLine;
        char c;
        while (read(FOut, &c, 1) == 1 && c != '\n')
            lLine += c;
        return lLine;
    }
    // The exit status, or -1 when it did not exit normally.
    int Wait() {
        int lStatus = 0;
        waitpid(FPid, &lStatus, 0);
        FPid = 0;
        return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
    }
    void Signal(int aSignal) { kill(FPid, aSignal); }

private:
    pid_t FPid = 0;
    int FOut = -1;
};

// The port of "Listening on http://localhost:<port>/infinispan-server-rest/rest/ (...)", or "".
std::string PortOf(const std::string& aLine) {
    const std::string lStart = "Listening on http://localhost:", lRoot = "/infinispan-server-rest/rest/ (";
    if (!aLine.starts_with(lStart) || !aLine.ends_with(")")) return {};
    size_t lEnd = aLine.find(lRoot, lStart.size());
    std::string lPort = aLine.substr(lStart.size(), lEnd == std::string::npos ? 0 : lEnd - lStart.size());
    if (lPort.empty() || lPort.find_first_not_of("0123456789") != std::string::npos) return {};
    return lPort;
}

} // namespace

TEST(StandinProgram, ServesUntilASignal) {
    for (int lSignal : {SIGTERM, SIGINT}) {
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
    waitpid(lShell, nullptr, 0);
    int lStatus = 0;
    pid_t lEnded = 0;
    for (int i = 0; i < 500 && lEnded != lServer; ++i) {
        lEnded = waitpid(lServer, &lStatus, WNOHANG);
        if (lEnded != lServer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(lEnded, lServer) << "the stand-in outlived its parent";
    if (lEnded == lServer)
        EXPECT_TRUE(WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0);
    else
        kill(lServer, SIGKILL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    close(lPipe[0]);
}

TEST(StandinProgram, RefusesBadOptions) {
    for (std::vector<std::string> lArgs : {std::vector<std::string>{"--port", "70000"},
                                           {"--port", "x"},
                                           {"--error-status", "k"},
                                           {"--bogus", "1"},
                                           {"--port"}}) {
        TProgram lProgram(lArgs);
        EXPECT_EQ(lProgram.Wait(), 2) << lArgs[0];
    }
}
