#include "tools/standin/StandinServer.h"

#include "tools/standin/RequestReader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace kx {

namespace {

using TClock = std::chrono::steady_clock;

// A connection's input buffer starts at this size; buffers grown beyond the kept size by a large
// request are given back after it, so idle connections hold little.
constexpr size_t cInBytes = 16 * 1024;
constexpr size_t cKeptBytes = 64 * 1024;

constexpr std::string_view cContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view cBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                   "Content-Length: 20\r\nConnection: close\r\n\r\n"
                                   "Too many connections";

const char* ReasonPhrase(int aStatus) {
    switch (aStatus) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown Status";
    }
}

void SetTimeout(int aFd, int aOption, std::chrono::milliseconds aTimeout) {
    timeval lTime{};
    lTime.tv_sec = static_cast<time_t>(aTimeout.count() / 1000);
    lTime.tv_usec = static_cast<suseconds_t>((aTimeout.count() % 1000) * 1000);
    setsockopt(aFd, SOL_SOCKET, aOption, &lTime, sizeof lTime);
}

bool SendAll(int aFd, std::string_view aData) {
    while (!aData.empty()) {
        ssize_t lSent = ::send(aFd, aData.data(), aData.size(), MSG_NOSIGNAL);
        if (lSent < 0 && errno == EINTR) continue;
        if (lSent <= 0) return false;
        aData.remove_prefix(static_cast<size_t>(lSent));
    }
    return true;
}

