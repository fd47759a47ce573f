#include "rtl/net/HttpClient.h"
#include "rtl/SysUtils.h"
#include "rtl/net/DescriptorReserve.h"

#include <http_parser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>

namespace kx {

namespace {

constexpr size_t cInputSize = 64 * 1024;
// A PUT body up to this size goes out in the request head's buffer, one send for both.
constexpr size_t cInlineBody = 16 * 1024;
constexpr size_t cMaxStatusLine = 8 * 1024;
// Content-Length beyond this is not reserved up front; the body still grows as it arrives.
constexpr uint64_t cMaxReserve = 64 * 1024 * 1024;
// A few interim answers (100 Continue, 103 Early Hints) may come before the final one; a server
// that sends more is not going to answer.
constexpr int cMaxInterimAnswers = 16;

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Splits "http://host[:port][/path][?query][#fragment]"; false for anything else.
template <typename TParts> bool SplitUrl(std::string_view aUrl, TParts& aParts) {
    constexpr std::string_view cScheme = "http://";
    if (aUrl.size() < cScheme.size()) return false;
    for (size_t i = 0; i < cScheme.size(); ++i) {
        char c = aUrl[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != cScheme[i]) return false;
    }
    // Blanks and control characters would break the request line.
    bool lBad = false;
    for (char c : aUrl)
        lBad |= static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    if (lBad) return false;
    size_t lEnd = cScheme.size();
    while (lEnd < aUrl.size() && aUrl[lEnd] != '/' && aUrl[lEnd] != '?' && aUrl[lEnd] != '#')
        ++lEnd;
    aParts.Authority = aUrl.substr(cScheme.size(), lEnd - cScheme.size());
    aParts.Target = aUrl.substr(lEnd);
    aParts.Target = aParts.Target.substr(0, aParts.Target.find('#'));
    std::string_view lAuthority = aParts.Authority;
    if (lAuthority.empty() || lAuthority.find('@') != std::string_view::npos) return false;
    std::string_view lAfterHost;
    if (lAuthority.front() == '[') {
        size_t lClose = lAuthority.find(']');
        if (lClose == std::string_view::npos) return false;
        aParts.Host = lAuthority.substr(1, lClose - 1);
        lAfterHost = lAuthority.substr(lClose + 1);
    } else {
        size_t lColon = std::min(lAuthority.find(':'), lAuthority.size());
        aParts.Host = lAuthority.substr(0, lColon);
        lAfterHost = lAuthority.substr(lColon);
    }
    aParts.Port = {};
    if (!lAfterHost.empty()) {
        if (lAfterHost.front() != ':') return false;
        aParts.Port = lAfterHost.substr(1);
        unsigned lPort = 0;
        auto [lPtr, lError] =
            std::from_chars(aParts.Port.data(), aParts.Port.data() + aParts.Port.size(), lPort);
        if (lError != std::errc() || lPtr != aParts.Port.data() + aParts.Port.size() || lPort == 0 ||
            lPort > 65535)
            return false;
    }
    return !aParts.Host.empty();
}

// The messages are UTF-8; the C library's texts are in the locale's character set.
std::string ErrnoText(int aErrno) {
    return ToUtf8(SysErrorMessage(aErrno));
}

} // namespace

// The pieces of a request's URL, viewing into it.
struct THttpClient::TUrl {
    std::string_view Authority; // host[:port] as written
    std::string_view Host;      // without the brackets of an IPv6 literal
    std::string_view Port;      // empty for the default
    std::string_view Target;    // path and query, without the fragment; may be empty
};

EHttpProtocolError::EHttpProtocolError(int aStatusCode, std::string aStatusLine, std::string aErrorBody)
    : EHttpError(std::string_view(aStatusLine)), FStatusCode(aStatusCode),
      FStatusLine(std::move(aStatusLine)), FErrorBody(std::move(aErrorBody)) {}

std::string EHttpProtocolError::StatusText() const {
    // "HTTP/1.1 404 Not Found": the text after the version and the code.
    size_t lFirst = FStatusLine.find(' ');
    if (lFirst == std::string::npos) return {};
    size_t lSecond = FStatusLine.find(' ', lFirst + 1);
    if (lSecond == std::string::npos) return {};
    return FStatusLine.substr(lSecond + 1);
}

struct THttpClientCallbacks {
    static THttpClient& Self(http_parser* aParser) { return *static_cast<THttpClient*>(aParser->data); }

