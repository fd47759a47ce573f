// The stand-in server serving the input as the bytes of one connection, in this process over
// loopback: whatever arrives, the server answers with whole HTTP answers or closes, never
// crashes or hangs, and keeps serving the next connection.
#include "fuzz/FuzzSupport.h"
#include "tools/standin/StandinServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace kx::fuzz {

namespace {

TStandinServer* gServer = nullptr;

// libFuzzer's timer signal interrupts blocking calls (its handler does not restart them), so
// every call here goes on after EINTR.
[[noreturn]] void FailConnect(int aError) {
    Fail(std::string("cannot connect: ") + std::strerror(aError));
}

int Connect() {
    const int lFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (lFd < 0) Fail("no socket");
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_port = htons(gServer->Port());
    lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(lFd, reinterpret_cast<sockaddr*>(&lAddress), sizeof lAddress) != 0) {
        // An interrupted connect completes in the background.
        if (errno != EINTR) FailConnect(errno);
        pollfd lPoll{lFd, POLLOUT, 0};
        while (::poll(&lPoll, 1, -1) < 0)
            if (errno != EINTR) FailConnect(errno);
        int lError = 0;
        socklen_t lLength = sizeof lError;
        if (::getsockopt(lFd, SOL_SOCKET, SO_ERROR, &lError, &lLength) != 0) FailConnect(errno);
        if (lError != 0) FailConnect(lError);
    }
    return lFd;
}

// Everything the server sends until it closes; a server that neither answers nor closes within
// the time fails.
std::string Exchange(const uint8_t* aData, size_t aSize) {
    const int lFd = Connect();
    size_t lSent = 0;
    while (lSent < aSize) {
        const ssize_t n = ::send(lFd, aData + lSent, aSize - lSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // the server closed early: what it sent is still read below
        lSent += static_cast<size_t>(n);
    }
    ::shutdown(lFd, SHUT_WR);
    std::string lAnswer;
    char lBuffer[65536];
    const auto lUntil = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        pollfd lPoll{lFd, POLLIN, 0};
        if (::poll(&lPoll, 1, 100) <= 0) {
            if (std::chrono::steady_clock::now() > lUntil) Fail("the server neither answers nor closes");
            continue;
        }
        const ssize_t n = ::recv(lFd, lBuffer, sizeof lBuffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        lAnswer.append(lBuffer, static_cast<size_t>(n));
    }
    ::close(lFd);
    return lAnswer;
}

} // namespace

void Initialize() {
    TStandinOptions lOptions;
    lOptions.Port = 0;
    lOptions.MaxBodyBytes = 1 << 20;
    lOptions.IdleTimeout = std::chrono::milliseconds(2000);
    lOptions.RequestLogCapacity = 0;
    lOptions.Caches = {"c"};
    gServer = new TStandinServer(lOptions);
    gServer->Start();
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const std::string lAnswer = Exchange(aData, aSize);
    Expect(lAnswer.empty() || lAnswer.starts_with("HTTP/1.1 "),
           "the server sent something that is no answer");
    // Every answer of the server ends its head.
    Expect(lAnswer.empty() || lAnswer.find("\r\n\r\n") != std::string::npos,
           "the server sent half an answer");
}

// The hand-written requests of the head parser's target, one per connection and all on one.
void WriteSeeds(TSeedWriter& aSeeds) {
    namespace fs = std::filesystem;
    std::string lAll;
    std::vector<fs::path> lFiles;
    for (const auto& e : fs::directory_iterator(aSeeds.SourceDir() + "/fuzz/seeds/standin_head"))
        lFiles.push_back(e.path());
    std::sort(lFiles.begin(), lFiles.end());
    for (const fs::path& lPath : lFiles) {
        std::ifstream lIn(lPath, std::ios::binary);
        std::ostringstream lText;
        lText << lIn.rdbuf();
        aSeeds.Add(lPath.filename().string(), lText.str());
        if (lPath.filename() != "chunked.http") lAll += lText.str();
    }
    aSeeds.Add("pipelined", lAll);
}

} // namespace kx::fuzz