// Ends a connection after an answer that did not read the whole request: stop sending, read
// what the client still sends for a moment, then close. Closing at once with unread data would
// reset the connection and could destroy the answer before the client reads it.
void LingeringClose(int aFd, std::chrono::milliseconds aFor) {
    ::shutdown(aFd, SHUT_WR);
    SetTimeout(aFd, SO_RCVTIMEO, std::chrono::milliseconds(100));
    auto lUntil = std::chrono::steady_clock::now() + aFor;
    char lBuffer[16384];
    while (std::chrono::steady_clock::now() < lUntil) {
        ssize_t lRead = ::recv(aFd, lBuffer, sizeof lBuffer, 0);
        if (lRead == 0) break;
        if (lRead < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
}

} // namespace

struct TStandinServer::TImpl {
    struct TConnection {
        int Fd = -1;
        std::thread Thread;
        std::atomic<bool> Finished{false};
    };

    // One answer in the making.
    struct TAnswer {
        int Status = 200;
        std::string_view Body;
        bool Close = false;
        bool KeepAlive = false; // says that the connection is kept, for HTTP/1.0
        bool Silent = false;    // close without answering
        bool Head = false;      // the answer to HEAD has headers only
    };

    TStandinOptions Options;
    uint16_t BoundPort = 0;
    bool HasIPv6 = false;
    std::vector<int> Listeners;
    int WakeFd = -1; // readable once the server is going down
    // Held so that the acceptor can still take a client, and turn it away, when the process has
    // no descriptor left.
    int SpareFd = -1;
    // Clients turned away at the cap: the answer is out and sending is shut; each is read until it
    // closes or its moment is up, by the acceptor's own poll, so that no client can hold the
    // acceptor.
    struct TClosing {
        int Fd;
        std::chrono::steady_clock::time_point Until;
    };
    std::deque<TClosing> Closing;
    size_t MaxConnections = 0;
    std::thread Acceptor;
    bool Started = false;

    mutable std::mutex ConnMutex; // guards Connections, the fds inside them, Down and Listeners
    std::list<std::unique_ptr<TConnection>> Connections;
    std::atomic<bool> Down{false};

    mutable std::shared_mutex StoreMutex;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> Caches;

    std::atomic<int64_t> DelayMs{0};
    std::atomic<uint64_t> CloseAfter{0};
    std::atomic<uint64_t> GoDownAfter{0};
    std::atomic<bool> HasKeySwitches{false};
    mutable std::mutex SwitchMutex;
    std::unordered_map<std::string, int> ErrorStatus;
    std::unordered_set<std::string> Garbage;
    std::unordered_set<std::string> Stalls;

    std::atomic<uint64_t> Requests{0}, Gets{0}, Puts{0}, Others{0}, Hits{0}, Misses{0};
    std::atomic<uint64_t> Accepted{0}, Rejected{0}, Open{0};
    std::atomic<uint64_t> BufferBytes{0};

    mutable std::mutex LogMutex;
    std::deque<TStandinRequest> Log;

    void Bind();
    void AcceptLoop();
    // False when no client could be taken for want of descriptors.
    bool Accept(int aListener);
    void Reap(bool aAll);
    void Reject(int aFd);
    // Reads what the turned-away clients still send; closes those done or out of time.
    void TendClosing(const pollfd* aFds, bool aAll);
    // Takes a client for which there is no descriptor and turns it away; false when none could
    // be taken.
    bool Refuse(int aListener);
    void Serve(TConnection* aConnection);
    // Waits until the server goes down or the client closes (stall), or for aDelay; false when
    // the connection is to end.
    bool WaitForStop(int aFd, std::chrono::milliseconds aDelay, bool aUntilClosed);
    void Answer(const TStandinHead& aHead, std::string_view aRawHead, std::string_view aBody,
                std::string& aScratch, TAnswer& aOut, int aFd);
    void BuildAnswer(const TAnswer& aAnswer, std::string& aOut) const;
    void Record(const TStandinHead& aHead, std::string_view aRawHead, std::string_view aBody,
                std::string_view aCache, std::string_view aKey);
    // aSpareFd, when given, is left open for one last answer.
    void GoDown(int aSpareFd = -1);
};

void TStandinServer::TImpl::Bind() {
    // Port 0: take a free port on 127.0.0.1 and try for the same one on ::1.
    for (int lAttempt = 0; lAttempt < 20; ++lAttempt) {
        int lV4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (lV4 < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        int lOne = 1;
        setsockopt(lV4, SOL_SOCKET, SO_REUSEADDR, &lOne, sizeof lOne);
        sockaddr_in lAddr4{};
        lAddr4.sin_family = AF_INET;
        lAddr4.sin_port = htons(Options.Port);
        lAddr4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(lV4, reinterpret_cast<sockaddr*>(&lAddr4), sizeof lAddr4) != 0 ||
            ::listen(lV4, SOMAXCONN) != 0) {
            std::string lError = std::strerror(errno);
            ::close(lV4);
            throw std::runtime_error("Cannot listen on 127.0.0.1 port " + std::to_string(Options.Port) +
                                     ": " + lError);
        }
        socklen_t lLen = sizeof lAddr4;
        getsockname(lV4, reinterpret_cast<sockaddr*>(&lAddr4), &lLen);
        uint16_t lPort = ntohs(lAddr4.sin_port);

        int lV6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool lV6Ok = false;
        int lV6Error = 0;
        if (lV6 >= 0) {
            setsockopt(lV6, SOL_SOCKET, SO_REUSEADDR, &lOne, sizeof lOne);
            setsockopt(lV6, IPPROTO_IPV6, IPV6_V6ONLY, &lOne, sizeof lOne);
            sockaddr_in6 lAddr6{};
            lAddr6.sin6_family = AF_INET6;
            lAddr6.sin6_port = htons(lPort);
            lAddr6.sin6_addr = in6addr_loopback;
            lV6Ok = ::bind(lV6, reinterpret_cast<sockaddr*>(&lAddr6), sizeof lAddr6) == 0 &&
                    ::listen(lV6, SOMAXCONN) == 0;
            if (!lV6Ok) {
                lV6Error = errno;
                ::close(lV6);
            }
        } else {
            lV6Error = errno;
        }
        if (!lV6Ok && lV6Error == EADDRINUSE) {
            // Someone else holds the port on ::1, and "localhost" may reach them there.
            ::close(lV4);
            if (Options.Port == 0) continue;
            throw std::runtime_error("Cannot listen on ::1 port " + std::to_string(lPort) + ": " +
                                     std::strerror(lV6Error));
        }
        Listeners.push_back(lV4);
        if (lV6Ok) Listeners.push_back(lV6);
        HasIPv6 = lV6Ok;
        BoundPort = lPort;
        return;
    }
    throw std::runtime_error("Cannot find a port free on both 127.0.0.1 and ::1");
}

void TStandinServer::TImpl::AcceptLoop() {
    std::vector<pollfd> lFds;
    for (int lFd : Listeners)
        lFds.push_back({lFd, POLLIN, 0});
    lFds.push_back({WakeFd, POLLIN, 0});
    const size_t lFixed = lFds.size();
    while (!Down.load()) {
        lFds.resize(lFixed);
        for (auto& lFd : lFds)
            lFd.revents = 0;
        int lTimeout = 1000;
        if (!Closing.empty()) {
            auto lLeft = std::chrono::ceil<std::chrono::milliseconds>(Closing.front().Until -
                                                                      std::chrono::steady_clock::now());
            lTimeout = static_cast<int>(std::clamp<int64_t>(lLeft.count(), 0, lTimeout));
        }
        for (const TClosing& lClosing : Closing)
            lFds.push_back({lClosing.Fd, POLLIN, 0});
        int lReady = ::poll(lFds.data(), lFds.size(), lTimeout);
        if (lReady < 0 && errno != EINTR) break;
        if (lFds[lFixed - 1].revents) break;
        TendClosing(lFds.data() + lFixed, false);
        bool lStarved = false;
        for (size_t i = 0; i + 1 < lFixed; ++i)
            if ((lFds[i].revents & POLLIN) && !Accept(lFds[i].fd)) lStarved = true;
        Reap(false);
        if (lStarved) {
            // The listener stays readable: wait for descriptors to come free instead of spinning.
            pollfd lWake{WakeFd, POLLIN, 0};
            ::poll(&lWake, 1, 100);
            if (SpareFd < 0) SpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
    TendClosing(nullptr, true);
    std::lock_guard lLock(ConnMutex);
    for (int lFd : Listeners)
        ::close(lFd);
    Listeners.clear();
}

void TStandinServer::TImpl::TendClosing(const pollfd* aFds, bool aAll) {
    const auto lNow = std::chrono::steady_clock::now();
    std::deque<TClosing> lKept;
    for (size_t i = 0; i < Closing.size(); ++i) {
        const TClosing& lClosing = Closing[i];
        bool lDone = aAll || lNow >= lClosing.Until;
        if (!lDone && aFds && aFds[i].revents) {
            char lBuffer[4096];
            ssize_t lRead = ::recv(lClosing.Fd, lBuffer, sizeof lBuffer, MSG_DONTWAIT);
            lDone = lRead == 0 || (lRead < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        if (lDone)
            ::close(lClosing.Fd);
        else
            lKept.push_back(lClosing);
    }
    Closing.swap(lKept);
}

bool TStandinServer::TImpl::Accept(int aListener) {
    int lFd = ::accept4(aListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (lFd < 0) {
        if (errno != EMFILE && errno != ENFILE) return true;
        return Refuse(aListener);
    }
    int lOne = 1;
    setsockopt(lFd, IPPROTO_TCP, TCP_NODELAY, &lOne, sizeof lOne);
    if (Open.load() >= MaxConnections) {
        Reject(lFd);
        return true;
    }
    SetTimeout(lFd, SO_RCVTIMEO, Options.IdleTimeout);
    SetTimeout(lFd, SO_SNDTIMEO, Options.IdleTimeout);
    std::lock_guard lLock(ConnMutex);
    if (Down.load()) {
        ::close(lFd);
        return true;
    }
    auto lConnection = std::make_unique<TConnection>();
    lConnection->Fd = lFd;
    TConnection* lRaw = lConnection.get();
    try {
        Open.fetch_add(1);
        Accepted.fetch_add(1);
        lConnection->Thread = std::thread([this, lRaw] { Serve(lRaw); });
    } catch (...) {
        Open.fetch_sub(1);
        ::close(lFd);
        return true;
    }
    Connections.push_back(std::move(lConnection));
    return true;
}

void TStandinServer::TImpl::Reject(int aFd) {
    Rejected.fetch_add(1);
    // The answer fits a fresh socket's send buffer; nothing here waits for the client.
    ::send(aFd, cBusy.data(), cBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(aFd, SHUT_WR);
    // Turned-away clients hold descriptors only for their moment, and only so many at once.
    constexpr size_t cMaxClosing = 256;
    if (Closing.size() >= cMaxClosing) {
        ::close(Closing.front().Fd);
        Closing.pop_front();
    }
    Closing.push_back({aFd, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)});
}

bool TStandinServer::TImpl::Refuse(int aListener) {
    // The spare descriptor makes room to take the client and turn it away at once. Nothing here
    // may block: the spare is gone until the client's descriptor is closed.
    if (SpareFd < 0) return false;
    ::close(SpareFd);
    int lFd = ::accept4(aListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (lFd >= 0) {
        Rejected.fetch_add(1);
        ::send(lFd, cBusy.data(), cBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // What the client already sent is read, so that the close does not reset the connection
        // and take the answer with it.
        char lBuffer[4096];
        for (int i = 0; i < 16 && ::recv(lFd, lBuffer, sizeof lBuffer, MSG_DONTWAIT) > 0; ++i) {
        }
        ::close(lFd);
    }
    SpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return lFd >= 0;
}

void TStandinServer::TImpl::Reap(bool aAll) {
    std::list<std::unique_ptr<TConnection>> lDone;
    {
        std::lock_guard lLock(ConnMutex);
        for (auto it = Connections.begin(); it != Connections.end();) {
            if (aAll || (*it)->Finished.load()) {
                auto lNext = std::next(it);
                lDone.splice(lDone.end(), Connections, it);
                it = lNext;
            } else {
                ++it;
            }
        }
    }
    for (auto& lConnection : lDone)
        if (lConnection->Thread.joinable()) lConnection->Thread.join();
}

bool TStandinServer::TImpl::WaitForStop(int aFd, std::chrono::milliseconds aDelay, bool aUntilClosed) {
    auto lUntil = TClock::now() + aDelay;
    char lBuffer[4096];
    for (;;) {
        pollfd lFds[2] = {{WakeFd, POLLIN, 0}, {aFd, POLLIN | POLLRDHUP, 0}};
        int lTimeout = -1;
        if (!aUntilClosed) {
            // Rounded up: the wait never ends before the delay has passed.
            auto lLeft = std::chrono::ceil<std::chrono::milliseconds>(lUntil - TClock::now());
            if (lLeft.count() <= 0) return true;
            lTimeout = static_cast<int>(lLeft.count());
        }
        // While only delaying, the client's next bytes wait in the socket for later.
        int lReady = ::poll(lFds, aUntilClosed ? 2 : 1, lTimeout);
        if (lReady < 0 && errno != EINTR) return false;
        if (lFds[0].revents) return false;
        if (aUntilClosed && lFds[1].revents) {
            ssize_t lRead = ::recv(aFd, lBuffer, sizeof lBuffer, MSG_DONTWAIT);
            if (lRead == 0 || (lRead < 0 && errno != EAGAIN && errno != EINTR)) return false;
            if (lFds[1].revents & (POLLHUP | POLLERR | POLLRDHUP)) return false;
        }
    }
}

void TStandinServer::TImpl::Record(const TStandinHead& aHead, std::string_view aRawHead,
                                   std::string_view aBody, std::string_view aCache, std::string_view aKey) {
    if (Options.RequestLogCapacity == 0) return;
    TStandinRequest lRequest;
    lRequest.Method = aHead.Method;
    lRequest.Target = aHead.Target;
    lRequest.Cache = aCache;
    lRequest.Key = aKey;
    lRequest.Headers = aHead.Headers;
    lRequest.Body = aBody;
    lRequest.RawHead = aRawHead;
    std::lock_guard lLock(LogMutex);
    while (Log.size() >= Options.RequestLogCapacity)
        Log.pop_front();
    Log.push_back(std::move(lRequest));
}

void TStandinServer::TImpl::Answer(const TStandinHead& aHead, std::string_view aRawHead,
                                   std::string_view aBody, std::string& aScratch, TAnswer& aOut, int aFd) {
    bool lGet = aHead.Method == "GET";
    bool lPut = aHead.Method == "PUT";
    (lGet ? Gets : lPut ? Puts : Others).fetch_add(1);

    // root + cache + "/" + key; the key is everything after the cache's slash.
    std::string lCache, lKey;
    bool lKeyUrl = false, lBadEncoding = false;
    std::string_view lPath = aHead.Target.substr(0, aHead.Target.find('?'));
    if (lPath.starts_with(Options.Root)) {
        std::string_view lRest = lPath.substr(Options.Root.size());
        size_t lSlash = lRest.find('/');
        if (lSlash != std::string_view::npos && lSlash > 0) {
            lKeyUrl = PercentDecode(lRest.substr(0, lSlash), lCache) &&
                      PercentDecode(lRest.substr(lSlash + 1), lKey);
            lBadEncoding = !lKeyUrl;
        }
    }
    Record(aHead, aRawHead, aBody, lKeyUrl ? std::string_view(lCache) : std::string_view(),
           lKeyUrl ? std::string_view(lKey) : std::string_view());

    if (int64_t lDelay = DelayMs.load();
        lDelay > 0 && !WaitForStop(aFd, std::chrono::milliseconds(lDelay), false)) {
        aOut.Silent = true;
        return;
    }
    if (!lGet && !lPut) {
        aOut.Status = 405;
        return;
    }
    if (lBadEncoding) {
        aOut.Status = 400;
        return;
    }
    if (!lKeyUrl) {
        aOut.Status = 404;
        if (lGet) Misses.fetch_add(1);
        return;
    }
    if (HasKeySwitches.load()) {
        int lStatus = 0;
        bool lStall = false, lGarbage = false;
        {
            std::lock_guard lLock(SwitchMutex);
            if (auto it = ErrorStatus.find(lKey); it != ErrorStatus.end()) lStatus = it->second;
            lStall = Stalls.count(lKey) != 0;
            lGarbage = Garbage.count(lKey) != 0;
        }
        if (lStall) {
            WaitForStop(aFd, {}, true);
            aOut.Silent = true;
            return;
        }
        if (lStatus != 0) {
            aOut.Status = lStatus;
            return;
        }
        if (lGarbage && lGet) {
            Hits.fetch_add(1);
            aOut.Body = GarbageBody();
            return;
        }
    }
    if (lGet) {
        std::shared_lock lLock(StoreMutex);
        auto lCacheIt = Caches.find(lCache);
        const std::string* lValue = nullptr;
        if (lCacheIt != Caches.end())
            if (auto it = lCacheIt->second.find(lKey); it != lCacheIt->second.end()) lValue = &it->second;
        if (!lValue) {
            Misses.fetch_add(1);
            aOut.Status = 404;
            return;
        }
        Hits.fetch_add(1);
        aScratch.assign(*lValue);
        aOut.Body = aScratch;
        return;
    }
    std::unique_lock lLock(StoreMutex);
    auto lCacheIt = Caches.find(lCache);
    if (lCacheIt == Caches.end()) {
        aOut.Status = 404;
        return;
    }
    lCacheIt->second[lKey].assign(aBody);
}

void TStandinServer::TImpl::BuildAnswer(const TAnswer& aAnswer, std::string& aOut) const {
    aOut.clear();
    aOut += "HTTP/1.1 ";
    aOut += std::to_string(aAnswer.Status);
    aOut += ' ';
    const char* lReason = ReasonPhrase(aAnswer.Status);
    aOut += lReason;
    aOut += "\r\n";
    // Error answers carry their reason as text; 204 and 304 carry no body at all.
    std::string_view lBody = aAnswer.Body;
    if (aAnswer.Status >= 300 && lBody.empty()) lBody = lReason;
    bool lNoBody = aAnswer.Status == 204 || aAnswer.Status == 304;
    if (!lNoBody) {
        aOut += "Content-Type: text/plain\r\nContent-Length: ";
        aOut += std::to_string(lBody.size());
        aOut += "\r\n";
    }
    if (aAnswer.Status == 405) aOut += "Allow: GET, PUT\r\n";
    if (aAnswer.Close)
        aOut += "Connection: close\r\n";
    else if (aAnswer.KeepAlive)
        aOut += "Connection: keep-alive\r\n";
    aOut += "\r\n";
    if (!lNoBody && !aAnswer.Head) aOut += lBody;
}

void TStandinServer::TImpl::Serve(TConnection* aConnection) {
    const int lFd = aConnection->Fd;
    std::string lIn, lOut, lScratch;
    lIn.reserve(cInBytes);
    uint64_t lHeld = 0; // this connection's part of BufferBytes
    auto lCountBuffers = [&] {
        uint64_t lNow = lIn.capacity() + lOut.capacity() + lScratch.capacity();
        if (lNow != lHeld) BufferBytes.fetch_add(lNow - lHeld); // wraps around when less
        lHeld = lNow;
    };
    auto lGiveBackLarge = [&] {
        if (lIn.capacity() > cKeptBytes) {
            std::string lKept;
            lKept.reserve(std::max(cInBytes, lIn.size()));
            lKept.append(lIn);
            lIn.swap(lKept);
        }
        for (std::string* lBuffer : {&lOut, &lScratch})
            if (lBuffer->capacity() > cKeptBytes) std::string().swap(*lBuffer);
        lCountBuffers();
    };
    lCountBuffers();
    uint64_t lAnswered = 0;
    size_t lScanned = 0; // bytes of lIn already searched for the end of the head
    char lBuffer[65536];
    bool lEnd = false;
    bool lLinger = false;
    // Reads are bounded by a deadline; the receive time-out set on the socket follows it, set
    // again only when it changes, so a request that arrives at once costs one system call.
    const bool lTimed = Options.IdleTimeout.count() > 0;
    std::chrono::milliseconds lTimeoutSet = Options.IdleTimeout;
    enum class TRead { Data, End, Late };
    // Reads more of the request; End at end of connection or going down.
    auto lReadMore = [&](TClock::time_point aDeadline) {
        for (;;) {
            if (lTimed) {
                auto lLeft = std::chrono::ceil<std::chrono::milliseconds>(aDeadline - TClock::now());
                if (lLeft.count() <= 0) return TRead::Late;
                if (lLeft != lTimeoutSet) {
                    SetTimeout(lFd, SO_RCVTIMEO, lLeft);
                    lTimeoutSet = lLeft;
                }
            }
            ssize_t lRead = ::recv(lFd, lBuffer, sizeof lBuffer, 0);
            if (lRead > 0) {
                lIn.append(lBuffer, static_cast<size_t>(lRead));
                return Down.load() ? TRead::End : TRead::Data;
            }
            if (lRead < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return TRead::End;
        }
    };
    auto lFail = [&](int aStatus) {
        TAnswer lAnswer;
        lAnswer.Status = aStatus;
        lAnswer.Close = true;
        BuildAnswer(lAnswer, lOut);
        SendAll(lFd, lOut);
        lLinger = true;
        lEnd = true;
    };
    // Reads more of a body begun at aFrom, aReceived bytes of it in: a body gets the idle time-out
    // and then must keep up the floor rate, else 408. False when the connection is to end.
    auto lReadBody = [&](TClock::time_point aFrom, size_t aReceived) {
        TRead lRead = lReadMore(
            aFrom + Options.IdleTimeout +
            std::chrono::microseconds(aReceived * 1000000 / TStandinOptions::BodyFloorBytesPerSecond));
        if (lRead == TRead::Late)
            lFail(408);
        else if (lRead != TRead::Data)
            lEnd = true;
        return !lEnd;
    };
    // Reads a chunked body and decodes it in place (lIn then holds the head, the body and what
    // follows the message); sets aRequestEnd to the body's end, or gives false when the
    // connection is to end.
    auto lReadChunked = [&](size_t aBodyStart, bool aExpectContinue, size_t& aRequestEnd) {
        TChunkedBody lChunks(aBodyStart, Options.MaxBodyBytes, Options.MaxHeaderBytes);
        bool lContinued = !aExpectContinue;
        const auto lBodyFrom = TClock::now();
        for (;;) {
            switch (lChunks.Decode(lIn)) {
            case TChunkedBody::TStep::Done:
                aRequestEnd = lChunks.End();
                return true;
            case TChunkedBody::TStep::Failed:
                lFail(lChunks.Status());
                return false;
            case TChunkedBody::TStep::More:
                break;
            }
            if (!lContinued) {
                lContinued = true;
                if (!SendAll(lFd, cContinue)) return false;
            }
            if (!lReadBody(lBodyFrom, lChunks.Size())) return false;
        }
    };
    while (!lEnd && !Down.load()) {
        // The whole head within the idle time-out; a connection that sent none of it is simply
        // closed, since a client may be about to reuse it and must not read an answer it never
        // asked for.
        const auto lHeadDeadline = TClock::now() + Options.IdleTimeout;
        size_t lHeadEnd;
        while ((lHeadEnd = lIn.find("\r\n\r\n", lScanned > 3 ? lScanned - 3 : 0)) == std::string::npos) {
            lScanned = lIn.size();
            if (lIn.size() > Options.MaxHeaderBytes) break;
            TRead lRead = lReadMore(lHeadDeadline);
            if (lRead == TRead::Late && !lIn.empty())
                lFail(408);
            else if (lRead != TRead::Data)
                lEnd = true;
            if (lEnd) break;
        }
        if (lEnd) break;
        if (lHeadEnd == std::string::npos || lHeadEnd + 4 > Options.MaxHeaderBytes) {
            lFail(431);
            break;
        }
        TStandinHead lHead;
        std::string_view lHeadText(lIn.data(), lHeadEnd);
        if (int lStatus = ParseStandinHead(lHeadText, lHead)) {
            lFail(lStatus);
            break;
        }
        const size_t lBodyStart = lHeadEnd + 4;
        size_t lRequestEnd = 0;
        // lHead's views point into lIn; a read may move lIn's bytes, so parse again after it.
        bool lReparse = false;
        if (lHead.HasTransferEncoding) {
            if (!lHead.Chunked) {
                lFail(501);
                break;
            }
            if (!lReadChunked(lBodyStart, lHead.ExpectContinue, lRequestEnd)) break;
            lReparse = true;
        } else {
            if (lHead.ContentLength > Options.MaxBodyBytes) {
                lFail(413);
                break;
            }
            lRequestEnd = lBodyStart + lHead.ContentLength;
            if (lHead.ExpectContinue && lIn.size() < lRequestEnd && !SendAll(lFd, cContinue)) break;
            if (lIn.size() < lRequestEnd) {
                lIn.reserve(lRequestEnd);
                lReparse = true;
            }
            const auto lBodyFrom = TClock::now();
            while (lIn.size() < lRequestEnd && lReadBody(lBodyFrom, lIn.size() - lBodyStart)) {
            }
            if (lEnd) break;
        }
        if (lReparse) {
            lHead = TStandinHead();
            ParseStandinHead(std::string_view(lIn.data(), lHeadEnd), lHead);
        }
        std::string_view lBody(lIn.data() + lBodyStart, lRequestEnd - lBodyStart);

        const uint64_t lNumber = Requests.fetch_add(1) + 1;
        const uint64_t lDownAfter = GoDownAfter.load();
        if (lDownAfter != 0 && lNumber > lDownAfter) break; // going down: no more answers
        TAnswer lAnswer;
        lAnswer.Head = lHead.Method == "HEAD";
        Answer(lHead, std::string_view(lIn.data(), lBodyStart), lBody, lScratch, lAnswer, lFd);
        if (lAnswer.Silent) break;
        ++lAnswered;
        const uint64_t lCloseAfter = CloseAfter.load();
        lAnswer.Close = lHead.Close || (lHead.Http10 && !lHead.KeepAlive) ||
                        (lCloseAfter != 0 && lAnswered >= lCloseAfter) || lNumber == lDownAfter;
        // An HTTP/1.0 client keeps the connection only when the answer says so.
        lAnswer.KeepAlive = lHead.Http10 && !lAnswer.Close;
        BuildAnswer(lAnswer, lOut);
        // The last answer before going down: the server is down once the client has it.
        if (lNumber == lDownAfter) {
            GoDown(lFd);
            SendAll(lFd, lOut);
            ::shutdown(lFd, SHUT_RDWR);
            break;
        }
        bool lSent = SendAll(lFd, lOut);
        if (!lSent) break;
        if (lAnswer.Close) {
            lLinger = true;
            break;
        }
        lIn.erase(0, lRequestEnd);
        lScanned = 0;
        lGiveBackLarge();
    }
    if (lLinger && !Down.load()) LingeringClose(lFd, std::chrono::milliseconds(1000));
    {
        std::lock_guard lLock(ConnMutex);
        ::close(lFd);
        aConnection->Fd = -1;
    }
    BufferBytes.fetch_sub(lHeld);
    Open.fetch_sub(1);
    aConnection->Finished.store(true);
}

void TStandinServer::TImpl::GoDown(int aSpareFd) {
    {
        std::lock_guard lLock(ConnMutex);
        if (Down.exchange(true)) return;
        // On Linux a listening socket that is shut down refuses new connections at once and
        // wakes the acceptor, which closes it.
        for (int lFd : Listeners)
            ::shutdown(lFd, SHUT_RDWR);
        for (auto& lConnection : Connections)
            if (lConnection->Fd >= 0 && lConnection->Fd != aSpareFd) ::shutdown(lConnection->Fd, SHUT_RDWR);
    }
    uint64_t lOne = 1;
    if (WakeFd >= 0) [[maybe_unused]]
        ssize_t lWritten = ::write(WakeFd, &lOne, sizeof lOne);
}

TStandinServer::TStandinServer(TStandinOptions aOptions) : F(std::make_unique<TImpl>()) {
    if (aOptions.IdleTimeout.count() < 0 || aOptions.IdleTimeout > TStandinOptions::MaxTimeout)
        throw std::invalid_argument("The idle time-out must lie between 0 and " +
                                    std::to_string(TStandinOptions::MaxTimeout.count()) + " ms");
    F->Options = std::move(aOptions);
    if (F->Options.Root.empty() || F->Options.Root.front() != '/') F->Options.Root.insert(0, "/");
    if (F->Options.Root.back() != '/') F->Options.Root += '/';
    F->Caches[DefaultCache];
    for (const auto& lCache : F->Options.Caches)
        F->Caches[lCache];
}

TStandinServer::~TStandinServer() {
    Stop();
    if (F->WakeFd >= 0) ::close(F->WakeFd);
    if (F->SpareFd >= 0) ::close(F->SpareFd);
}

void TStandinServer::Start() {
    if (F->Started) throw std::runtime_error("The stand-in server is already started");
    F->WakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (F->WakeFd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    F->SpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    F->MaxConnections = F->Options.MaxConnections;
    if (F->MaxConnections == 0) {
        rlimit lLimit{};
        rlim_t lFiles = getrlimit(RLIMIT_NOFILE, &lLimit) == 0 ? lLimit.rlim_cur : 1024;
        lFiles = std::min<rlim_t>(lFiles, 1 << 20);
        F->MaxConnections = lFiles > TStandinOptions::OpenFilesReserve * 2
                                ? static_cast<size_t>(lFiles) - TStandinOptions::OpenFilesReserve
                                : static_cast<size_t>(lFiles) / 2;
    }
    F->Bind();
    F->Started = true;
    F->Acceptor = std::thread([this] { F->AcceptLoop(); });
}

void TStandinServer::Stop() {
    if (!F->Started) return;
    F->GoDown();
    if (F->Acceptor.joinable()) F->Acceptor.join();
    F->Reap(true);
}

void TStandinServer::GoDown() {
    if (F->Started) F->GoDown();
}

bool TStandinServer::IsDown() const {
    return F->Down.load();
}
bool TStandinServer::ListensOnIPv6() const {
    return F->HasIPv6;
}
uint16_t TStandinServer::Port() const {
    return F->BoundPort;
}

std::string TStandinServer::URL() const {
    return "http://127.0.0.1:" + std::to_string(F->BoundPort) + F->Options.Root;
}

void TStandinServer::CreateCache(const std::string& aCache) {
    std::unique_lock lLock(F->StoreMutex);
    F->Caches[aCache];
}

std::optional<std::string> TStandinServer::Value(const std::string& aCache, const std::string& aKey) const {
    std::shared_lock lLock(F->StoreMutex);
    auto lCache = F->Caches.find(aCache);
    if (lCache == F->Caches.end()) return std::nullopt;
    auto it = lCache->second.find(aKey);
    if (it == lCache->second.end()) return std::nullopt;
    return it->second;
}

void TStandinServer::SetDelay(std::chrono::milliseconds aDelay) {
    if (aDelay.count() < 0 || aDelay > TStandinOptions::MaxTimeout)
        throw std::invalid_argument("A delay must lie between 0 and " +
                                    std::to_string(TStandinOptions::MaxTimeout.count()) + " ms");
    F->DelayMs.store(aDelay.count());
}

void TStandinServer::SetErrorStatus(const std::string& aKey, int aStatus) {
    if (aStatus != 0 && (aStatus < 200 || aStatus > 599))
        throw std::invalid_argument("An answer status must lie between 200 and 599");
    std::lock_guard lLock(F->SwitchMutex);
    if (aStatus == 0)
        F->ErrorStatus.erase(aKey);
    else
        F->ErrorStatus[aKey] = aStatus;
    F->HasKeySwitches.store(!F->ErrorStatus.empty() || !F->Garbage.empty() || !F->Stalls.empty());
}

void TStandinServer::SetGarbageBody(const std::string& aKey, bool aOn) {
    std::lock_guard lLock(F->SwitchMutex);
    if (aOn)
        F->Garbage.insert(aKey);
    else
        F->Garbage.erase(aKey);
    F->HasKeySwitches.store(!F->ErrorStatus.empty() || !F->Garbage.empty() || !F->Stalls.empty());
}

void TStandinServer::SetStall(const std::string& aKey, bool aOn) {
    std::lock_guard lLock(F->SwitchMutex);
    if (aOn)
        F->Stalls.insert(aKey);
    else
        F->Stalls.erase(aKey);
    F->HasKeySwitches.store(!F->ErrorStatus.empty() || !F->Garbage.empty() || !F->Stalls.empty());
}

void TStandinServer::SetCloseAfter(uint64_t aResponses) {
    F->CloseAfter.store(aResponses);
}
void TStandinServer::SetGoDownAfter(uint64_t aRequests) {
    F->GoDownAfter.store(aRequests);
}

TStandinCounters TStandinServer::Counters() const {
    TStandinCounters lCounters;
    lCounters.Requests = F->Requests.load();
    lCounters.Gets = F->Gets.load();
    lCounters.Puts = F->Puts.load();
    lCounters.Others = F->Others.load();
    lCounters.Hits = F->Hits.load();
    lCounters.Misses = F->Misses.load();
    lCounters.Connections = F->Accepted.load();
    lCounters.Rejected = F->Rejected.load();
    lCounters.Open = F->Open.load();
    lCounters.BufferBytes = F->BufferBytes.load();
    return lCounters;
}

void TStandinServer::ResetCounters() {
    for (auto* lCounter :
         {&F->Requests, &F->Gets, &F->Puts, &F->Others, &F->Hits, &F->Misses, &F->Accepted, &F->Rejected})
        lCounter->store(0);
}

std::vector<TStandinRequest> TStandinServer::RequestLog() const {
    std::lock_guard lLock(F->LogMutex);
    return {F->Log.begin(), F->Log.end()};
}

void TStandinServer::ClearRequestLog() {
    std::lock_guard lLock(F->LogMutex);
    F->Log.clear();
}

const char* TStandinServer::GarbageBody() {
    return "!! this is not base64 !!";
}

} // namespace kx