    static int HeadersComplete(http_parser* aParser) {
        THttpClient& lSelf = Self(aParser);
        lSelf.FResponseCode = aParser->status_code;
        uint64_t lLength = aParser->content_length;
        const unsigned lStatus = aParser->status_code;
        // These answers end at the blank line after their head, whatever Content-Length or
        // Transfer-Encoding they carry; 1 tells the parser there is no body.
        if (lStatus < 200 || lStatus == 204 || lStatus == 304) return 1;
        if (lLength != ULLONG_MAX && lLength > lSelf.FMaxBodySize) {
            lSelf.FBodyTooLarge = true;
            return -1;
        }
        if (lLength != ULLONG_MAX && lLength <= cMaxReserve && lLength > lSelf.FBody->capacity()) {
            try {
                lSelf.FBody->reserve(lLength);
            } catch (const std::bad_alloc&) {
                lSelf.FBodyOverflow = true;
                return -1;
            }
        }
        return 0;
    }

    // A chunk's declared size counts before its bytes come.
    static int ChunkHeader(http_parser* aParser) {
        THttpClient& lSelf = Self(aParser);
        if (aParser->content_length > lSelf.FMaxBodySize - lSelf.FBody->size()) {
            lSelf.FBodyTooLarge = true;
            return -1;
        }
        return 0;
    }

    static int Body(http_parser* aParser, const char* aData, size_t aLength) {
        THttpClient& lSelf = Self(aParser);
        if (aLength > lSelf.FMaxBodySize - lSelf.FBody->size()) {
            lSelf.FBodyTooLarge = true;
            return -1;
        }
        try {
            lSelf.FBody->append(aData, aLength);
        } catch (const std::exception&) {
            lSelf.FBodyOverflow = true;
            return -1;
        }
        return 0;
    }

    // Pausing hands the end of each message back to the read loop, which can then tell an
    // interim answer from the final one and see bytes the server sent beyond it.
    static int MessageComplete(http_parser* aParser) {
        Self(aParser).FMessageDone = true;
        http_parser_pause(aParser, 1);
        return 0;
    }

    static const http_parser_settings Settings;
};

const http_parser_settings THttpClientCallbacks::Settings = [] {
    http_parser_settings lSettings{};
    lSettings.on_headers_complete = &THttpClientCallbacks::HeadersComplete;
    lSettings.on_chunk_header = &THttpClientCallbacks::ChunkHeader;
    lSettings.on_body = &THttpClientCallbacks::Body;
    lSettings.on_message_complete = &THttpClientCallbacks::MessageComplete;
    return lSettings;
}();

THttpClient::THttpClient()
    : FInput(std::make_unique_for_overwrite<char[]>(cInputSize)), FParser(std::make_unique<http_parser>()) {
    FRequest.reserve(512);
}

THttpClient::~THttpClient() {
    Disconnect();
}

void THttpClient::SetStallTimeout(std::chrono::milliseconds aTimeout) {
    if (aTimeout.count() <= 0) aTimeout = std::chrono::milliseconds(1);
    FStallTimeout = aTimeout;
    ApplyStallTimeout();
}

void THttpClient::GiveBackIfLarge(std::string& aBuffer) noexcept {
    if (aBuffer.capacity() > KeptBufferCapacity) std::string().swap(aBuffer);
}

void THttpClient::SetMaxBodySize(size_t aBytes) noexcept {
    FMaxBodySize = std::min<size_t>(aBytes, INT32_MAX);
}

// The socket's own send and receive time-outs are the stall guard: each wait for progress is
// bounded by them, at no cost per request.
void THttpClient::ApplyStallTimeout() noexcept {
    if (FSocket < 0) return;
    timeval lTime{};
    lTime.tv_sec = static_cast<time_t>(FStallTimeout.count() / 1000);
    lTime.tv_usec = static_cast<suseconds_t>(FStallTimeout.count() % 1000 * 1000);
    setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &lTime, sizeof lTime);
    setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &lTime, sizeof lTime);
}

