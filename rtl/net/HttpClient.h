// HTTP/1.1 client over a POSIX socket: one object is one kept-alive connection, used by one
// thread at a time. Plain http only; no proxy, no redirects.
#pragma once

#include "rtl/System.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct http_parser;

namespace kx {

class EHttpError : public Exception {
public:
    using Exception::Exception;
};

// The server answered with a status outside 2xx. The message is the status line as received
// ("HTTP/1.1 404 Not Found"), so callers can recognise an answer by its text.
class EHttpProtocolError : public EHttpError {
public:
    EHttpProtocolError(int aStatusCode, std::string aStatusLine, std::string aErrorBody);
    int StatusCode() const noexcept { return FStatusCode; }
    const std::string& StatusLine() const noexcept { return FStatusLine; }
    // The reason phrase alone ("Not Found").
    std::string StatusText() const;
    const std::string& ErrorBody() const noexcept { return FErrorBody; }

private:
    int FStatusCode;
    std::string FStatusLine;
    std::string FErrorBody;
};

// What kept a request from getting a usable answer.
enum class THttpFailure {
    BadUrl,     // not an http URL this client can send
    Resolve,    // the host name has no address
    Connect,    // no address accepted the connection
    Send,       // the connection broke while the request went out
    Receive,    // the connection broke or closed before the answer was complete
    BadAnswer,  // the answer is not HTTP/1.x
    Stalled,    // nothing moved for the stall timeout
    OutOfMemory // the answer's body could not be kept
};

// No usable answer: refused or broken connection, bad URL, transport failure.
class EHttpConnectionError : public EHttpError {
public:
    EHttpConnectionError(THttpFailure aFailure, std::string_view aUtf8Message)
        : EHttpError(aUtf8Message), FFailure(aFailure) {}
    THttpFailure Failure() const noexcept { return FFailure; }

private:
    THttpFailure FFailure;
};

// Nothing moved on the connection for the stall timeout.
class EHttpStalled : public EHttpConnectionError {
public:
    using EHttpConnectionError::EHttpConnectionError;
};

class THttpClient {
public:
    static constexpr std::chrono::milliseconds DefaultStallTimeout{60000};
    // Room for the base64 text of a 16 MiB value, with slack.
    static constexpr size_t DefaultMaxBodySize = 64 * 1024 * 1024;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // The answer's body replaces aBody; its capacity is reused.
    void Get(const std::string& aUrl, std::string& aBody);
    // Any 2xx answer is success; its body goes to *aResponse when given.
    void Put(const std::string& aUrl, std::string_view aBody, std::string* aResponse = nullptr);

    // A request that sees no progress (connecting, sending or receiving) for this long fails
    // with EHttpStalled. It is never sent again.
    void SetStallTimeout(std::chrono::milliseconds aTimeout);
    std::chrono::milliseconds StallTimeout() const noexcept { return FStallTimeout; }

    // An answer whose body is larger fails as a malformed one (THttpFailure::BadAnswer): a
    // declared size as soon as the head arrives, a chunked or close-delimited body as soon as it
    // passes the limit. Kept below 2 GiB, since callers count a body's size in 32 bits.
    void SetMaxBodySize(size_t aBytes) noexcept;

    // A buffer that an answer or a failure left beyond this is not kept for the connection's
    // life; usual sizes keep their capacity for the next request.
    static constexpr size_t KeptBufferCapacity = 1024 * 1024;
    static void GiveBackIfLarge(std::string& aBuffer) noexcept;
    size_t MaxBodySize() const noexcept { return FMaxBodySize; }

    // Of the last answer; 0 and empty before the first one.
    long ResponseCode() const noexcept { return FResponseCode; }
    const std::string& StatusLine() const noexcept { return FStatusLine; }
    // New TCP connections this client has opened so far.
    uint64_t ConnectionsOpened() const noexcept { return FConnectionsOpened; }

private:
    friend struct THttpClientCallbacks;
    struct TUrl;
    void Perform(bool aPut, const std::string& aUrl, std::string_view aBody, std::string& aAnswer);
    // One try on the current connection (opened first when there is none). False when it broke
    // before any byte of an answer arrived, so that the request may go out once more.
    bool Attempt(bool aPut, const std::string& aUrl, const TUrl& aParts, std::string_view aBody,
                 std::string& aAnswer);
    void Connect(const std::string& aUrl, const TUrl& aParts);
    bool KeptConnectionIsIdle() noexcept;
    void Disconnect() noexcept;
    void ApplyStallTimeout() noexcept;
    [[noreturn]] void Fail(THttpFailure aFailure, const std::string& aUrl, const std::string& aText);

    int FSocket = -1;
    bool FReused = false;   // the open connection has carried a whole answer already
    std::string FAuthority; // host[:port] of the open connection, as in its URL
    std::string FRequest;   // the request head, built anew in the same capacity each time
    std::unique_ptr<char[]> FInput;
    std::unique_ptr<http_parser> FParser;
    std::chrono::milliseconds FStallTimeout = DefaultStallTimeout;
    size_t FMaxBodySize = DefaultMaxBodySize;
    std::string* FBody = nullptr; // where the current answer's body goes
    std::string FScratch;         // PUT answers nobody asked for
    std::string FStatusLine;
    bool FStatusLineDone = false;
    bool FMessageDone = false;
    bool FBodyOverflow = false;
    bool FBodyTooLarge = false;
    long FResponseCode = 0;
    uint64_t FConnectionsOpened = 0;
};

// Encodes one URL path segment: unreserved characters (A-Z a-z 0-9 - . _ ~) stay as they are,
// every other byte becomes %XX. The segments "." and ".." are encoded too, since they would
// otherwise name another path.
std::string PercentEncodePathSegment(std::string_view aUtf8);
std::string PercentEncodePathSegment(std::u16string_view aText);

} // namespace kx
