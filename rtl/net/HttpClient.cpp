#include "rtl/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace kx {

namespace {

void GlobalInit() {
    static std::once_flag lOnce;
    std::call_once(lOnce, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EHttpConnectionError(CURLE_FAILED_INIT, "libcurl could not be initialised");
    });
}

CURL* Handle(void* aCurl) {
    return static_cast<CURL*>(aCurl);
}

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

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
    // No exception may cross libcurl; a short count makes it fail the transfer instead.
    static size_t WriteBody(char* aData, size_t aSize, size_t aCount, void* aSelf) noexcept {
        auto* lSelf = static_cast<THttpClient*>(aSelf);
        size_t lBytes = aSize * aCount;
        try {
            lSelf->FBody->append(aData, lBytes);
        } catch (...) {
            return 0;
        }
        return lBytes;
    }

    static size_t WriteHeader(char* aData, size_t aSize, size_t aCount, void* aSelf) noexcept {
        auto* lSelf = static_cast<THttpClient*>(aSelf);
        size_t lBytes = aSize * aCount;
        std::string_view lLine(aData, lBytes);
        if (lLine.starts_with("HTTP/")) {
            // Interim answers (100 Continue) are followed by the final one, which wins.
            while (!lLine.empty() && (lLine.back() == '\n' || lLine.back() == '\r'))
                lLine.remove_suffix(1);
            try {
                lSelf->FStatusLine.assign(lLine);
            } catch (...) {
                return 0;
            }
        }
        return lBytes;
    }
};

