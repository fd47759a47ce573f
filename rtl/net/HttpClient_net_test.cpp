// The client against the stand-in server over real TCP.
#include "rtl/net/HttpClient.h"
#include "tools/standin/StandinServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace kx;
using namespace std::chrono_literals;

namespace {

// SetUp gives each test a server with default options; a test that needs other limits calls
// StartServer again before it builds any URL, since Url reads the address of the current server.
class HttpClientNet : public ::testing::Test {
protected:
    void SetUp() override { StartServer({}); }

    void StartServer(TStandinOptions aOptions) {
        aOptions.Port = 0;
        // The new server is built before the old one is destroyed by the assignment, and values,
        // counters and log entries of the old one go with it.
        FServer = std::make_unique<TStandinServer>(aOptions);
        FServer->Start();
    }
    std::string Url(const std::string& aKey) const {
        return FServer->URL() + "___defaultcache/" + PercentEncodePathSegment(aKey);
    }
    // Refreshes FLog and returns a reference into it, so the next call ends the life of the
    // earlier reference. At least one request must have been logged, because back() on an empty
    // vector is undefined.
    const TStandinRequest& Last() {
        FLog = FServer->RequestLog();
        return FLog.back();
    }
    static std::string Header(const TStandinRequest& aRequest, std::string_view aName) {
        for (const auto& [lName, lValue] : aRequest.Headers)
            if (lName == aName) return lValue;
        return "<none>";
    }

    std::unique_ptr<TStandinServer> FServer;
    std::vector<TStandinRequest> FLog;
};

} // namespace

TEST_F(HttpClientNet, PutThenGetGivesTheSameBytes) {
    THttpClient lClient;
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once: 2 control bytes, " binary " with 8, then \xFF, \r and \n make 13.
    const std::string lValue("\x00\x01 binary \xFF\r\n", 13);
    lClient.Put(Url("1"), lValue);
    EXPECT_EQ(lClient.ResponseCode(), 200);
    EXPECT_EQ(FServer->Value(TStandinServer::DefaultCache, "1"), lValue);
    // Text already in the string shows that Get replaces the contents instead of appending to
    // them.
    std::string lBody = "left over";
    lClient.Get(Url("1"), lBody);
    EXPECT_EQ(lBody, lValue);
    EXPECT_EQ(lClient.StatusLine(), "HTTP/1.1 200 OK");
    // A default string_view has a null pointer and length 0. The Get after it must also empty
    // lBody, which still holds the 13 bytes.
    lClient.Put(Url("1"), std::string_view());
    lClient.Get(Url("1"), lBody);
    EXPECT_EQ(lBody, "");
    EXPECT_EQ(Last().Method, "GET");
    // Relies on the Last() call just before, which brought FLog up to date; the entry before the
    // final GET is the empty PUT.
    EXPECT_EQ(FLog[FLog.size() - 2].Method, "PUT");
}

TEST_F(HttpClientNet, MissIsAProtocolErrorSayingNotFound) {
    THttpClient lClient;
    // Two kinds of miss must look alike to the caller: an absent key in an existing cache, and a
    // cache that does not exist.
    for (const std::string& lUrl : {Url("absent"), FServer->URL() + "nocache/1"}) {
        std::string lBody;
        try {
            lClient.Get(lUrl, lBody);
            FAIL() << "no error for " << lUrl;
        } catch (const EHttpProtocolError& e) {
            EXPECT_EQ(e.StatusCode(), 404);
            EXPECT_NE(e.Message().find(u"Not Found"), UnicodeString::npos);
            EXPECT_EQ(e.StatusLine(), "HTTP/1.1 404 Not Found");
        }
        // The body of a 404 answer must not end up in the caller's string.
        EXPECT_TRUE(lBody.empty());
    }
    // PUT does not create caches.
    EXPECT_THROW(lClient.Put(FServer->URL() + "books/7", "x"), EHttpProtocolError);
    FServer->CreateCache("books");
    lClient.Put(FServer->URL() + "books/7", "x");
    EXPECT_EQ(FServer->Value("books", "7"), "x");
}

TEST_F(HttpClientNet, KeepsOneConnectionForManyRequests) {
    THttpClient lClient;
    std::string lBody;
    lClient.Put(Url("k"), "v");
    for (int i = 0; i < 50; ++i) {
        lClient.Get(Url("k"), lBody);
        // A miss must leave the connection usable, so each round mixes a hit with a 404.
        EXPECT_THROW(lClient.Get(Url("miss"), lBody), EHttpProtocolError);
    }
    // One PUT plus 50 rounds of two GETs makes 101 requests, all on the connection that both ends
    // count as their only one.
    EXPECT_EQ(FServer->Counters().Requests, 101u);
    EXPECT_EQ(FServer->Counters().Connections, 1u);
    EXPECT_EQ(lClient.ConnectionsOpened(), 1u);
}

