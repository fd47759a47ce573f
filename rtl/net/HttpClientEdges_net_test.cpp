// The client against scripted servers that end, cut or twist an answer at an exact point.
#include "rtl/net/HttpClient.h"
#include "rtl/net/ScriptedServer.h"

#include <gtest/gtest.h>

using namespace kx;
using namespace kx::test;
using namespace std::chrono_literals;

namespace {

// Connections after the first answer every request with "fresh".
void AnswerFresh(TScriptedConnection& aConnection) {
    while (!aConnection.ReadRequest().empty())
        aConnection.Answer("fresh");
}

} // namespace

TEST(HttpClientEdges, AKeptConnectionEndedBeforeAnyAnswerIsRetriedOnAFreshOne) {
    for (bool lReset : {false, true})
        for (bool lPut : {false, true}) {
            TScriptedServer lServer([lReset](TScriptedConnection& aConnection, int aNumber) {
                if (aNumber > 0) return AnswerFresh(aConnection);
                aConnection.ReadRequest();
                aConnection.Answer("first");
                aConnection.ReadRequest();
                if (lReset) aConnection.Reset();
            });
            SCOPED_TRACE(std::string(lReset ? "reset" : "close") + (lPut ? " PUT" : " GET"));
            THttpClient lClient;
            std::string lBody;
            lClient.Get(lServer.Url(), lBody);
            EXPECT_EQ(lBody, "first");
            if (lPut)
                lClient.Put(lServer.Url(), "v", &lBody);
            else
                lClient.Get(lServer.Url(), lBody);
            EXPECT_EQ(lBody, "fresh");
            EXPECT_EQ(lClient.ConnectionsOpened(), 2u);
        }
}

TEST(HttpClientEdges, NothingIsResentOnceAnyByteOfTheAnswerArrived) {
    for (std::string lPart :
         {"H", "HTTP/1.1 20", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nfir"}) {
        TScriptedServer lServer([lPart](TScriptedConnection& aConnection, int aNumber) {
            if (aNumber > 0) return AnswerFresh(aConnection);
            aConnection.ReadRequest();
            aConnection.Answer("first");
            aConnection.ReadRequest();
            aConnection.Send(lPart);
        });
        SCOPED_TRACE(lPart);
        THttpClient lClient;
        std::string lBody;
        lClient.Get(lServer.Url(), lBody);
        // A resent request would have got "fresh" from the second connection.
        EXPECT_THROW(lClient.Get(lServer.Url(), lBody), EHttpConnectionError);
        EXPECT_EQ(lClient.ConnectionsOpened(), 1u);
    }
}

TEST(HttpClientEdges, AStallOrAFirstRequestIsNeverRetried) {
    TScriptedServer lStalling([](TScriptedConnection& aConnection, int aNumber) {
        if (aNumber > 0) return AnswerFresh(aConnection);
        aConnection.ReadRequest();
        aConnection.Answer("first");
        aConnection.ReadRequest();
        aConnection.WaitForClose();
    });
    THttpClient lClient;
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
    THttpClient lFresh;
    EXPECT_THROW(lFresh.Get(lClosing.Url(), lBody), EHttpConnectionError);
    EXPECT_EQ(lFresh.ConnectionsOpened(), 1u);
}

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
            ADD_FAILURE() << lLine;
        } catch (const EHttpProtocolError& e) {
            EXPECT_EQ(e.StatusCode(), 404);
            EXPECT_EQ(e.StatusLine(), lLine);
        }
    }
}