THttpClient::THttpClient() {
    GlobalInit();
    CURL* lCurl = curl_easy_init();
    if (!lCurl) throw EHttpConnectionError(CURLE_FAILED_INIT, "libcurl could not create a connection");
    FCurl = lCurl;
    FMulti = curl_multi_init();
    if (!FMulti) {
        curl_easy_cleanup(lCurl);
        throw EHttpConnectionError(CURLE_OUT_OF_MEMORY, "libcurl could not create a connection");
    }
    curl_multi_setopt(FMulti, CURLMOPT_MAXCONNECTS, 1L);
    FHeaders = curl_slist_append(nullptr, "Content-Type: text/plain");
    // An empty Expect header keeps libcurl from waiting for "100 Continue" before a body.
    if (FHeaders) FHeaders = curl_slist_append(FHeaders, "Expect:");
    if (!FHeaders) {
        curl_multi_cleanup(FMulti);
        curl_easy_cleanup(lCurl);
        throw EHttpConnectionError(CURLE_OUT_OF_MEMORY, "libcurl could not create a connection");
    }
    curl_easy_setopt(lCurl, CURLOPT_HTTPHEADER, FHeaders);
    curl_easy_setopt(lCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(lCurl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(lCurl, CURLOPT_FOLLOWLOCATION, 0L);
    // The environment's proxy settings do not apply: the server is addressed directly.
    curl_easy_setopt(lCurl, CURLOPT_PROXY, "");
    curl_easy_setopt(lCurl, CURLOPT_NOPROXY, "*");
    // Keys are encoded by the caller; dot segments must not be folded away.
    curl_easy_setopt(lCurl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(lCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(lCurl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(lCurl, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(lCurl, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(lCurl, CURLOPT_WRITEFUNCTION, &THttpClientCallbacks::WriteBody);
    curl_easy_setopt(lCurl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(lCurl, CURLOPT_HEADERFUNCTION, &THttpClientCallbacks::WriteHeader);
    curl_easy_setopt(lCurl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(lCurl, CURLOPT_NOPROGRESS, 1L);
    SetStallTimeout(DefaultStallTimeout);
}

THttpClient::~THttpClient() {
    // The connection lives in the multi handle, the easy handle is only lent to it per request.
    curl_multi_cleanup(FMulti);
    curl_easy_cleanup(Handle(FCurl));
    curl_slist_free_all(FHeaders);
}

void THttpClient::SetStallTimeout(std::chrono::milliseconds aTimeout) {
    if (aTimeout.count() <= 0) aTimeout = std::chrono::milliseconds(1);
    FStallTimeout = aTimeout;
    curl_easy_setopt(Handle(FCurl), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(aTimeout.count()));
}

void THttpClient::Get(const std::string& aUrl, std::string& aBody) {
    CURL* lCurl = Handle(FCurl);
    curl_easy_setopt(lCurl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(lCurl, CURLOPT_CUSTOMREQUEST, nullptr);
    Perform(aUrl, aBody);
}

void THttpClient::Put(const std::string& aUrl, std::string_view aBody, std::string* aResponse) {
    CURL* lCurl = Handle(FCurl);
    // A body given as post fields goes out in the same write as the request head (up to
    // 64 KiB), where an upload from a read callback would take a second write; the method
    // is PUT all the same. libcurl keeps only the pointer, valid until Perform returns.
    curl_easy_setopt(lCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aBody.size()));
    // A null pointer would make libcurl read the body from stdin.
    curl_easy_setopt(lCurl, CURLOPT_POSTFIELDS, aBody.empty() ? "" : aBody.data());
    curl_easy_setopt(lCurl, CURLOPT_CUSTOMREQUEST, "PUT");
    Perform(aUrl, aResponse ? *aResponse : FScratch);
}

// Runs one transfer on the client's own multi handle. Unlike curl_easy_perform this does not
// poll once before the request is even sent, and it keeps the stall guard without a progress
// callback: the clock is read only after the socket has been active, or when a wait ran idle.
int THttpClient::Transfer(void* aCurl) {
    using TClock = std::chrono::steady_clock;
    CURLM* lMulti = static_cast<CURLM*>(FMulti);
    CURL* lCurl = Handle(aCurl);
    CURLMcode lMCode = curl_multi_add_handle(lMulti, lCurl);
    if (lMCode != CURLM_OK) return lMCode == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    // Waits are a quarter of the stall timeout (at most a second), so a stall is seen within
    // about 1.25 times the timeout.
    const int lWait = static_cast<int>(std::clamp<int64_t>(FStallTimeout.count() / 4, 1, 1000));
    TClock::time_point lIdleSince;
    bool lActive = true;
    int lRunning = 1;
    lMCode = curl_multi_perform(lMulti, &lRunning);
    while (lMCode == CURLM_OK && lRunning) {
        if (lActive) {
            lIdleSince = TClock::now();
            lActive = false;
        }
        int lReady = 0;
        lMCode = curl_multi_wait(lMulti, nullptr, 0, lWait, &lReady);
        if (lMCode != CURLM_OK) break;
        if (lReady > 0) {
            lActive = true;
        } else if (TClock::now() - lIdleSince >= FStallTimeout) {
            FStalled = true;
            break;
        }
        lMCode = curl_multi_perform(lMulti, &lRunning);
    }
    CURLcode lCode = FStalled                        ? CURLE_OPERATION_TIMEDOUT
                     : lMCode == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY
                                                     : CURLE_RECV_ERROR;
    int lQueued = 0;
    while (CURLMsg* lMessage = curl_multi_info_read(lMulti, &lQueued))
        if (lMessage->msg == CURLMSG_DONE && lMessage->easy_handle == lCurl) lCode = lMessage->data.result;
    // Taking the handle out of an unfinished transfer closes its connection.
    curl_multi_remove_handle(lMulti, lCurl);
    return lCode;
}

void THttpClient::Perform(const std::string& aUrl, std::string& aBody) {
    CURL* lCurl = Handle(FCurl);
    aBody.clear();
    FBody = &aBody;
    FStatusLine.clear();
    FResponseCode = 0;
    FStalled = false;
    FErrorBuffer[0] = '\0';
    curl_easy_setopt(lCurl, CURLOPT_URL, aUrl.c_str());
    auto lCode = static_cast<CURLcode>(Transfer(lCurl));
    FBody = nullptr;
    long lConnects = 0;
    if (curl_easy_getinfo(lCurl, CURLINFO_NUM_CONNECTS, &lConnects) == CURLE_OK && lConnects > 0)
        FConnectionsOpened += static_cast<uint64_t>(lConnects);
    if (lCode != CURLE_OK) {
        std::string lText =
            FErrorBuffer[0] ? std::string(FErrorBuffer) : std::string(curl_easy_strerror(lCode));
        if (FStalled || lCode == CURLE_OPERATION_TIMEDOUT)
            throw EHttpStalled(lCode, "No progress for " + std::to_string(FStallTimeout.count()) + " ms on " +
                                          aUrl + " (" + lText + ")");
        throw EHttpConnectionError(lCode, lText);
    }
    curl_easy_getinfo(lCurl, CURLINFO_RESPONSE_CODE, &FResponseCode);
    if (FResponseCode < 200 || FResponseCode > 299) {
        std::string lBody = std::move(aBody);
        aBody.clear();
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
