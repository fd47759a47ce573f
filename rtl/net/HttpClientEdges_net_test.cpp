// The client against scripted servers that end, cut or twist an answer at an exact point.
#include "rtl/net/HttpClient.h"

#include "rtl/ChildTest.h"
#include "rtl/Locales.h"
#include "rtl/TestLocales.h"
#include "rtl/net/ScriptedServer.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace kx;
using namespace kx::test;
using namespace std::chrono_literals;

namespace {

// Connections after the first answer every request with "fresh".
void AnswerFresh(TScriptedConnection& aConnection) {
    // An empty request ends the loop, so one connection serves as many requests as the client
    // sends on it. Tests that expect a later connection to be reused depend on this.
    while (!aConnection.ReadRequest().empty())
        aConnection.Answer("fresh");
}

} // namespace

// Runs four combinations: GET and PUT, each against a server that closes or resets. The first
// connection has to deliver a whole answer before it breaks, because a break before any answer
// byte is retried just on a connection that has already been used.
TEST(HttpClientEdges, AKeptConnectionEndedBeforeAnyAnswerIsRetriedOnAFreshOne) {
    for (bool lReset : {false, true})
        for (bool lPut : {false, true}) {
            TScriptedServer lServer([lReset](TScriptedConnection& aConnection, int aNumber) {
                if (aNumber > 0) return AnswerFresh(aConnection);
                aConnection.ReadRequest();
                aConnection.Answer("first");
                aConnection.ReadRequest();
                // Without the reset the handler simply returns after reading the second request,
                // which is the plain close of the other case. Either way no byte of a second
                // answer goes out.
                if (lReset) aConnection.Reset();
            });
            SCOPED_TRACE(std::string(lReset ? "reset" : "close") + (lPut ? " PUT" : " GET"));
            THttpClient lClient;
            std::string lBody;
            lClient.Get(lServer.Url(), lBody);
            EXPECT_EQ(lBody, "first");
            // The PUT passes &lBody so that the retry's answer can be checked in the same way as
            // for the GET. Without it lBody would still hold "first".
            if (lPut)
                lClient.Put(lServer.Url(), "v", &lBody);
            else
                lClient.Get(lServer.Url(), lBody);
            EXPECT_EQ(lBody, "fresh");
            // One connection for "first" and one opened by the retry. A count of 1 would mean the
            // broken connection was somehow used again, 3 that the retry itself was repeated.
            EXPECT_EQ(lClient.ConnectionsOpened(), 2u);
        }
}

