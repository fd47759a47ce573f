// HTTP/1.1 client over one libcurl easy handle: one object is one kept-alive connection,
// used by one thread at a time.
#pragma once

#include "rtl/System.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

struct curl_slist;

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

// No usable answer: refused or broken connection, bad URL, transport failure.
class EHttpConnectionError : public EHttpError {
public:
    EHttpConnectionError(int aCurlCode, std::string_view aUtf8Message)
        : EHttpError(aUtf8Message), FCurlCode(aCurlCode) {}
    int CurlCode() const noexcept { return FCurlCode; }

private:
    int FCurlCode;
};

// Nothing moved on the connection for the stall timeout.
class EHttpStalled : public EHttpConnectionError {
public:
    using EHttpConnectionError::EHttpConnectionError;
};

class THttpClient {
public:
    static constexpr std::chrono::milliseconds DefaultStallTimeout{60000};

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // The answer's body replaces aBody; its capacity is reused.
    void Get(const std::string& aUrl, std::string& aBody);
    // Any 2xx answer is success; its body goes to *aResponse when given.
    void Put(const std::string& aUrl, std::string_view aBody, std::string* aResponse = nullptr);

    // A request that sees no progress (connecting, sending or receiving) for this long fails
    // with EHttpStalled, seen within about 1.25 times the setting. Connecting counts too.
    void SetStallTimeout(std::chrono::milliseconds aTimeout);
    std::chrono::milliseconds StallTimeout() const noexcept { return FStallTimeout; }

    // Of the last answer; 0 and empty before the first one.
    long ResponseCode() const noexcept { return FResponseCode; }
    const std::string& StatusLine() const noexcept { return FStatusLine; }
    // New TCP connections this client has opened so far.
    uint64_t ConnectionsOpened() const noexcept { return FConnectionsOpened; }

private:
    friend struct THttpClientCallbacks;
    void Perform(const std::string& aUrl, std::string& aBody);
    int Transfer(void* aCurl);

    void* FCurl = nullptr;  // CURL*
    void* FMulti = nullptr; // CURLM*: holds the kept connection between requests
    ::curl_slist* FHeaders = nullptr;
    std::chrono::milliseconds FStallTimeout = DefaultStallTimeout;
    std::string* FBody = nullptr; // where the current answer's body goes
    std::string FScratch;         // PUT answers nobody asked for
    std::string FStatusLine;
    long FResponseCode = 0;
    uint64_t FConnectionsOpened = 0;
    bool FStalled = false; // the current request's stall guard fired
    char FErrorBuffer[256] = {};
};

// Encodes one URL path segment: unreserved characters (A-Z a-z 0-9 - . _ ~) stay as they are,
// every other byte becomes %XX. The segments "." and ".." are encoded too, since they would
// otherwise name another path.
std::string PercentEncodePathSegment(std::string_view aUtf8);
std::string PercentEncodePathSegment(std::u16string_view aText);

} // namespace kx