TEST_F(HttpClientNet, SendsTextPlainAndNoExpect) {
    THttpClient lClient;
    // Large enough that common HTTP clients would ask for "100 Continue" first.
    const std::string lBig(200000, 'A');
    lClient.Put(Url("big"), lBig);
    // This reference points into FLog and holds only until Last() is called again for the GET
    // below, so all checks on the PUT come before that.
    const TStandinRequest& lPut = Last();
    EXPECT_EQ(lPut.Method, "PUT");
    EXPECT_EQ(lPut.Target, "/infinispan-server-rest/rest/___defaultcache/big");
    EXPECT_EQ(Header(lPut, "Content-Type"), "text/plain");
    // Header() stops at the first match, so a duplicate Content-Type would show only in this
    // count.
    EXPECT_EQ(std::count_if(lPut.Headers.begin(), lPut.Headers.end(),
                            [](const auto& aHeader) { return aHeader.first == "Content-Type"; }),
              1);
    EXPECT_EQ(Header(lPut, "Content-Length"), "200000");
    EXPECT_EQ(Header(lPut, "Expect"), "<none>");
    EXPECT_EQ(Header(lPut, "Transfer-Encoding"), "<none>");
    EXPECT_EQ(lPut.Body, lBig);
    EXPECT_TRUE(
        lPut.RawHead.starts_with("PUT /infinispan-server-rest/rest/___defaultcache/big HTTP/1.1\r\n"));

    std::string lBody;
    lClient.Get(Url("big"), lBody);
    const TStandinRequest& lGet = Last();
    EXPECT_EQ(Header(lGet, "Content-Type"), "text/plain");
    EXPECT_EQ(lGet.Body, "");
    EXPECT_EQ(lBody.size(), lBig.size());
}

TEST_F(HttpClientNet, EncodedKeysReachTheServerAsGiven) {
    THttpClient lClient;
    // Sent raw, most of these would change the URL: a slash splits the segment, dot segments are
    // resolved away, "?" and "#" end the path, and "50%" looks like a broken escape.
    for (std::string lKey : {"a b", "a/b", "..", ".", "50%", "\xC3\xBC?#", "1000"}) {
        lClient.Put(Url(lKey), "v:" + lKey);
        EXPECT_EQ(Last().Key, lKey);
        EXPECT_EQ(FServer->Value(TStandinServer::DefaultCache, lKey), "v:" + lKey);
    }
    // "1000" must stay last in the list above, as this looks at the final request; its digits need
    // no escaping.
    EXPECT_EQ(Last().Target, "/infinispan-server-rest/rest/___defaultcache/1000");
}

