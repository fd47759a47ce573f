// The stand-in cache server: a small HTTP/1.1 server on loopback that speaks the cache REST
// form the tool uses (GET/PUT of root + cache + "/" + key), keeps values in memory only, and
// has switches that make it misbehave on purpose for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

struct TStandinOptions {
    // 0 picks a free port.
    uint16_t Port = 8080;
    std::string Root = "/infinispan-server-rest/rest/";
    // Caches besides the default cache; PUT does not create caches.
    std::vector<std::string> Caches;
    // Connections served at once, one thread each; the test tool opens one per reader thread.
    // 0: as many as the open-file limit leaves after a reserve of OpenFilesReserve.
    size_t MaxConnections = 0;
    static constexpr size_t OpenFilesReserve = 32;
    size_t MaxHeaderBytes = 16 * 1024;
    // A request body, after any chunked framing is taken off, may hold this many bytes; by
    // default the base64 text of a 12 MiB value, exactly.
    static constexpr size_t DefaultMaxBodyBytes = 16 * 1024 * 1024;
    size_t MaxBodyBytes = DefaultMaxBodyBytes;
    // A connection that sends no request for this long is closed; a request head must arrive
    // whole within it, and a body at no less than BodyFloorBytesPerSecond after it (else 408).
    // 0 waits for ever.
    std::chrono::milliseconds IdleTimeout{30000};
    // The longest idle time-out and delay (some 11.6 days): a deadline of now plus it stays far
    // from the end of the clock's range, and it fits poll's milliseconds.
    static constexpr std::chrono::milliseconds MaxTimeout{1000000000};
    static constexpr size_t BodyFloorBytesPerSecond = 64 * 1024;
    // Requests kept for RequestLog(); 0 keeps none.
    size_t RequestLogCapacity = 1000;
};

struct TStandinCounters {
    uint64_t Requests = 0;
    uint64_t Gets = 0;
    uint64_t Puts = 0;
    uint64_t Others = 0;
    uint64_t Hits = 0;
    uint64_t Misses = 0;
    // Connections accepted and served; Rejected were turned away at the connection cap.
    uint64_t Connections = 0;
    uint64_t Rejected = 0;
    uint64_t Open = 0;
    // Capacity of the open connections' buffers, as they stand between requests.
    uint64_t BufferBytes = 0;
};

struct TStandinRequest {
    std::string Method;
    std::string Target; // as sent, still encoded
    std::string Cache;  // decoded; empty when the target is not a key URL
    std::string Key;    // decoded
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    std::string RawHead; // request line and header lines, CRLFs included
};

class TStandinServer {
public:
    static constexpr const char* DefaultCache = "___defaultcache";

    // Raises std::invalid_argument for an idle time-out outside 0..MaxTimeout.
    explicit TStandinServer(TStandinOptions aOptions = {});
    ~TStandinServer();
    TStandinServer(const TStandinServer&) = delete;
    TStandinServer& operator=(const TStandinServer&) = delete;

    // Binds 127.0.0.1 and, where the machine has it, ::1 on one port; raises kx::Exception when
    // the port cannot be had.
    void Start();
    // Goes down and waits for every thread of the server; prompt even with stalled requests.
    void Stop();
    // Closes the listener and every open connection at once; later connects are refused.
    void GoDown();
    bool IsDown() const;
    bool ListensOnIPv6() const;

    uint16_t Port() const;
    // "http://127.0.0.1:<port>" + root.
    std::string URL() const;

    void CreateCache(const std::string& aCache);
    std::optional<std::string> Value(const std::string& aCache, const std::string& aKey) const;

    // Test switches; a key switch applies to that key in every cache.
    // Waits this long (0..TStandinOptions::MaxTimeout) before every answer.
    void SetDelay(std::chrono::milliseconds aDelay);
    // Answers every request for aKey with this status (200..599); 0 clears.
    void SetErrorStatus(const std::string& aKey, int aStatus);
    // GET of aKey answers 200 with a body that is not base64 text.
    void SetGarbageBody(const std::string& aKey, bool aOn);
    // A request for aKey gets no answer until the client closes or the server stops.
    void SetStall(const std::string& aKey, bool aOn);
    // Each connection answers this many requests, the last with "Connection: close"; 0 is off.
    void SetCloseAfter(uint64_t aResponses);
    // The server answers this many requests in all and then goes down; 0 is off.
    void SetGoDownAfter(uint64_t aRequests);

    TStandinCounters Counters() const;
    void ResetCounters();
    std::vector<TStandinRequest> RequestLog() const;
    void ClearRequestLog();

    // The text a garbage-body answer carries.
    static const char* GarbageBody();

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

} // namespace kx
