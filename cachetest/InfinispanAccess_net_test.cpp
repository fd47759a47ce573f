/*
 * Runs the REST access object and the populate routine over HTTP connections and checks requests,
 * returned streams and the access and hit counts. Most tests use the fixture's server, which can
 * be told to fail, stall or send garbage for a single key; tests that depend on exact answers or
 * on connection handling script a server of their own. Message boxes are diverted into a static
 * list. Timing tests install a stepping clock and remove it before their checks, because a failed
 * ASSERT returns at once and would leave it in place.
 */
#include <gtest/gtest.h>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/Test2Unit.h"
#include "framework/MainSubSystemLog.h"
#include "rtl/Clock.h"
#include "rtl/net/HttpClient.h"
#include "rtl/net/ScriptedServer.h"
#include "tools/standin/StandinServer.h"

#include <strings.h>

#include <atomic>
#include <thread>

namespace kx {
namespace {

const std::string kRoot = "/infinispan-server-rest/rest/";
// The body sent for each populated key. Read back it must give 22 bytes holding the string
// abcdefg: 8 bytes of string header and 7 characters of 2 bytes.
const std::string kValueBase64 = "/////wcAAABhAGIAYwBkAGUAZgBnAA==";

class RestAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        CacheTestUnits_Initialize();
        TStandinOptions lOptions;
        // Port 0 lets the system pick a free port, so the URL can be asked for only after Start.
        lOptions.Port = 0;
        // The name has a space in it, which the encoding test relies on.
        lOptions.Caches = {"my cache"};
        FServer = std::make_unique<TStandinServer>(lOptions);
        FServer->Start();
        FURL = FromUtf8(FServer->URL());
        // The list is static and outlives each fixture object, so texts left by an earlier test
        // have to be removed here.
        Messages().clear();
        // The hook captures nothing and reaches the list through the static Messages(). It keeps
        // the text and drops the second argument.
        SetMessageBoxHook(
            [](const UnicodeString& aText, const UnicodeString&) { Messages().push_back(ToUtf8(aText)); });
    }
    void TearDown() override {
        SetMessageBoxHook(nullptr);
        // The default is static, so a short timeout set by one test would otherwise apply to the
        // tests after it.
        TInfinispanRESTAccess::SetDefaultStallTimeout(THttpClient::DefaultStallTimeout);
        CacheTestUnits_Finalize();
        // The server goes last, after the units have shut down the test threads that might still
        // be talking to it.
        FServer.reset();
    }

    // The first argument is the statistics group. FindStatistics with the same name and type 16
    // finds the collection that holds this object's item.
    IntfPtr<TInfinispanRESTAccess> NewAccess() {
        return IntfPtr<TInfinispanRESTAccess>(new TInfinispanRESTAccess(u"a", u"Test", FURL));
    }
    static Cardinal Accesses(TInfinispanRESTAccess& aAccess) {
        return aAccess.Statistics()->GetAccessCount();
    }
    static Cardinal Hits(TInfinispanRESTAccess& aAccess) { return aAccess.Statistics()->GetHitCount(); }
    // Compares without regard to case, as HTTP header names require, and returns the first match.
    // The marker for an absent header lets a test assert absence with the same comparison.
    static std::string Header(const TStandinRequest& aRequest, const std::string& aName) {
        for (const auto& [lName, lValue] : aRequest.Headers)
            if (strcasecmp(lName.c_str(), aName.c_str()) == 0) return lValue;
        return "<none>";
    }

    std::unique_ptr<TStandinServer> FServer;
    UnicodeString FURL;
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> lMessages;
        return lMessages;
    }
};