void THttpClient::Get(const std::string& aUrl, std::string& aBody) {
    Perform(false, aUrl, {}, aBody);
}

void THttpClient::Put(const std::string& aUrl, std::string_view aBody, std::string* aResponse) {
    Perform(true, aUrl, aBody, aResponse ? *aResponse : FScratch);
    GiveBackIfLarge(FScratch);
}

void THttpClient::Fail(THttpFailure aFailure, const std::string& aUrl, const std::string& aText) {
    if (aFailure == THttpFailure::Stalled)
        throw EHttpStalled(aFailure, "No progress for " + std::to_string(FStallTimeout.count()) + " ms on " +
                                         aUrl + " (" + aText + ")");
    throw EHttpConnectionError(aFailure, aText);
}

// Bytes on a kept connection that no request asked for (a late or extra answer, a 408 before a
// close, junk), or its close by the server, would be taken for the next request's answer. One
// peek that does not wait tells; the request then goes out on a fresh connection, which is no
// retry since nothing was sent.
bool THttpClient::KeptConnectionIsIdle() noexcept {
    char lByte;
    ssize_t n;
    do
        n = ::recv(FSocket, &lByte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void THttpClient::Disconnect() noexcept {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
    FReused = false;
    FAuthority.clear();
}

void THttpClient::Connect(const std::string& aUrl, const TUrl& aParts) {
    Disconnect();
    const std::string lHost(aParts.Host), lPort(aParts.Port.empty() ? "80" : aParts.Port);
    addrinfo lHints{};
    lHints.ai_family = AF_UNSPEC;
    lHints.ai_socktype = SOCK_STREAM;
    lHints.ai_flags = AI_NUMERICSERV;
    addrinfo* lAddresses = nullptr;
    if (int lRc = getaddrinfo(lHost.c_str(), lPort.c_str(), &lHints, &lAddresses); lRc != 0)
        Fail(THttpFailure::Resolve, aUrl,
             "Could not resolve host: " + lHost + " (" + ToUtf8(LocaleText(gai_strerror(lRc))) + ")");
    // "localhost" may name ::1 and 127.0.0.1: the first address that accepts is taken.
    int lError = ECONNREFUSED;
    for (addrinfo* lAddress = lAddresses; lAddress && FSocket < 0; lAddress = lAddress->ai_next) {
        FSocket = ::socket(lAddress->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FSocket = KeepOutOfDescriptorReserve(FSocket);
        if (FSocket < 0) {
            lError = errno;
            continue;
        }
        // The send time-out bounds the connect as well.
        ApplyStallTimeout();
        int lOn = 1;
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &lOn, sizeof lOn);
        while (::connect(FSocket, lAddress->ai_addr, lAddress->ai_addrlen) != 0) {
            if (errno == EINTR) continue;
            lError = errno;
            ::close(FSocket);
            FSocket = -1;
            break;
        }
    }
    freeaddrinfo(lAddresses);
    if (FSocket < 0) {
        std::string lText = "Failed to connect to " + lHost + " port " + lPort + ": " + ErrnoText(lError);
        Fail(lError == EINPROGRESS || lError == ETIMEDOUT ? THttpFailure::Stalled : THttpFailure::Connect,
             aUrl, lText);
    }
    FAuthority = aParts.Authority;
    ++FConnectionsOpened;
}

bool THttpClient::Attempt(bool aPut, const std::string& aUrl, const TUrl& aParts, std::string_view aBody,
                          std::string& aAnswer) {
    if (FSocket < 0) Connect(aUrl, aParts);
    const bool lReused = FReused;

    FRequest.clear();
    FRequest += aPut ? "PUT " : "GET ";
    if (aParts.Target.empty() || aParts.Target.front() != '/') FRequest += '/';
    FRequest += aParts.Target;
    FRequest += " HTTP/1.1\r\nHost: ";
    FRequest += aParts.Authority;
    FRequest += "\r\nAccept: */*\r\nContent-Type: text/plain\r\n";
    if (aPut) {
        char lLength[24];
        auto lEnd = std::to_chars(lLength, lLength + sizeof lLength, aBody.size()).ptr;
        FRequest += "Content-Length: ";
        FRequest.append(lLength, lEnd);
        FRequest += "\r\n";
    }
    FRequest += "\r\n";
    if (aBody.size() <= cInlineBody) {
        FRequest += aBody;
        aBody = {};
    }
    iovec lPieces[2] = {{FRequest.data(), FRequest.size()}, {const_cast<char*>(aBody.data()), aBody.size()}};
    msghdr lMessage{};
    lMessage.msg_iov = lPieces;
    lMessage.msg_iovlen = aBody.empty() ? 1 : 2;
    int lSendError = 0;
    while (lMessage.msg_iovlen > 0) {
        ssize_t n = ::sendmsg(FSocket, &lMessage, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            lSendError = errno;
            break;
        }
        for (auto lSent = static_cast<size_t>(n); lSent > 0;) {
            size_t lStep = std::min(lSent, lMessage.msg_iov->iov_len);
            lMessage.msg_iov->iov_base = static_cast<char*>(lMessage.msg_iov->iov_base) + lStep;
            lMessage.msg_iov->iov_len -= lStep;
            lSent -= lStep;
            if (lMessage.msg_iov->iov_len == 0) {
                ++lMessage.msg_iov;
                --lMessage.msg_iovlen;
            }
        }
    }
    if (lSendError == EAGAIN || lSendError == EWOULDBLOCK) {
        Disconnect();
        Fail(THttpFailure::Stalled, aUrl, "Operation timed out");
    }
    // After a broken send the server may still have answered (an early error status): the
    // answer is read all the same, and its absence tells what happened.

    http_parser* lParser = FParser.get();
    http_parser_init(lParser, HTTP_RESPONSE);
    lParser->data = this;
    FBody = &aAnswer;
    FStatusLine.clear();
    FStatusLineDone = false;
    FMessageDone = false;
    FBodyOverflow = false;
    FBodyTooLarge = false;
    FResponseCode = 0;
    size_t lReceived = 0;
    int lInterimAnswers = 0;
    auto lBroken = [&](const std::string& aText) -> bool {
        Disconnect();
        // A kept connection that the server dropped before answering: the request goes out
        // once more on a new one. Once any byte of an answer came, it never does.
        if (lReceived == 0 && lReused) return false;
        Fail(lReceived == 0 && lSendError ? THttpFailure::Send : THttpFailure::Receive, aUrl, aText);
    };
    bool lDone = false;
    while (!lDone) {
        ssize_t n = ::recv(FSocket, FInput.get(), cInputSize, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            int lError = errno;
            if (lError == EAGAIN || lError == EWOULDBLOCK) {
                Disconnect();
                Fail(THttpFailure::Stalled, aUrl, "Operation timed out");
            }
            return lBroken("Connection broken: " + ErrnoText(lSendError ? lSendError : lError));
        }
        if (n == 0) {
            if (lReceived == 0)
                return lBroken(lSendError ? "Send failure: " + ErrnoText(lSendError)
                                          : "Empty reply from server");
            // The end of a body that runs to the close of the connection.
            http_parser_execute(lParser, &THttpClientCallbacks::Settings, nullptr, 0);
            if (FMessageDone && !FBodyOverflow && FResponseCode >= 200) {
                Disconnect();
                break;
            }
            return lBroken("Connection closed before the answer was complete");
        }
        lReceived += static_cast<size_t>(n);
        const char* lData = FInput.get();
        size_t lLeft = static_cast<size_t>(n);
        while (lLeft > 0 && !lDone) {
            if (!FStatusLineDone) {
                // The status line as received, for the error text of an error answer.
                const char* lStart = lData;
                while (FStatusLine.empty() && lStart < lData + lLeft && (*lStart == '\r' || *lStart == '\n'))
                    ++lStart;
                size_t lAvailable = lLeft - static_cast<size_t>(lStart - lData);
                auto* lEol = static_cast<const char*>(std::memchr(lStart, '\n', lAvailable));
                size_t lTake = lEol ? static_cast<size_t>(lEol - lStart) : lAvailable;
                FStatusLine.append(
                    lStart, std::min(lTake, cMaxStatusLine - std::min(cMaxStatusLine, FStatusLine.size())));
                if (lEol) {
                    if (!FStatusLine.empty() && FStatusLine.back() == '\r') FStatusLine.pop_back();
                    FStatusLineDone = true;
                }
            }
            size_t lUsed = http_parser_execute(lParser, &THttpClientCallbacks::Settings, lData, lLeft);
            lData += lUsed;
            lLeft -= lUsed;
            auto lErrno = HTTP_PARSER_ERRNO(lParser);
            if (lErrno == HPE_PAUSED) {
                http_parser_pause(lParser, 0);
                FMessageDone = false;
                if (FResponseCode >= 100 && FResponseCode < 200 && FResponseCode != 101) {
                    // An interim answer ("100 Continue"): the final one follows.
                    if (++lInterimAnswers > cMaxInterimAnswers) {
                        Disconnect();
                        Fail(THttpFailure::BadAnswer, aUrl,
                             "Malformed answer from server: more than " + std::to_string(cMaxInterimAnswers) +
                                 " interim answers");
                    }
                    FStatusLine.clear();
                    FStatusLineDone = false;
                    FResponseCode = 0;
                    continue;
                }
                lDone = true;
                // Bytes beyond the answer leave the connection's state unknown. After a 101 the
                // connection speaks another protocol, which this client never asks for.
                if (lLeft > 0 || FResponseCode == 101 || !http_should_keep_alive(lParser)) Disconnect();
            } else if (lErrno != HPE_OK) {
                Disconnect();
                if (FBodyOverflow)
                    Fail(THttpFailure::OutOfMemory, aUrl, "Out of memory for the answer of " + aUrl);
                if (FBodyTooLarge)
                    Fail(THttpFailure::BadAnswer, aUrl,
                         "Malformed answer from server: body larger than " + std::to_string(FMaxBodySize) +
                             " bytes");
                Fail(THttpFailure::BadAnswer, aUrl,
                     std::string("Malformed answer from server: ") + http_errno_description(lErrno));
            }
        }
    }
    if (FSocket >= 0) FReused = true;
    return true;
}

void THttpClient::Perform(bool aPut, const std::string& aUrl, std::string_view aBody, std::string& aAnswer) {
    aAnswer.clear();
    FStatusLine.clear();
    FResponseCode = 0;
    TUrl lParts;
    if (!SplitUrl(aUrl, lParts)) Fail(THttpFailure::BadUrl, aUrl, "Unsupported or malformed URL: " + aUrl);
    if (FSocket >= 0 && (lParts.Authority != FAuthority || !KeptConnectionIsIdle())) Disconnect();
    try {
        if (!Attempt(aPut, aUrl, lParts, aBody, aAnswer)) {
            aAnswer.clear();
            Attempt(aPut, aUrl, lParts, aBody, aAnswer);
        }
    } catch (...) {
        FBody = nullptr;
        GiveBackIfLarge(aAnswer);
        throw;
    }
    FBody = nullptr;
    if (FResponseCode < 200 || FResponseCode > 299) {
        std::string lBody = std::move(aAnswer);
        aAnswer.clear();
        throw EHttpProtocolError(static_cast<int>(FResponseCode), FStatusLine, std::move(lBody));
    }
}

std::string PercentEncodePathSegment(std::string_view aUtf8) {
    static constexpr char cHex[] = "0123456789ABCDEF";
    if (aUtf8 == "." || aUtf8 == "..") return aUtf8.size() == 1 ? "%2E" : "%2E%2E";
    std::string lOut;
    lOut.reserve(aUtf8.size());
    for (char lChar : aUtf8) {
        auto c = static_cast<unsigned char>(lChar);
        if (Unreserved(c)) {
            lOut += lChar;
        } else {
            lOut += '%';
            lOut += cHex[c >> 4];
            lOut += cHex[c & 0x0F];
        }
    }
    return lOut;
}

std::string PercentEncodePathSegment(std::u16string_view aText) {
    return PercentEncodePathSegment(ToUtf8(aText));
}

} // namespace kx