TEST_F(HttpClientNet, ErrorStatusAndGarbageSwitches) {
    THttpClient lClient;
    std::string lBody;
    FServer->SetErrorStatus("e", 500);
    try {
        lClient.Get(Url("e"), lBody);
        FAIL();
    } catch (const EHttpProtocolError& e) {
        EXPECT_EQ(e.StatusCode(), 500);
        // The message is the whole status line, so "Not Found" in it separates a miss from other
        // failures.
        EXPECT_EQ(e.Message(), u"HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(e.Message().find(u"Not Found"), UnicodeString::npos);
    }
    EXPECT_THROW(lClient.Put(Url("e"), "x"), EHttpProtocolError);
    // Any 2xx is success.
    FServer->SetErrorStatus("e", 204);
    lClient.Put(Url("e"), "x");
    EXPECT_EQ(lClient.ResponseCode(), 204);
    // Status 0 turns the forced status off, and the next PUT gets the ordinary 200 again.
    FServer->SetErrorStatus("e", 0);
    lClient.Put(Url("e"), "x");
    EXPECT_EQ(lClient.ResponseCode(), 200);

    FServer->SetGarbageBody("g", true);
    lClient.Get(Url("g"), lBody);
    EXPECT_EQ(lBody, TStandinServer::GarbageBody());
    // The connection survived all of it.
    EXPECT_EQ(FServer->Counters().Connections, 1u);
}

TEST_F(HttpClientNet, StallGuardEndsAStalledRequest) {
    THttpClient lClient;
    lClient.SetStallTimeout(300ms);
    FServer->SetStall("s", true);
    std::string lBody;
    EXPECT_THROW(lClient.Get(Url("s"), lBody), EHttpStalled);
    EXPECT_THROW(lClient.Put(Url("s"), "x"), EHttpStalled);
    // The client goes on with a fresh connection.
    lClient.Put(Url("k"), "v");
    lClient.Get(Url("k"), lBody);
    EXPECT_EQ(lBody, "v");
    // A slow answer is no stall as long as it comes within the guard's time.
    lClient.SetStallTimeout(1000ms);
    FServer->SetDelay(50ms);
    lClient.Get(Url("k"), lBody);
    EXPECT_EQ(lBody, "v");
    // Three times the guard of 1000 ms, so the guard has to fire well before the answer is due.
    FServer->SetDelay(3000ms);
    EXPECT_THROW(lClient.Get(Url("k"), lBody), EHttpStalled);
}

TEST_F(HttpClientNet, CloseAfterNOpensNewConnections) {
    FServer->SetCloseAfter(3);
    THttpClient lClient;
    std::string lBody;
    lClient.Put(Url("k"), "v");
    for (int i = 0; i < 9; ++i) {
        lClient.Get(Url("k"), lBody);
        EXPECT_EQ(lBody, "v");
    }
    // One PUT and nine GETs are ten requests; at three per connection they split 3+3+3+1, hence
    // four connections, and the caller sees no error at the changes.
    EXPECT_EQ(FServer->Counters().Connections, 4u);
    EXPECT_EQ(lClient.ConnectionsOpened(), 4u);
}

TEST_F(HttpClientNet, GoingDownRefusesLaterRequests) {
    // The PUT, the GET and the miss use up the three requests: a 404 counts too, and it is still
    // answered before the server goes down.
    FServer->SetGoDownAfter(3);
    THttpClient lClient;
    std::string lBody;
    lClient.Put(Url("k"), "v");
    lClient.Get(Url("k"), lBody);
    EXPECT_THROW(lClient.Get(Url("miss"), lBody), EHttpProtocolError);
    EXPECT_TRUE(FServer->IsDown());
    try {
        lClient.Get(Url("k"), lBody);
        FAIL();
    } catch (const EHttpConnectionError& e) {
        EXPECT_EQ(e.Failure(), THttpFailure::Connect) << e.what();
    }
    // A new client has no earlier connection to lose, so its failure shows that the server itself
    // refuses.
    THttpClient lFresh;
    EXPECT_THROW(lFresh.Put(Url("k"), "v"), EHttpConnectionError);
    EXPECT_EQ(FServer->Counters().Requests, 3u);
}

TEST_F(HttpClientNet, LimitsGiveClearStatuses) {
    TStandinOptions lOptions;
    lOptions.MaxBodyBytes = 1000;
    lOptions.MaxHeaderBytes = 2000;
    StartServer(lOptions);
    // 1000 bytes sit exactly on the body limit and pass, one more gives 413. The 3000-character
    // key is part of the request line, so it alone exceeds the 2000 header bytes and gives 431.
    struct {
        std::string Key, Body;
        int Status;
    } const cCases[] = {
        {"k", std::string(1000, 'x'), 200},
        {"k", std::string(1001, 'x'), 413},
        {std::string(3000, 'k'), "x", 431},
    };
    for (const auto& c : cCases) {
        THttpClient lClient;
        try {
            lClient.Put(Url(c.Key), c.Body);
            // Reached only when Put did not throw, so a case that should have been refused fails
            // here.
            EXPECT_EQ(c.Status, 200);
        } catch (const EHttpProtocolError& e) {
            EXPECT_EQ(e.StatusCode(), c.Status) << e.what();
        }
    }
    // A fresh server, so that no connection of the cases above still counts.
    lOptions.MaxConnections = 1;
    StartServer(lOptions);
    THttpClient lHolder, lSecond;
    lHolder.Put(Url("k"), "v"); // keeps the one connection open
    try {
        lSecond.Put(Url("k"), "w");
        FAIL();
    } catch (const EHttpProtocolError& e) {
        EXPECT_EQ(e.StatusCode(), 503);
    }
    EXPECT_EQ(FServer->Counters().Rejected, 1u);
    EXPECT_EQ(FServer->Value(TStandinServer::DefaultCache, "k"), "v");
}

TEST_F(HttpClientNet, StopEndsAStalledRequestAtOnce) {
    FServer->SetStall("s", true);
    // Written by the reader thread and read only after join(), which orders the two accesses
    // without a lock.
    std::exception_ptr lError;
    std::thread lReader([&] {
        THttpClient lClient;
        // Far longer than the test should take, so that only Stop() can be what ends the request.
        lClient.SetStallTimeout(std::chrono::minutes(4));
        std::string lBody;
        try {
            lClient.Get(Url("s"), lBody);
        } catch (...) {
            lError = std::current_exception();
        }
    });
    // Stopping before the request has arrived would test a refused connection instead of one cut
    // off while waiting.
    while (FServer->Counters().Requests == 0)
        std::this_thread::sleep_for(5ms);
    FServer->Stop();
    lReader.join();
    // Must be an ASSERT: rethrowing a null exception_ptr is undefined, so the test has to end here
    // if the request did not fail.
    ASSERT_TRUE(lError);
    try {
        std::rethrow_exception(lError);
    } catch (const EHttpStalled&) {
        FAIL() << "the request ended by its stall guard, not by the server's stop";
    } catch (const EHttpConnectionError&) {
    }
}

TEST_F(HttpClientNet, NoProxyNoRedirectsHttpOnly) {
    THttpClient lClient;
    std::string lBody;
    lClient.Put(Url("k"), "v");
    // A proxy named by the environment is not used (nothing listens on port 9).
    for (const char* lVar : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(lVar, "http://127.0.0.1:9", 1);
    try {
        lClient.Get(Url("k"), lBody);
    } catch (const EHttpError& e) {
        // FAIL() would return from the test and leave the proxy variables set for later tests in
        // this process; ADD_FAILURE() goes on to the unsetenv loop.
        ADD_FAILURE() << e.what();
    }
    for (const char* lVar : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(lVar);
    EXPECT_EQ(lBody, "v");

    // "localhost" reaches the server on 127.0.0.1 or ::1.
    THttpClient lLocal;
    lLocal.Get("http://localhost:" + std::to_string(FServer->Port()) +
                   "/infinispan-server-rest/rest/___defaultcache/k",
               lBody);
    EXPECT_EQ(lBody, "v");

    // The redirect status has to surface as an error carrying 302 instead of being followed.
    FServer->SetErrorStatus("r", 302);
    try {
        lClient.Get(Url("r"), lBody);
        FAIL();
    } catch (const EHttpProtocolError& e) {
        EXPECT_EQ(e.StatusCode(), 302);
    }
    const std::string lHostPort = "127.0.0.1:" + std::to_string(FServer->Port());
    // The first two name the live server's own host and port, so only the scheme can be the reason
    // for the failure.
    for (const std::string& lUrl : {"https://" + lHostPort + "/k", "ftp://" + lHostPort + "/k",
                                    std::string("file:///etc/hostname"), std::string("no url at all")})
        EXPECT_THROW(lClient.Get(lUrl, lBody), EHttpConnectionError) << lUrl;
}

TEST_F(HttpClientNet, ReconnectsAfterTheServerClosedAnIdleConnection) {
    TStandinOptions lOptions;
    lOptions.IdleTimeout = 50ms;
    StartServer(lOptions);
    THttpClient lClient;
    std::string lBody;
    lClient.Put(Url("k"), "v");
    // Open falls to 0 once the server has dropped the idle connection; only then does the next GET
    // start from a connection that is already closed.
    while (FServer->Counters().Open != 0)
        std::this_thread::sleep_for(5ms);
    lClient.Get(Url("k"), lBody);
    EXPECT_EQ(lBody, "v");
    // One connection for the PUT and one for the GET, with the reconnect hidden from the caller.
    EXPECT_EQ(lClient.ConnectionsOpened(), 2u);
}

TEST_F(HttpClientNet, CarriesTheLargestHeadAndBodyTheServerTakes) {
    THttpClient lClient;
    // "k" is never escaped, so the key takes exactly 15000 bytes of the request head; the check on
    // RawHead below confirms that this stays within the limit.
    const std::string lKey(15000, 'k');
    std::string lValue(TStandinOptions().MaxBodyBytes, 'v');
    // Different first and last bytes reveal a body that was shifted or cut at either end, which a
    // run of equal bytes could hide.
    lValue.front() = 'a';
    lValue.back() = 'z';
    lClient.Put(Url(lKey), lValue);
    EXPECT_LE(Last().RawHead.size(), TStandinOptions().MaxHeaderBytes);
    std::string lBody;
    lClient.Get(Url(lKey), lBody);
    EXPECT_EQ(lBody, lValue);
    EXPECT_EQ(lClient.ConnectionsOpened(), 1u);
}