TEST_F(RestAccessTest, PopulateSendsExactPutRequests) {
    TTestThread::PopulateCache(FURL, 3);
    auto lLog = FServer->RequestLog();
    ASSERT_EQ(lLog.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& r = lLog[i];
        EXPECT_EQ(r.Method, "PUT");
        // Keys are numbered from 1, and the empty cache name appears in the path as
        // ___defaultcache.
        EXPECT_EQ(r.Target, kRoot + "___defaultcache/" + std::to_string(i + 1));
        EXPECT_EQ(Header(r, "Content-Type"), "text/plain");
        // Without an Expect header the client does not ask for an interim answer before it sends
        // the body.
        EXPECT_EQ(Header(r, "Expect"), "<none>");
        EXPECT_EQ(r.Body, kValueBase64);
    }
    // All three requests have to share one kept connection.
    EXPECT_EQ(FServer->Counters().Connections, 1u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Done!"});

    IntfPtr<IStatistics> lStatistics;
    FindStatistics(u"a", 16, lStatistics);
    IntfPtr<ITransportableStatisticsCollection> lItems;
    ASSERT_TRUE(Supports(lStatistics, lItems));
    EXPECT_EQ(lItems->GetCount(), 0); // the populate item left with its access object
}

// A failing PUT must end the run with an exception and without the closing message.
TEST_F(RestAccessTest, FailedPopulateStopsAtTheFailingKey) {
    FServer->SetErrorStatus("2", 500);
    try {
        TTestThread::PopulateCache(FURL, 5);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(ToUtf8(e.Message()), "Exception in safecall method");
    }
    // Key 1 was stored and key 2 was refused with 500, which makes two requests; keys 3 to 5 were
    // not sent.
    EXPECT_EQ(FServer->Counters().Puts, 2u);
    EXPECT_TRUE(Messages().empty());
    // No item and nothing with zero count either: an item count of 0 sends nothing but is done.
    TTestThread::PopulateCache(FURL, 0);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Done!"});
    EXPECT_EQ(FServer->Counters().Puts, 2u);
}

TEST_F(RestAccessTest, GetHitMissAndFailures) {
    TTestThread::PopulateCache(FURL, 1);
    auto lAccess = NewAccess();
    IInfinispanAccess* lIntf = lAccess.get();
    ctrt::TStream* lStream = nullptr;
    ASSERT_EQ(lIntf->Get(u"", u"1", lStream), 0);
    ASSERT_NE(lStream, nullptr);
    // Get returns the stream rewound, so the caller can read the value straight away.
    EXPECT_EQ(lStream->Position(), 0);
    EXPECT_EQ(lStream->Size(), 22);
    EXPECT_EQ(ctrt::ReadStreamString(*lStream), u"abcdefg");

    // A missing key is a success with a null stream. lStream still holds the earlier result here,
    // so the check also shows that Get resets it.
    ASSERT_EQ(lIntf->Get(u"", u"404", lStream), 0);
    EXPECT_EQ(lStream, nullptr);
    EXPECT_EQ(Accesses(*lAccess), 2u);
    EXPECT_EQ(Hits(*lAccess), 1u);

    FServer->SetErrorStatus("1", 503);
    // An error status other than a miss comes back as a negative status, and the access still
    // counts.
    EXPECT_LT(lIntf->Get(u"", u"1", lStream), 0);
    FServer->SetErrorStatus("1", 0);
    FServer->SetGarbageBody("1", true);
    EXPECT_LT(lIntf->Get(u"", u"1", lStream), 0);
    EXPECT_EQ(Hits(*lAccess), 2u); // the garbage answer arrived, only its decoding failed
    FServer->GoDown();
    EXPECT_LT(lIntf->Get(u"", u"1", lStream), 0);
    // The five accesses are the hit, the miss, the 503, the garbage body and the unreachable
    // server. The hits are the first read and the garbage one.
    EXPECT_EQ(Accesses(*lAccess), 5u);
    EXPECT_EQ(Hits(*lAccess), 2u);
}

// A miss is recognised by code 404 alone, with any reason phrase or none, and also by the phrase
// Not Found under another code. 410 Gone fits neither and must be a failure.
TEST_F(RestAccessTest, A404IsAMissWhateverItsReasonPhraseAndNotFoundStaysAMiss) {
    struct {
        std::string StatusLine;
        bool Miss;
    } const cCases[] = {
        {"HTTP/1.1 404 ", true},          {"HTTP/1.1 404", true},       {"HTTP/1.1 404 Nicht gefunden", true},
        {"HTTP/1.1 410 Not Found", true}, {"HTTP/1.1 410 Gone", false},
    };
    for (const auto& c : cCases) {
        test::TScriptedServer lServer([&c](test::TScriptedConnection& aConnection, int) {
            // An empty request means that the client has closed, which ends the loop.
            // Content-Length: 0 completes the answer, so the client need not wait for a close.
            while (!aConnection.ReadRequest().empty())
                aConnection.Send(c.StatusLine + "\r\nContent-Length: 0\r\n\r\n");
        });
        IntfPtr<TInfinispanRESTAccess> lAccess(
            new TInfinispanRESTAccess(u"a", u"Test", FromUtf8(lServer.Url("/rest/"))));
        ctrt::TStream* lStream = nullptr;
        int32_t lStatus = static_cast<IInfinispanAccess*>(lAccess.get())->Get(u"", u"1", lStream);
        // Success must coincide with the expected miss. The stream is null in both outcomes, so
        // only the status tells a missing key from an error.
        EXPECT_EQ(lStatus == 0, c.Miss) << c.StatusLine;
        EXPECT_EQ(lStream, nullptr);
        EXPECT_EQ(Accesses(*lAccess), 1u);
        EXPECT_EQ(Hits(*lAccess), 0u);
    }
}

// The first read succeeds on connection 0, the second meets its reset and is repeated on
// connection 1, and the third stays there. The repeat must not show in the counts: three accesses,
// three hits, two connections.
TEST_F(RestAccessTest, AKeptConnectionTheServerDroppedIsOneAccessOnAFreshConnection) {
    test::TScriptedServer lServer([](test::TScriptedConnection& aConnection, int aNumber) {
        for (int i = 0; !aConnection.ReadRequest().empty(); ++i) {
            // Connections are numbered from 0, so only the second request on the first connection
            // is cut off.
            if (aNumber == 0 && i == 1) return aConnection.Reset();
            aConnection.Answer(kValueBase64);
        }
    });
    IntfPtr<TInfinispanRESTAccess> lAccess(
        new TInfinispanRESTAccess(u"a", u"Test", FromUtf8(lServer.Url("/rest/"))));
    for (int i = 0; i < 3; ++i) {
        ctrt::TStream* lStream = nullptr;
        ASSERT_EQ(static_cast<IInfinispanAccess*>(lAccess.get())->Get(u"", u"1", lStream), 0);
        ASSERT_NE(lStream, nullptr);
        EXPECT_EQ(ctrt::ReadStreamString(*lStream), u"abcdefg");
    }
    EXPECT_EQ(Accesses(*lAccess), 3u);
    EXPECT_EQ(Hits(*lAccess), 3u);
    EXPECT_EQ(lAccess->Connection().ConnectionsOpened(), 2u);
}

// The first connection delivers an extra answer that no request asked for. If it were reused, that
// answer would be taken as the value of key 2, which the server does not have.
TEST_F(RestAccessTest, AnAnswerTheKeptConnectionGotUnaskedIsNoHitForTheNextKey) {
    std::atomic<bool> lSent{false};
    test::TScriptedServer lServer([&lSent](test::TScriptedConnection& aConnection, int aNumber) {
        if (aNumber > 0) {
            while (!aConnection.ReadRequest().empty())
                aConnection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        aConnection.ReadRequest();
        aConnection.Answer(kValueBase64);
        // Keeps the extra answer apart from the first, so that it arrives after the first read is
        // over and not together with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        aConnection.Answer("STALE");
        lSent = true;
        // Holds the connection open, so the client cannot tell from a close that it is unusable;
        // the waiting bytes are the only sign.
        aConnection.WaitForClose();
    });
    IntfPtr<TInfinispanRESTAccess> lAccess(
        new TInfinispanRESTAccess(u"a", u"Test", FromUtf8(lServer.Url("/rest/"))));
    IInfinispanAccess* lIntf = lAccess.get();
    ctrt::TStream* lStream = nullptr;
    ASSERT_EQ(lIntf->Get(u"", u"1", lStream), 0);
    ASSERT_NE(lStream, nullptr);
    while (!lSent)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // lSent only says that the server has written the bytes; the pause gives them time to reach
    // the client's side.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(lIntf->Get(u"", u"2", lStream), 0);
    EXPECT_EQ(lStream, nullptr);
    EXPECT_EQ(Accesses(*lAccess), 2u);
    EXPECT_EQ(Hits(*lAccess), 1u);
    // The second connection, where key 2 gets its 404, shows that the first was given up.
    EXPECT_EQ(lAccess->Connection().ConnectionsOpened(), 2u);
}

TEST_F(RestAccessTest, TheBodyBufferKeepsNoPeakOfALargeAnswerOrOfABodyBeyondTheLimit) {
    // The large answer of 3 MiB lies between the two sizes: below the 4 MiB limit, so it is
    // accepted, but above the 1 MiB that the buffer may keep afterwards.
    constexpr size_t cLimit = 4 << 20, cKept = 1 << 20;
    const std::string lLarge(3 << 20, 'A'); // base64 of 2.25 MiB of zero bytes
    test::TScriptedServer lServer([&lLarge](test::TScriptedConnection& aConnection, int) {
        for (std::string lRequest; !(lRequest = aConnection.ReadRequest()).empty();) {
            // The blank after the key makes the prefix match the whole key and not just its
            // beginning.
            if (lRequest.starts_with("GET /rest/___defaultcache/large ")) {
                aConnection.Answer(lLarge);
            } else if (lRequest.starts_with("GET /rest/___defaultcache/endless ")) {
                aConnection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                // Chunk sizes are hexadecimal, so 1000 announces the 4096 characters that follow.
                const std::string lChunk = "1000\r\n" + std::string(4096, 'A') + "\r\n";
                // Stops when Send reports that the client has gone, or after 64 MiB at the latest,
                // so a client that ignored the limit could not keep the test running for good.
                for (size_t lSent = 0; lSent < 16 * cLimit && aConnection.Send(lChunk);)
                    lSent += 4096;
                return aConnection.WaitForClose();
            } else {
                aConnection.Answer(kValueBase64);
            }
        }
    });
    TInfinispanRESTAccess::SetDefaultStallTimeout(std::chrono::seconds(2));
    IntfPtr<TInfinispanRESTAccess> lAccess(
        new TInfinispanRESTAccess(u"a", u"Test", FromUtf8(lServer.Url("/rest/"))));
    lAccess->Connection().SetMaxBodySize(cLimit);
    IInfinispanAccess* lIntf = lAccess.get();
    ctrt::TStream* lStream = nullptr;
    ASSERT_EQ(lIntf->Get(u"", u"large", lStream), 0);
    ASSERT_NE(lStream, nullptr);
    // Every 4 base64 characters stand for 3 bytes: 3,145,728 characters give 2,359,296 bytes.
    EXPECT_EQ(lStream->Size(), Int64(lLarge.size() / 4 * 3));
    EXPECT_LE(lAccess->BodyCapacity(), cKept);
    ASSERT_EQ(lIntf->Get(u"", u"1", lStream), 0);
    ASSERT_NE(lStream, nullptr);
    EXPECT_EQ(ctrt::ReadStreamString(*lStream), u"abcdefg");
    EXPECT_LE(lAccess->BodyCapacity(), cKept);

    EXPECT_LT(lIntf->Get(u"", u"endless", lStream), 0);
    EXPECT_LE(lAccess->BodyCapacity(), cKept);
    ASSERT_EQ(lIntf->Get(u"", u"1", lStream), 0);
    // The large read and the two reads of key 1 are hits; the body that broke the limit is not.
    EXPECT_EQ(Hits(*lAccess), 3u);
}

// The last reading handed out. SteppingClock adds 5 ms before it returns, so a test sets this to 5
// ms before the first reading it wants.
UInt64 GFakeNanoseconds = 0;
// Each reading is 5 ms after the previous one.
UInt64 SteppingClock() {
    return GFakeNanoseconds += 5000000;
}

TEST_F(RestAccessTest, AReadAcrossTheTimerWrapIsTimedByItsElapsedMilliseconds) {
    TTestThread::PopulateCache(FURL, 1);
    auto lAccess = NewAccess();
    // Two milliseconds before the 32-bit millisecond timer wraps.
    GFakeNanoseconds = ((UInt64(1) << 32) - 2) * 1000000 - 5000000;
    // The first reading is 4,294,967,294 ms and the second 4,294,967,299, which is 3 in 32 bits.
    // Unsigned subtraction gives 3 - 4,294,967,294 = 5 modulo 2^32, whereas a signed or wider
    // difference would be far off.
    SetClockSource(&SteppingClock);
    ctrt::TStream* lStream = nullptr;
    int32_t lStatus = static_cast<IInfinispanAccess*>(lAccess.get())->Get(u"", u"1", lStream);
    SetClockSource(nullptr);
    ASSERT_EQ(lStatus, 0);
    Cardinal lMax = 0;
    lAccess->Statistics()->GetMaxAccessTime(lMax);
    EXPECT_EQ(lMax, 5u);
}

// A collector whose access counting fails; it keeps the times it is given.
class TFailingCollector : public TInterfacedObject, public IInfinispanAccessCollector {
public:
    // Only this call fails, so the test can see whether the hit and the time are still reported
    // after it.
    int32_t IncAccessCount() override { return ctrt::E_UNEXPECTED; }
    int32_t IncHitCount() override { return ++Hits, ctrt::S_OK; }
    int32_t AddAccessTime(Cardinal aMilliseconds) override {
        return Times.push_back(aMilliseconds), ctrt::S_OK;
    }
    std::vector<Cardinal> Times;
    int Hits = 0;
};

// Replaces the collector once the base constructor has run, so the recording calls go to the
// test's object. The class name is part of the log line the test expects.
class TFailingCollectorAccess : public TInfinispanRESTAccess {
public:
    TFailingCollectorAccess(const UnicodeString& aURL, TFailingCollector* aCollector)
        : TInfinispanRESTAccess(u"a", u"Test", aURL) {
        FStatisticsCollector = aCollector;
    }
};

// Keeps only the text of each written line. Appended lines are dropped, so a warning sent that way
// would not satisfy the test.
class TRecordingLog : public TInterfacedObject, public ISubSystemLogWriter {
public:
    void WriteDiagnostic(const UnicodeString& aStr, const UnicodeString&, bool, TDateTime) override {
        Lines.push_back(ToUtf8(aStr));
    }
    void AppendDiagnostic(const UnicodeString&, const UnicodeString&, bool, TDateTime) override {}
    std::vector<std::string> Lines;
};

TEST_F(RestAccessTest, AFailedStatisticsCallIsLoggedAndTheReadStillTimed) {
    TTestThread::PopulateCache(FURL, 1);
    IntfPtr<TFailingCollector> lCollector(new TFailingCollector);
    IntfPtr<IInfinispanAccess> lAccess(new TFailingCollectorAccess(FURL, lCollector.get()));
    IntfPtr<TRecordingLog> lLog(new TRecordingLog);
    SetMainSubSystemLog(IntfPtr<ISubSystemLogWriter>(lLog.get()));
    GFakeNanoseconds = 0;
    SetClockSource(&SteppingClock);
    ctrt::TStream* lStream = nullptr;
    int32_t lStatus = lAccess->Get(u"", u"1", lStream);
    SetClockSource(nullptr);
    // The log is detached before the checks, so a failing one cannot leave this test's writer
    // installed for the next test.
    SetMainSubSystemLog(nullptr);
    EXPECT_EQ(lStatus, 0);
    EXPECT_NE(lStream, nullptr);
    // Exactly one clock step lies between the start and the end of the read. One more reading in
    // between would make it 10.
    EXPECT_EQ(lCollector->Times, std::vector<Cardinal>{5});
    EXPECT_EQ(lCollector->Hits, 1);
    // The failed count is logged once, under the name of the derived class, and the read itself
    // still succeeds.
    EXPECT_EQ(lLog->Lines,
              std::vector<std::string>{"WRN: Error collecting statistics in TFailingCollectorAccess.Get() - "
                                       "Exception in safecall method"});
}

// A slash inside a key has to become %2F, or it would split the path into one more segment; a
// space becomes %20 in both the cache name and the key.
TEST_F(RestAccessTest, KeysAndCacheNamesArePercentEncoded) {
    auto lAccess = NewAccess();
    EXPECT_EQ(lAccess->BuildKeyURL(u"books", u"7"), FServer->URL() + "books/7");
    EXPECT_EQ(lAccess->BuildKeyURL(u"", u"7"), FServer->URL() + "___defaultcache/7");

    ctrt::TStream* lBuffer = nullptr;
    IInfinispanAccess* lIntf = lAccess.get();
    ASSERT_EQ(lIntf->GetWriteBuffer(lBuffer), 0);
    ctrt::WriteStreamString(u"x", *lBuffer);
    // Put sends from the current position to the end, so without the rewind the string just
    // written would not be sent.
    lBuffer->SetPosition(0);
    ASSERT_EQ(lIntf->Put(u"my cache", u"a/b c", lBuffer), 0);
    auto lLog = FServer->RequestLog();
    ASSERT_EQ(lLog.size(), 1u);
    EXPECT_EQ(lLog[0].Target, kRoot + "my%20cache/a%2Fb%20c");
    // The server decodes the path back to the original key, which the read below depends on.
    EXPECT_EQ(lLog[0].Key, "a/b c");
    ctrt::TStream* lStream = nullptr;
    ASSERT_EQ(lIntf->Get(u"my cache", u"a/b c", lStream), 0);
    ASSERT_NE(lStream, nullptr);
    EXPECT_EQ(ctrt::ReadStreamString(*lStream), u"x");
}

TEST_F(RestAccessTest, StallGuardTurnsASilentServerIntoAFailure) {
    // Set before the access object is made. It bounds the wait for key 9, which the server leaves
    // unanswered.
    TInfinispanRESTAccess::SetDefaultStallTimeout(std::chrono::milliseconds(300));
    FServer->SetStall("9", true);
    auto lAccess = NewAccess();
    ctrt::TStream* lStream = nullptr;
    EXPECT_LT(static_cast<IInfinispanAccess*>(lAccess.get())->Get(u"", u"9", lStream), 0);
    // The attempt counts as an access although no answer came, and it must not count as a hit.
    EXPECT_EQ(Accesses(*lAccess), 1u);
    EXPECT_EQ(Hits(*lAccess), 0u);
}

TEST_F(RestAccessTest, AccessObjectsOfOneGroupShareOneCollection) {
    auto lFirst = NewAccess();
    auto lSecond = NewAccess();
    IntfPtr<IStatistics> lStatistics;
    FindStatistics(u"a", 16, lStatistics);
    IntfPtr<ITransportableStatisticsCollection> lItems;
    ASSERT_TRUE(Supports(lStatistics, lItems));
    EXPECT_EQ(lItems->GetCount(), 2);
    // Keeps the second object's item for comparison with what the collection lists at the end.
    IntfPtr<IInfinispanAccessStatisticsItem> lKept = lSecond->Statistics();
    // Releasing the first access object also takes its item out, so the second object's item moves
    // to index 0.
    lFirst = nullptr;
    // An ASSERT, because GetItem(0) below needs an item to be there.
    ASSERT_EQ(lItems->GetCount(), 1);
    IntfPtr<IInfinispanAccessStatisticsItem> lListed;
    ASSERT_TRUE(Supports(lItems->GetItem(0), lListed));
    EXPECT_EQ(lListed, lKept);
}

} // namespace
} // namespace kx