// The counterpart of the retry test. The cut moves from a single byte of the status line, through
// a bare status line, to a body with 3 of its 9 declared bytes. Once the server has begun to
// answer it has evidently acted on the request, so sending it again could do the work twice.
TEST(HttpClientEdges, NothingIsResentOnceAnyByteOfTheAnswerArrived) {
    for (std::string lPart :
         {"H", "HTTP/1.1 20", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nfir"}) {
        TScriptedServer lServer([lPart](TScriptedConnection& aConnection, int aNumber) {
            if (aNumber > 0) return AnswerFresh(aConnection);
            aConnection.ReadRequest();
            aConnection.Answer("first");
            aConnection.ReadRequest();
            // The handler returns right after this, so the connection ends in the middle of the
            // answer and the client sees a close rather than a stall.
            aConnection.Send(lPart);
        });
        SCOPED_TRACE(lPart);
        THttpClient lClient;
        std::string lBody;
        lClient.Get(lServer.Url(), lBody);
        // A resent request would have got "fresh" from the second connection.
        EXPECT_THROW(lClient.Get(lServer.Url(), lBody), EHttpConnectionError);
        // The throw alone would not rule out a second try that failed too; a count still at 1
        // does.
        EXPECT_EQ(lClient.ConnectionsOpened(), 1u);
    }
}

// Covers the two conditions that forbid a retry separately: a used connection that stalls, then a
// connection that breaks before it has carried any answer.
TEST(HttpClientEdges, AStallOrAFirstRequestIsNeverRetried) {
    TScriptedServer lStalling([](TScriptedConnection& aConnection, int aNumber) {
        if (aNumber > 0) return AnswerFresh(aConnection);
        aConnection.ReadRequest();
        aConnection.Answer("first");
        aConnection.ReadRequest();
        // Keeps the connection open and silent. Returning here would close it before any answer
        // byte, which is the case the client does retry, and the second connection would answer
        // "fresh".
        aConnection.WaitForClose();
    });
    THttpClient lClient;
    // Short, to keep the test quick; with the default the expected failure would take 60 seconds.
    lClient.SetStallTimeout(200ms);
    std::string lBody;
    lClient.Get(lStalling.Url(), lBody);
    EXPECT_THROW(lClient.Get(lStalling.Url(), lBody), EHttpStalled);
    EXPECT_EQ(lClient.ConnectionsOpened(), 1u);

    // A fresh connection closed before the answer: the server did not keep it, so no retry.
    TScriptedServer lClosing([](TScriptedConnection& aConnection, int aNumber) {
        if (aNumber > 0) return AnswerFresh(aConnection);
        aConnection.ReadRequest();
    });
    // A second client, so that its connection is a first one and its counter starts at 0.
    THttpClient lFresh;
    EXPECT_THROW(lFresh.Get(lClosing.Url(), lBody), EHttpConnectionError);
    EXPECT_EQ(lFresh.ConnectionsOpened(), 1u);
}

// The reason phrase is free text and may be absent. The three lines have an empty phrase after the
// space, no space at all, and a phrase in another language; the code must come out as 404 and the
// status line exactly as sent, trailing space included.
TEST(HttpClientEdges, A404IsAProtocolErrorWhateverItsReasonPhrase) {
    for (std::string lLine : {"HTTP/1.1 404 ", "HTTP/1.1 404", "HTTP/1.1 404 Nicht gefunden"}) {
        TScriptedServer lServer([lLine](TScriptedConnection& aConnection, int) {
            while (!aConnection.ReadRequest().empty())
                aConnection.Send(lLine + "\r\nContent-Length: 0\r\n\r\n");
        });
        THttpClient lClient;
        std::string lBody;
        try {
            lClient.Get(lServer.Url(), lBody);
            // Non-fatal, unlike FAIL(), so the remaining status lines are still tried.
            ADD_FAILURE() << lLine;
        } catch (const EHttpProtocolError& e) {
            EXPECT_EQ(e.StatusCode(), 404);
            EXPECT_EQ(e.StatusLine(), lLine);
        }
    }
}

// Each case sends its answer twice to the same client. The second round is what shows that the
// first answer was consumed to its exact end: a byte too many or too few would spoil the next
// answer on a kept connection.
TEST(HttpClientEdges, EveryFormOfAnswerReachesTheCaller) {
    const std::string lBig(300000, 'b');
    struct TCase {
        std::string Name;
        std::vector<std::string> Pieces; // sent one after the other, as separate segments
        std::string Body;                // expected, for a 2xx
        int Status;                      // 200 or the expected error status
        bool Kept;                       // the connection serves the next request
        std::string StatusLine = {};     // expected, for an error status
    };
    // Chunk sizes are hexadecimal: 493E0 is 300000, the length of lBig. The "chunked" case splits
    // the 5-byte chunk "hello" across two pieces and gives the 6-byte chunk " world" an extension,
    // ";x=1", which must not end up in the body.
    const TCase cCases[] = {
        {"length", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, "ok", 200, true},
        {"chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
          "lo\r\n6;x=1\r\n world\r\n0\r\n\r\n"},
         "hello world",
         200,
         true},
        {"big chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n493E0\r\n" + lBig + "\r\n0\r\n\r\n"},
         lBig,
         200,
         true},
        {"HTTP/1.0 to the close", {"HTTP/1.0 200 OK\r\n\r\nold ", "style"}, "old style", 200, false},
        {"Connection: close",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nc"},
         "c",
         200,
         false},
        {"204", {"HTTP/1.1 204 No Content\r\n\r\n"}, "", 204, true},
        {"201 empty", {"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"}, "", 201, true},
        {"interim 100",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         "ok",
         200,
         true},
        {"several interim",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
          "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         "ok",
         200,
         true},
        {"bytes beyond the answer",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"},
         "ok",
         200,
         false},
        {"status line in pieces",
         {"HTTP/1.", "1 404 Not", " Found\r\nContent-Le", "ngth: 0\r\n\r\n"},
         "",
         404,
         true,
         "HTTP/1.1 404 Not Found"},
        {"error with body",
         {"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"},
         "busy",
         503,
         true,
         "HTTP/1.1 503 Busy"},
        // Interim answers, 204 and 304 have no body whatever their headers say.
        {"interim 100 with a length",
         {"HTTP/1.1 100 Continue\r\nContent-Length: 3\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         "ok",
         200,
         true},
        {"interim 100 chunked",
         {"HTTP/1.1 100 Continue\r\nTransfer-Encoding: chunked\r\n\r\n",
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         "ok",
         200,
         true},
        {"204 with a length", {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n"}, "", 204, true},
        {"204 chunked", {"HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n"}, "", 204, true},
        {"304 with a length",
         {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"},
         "",
         304,
         true,
         "HTTP/1.1 304 Not Modified"},
    };
    for (const TCase& c : cCases) {
        SCOPED_TRACE(c.Name);
        // The connection number is ignored, so a case that is not kept gets the same answer again
        // on its second connection.
        TScriptedServer lServer([&c](TScriptedConnection& aConnection, int) {
            while (!aConnection.ReadRequest().empty()) {
                for (const std::string& lPiece : c.Pieces) {
                    aConnection.Send(lPiece);
                    // Gives each piece time to leave on its own. Sent back to back, pieces could
                    // be read by the client in one go, and the splits inside a status line or a
                    // chunk would go untested.
                    std::this_thread::sleep_for(2ms);
                }
                // Returning ends the connection. For the HTTP/1.0 case this close is also what
                // marks the end of the body, since its head declares no length.
                if (!c.Kept) return;
            }
        });
        THttpClient lClient;
        // A client waiting for a body that never comes fails here rather than hanging.
        lClient.SetStallTimeout(2s);
        for (int i = 0; i < 2; ++i) {
            // Filled beforehand, so that the cases with an empty body fail if the client leaves
            // the caller's string untouched or appends to it.
            std::string lBody = "left over";
            try {
                lClient.Get(lServer.Url(), lBody);
                EXPECT_EQ(lClient.ResponseCode(), c.Status);
                EXPECT_EQ(lBody, c.Body);
            } catch (const EHttpProtocolError& e) {
                // For an error status the body travels in the exception, so ErrorBody() is checked
                // here and not lBody. The 304 case declares 5 bytes and yet expects an empty one.
                EXPECT_EQ(e.StatusCode(), c.Status);
                EXPECT_EQ(e.ErrorBody(), c.Body);
                EXPECT_EQ(e.StatusLine(), c.StatusLine);
            } catch (const EHttpError& e) {
                // Takes connection errors, stalls included. EHttpProtocolError shares this base
                // class, so its handler has to stay ahead of this one.
                ADD_FAILURE() << e.what();
            }
        }
        // Two requests share one connection where the server keeps it, and need one each where it
        // does not.
        EXPECT_EQ(lClient.ConnectionsOpened(), c.Kept ? 1u : 2u);
    }
}

// The text comes with a blank line, as a complete head would, so the failure has to come from its
// not being HTTP and not from waiting for more.
TEST(HttpClientEdges, AMalformedAnswerIsAConnectionError) {
    TScriptedServer lServer([](TScriptedConnection& aConnection, int) {
        aConnection.ReadRequest();
        aConnection.Send("SMTP ready\r\n\r\n");
    });
    THttpClient lClient;
    std::string lBody;
    try {
        lClient.Get(lServer.Url(), lBody);
        FAIL();
    } catch (const EHttpConnectionError& e) {
        EXPECT_EQ(e.Failure(), THttpFailure::BadAnswer) << e.what();
    }
}

TEST(HttpClientEdges, LocalhostReachesAServerOnIPv4Only) {
    TScriptedServer lServer([](TScriptedConnection& aConnection, int) { AnswerFresh(aConnection); });
    THttpClient lClient;
    std::string lBody;
    // The URL is built by hand so that the name has to be resolved. Where localhost also stands
    // for an IPv6 address, a refusal there must lead the client on to the IPv4 one.
    lClient.Get("http://localhost:" + std::to_string(lServer.Port()) + "/k", lBody);
    EXPECT_EQ(lBody, "fresh");
}

TEST(HttpClientEdges, AConnectThatGetsNoAnswerIsAStall) {
    // A listener that never accepts, its queue filled: further connection attempts go unanswered.
    int lListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind() picks a free one; getsockname() then writes the chosen port back
    // into lAddress for the fillers and the URL.
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t lLength = sizeof lAddress;
    ASSERT_EQ(::bind(lListener, reinterpret_cast<sockaddr*>(&lAddress), lLength), 0);
    ASSERT_EQ(::listen(lListener, 0), 0);
    ASSERT_EQ(::getsockname(lListener, reinterpret_cast<sockaddr*>(&lAddress), &lLength), 0);
    // The descriptors are kept until the end of the test. Closing a filler early could change the
    // state of the queue that the client has to find full.
    std::vector<int> lFillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, since connect() on a full queue would otherwise hang the test itself.
        // Several are opened because the kernel may admit more connections than the backlog of 0
        // suggests; the results of these calls do not matter.
        lFillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(lFillers.back(), reinterpret_cast<sockaddr*>(&lAddress), lLength);
    }
    THttpClient lClient;
    lClient.SetStallTimeout(200ms);
    std::string lBody;
    EXPECT_THROW(lClient.Get("http://127.0.0.1:" + std::to_string(ntohs(lAddress.sin_port)) + "/k", lBody),
                 EHttpStalled);
    for (int lFiller : lFillers)
        ::close(lFiller);
    ::close(lListener);
}

// HTTP/1.1 answers carry nothing that ties them to a request, so bytes waiting on an idle
// connection would pass for the next answer. The client has to notice them before it sends, and
// give the connection up.
TEST(HttpClientEdges, BytesAKeptConnectionGotUnaskedAreNeverTakenForTheNextAnswer) {
    struct TCase {
        std::string Name;
        std::string Unasked; // sent on the idle connection after the first answer
        bool Close;          // and the server closes it then
    };
    const TCase cCases[] = {
        {"stale answer", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nSTALE", false},
        {"408 and close", "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
         true},
        {"junk", "\x01\x02 junk\r\n", false},
    };
    for (const TCase& c : cCases) {
        SCOPED_TRACE(c.Name);
        // Shared between the server's handler and the test, hence atomic. Declared ahead of the
        // server, so it is destroyed after it.
        std::atomic<bool> lSent{false};
        TScriptedServer lServer([&c, &lSent](TScriptedConnection& aConnection, int aNumber) {
            if (aNumber > 0) return AnswerFresh(aConnection);
            aConnection.ReadRequest();
            aConnection.Answer("first");
            // Keeps the unasked bytes apart from the first answer. Arriving together, they would
            // be bytes beyond that answer, which is another case.
            std::this_thread::sleep_for(100ms);
            aConnection.Send(c.Unasked);
            lSent = true;
            if (c.Close) return;
            // Out of step from now on: each answer is the one the request before should have had.
            while (!aConnection.ReadRequest().empty())
                aConnection.Answer("previous");
        });
        THttpClient lClient;
        std::string lBody;
        lClient.Get(lServer.Url("/first"), lBody);
        EXPECT_EQ(lBody, "first");
        while (!lSent)
            std::this_thread::sleep_for(5ms);
        // Time for the bytes, and the close, to reach the client.
        std::this_thread::sleep_for(100ms);
        // Two requests, because a client out of step may show it late: in the first case /second
        // would get "STALE" and /third "previous".
        for (const char* lPath : {"/second", "/third"}) {
            try {
                lClient.Get(lServer.Url(lPath), lBody);
                EXPECT_EQ(lBody, "fresh") << lPath;
            } catch (const EHttpError& e) {
                ADD_FAILURE() << lPath << ": " << e.what();
            }
        }
        // /second opens the second connection and /third reuses it.
        EXPECT_EQ(lClient.ConnectionsOpened(), 2u);
    }
}

// Unlike 100, 102 and 103, a 101 is final: no further HTTP answer follows it on that connection.
// The client must report it as a protocol error, and must not send the next request there, with or
// without an Upgrade field.
TEST(HttpClientEdges, ASwitchOfProtocolsItNeverAskedForEndsTheConnection) {
    struct TCase {
        std::string Name;
        std::string Head;  // the 101's head
        std::string With;  // the other protocol's bytes, sent with the head
        std::string Later; // and those it sends for whatever the client sends next there
    };
    const std::string cUpgrade =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n";
    // An empty SETTINGS frame; and an answer that would pass for the next request's.
    const std::string cFrame("\0\0\0\4\0\0\0\0\0", 9);
    // Well-formed on purpose. A client that reused the connection would get "switched" without any
    // error, and the comparison with "fresh" is what would expose it.
    const std::string cLookalike = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nswitched";
    const TCase cCases[] = {
        {"bytes with the 101", cUpgrade, cFrame, cLookalike},
        {"bytes only when spoken to", cUpgrade, "", cLookalike},
        {"no Upgrade field", "HTTP/1.1 101 Switching Protocols\r\n\r\n", "", cLookalike},
    };
    for (const TCase& c : cCases) {
        SCOPED_TRACE(c.Name);
        TScriptedServer lServer([&c](TScriptedConnection& aConnection, int aNumber) {
            if (aNumber > 0) return AnswerFresh(aConnection);
            aConnection.ReadRequest();
            aConnection.Send(c.Head + c.With);
            // An empty request means the client closed the connection, as it should; the lookalike
            // goes out just when something more was sent there.
            if (!aConnection.ReadRequest().empty()) aConnection.Send(c.Later);
        });
        THttpClient lClient;
        // A client that took the 101 for an interim answer would wait for a final one; this bounds
        // that wait.
        lClient.SetStallTimeout(2s);
        std::string lBody;
        try {
            lClient.Get(lServer.Url(), lBody);
            ADD_FAILURE() << "no error";
        } catch (const EHttpProtocolError& e) {
            EXPECT_EQ(e.StatusCode(), 101);
        }
        try {
            lClient.Get(lServer.Url(), lBody);
            EXPECT_EQ(lBody, "fresh");
        } catch (const EHttpError& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(lClient.ConnectionsOpened(), 2u);
    }
}

// Tries the limit of 4 MiB (4194304 bytes) on the three ways a body can be framed: declared
// length, chunks, and up to the close. Bodies of exactly the limit must pass.
TEST(HttpClientEdges, ABodyBeyondTheLimitFailsAndItsBufferIsGivenBack) {
    constexpr size_t cLimit = 4 << 20;
    // No real body can have this size, so a case that should fail but returns a body also fails
    // the size comparison.
    constexpr size_t cNoBody = std::string::npos;
    // The size line is hexadecimal, 1000 for 4096 bytes, so the limit is exactly 1024 of these
    // chunks.
    const std::string lChunk = "1000\r\n" + std::string(4096, 'c') + "\r\n";
    // Chunks of 4 KiB: aCount of them, or until the client goes away.
    auto lChunks = [&lChunk](TScriptedConnection& aConnection, size_t aCount) {
        aConnection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Send() turning false is how the handler learns that the client has hung up. The false
        // result tells the caller not to go on with this connection.
        for (size_t i = 0; i < aCount; ++i)
            if (!aConnection.Send(lChunk)) return false;
        return true;
    };
    struct TCase {
        std::string Name;
        size_t Limit; // 0: the client's default
        std::function<void(TScriptedConnection&)> Answer;
        size_t Body; // the expected body's size, or cNoBody for a failure
    };
    const TCase cCases[] = {
        {"declared beyond the default", 0,
         [](TScriptedConnection& aConnection) {
             // Sends 3 bytes of the declared 10^15 and then stays silent. A client that did not
             // judge by the head alone would end in a stall, which the check for BadAnswer
             // rejects.
             aConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000\r\n\r\nabc");
             aConnection.WaitForClose();
         },
         cNoBody},
        {"declared one beyond", cLimit,
         [](TScriptedConnection& aConnection) {
             aConnection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cLimit + 1) +
                              "\r\n\r\n" + std::string(cLimit + 1, 'x'));
         },
         cNoBody},
        {"declared at the limit", cLimit,
         [](TScriptedConnection& aConnection) {
             aConnection.Answer(std::string(cLimit, 'x'));
             AnswerFresh(aConnection);
         },
         cLimit},
        {"one huge chunk", cLimit,
         [](TScriptedConnection& aConnection) {
             // The chunk declares 2^48 - 1 bytes but 3 arrive, so the size line itself must cause
             // the failure; counting received bytes would not reach the limit.
             aConnection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\nabc");
             aConnection.WaitForClose();
         },
         cNoBody},
        {"endless chunks", cLimit,
         [&lChunks](TScriptedConnection& aConnection) {
             // 4 * 4194304 / 4096 is 4096 chunks, 16 MiB in all. No size is declared for the
             // whole, so the client has to add the chunks up and stop at the limit.
             if (lChunks(aConnection, 4 * cLimit / 4096)) aConnection.WaitForClose();
         },
         cNoBody},
        {"chunks up to the limit", cLimit,
         [&lChunks](TScriptedConnection& aConnection) {
             // 1024 chunks add up to the limit exactly, and the zero chunk ends the body. The
             // connection then serves the follow-up request.
             if (lChunks(aConnection, cLimit / 4096) && aConnection.Send("0\r\n\r\n"))
                 AnswerFresh(aConnection);
         },
         cLimit},
        {"to the close", cLimit,
         [](TScriptedConnection& aConnection) {
             aConnection.Send("HTTP/1.0 200 OK\r\n\r\n");
             // Stops after 16 MiB, or sooner when a send fails because the client has left.
             for (size_t lSent = 0; lSent < 4 * cLimit && aConnection.Send(std::string(4096, 'e'));)
                 lSent += 4096;
         },
         cNoBody},
    };
    for (const TCase& c : cCases) {
        SCOPED_TRACE(c.Name);
        TScriptedServer lServer([&c](TScriptedConnection& aConnection, int aNumber) {
            if (aNumber > 0) return AnswerFresh(aConnection);
            aConnection.ReadRequest();
            c.Answer(aConnection);
        });
        THttpClient lClient;
        lClient.SetStallTimeout(2s);
        if (c.Limit) lClient.SetMaxBodySize(c.Limit);
        std::string lBody;
        try {
            lClient.Get(lServer.Url(), lBody);
            EXPECT_EQ(lBody.size(), c.Body);
        } catch (const EHttpConnectionError& e) {
            EXPECT_EQ(c.Body, cNoBody) << e.what();
            EXPECT_EQ(e.Failure(), THttpFailure::BadAnswer) << e.what();
            EXPECT_NE(std::string(e.what()).find("Malformed answer"), std::string::npos) << e.what();
            // 1 MiB is KeptBufferCapacity. By the time of the failure the caller's string may have
            // grown to several MiB, which must not stay allocated.
            EXPECT_LE(lBody.capacity(), size_t(1) << 20);
        }
        // The client goes on, on a fresh connection after a failure.
        lClient.Get(lServer.Url(), lBody);
        EXPECT_EQ(lBody, "fresh");
    }
}

// Each interim answer is progress, so the stall timeout cannot end this exchange; the client needs
// a bound of its own on interim answers.
TEST(HttpClientEdges, EndlessInterimAnswersFailAsAMalformedAnswer) {
    TScriptedServer lServer([](TScriptedConnection& aConnection, int) {
        aConnection.ReadRequest();
        // One interim answer every 100 ms, for 20 s or until the client goes away.
        for (int i = 0; i < 200; ++i)
            if (!aConnection.Send("HTTP/1.1 100 Continue\r\n\r\n") || aConnection.ClosedWithin(100)) return;
    });
    THttpClient lClient;
    // Ten times the pause between two interim answers, so that a stall is not what ends the
    // request.
    lClient.SetStallTimeout(1s);
    std::string lBody;
    const auto lStart = std::chrono::steady_clock::now();
    try {
        lClient.Get(lServer.Url(), lBody);
        ADD_FAILURE() << "no error";
    } catch (const EHttpConnectionError& e) {
        EXPECT_EQ(e.Failure(), THttpFailure::BadAnswer) << e.what();
    }
    // The server would go on for 20 s. Finishing in half that time shows that the client gave up
    // by itself, after at most about 100 interim answers.
    EXPECT_LT(std::chrono::steady_clock::now() - lStart, 10s);
}

// Must match the suite and test name below to the letter. The DISABLED_ prefix makes GoogleTest
// skip that test in an ordinary run, where its environment is not set up.
constexpr char cRefusedChild[] = "HttpClientEdges.DISABLED_ARefusedConnectionSaysWhyInTheLocalesLanguage";

// In the child: the locale is set from the environment to one whose character set is not UTF-8;
// KX_REFERENCE_LOCALE names the UTF-8 locale of the same language.
TEST(HttpClientEdges, DISABLED_ARefusedConnectionSaysWhyInTheLocalesLanguage) {
    // A program starts in the "C" locale whatever its environment says; this call adopts LC_ALL
    // from the parent. It returns null if the locale cannot be loaded, and the test stops there.
    ASSERT_TRUE(setlocale(LC_ALL, ""));
    const locale_t lReference = NewLocale(LC_ALL_MASK, std::getenv("KX_REFERENCE_LOCALE"), nullptr);
    ASSERT_NE(lReference, nullptr) << std::strerror(errno);
    // Bound but not listening: a connection to its port is refused, and no other program can take
    // the port meanwhile.
    const int lSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in lAddress{};
    lAddress.sin_family = AF_INET;
    lAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t lLength = sizeof lAddress;
    ASSERT_EQ(::bind(lSocket, reinterpret_cast<sockaddr*>(&lAddress), lLength), 0);
    ASSERT_EQ(::getsockname(lSocket, reinterpret_cast<sockaddr*>(&lAddress), &lLength), 0);
    const std::string lPort = std::to_string(ntohs(lAddress.sin_port));
    THttpClient lClient;
    std::string lBody;
    try {
        lClient.Get("http://127.0.0.1:" + lPort + "/k", lBody);
        ADD_FAILURE() << "no failure";
    } catch (const EHttpConnectionError& e) {
        EXPECT_EQ(e.Failure(), THttpFailure::Connect);
        // The system's text for the error comes in the character set of the current locale, KOI8-R
        // here, while the message is expected in UTF-8. The reference locale supplies the same
        // Russian text in UTF-8, so the two match just when the client has converted it.
        EXPECT_EQ(std::string(e.what()), "Failed to connect to 127.0.0.1 port " + lPort + ": " +
                                             strerror_l(ECONNREFUSED, lReference));
    }
    ::close(lSocket);
    freelocale(lReference);
}

// Runs the check in a child process, because the locale and its search path come from environment
// variables that should not affect the other tests in this one.
TEST(HttpClientEdges, ARefusedConnectionSaysWhyInTheLocalesLanguage) {
    const char* lLocales = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lLocales) << "KX_TEST_LOCALES names no folder";
    ASSERT_EQ(MakeLocales(lLocales, {"ru_RU.KOI8-R", "ru_RU.UTF-8"}), "");
    // LANGUAGE would choose the translation over the locale's.
    const TChildResult lChild = RunChildTest(cRefusedChild,
                                             {std::string("LOCPATH=") + lLocales, "LC_ALL=ru_RU.KOI8-R",
                                              "LANGUAGE=", "KX_REFERENCE_LOCALE=ru_RU.UTF-8"},
                                             std::chrono::seconds(60));
    // The child's own failed checks appear in its output, so that is printed along with the wait
    // status.
    EXPECT_TRUE(lChild.Passed()) << "wait status " << lChild.Status << "\n" << lChild.Output;
}
