// For tests: a loopback HTTP server whose every connection runs a script given by the test, so
// that a fixture decides exactly what the client sees (answers cut short, closes and resets at a
// chosen point, answers of forms the stand-in does not make).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kx::test {

class TScriptedConnection {
public:
    // Without delay, so that each Send reaches the client as a piece of its own.
    explicit TScriptedConnection(int aSocket) : FSocket(aSocket) {
        int lOn = 1;
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &lOn, sizeof lOn);
    }

    // The next request's head and body; empty when the client closed first.
    std::string ReadRequest() {
        size_t lEnd;
        while ((lEnd = FPending.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return {};
        lEnd += 4;
        size_t lLength = 0;
        if (size_t lAt = FindHeader(FPending.substr(0, lEnd), "content-length:"); lAt != std::string::npos)
            lLength = std::stoul(FPending.substr(lAt));
        while (FPending.size() < lEnd + lLength)
            if (!Fill()) return {};
        std::string lRequest = FPending.substr(0, lEnd + lLength);
        FPending.erase(0, lEnd + lLength);
        return lRequest;
    }
    // False when the connection broke before all of aText went out.
    bool Send(const std::string& aText) {
        for (size_t lSent = 0; lSent < aText.size();) {
            ssize_t n = ::send(FSocket, aText.data() + lSent, aText.size() - lSent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            lSent += size_t(n);
        }
        return true;
    }
    // Sends "200 OK" with aBody and a Content-Length.
    void Answer(const std::string& aBody) {
        Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody);
    }
    // Waits until the client closes its end (or the server stops).
    void WaitForClose() {
        while (Fill()) {
        }
    }
    // Waits up to aMilliseconds for the client to close its end; true when it did. What the
    // client sends meanwhile is kept for ReadRequest.
    bool ClosedWithin(int aMilliseconds) {
        pollfd lPoll{FSocket, POLLIN, 0};
        while (::poll(&lPoll, 1, aMilliseconds) > 0)
            if (!Fill()) return true;
        return false;
    }
    // An abortive close: the client sees a reset.
    void Reset() {
        linger lLinger{1, 0};
        setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &lLinger, sizeof lLinger);
    }

private:
    static size_t FindHeader(std::string aHead, const char* aName) {
        for (char& c : aHead)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t lAt = aHead.find(std::string("\r\n") + aName);
        return lAt == std::string::npos ? lAt : lAt + 2 + std::strlen(aName);
    }
    bool Fill() {
        char lBuffer[65536];
        ssize_t n = ::recv(FSocket, lBuffer, sizeof lBuffer, 0);
        if (n <= 0) return false;
        FPending.append(lBuffer, size_t(n));
        return true;
    }

    int FSocket;
    std::string FPending;
};

class TScriptedServer {
public:
    // aScript runs for each accepted connection, numbered from 0; the socket closes when it returns.
    using TScript = std::function<void(TScriptedConnection&, int aConnection)>;

    explicit TScriptedServer(TScript aScript) : FScript(std::move(aScript)) {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in lAddress{};
        lAddress.sin_family = AF_INET;
        lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t lLength = sizeof lAddress;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&lAddress), lLength) != 0 ||
            ::listen(FListener, 16) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&lAddress), &lLength) != 0)
            throw std::runtime_error("scripted server: no loopback port");
        FPort = ntohs(lAddress.sin_port);
        FAcceptor = std::thread([this] { AcceptLoop(); });
    }
    ~TScriptedServer() {
        FStopping = true;
        ::shutdown(FListener, SHUT_RDWR);
        FAcceptor.join();
        {
            std::lock_guard lLock(FMutex);
            for (int lSocket : FSockets)
                ::shutdown(lSocket, SHUT_RDWR);
        }
        for (auto& lThread : FThreads)
            lThread.join();
        ::close(FListener);
    }

    int Port() const { return FPort; }
    std::string Url(const std::string& aPath = "/k") const {
        return "http://127.0.0.1:" + std::to_string(FPort) + aPath;
    }
    int Connections() const { return FConnections.load(); }

private:
    void AcceptLoop() {
        for (;;) {
            int lSocket = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (lSocket < 0 || FStopping) {
                if (lSocket >= 0) ::close(lSocket);
                return;
            }
            int lNumber = FConnections++;
            std::lock_guard lLock(FMutex);
            FSockets.push_back(lSocket);
            FThreads.emplace_back([this, lSocket, lNumber] {
                TScriptedConnection lConnection(lSocket);
                FScript(lConnection, lNumber);
                std::lock_guard lLock(FMutex);
                std::erase(FSockets, lSocket);
                ::close(lSocket);
            });
        }
    }

    TScript FScript;
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int> FConnections{0};
    std::thread FAcceptor;
    std::mutex FMutex;
    std::vector<int> FSockets;
    std::vector<std::thread> FThreads;
};

} // namespace kx::test
