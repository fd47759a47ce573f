// The stand-in server seen through raw sockets: exact bytes in, exact answers out.
#include "tools/standin/StandinServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <thread>

using namespace kx;
using namespace std::chrono_literals;

namespace {

// A blocking client socket that records what happened instead of failing by itself: a refused
// connect, an end of connection and a time-out all show up as state or as an empty answer. Bytes
// that arrive collect in FIn, and Answer takes them off there one answer at a time, so calls can
// be mixed freely with pipelined requests. The object owns its descriptor and has to stay in one
// place, as a copy would close the same descriptor a second time.
class TSocket {
public:
    explicit TSocket(uint16_t aPort) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in lAddr{};
        lAddr.sin_family = AF_INET;
        lAddr.sin_port = htons(aPort);
        lAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The result is stored, not asserted, because one test expects the connect to be refused.
        Connected = ::connect(FFd, reinterpret_cast<sockaddr*>(&lAddr), sizeof lAddr) == 0;
        // Read at once, before setsockopt or another call can overwrite errno.
        Error = Connected ? 0 : errno;
        // After 10 s without data recv returns -1, so a server that hangs makes a test fail rather
        // than block. It also bounds how long Answer and ClosedByServer can wait for the next
        // byte.
        timeval lTime{10, 0};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &lTime, sizeof lTime);
    }
    ~TSocket() { ::close(FFd); }
    void Send(std::string_view aData) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program. An ASSERT leaves only this function, so the
        // calling test runs on after a failure. An empty aData passes, with 0 sent of 0.
        ASSERT_EQ(::send(FFd, aData.data(), aData.size(), MSG_NOSIGNAL), ssize_t(aData.size()));
    }
    // Sends aData a byte per segment, so that the server reads it in as many pieces.
    void SendBytewise(std::string_view aData) {
        // Without TCP_NODELAY the kernel may hold small writes back and join them while earlier
        // data is unacknowledged, and the server would see several bytes in one read.
        int lOne = 1;
        setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &lOne, sizeof lOne);
        for (char c : aData) {
            ASSERT_EQ(::send(FFd, &c, 1, MSG_NOSIGNAL), 1);
            // The pause gives the server time to read each byte before the next arrives.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    // One whole answer (head and Content-Length body, unless it answers HEAD); empty at end of
    // connection.
    std::string Answer(bool aHeadOnly = false) {
        // The buffer is searched before the socket is read, so a second answer that came in with
        // the first is returned without waiting for more data.
        for (;;) {
            size_t lHeadEnd = FIn.find("\r\n\r\n");
            if (lHeadEnd != std::string::npos) {
                size_t lLength = 0;
                // The match counts only if it lies before the blank line; otherwise text in a
                // body, or the head of the next pipelined answer, could supply the length. An
                // answer without the header, such as 100 Continue, has length 0 and ends at its
                // blank line.
                size_t lAt = FIn.find("Content-Length: ");
                if (lAt != std::string::npos && lAt < lHeadEnd && !aHeadOnly)
                    lLength = std::stoul(FIn.substr(lAt + 16));
                // The 4 is the blank line's CRLFCRLF. For the stored value abc the head ends at
                // offset 60, so the answer is complete at 60 + 4 + 3 = 67 bytes.
                if (FIn.size() >= lHeadEnd + 4 + lLength) {
                    std::string lAnswer = FIn.substr(0, lHeadEnd + 4 + lLength);
                    // Bytes beyond this answer stay in FIn for the next call.
                    FIn.erase(0, lAnswer.size());
                    return lAnswer;
                }
            }
            // A time-out or a reset also ends here with an empty string, and a partly received
            // answer stays in FIn. Where the difference matters, tests follow up with
            // ClosedByServer.
            if (!Read()) return {};
        }
    }
    // Sends aData a byte at a time, aGap apart, until the server answers or closes; true when
    // all of it went out first.
    bool Trickle(std::string_view aData, std::chrono::milliseconds aGap) {
        for (char c : aData) {
            pollfd lPoll{FFd, POLLIN, 0};
            // The poll does not wait; it reports an answer or an end of connection that is already
            // there. Checking before each byte avoids writing to a connection the server has
            // closed, which could provoke a reset and lose the answer before it is read.
            if (::poll(&lPoll, 1, 0) != 0 || ::send(FFd, &c, 1, MSG_NOSIGNAL) != 1) return false;
            std::this_thread::sleep_for(aGap);
        }
        return true;
    }
    // True when the server has closed the connection (after any answers still unread).
    bool ClosedByServer() {
        // Whatever is still unread goes into FIn, so Answer can return it afterwards.
        while (Read()) {
        }
        // Only an orderly end gives 0. A reset or the 10 s receive time-out leaves -1 and counts
        // as not closed, so a server that merely stays silent does not pass.
        return FLastRead == 0;
    }
    bool Connected = false;
    int Error = 0;

private:
    // One recv call, appended to FIn. FLastRead keeps the raw result so that ClosedByServer can
    // tell an end of connection from an error.
    bool Read() {
        char lBuffer[4096];
        FLastRead = ::recv(FFd, lBuffer, sizeof lBuffer, 0);
        if (FLastRead > 0) FIn.append(lBuffer, size_t(FLastRead));
        return FLastRead > 0;
    }
    int FFd = -1;
    ssize_t FLastRead = 0;
    std::string FIn;
};

// An empty answer gives an empty line, since substr accepts npos as its length; a missing answer
// therefore shows up as a plain mismatch.
std::string StatusLine(const std::string& aAnswer) {
    return aAnswer.substr(0, aAnswer.find("\r\n"));
}

// Each test gets a fresh server with default options. A test that needs others calls Start again,
// which replaces that server, and must do so before it opens sockets or reads Port. Sockets local
// to a test body are closed before the fixture destroys the server.
class StandinNet : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(TStandinOptions aOptions) {
        // Any port in the options is overridden by a free one, so test runs do not compete for a
        // fixed number; tests ask the server for the port it got.
        aOptions.Port = 0;
        FServer = std::make_unique<TStandinServer>(aOptions);
        FServer->Start();
    }
    std::unique_ptr<TStandinServer> FServer;
};

// The default Root followed by DefaultCache and a slash; a test that set another Root could not
// use it.
const std::string cKeyPath = "/infinispan-server-rest/rest/___defaultcache/";

} // namespace

// The cases run in order on one connection and build on each other: the first PUT stores abc under
// k, and the later GETs find it there. A refused request whose body was not consumed would spoil
// the answer to the case after it.
TEST_F(StandinNet, AnswersByTheRequest) {
    struct {
        std::string Request, StatusLine;
    } const cCases[] = {
        {"PUT " + cKeyPath + "k HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200 OK"},
        // Every byte a field name may hold.
        {"PUT " + cKeyPath + "k HTTP/1.1\r\nX-!#$%&'*+.^_`|~09azAZ: 1\r\nContent-Length: 3\r\n\r\nabc",
         "HTTP/1.1 200 OK"},
        {"GET " + cKeyPath + "k HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET " + cKeyPath + "k?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET " + cKeyPath + "%6B HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET " + cKeyPath + "K HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /infinispan-server-rest/rest/other/k HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /elsewhere HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"PUT /infinispan-server-rest/rest/other/k HTTP/1.1\r\nContent-Length: 1\r\n\r\nx",
         "HTTP/1.1 404 Not Found"},
        {"DELETE " + cKeyPath + "k HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"POST " + cKeyPath + "k HTTP/1.1\r\nContent-Length: 2\r\n\r\nzz", "HTTP/1.1 405 Method Not Allowed"},
        {"GET " + cKeyPath + "%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // No body follows the answer to HEAD, or the next answer would be read wrong.
        {"HEAD " + cKeyPath + "k HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET " + cKeyPath + "k HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    TSocket lSocket(FServer->Port());
    for (const auto& c : cCases) {
        lSocket.Send(c.Request);
        // HEAD answers are read without a body even if they carry a Content-Length; otherwise
        // Answer would wait for bytes that never come, or take them from the next answer.
        EXPECT_EQ(StatusLine(lSocket.Answer(c.Request.starts_with("HEAD"))), c.StatusLine) << c.Request;
    }
    // All on one connection, and the bodies of the refused requests did not leak into the stream.
    EXPECT_EQ(FServer->Counters().Connections, 1u);
    // Refused requests count as well. This must be checked before the extra GET below, which adds
    // one more.
    EXPECT_EQ(FServer->Counters().Requests, std::size(cCases));
    lSocket.Send("GET " + cKeyPath + "k HTTP/1.1\r\n\r\n");
    // Compared whole, so the header order and the absence of a Connection header on a persistent
    // HTTP/1.1 answer are fixed too.
    EXPECT_EQ(lSocket.Answer(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc");
    // Four hits from the table (k, k?x=1, %6B and the k after HEAD) and one from the GET just
    // above; K and the unknown cache do not count.
    EXPECT_EQ(FServer->Counters().Hits, 5u);
}

// Every case must get its error status, a Connection: close header and an orderly end of
// connection, and must store nothing. After a framing error the server can no longer tell where
// the next request starts, so going on with the same connection would read body bytes as a
// request.
TEST_F(StandinNet, BrokenRequestsEndTheConnection) {
    TStandinOptions lOptions;
    // Small enough that the 1000-character target and the 1000-character trailer field go over it.
    lOptions.MaxHeaderBytes = 1000;
    // The chunk sizes in the cases are hexadecimal and chosen around this limit: 65 is 101 bytes,
    // one too many, and 32 followed by 33 is 50 + 51 = 101. The accepted body at the end is 32
    // twice, 50 + 50 = 100.
    lOptions.MaxBodyBytes = 100;
    Start(lOptions);
    // Ends after the request line, so a case adds its own header fields and the blank line.
    const std::string cPut = "PUT " + cKeyPath + "k HTTP/1.1\r\n";
    // Already includes the blank line, so a case adds only chunks and trailers.
    const std::string cChunked = cPut + "Transfer-Encoding: chunked\r\n\r\n";
    struct {
        std::string Request, StatusLine;
    } const cCases[] = {
        {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"PUT " + cKeyPath + "k HTTP/1.1\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'x'),
         "HTTP/1.1 413 Content Too Large"},
        {"GET /" + std::string(1000, 'a') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
        // Whitespace between a field's name and its colon: one reader takes the field, another a
        // field of another name, and the two see different messages.
        {cPut + "Transfer-Encoding : chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cPut + "Transfer-Encoding\t: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length : 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length \t: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\nHost : x\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cChunked + "5\r\nhello\r\n0\r\nX-Checksum : 1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // A name that is not a token: readers on the way refuse it, drop it or cut it short, and
        // so may see a field this server does not.
        {cPut + "Content -Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content\t-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\nX(A): 1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\nX/A: 1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\nX@A: 1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\n\"X\": 1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\nX\x01-A: 1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\nX\x7f: 1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\nX\xc3\xa9: 1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\n: 1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cChunked + "5\r\nhello\r\n0\r\nX(Sum): 1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "5\r\nhello\r\n0\r\n: 1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // A CR or LF inside a line, or a NUL: readers that end a line or a string there see
        // another message.
        {cPut + "X-A: a\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "X-A: a\rContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 5\r\nX-A: a" + std::string(1, '\0') + "b\r\n\r\nhello",
         "HTTP/1.1 400 Bad Request"},
        {"PUT " + cKeyPath + "k\nContent-Length: 5 HTTP/1.1\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
        {cChunked + "5\r\nhello\r\n0\r\nX-A: a" + std::string(1, '\0') + "\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        // A last coding other than chunked leaves the body's length unknown; a coding under
        // chunked is one the server does not know.
        {cPut + "Transfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cPut + "Transfer-Encoding: chunked, gzip\r\n\r\n1\r\nx\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cPut + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 3\r\nTransfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 400 Bad Request"},
        {cPut + "Transfer-Encoding: gzip, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        {cPut + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
        // Framings that cannot be trusted.
        {cPut + "Transfer-Encoding: chunked, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cPut + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {cPut + "Transfer-Encoding: \r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cPut + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {cPut + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"PUT " + cKeyPath + "k HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        // Malformed chunks.
        {cChunked + "zz\r\nab\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "\r\nab\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "-1\r\nx\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "0x3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "3 4\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "3\r\nabcX\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "3\r\nabc0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "3\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "3;a\rb\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "3;" + std::string(1000, 'e') + "\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "3\r\nabc\r\n0\r\nno field\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        // Sizes beyond 64 bits.
        {cChunked + "ffffffffffffffffff\r\n", "HTTP/1.1 400 Bad Request"},
        {cChunked + "10000000000000000\r\n", "HTTP/1.1 400 Bad Request"},
        // Over the limit by a chunk's size or by the sizes so far: answered before the data.
        {cChunked + "65\r\n", "HTTP/1.1 413 Content Too Large"},
        {cChunked + "ffffffffffffffff\r\n", "HTTP/1.1 413 Content Too Large"},
        {cChunked + "32\r\n" + std::string(50, 'x') + "\r\n33\r\n", "HTTP/1.1 413 Content Too Large"},
        {cChunked + "0\r\nX-T: " + std::string(1000, 't') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto& c : cCases) {
        // Each case needs a connection of its own because the answer ends it.
        TSocket lSocket(FServer->Port());
        lSocket.Send(c.Request);
        std::string lAnswer = lSocket.Answer();
        // The failure message skips the start that most cases share, so its 60 characters show the
        // part that differs.
        EXPECT_EQ(StatusLine(lAnswer), c.StatusLine)
            << c.Request.substr(c.Request.starts_with(cPut) ? cPut.size() : 0, 60);
        EXPECT_NE(lAnswer.find("\r\nConnection: close\r\n"), std::string::npos);
        // A reset would not pass, so the server has to end the connection in an orderly way even
        // when it refuses a request early.
        EXPECT_TRUE(lSocket.ClosedByServer());
    }
    // Has to come before the accepted PUT below, which stores a value under the same key.
    EXPECT_FALSE(FServer->Value(TStandinServer::DefaultCache, "k"));
    // A chunked body of just the limit is taken.
    TSocket lSocket(FServer->Port());
    lSocket.Send(cChunked + "32\r\n" + std::string(50, 'a') + "\r\n32\r\n" + std::string(50, 'b') +
                 "\r\n0\r\n\r\n");
    EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 200 OK");
    EXPECT_EQ(FServer->Value(TStandinServer::DefaultCache, "k"), std::string(50, 'a') + std::string(50, 'b'));
}

// Each case sends a chunked PUT followed directly by a GET of the same key. The GET is understood
// only if the server ends the body at exactly the right byte, and its answer then shows the
// decoded value. The cases run once in single writes and once byte by byte.
TEST_F(StandinNet, ChunkedBodiesAreStoredAndTheNextRequestFollows) {
    // 300000 bytes is 493e0 in hexadecimal, the chunk size used in the last case.
    const std::string cLarge(300000, 'L');
    struct {
        std::string Headers, Body, Value;
    } const cCases[] = {
        {"Host: x\r\nTransfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        // What Node's http module sends for a body written in pieces.
        {"Host: localhost\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n",
         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
        {"Transfer-Encoding: chunked\r\n", "1\r\na\r\n2\r\nbc\r\n3\r\ndef\r\n0\r\n\r\n", "abcdef"},
        {"Transfer-Encoding: chunked\r\n",
         "5;name=value\r\nhello\r\n3 ; a ; b=\"x;y\"\r\n!!!\r\n0;last\r\n\r\n", "hello!!!"},
        {"Transfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\nX-Checksum: 1\r\nX-Other:2\r\n\r\n", "ok"},
        {"Transfer-Encoding: chunked\r\n", "A\r\n0123456789\r\nb\r\nABCDEFGHIJK\r\n000\r\n\r\n",
         "0123456789ABCDEFGHIJK"},
        {"Transfer-Encoding: chunked\r\n", "0\r\n\r\n", ""},
        // Data that looks like framing is data.
        {"Transfer-Encoding: chunked\r\n", "7\r\n0\r\n\r\nab\r\n0\r\n\r\n", "0\r\n\r\nab"},
        {"transfer-encoding:  Chunked \r\n", "3\r\nxyz\r\n0\r\n\r\n", "xyz"},
        {"Transfer-Encoding: chunked\r\n", "493e0\r\n" + cLarge + "\r\n1\r\n!\r\n0\r\n\r\n", cLarge + "!"},
    };
    for (bool lBytewise : {false, true}) {
        // One connection for each pass, which is why the count below is 2.
        TSocket lSocket(FServer->Port());
        for (size_t i = 0; i < std::size(cCases); ++i) {
            const auto& c = cCases[i];
            // At 300 microseconds or more a byte, the 300001-byte value would take at least 90 s.
            if (lBytewise && c.Value.size() > 1000) continue;
            // The suffix keeps the passes apart; with the same key, a value left by the first pass
            // could hide a failure in the second.
            const std::string lKey = "c" + std::to_string(i) + (lBytewise ? "b" : "");
            const std::string lPut = "PUT " + cKeyPath + lKey + " HTTP/1.1\r\n" + c.Headers + "\r\n" + c.Body;
            const std::string lGet = "GET " + cKeyPath + lKey + " HTTP/1.1\r\n\r\n";
            // In one write the GET follows the body's last byte; a byte at a time, every piece of
            // the framing arrives in a read of its own.
            if (lBytewise)
                lSocket.SendBytewise(lPut + lGet);
            else
                lSocket.Send(lPut + lGet);
            // The first answer belongs to the PUT, the second to the GET that was sent with it.
            EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 200 OK") << i;
            EXPECT_EQ(lSocket.Answer(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                            std::to_string(c.Value.size()) + "\r\n\r\n" + c.Value)
                << i;
            EXPECT_EQ(FServer->Value(TStandinServer::DefaultCache, lKey), c.Value) << i;
        }
    }
    EXPECT_EQ(FServer->Counters().Connections, 2u);
    // The two passes make 20 + 18 = 38 requests, well below the log's default capacity of 1000, so
    // entry 0 is still the first PUT.
    auto lLog = FServer->RequestLog();
    ASSERT_FALSE(lLog.empty());
    // The log holds the body with its chunk framing taken off, while RawHead ends at the blank
    // line.
    EXPECT_EQ(lLog[0].Body, "hello");
    EXPECT_EQ(lLog[0].RawHead,
              "PUT " + cKeyPath + "c0 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
}

TEST_F(StandinNet, PersistentUnlessAskedToClose) {
    {
        // Two pipelined requests in one write get two answers.
        TSocket lSocket(FServer->Port());
        lSocket.Send("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n");
        EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 404 Not Found");
    }
    // HTTP/1.1 has to ask for the close; HTTP/1.0 gets it by default.
    for (const std::string lRequest :
         {"GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", "GET /a HTTP/1.0\r\n\r\n"}) {
        TSocket lSocket(FServer->Port());
        lSocket.Send(lRequest);
        EXPECT_NE(lSocket.Answer().find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_TRUE(lSocket.ClosedByServer());
    }
    TSocket lSocket(FServer->Port());
    // Both requests go out before an answer is read. That the second is answered at all shows that
    // the connection outlived the HTTP/1.0 request.
    lSocket.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    lSocket.Send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(lSocket.Answer().find("Connection: close"), std::string::npos);
    EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 404 Not Found");
}

// Checks the Connection header of the answer together with what then happens to the connection.
// The option is matched as a whole list element without regard to case, so TE, KEEP-ALIVE counts
// and keep-alives does not, and close wins over keep-alive in the same list.
TEST_F(StandinNet, Http10KeepsTheConnectionOnlyWhenAskedAndSaysSo) {
    // Far beyond the socket's 10 s read time-out: a connection not closed after its answer fails.
    TStandinOptions lOptions;
    lOptions.IdleTimeout = 60s;
    Start(lOptions);
    struct {
        std::string Version, Headers, Connection; // Connection: the header the answer carries
        bool Kept;
    } const cCases[] = {
        // What ab -k sends.
        {"HTTP/1.0",
         "Connection: Keep-Alive\r\nHost: 127.0.0.1:8080\r\nUser-Agent: ApacheBench/2.3\r\nAccept: */*\r\n",
         "Connection: keep-alive", true},
        {"HTTP/1.0", "Connection: keep-alive\r\n", "Connection: keep-alive", true},
        {"HTTP/1.0", "Connection: TE, KEEP-ALIVE\r\n", "Connection: keep-alive", true},
        {"HTTP/1.0", "Connection: TE\r\nconnection:keep-alive\r\n", "Connection: keep-alive", true},
        {"HTTP/1.0", "", "Connection: close", false},
        {"HTTP/1.0", "Host: x\r\nAccept: */*\r\n", "Connection: close", false},
        {"HTTP/1.0", "Connection: close\r\n", "Connection: close", false},
        {"HTTP/1.0", "Connection: keep-alive, close\r\n", "Connection: close", false},
        {"HTTP/1.0", "Connection: keep-alives\r\n", "Connection: close", false},
        {"HTTP/1.1", "Connection: keep-alive\r\n", "", true},
        {"HTTP/1.1", "", "", true},
        {"HTTP/1.1", "Connection: Close\r\n", "Connection: close", false},
    };
    // Nothing is stored under k in this test, so a GET of it gets a 404 with this body.
    const std::string lExpectedBody = "\r\n\r\nNot Found";
    for (const auto& c : cCases) {
        const std::string lRequest = "GET " + cKeyPath + "k " + c.Version + "\r\n" + c.Headers + "\r\n";
        const uint64_t lConnections = FServer->Counters().Connections;
        TSocket lSocket(FServer->Port());
        // A kept connection is used twice, since only a second answer proves that it really stayed
        // open.
        for (int lRound = 0; lRound < (c.Kept ? 2 : 1); ++lRound) {
            lSocket.Send(lRequest);
            std::string lAnswer = lSocket.Answer();
            EXPECT_EQ(StatusLine(lAnswer), "HTTP/1.1 404 Not Found") << lRequest;
            EXPECT_TRUE(lAnswer.ends_with(lExpectedBody)) << lRequest;
            // Cuts out the header line without its CRLFs. With lAt at 40 the text starts at 42;
            // for Connection: close the next CRLF is at 59, and 59 - 40 - 2 gives its 17
            // characters. Without the header the result is empty, as the persistent HTTP/1.1 cases
            // expect.
            size_t lAt = lAnswer.find("\r\nConnection:");
            std::string lConnection = lAt == std::string::npos
                                          ? ""
                                          : lAnswer.substr(lAt + 2, lAnswer.find("\r\n", lAt + 2) - lAt - 2);
            EXPECT_EQ(lConnection, c.Connection) << lRequest;
        }
        if (!c.Kept) {
            EXPECT_TRUE(lSocket.ClosedByServer()) << lRequest;
        }
        // Exactly one more connection than before, so both rounds were served on the same one.
        EXPECT_EQ(FServer->Counters().Connections, lConnections + 1) << lRequest;
    }
}

TEST_F(StandinNet, ExpectContinueGetsAnInterimAnswerInHttp11Only) {
    struct {
        std::string Version, Headers, Body;
        bool Interim;
    } const cCases[] = {
        {"HTTP/1.1", "Expect: 100-continue\r\nContent-Length: 2\r\n", "ok", true},
        // What curl -T - sends: it waits for the interim answer before the first chunk.
        {"HTTP/1.1",
         "Host: 127.0.0.1:8080\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\nTransfer-Encoding: chunked\r\n"
         "Expect: 100-continue\r\n",
         "2\r\nok\r\n0\r\n\r\n", true},
        // An HTTP/1.0 client knows no interim answers: it would take one for the final answer.
        {"HTTP/1.0", "Expect: 100-continue\r\nContent-Length: 2\r\n", "ok", false},
        {"HTTP/1.0", "Connection: keep-alive\r\nExpect: 100-continue\r\nContent-Length: 2\r\n", "ok", false},
    };
    for (size_t i = 0; i < std::size(cCases); ++i) {
        const auto& c = cCases[i];
        const std::string lKey = "k" + std::to_string(i);
        TSocket lSocket(FServer->Port());
        // Only the head is sent; the body is held back as a client that waits for the interim
        // answer would do.
        lSocket.Send("PUT " + cKeyPath + lKey + " " + c.Version + "\r\n" + c.Headers + "\r\n");
        if (c.Interim)
            EXPECT_EQ(lSocket.Answer(), "HTTP/1.1 100 Continue\r\n\r\n") << i;
        else
            std::this_thread::sleep_for(20ms); // the server reads the head alone, as when it answers
        lSocket.Send(c.Body);
        // An interim answer wrongly sent to an HTTP/1.0 client would be read here in place of the
        // final one and fail the comparison.
        EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 200 OK") << i;
        EXPECT_EQ(FServer->Value(TStandinServer::DefaultCache, lKey), "ok") << i;
    }
}

TEST_F(StandinNet, IdleConnectionsAreClosed) {
    TStandinOptions lOptions;
    lOptions.IdleTimeout = 100ms;
    Start(lOptions);
    TSocket lSocket(FServer->Port());
    lSocket.Send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 404 Not Found");
    // Waits for the server to close on its own; the 100 ms idle time-out falls well within the
    // socket's 10 s.
    EXPECT_TRUE(lSocket.ClosedByServer());
}

TEST_F(StandinNet, LogKeepsTheRequestsByteForByte) {
    TSocket lSocket(FServer->Port());
    const std::string lHead =
        "PUT " + cKeyPath + "a%20b HTTP/1.1\r\nHost: x\r\nX-Two:  v  \r\nContent-Length: 4\r\n\r\n";
    // In pieces: the head split in two, then the body.
    lSocket.Send(lHead.substr(0, 20));
    std::this_thread::sleep_for(5ms);
    lSocket.Send(lHead.substr(20));
    std::this_thread::sleep_for(5ms);
    // The length is given explicitly because the data starts with a NUL, where a view made from
    // the literal alone would end.
    lSocket.Send(std::string_view("\x00\x01\x02\x03", 4));
    // The answer is awaited so that the request has been handled before the log is read.
    lSocket.Answer();
    lSocket.Send("GET /z HTTP/1.1\r\n\r\n");
    lSocket.Answer();
    auto lLog = FServer->RequestLog();
    ASSERT_EQ(lLog.size(), 2u);
    EXPECT_EQ(lLog[0].RawHead, lHead);
    EXPECT_EQ(lLog[0].Target, cKeyPath + "a%20b");
    EXPECT_EQ(lLog[0].Cache, "___defaultcache");
    EXPECT_EQ(lLog[0].Key, "a b");
    EXPECT_EQ(lLog[0].Body, std::string("\x00\x01\x02\x03", 4));
    using THeaders = std::vector<std::pair<std::string, std::string>>;
    // Parsed values lose their surrounding blanks, while RawHead above keeps them. The outer
    // parentheses stop the macro from splitting the braced list at its commas.
    EXPECT_EQ(lLog[0].Headers, (THeaders{{"Host", "x"}, {"X-Two", "v"}, {"Content-Length", "4"}}));
    EXPECT_EQ(lLog[1].Method, "GET");
    // /z lies outside the root, so it names no key.
    EXPECT_EQ(lLog[1].Key, "");
    FServer->ClearRequestLog();
    EXPECT_TRUE(FServer->RequestLog().empty());
}

TEST_F(StandinNet, GoingDownClosesEverything) {
    TSocket lIdle(FServer->Port());
    TSocket lSocket(FServer->Port());
    lSocket.Send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(lSocket.Answer().empty());
    // Requests answered before the switch is set count too: one is done already, so the next is
    // the second and last.
    FServer->SetGoDownAfter(2);
    lSocket.Send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_NE(lSocket.Answer().find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(lSocket.ClosedByServer());
    // The connection that never sent a request is closed as well.
    EXPECT_TRUE(lIdle.ClosedByServer());
    TSocket lLate(FServer->Port());
    EXPECT_FALSE(lLate.Connected);
    // Refused, not timed out: the listener is gone, and Port still gives the number it had.
    EXPECT_EQ(lLate.Error, ECONNREFUSED);
}

TEST_F(StandinNet, StopIsPromptWithStalledAndDelayedRequests) {
    FServer->SetStall("s", true);
    TSocket lStalled(FServer->Port());
    lStalled.Send("GET " + cKeyPath + "s HTTP/1.1\r\n\r\n");
    // The counter shows that the server has taken the request in, so Stop meets a request that is
    // really stalled and not one still on its way.
    while (FServer->Counters().Requests < 1)
        std::this_thread::sleep_for(1ms);
    // Far longer than the test may take, so only Stop can end the wait; if Stop waited for the
    // delay, the test would hang here for an hour.
    FServer->SetDelay(std::chrono::hours(1));
    // A connection of its own, since the stalled one cannot take another request.
    TSocket lDelayed(FServer->Port());
    lDelayed.Send("GET /a HTTP/1.1\r\n\r\n");
    while (FServer->Counters().Requests < 2)
        std::this_thread::sleep_for(1ms);
    FServer->Stop();
    // Neither got an answer; both connections were closed by the stop.
    EXPECT_TRUE(lStalled.Answer().empty());
    EXPECT_TRUE(lDelayed.Answer().empty());
    // Stop returns only after the server's threads have ended, so no wait is needed before this
    // check.
    EXPECT_EQ(FServer->Counters().Open, 0u);
}

// Uses no fixture, since it needs servers it can construct and start itself.
TEST(StandinServer, RefusesAPortInUseAndBadSwitches) {
    TStandinOptions lOptions;
    lOptions.Port = 0;
    TStandinServer lFirst(lOptions);
    lFirst.Start();
    lOptions.Port = lFirst.Port();
    TStandinServer lSecond(lOptions);
    // EXPECT_THROW also accepts derived classes, so the exception Start raises has to be a
    // std::runtime_error or derive from it.
    EXPECT_THROW(lSecond.Start(), std::runtime_error);
    EXPECT_THROW(lFirst.SetErrorStatus("k", 99), std::invalid_argument);
    // Times whose deadlines the clock cannot hold.
    for (auto lTime : {std::chrono::milliseconds(9300000000000), std::chrono::milliseconds(1000000001),
                       std::chrono::milliseconds(-1)}) {
        // The first time is 9.3e18 ns, just past what a signed 64-bit count of nanoseconds holds
        // (about 9.22e18); the second is one over MaxTimeout, the third one below zero.
        EXPECT_THROW(lFirst.SetDelay(lTime), std::invalid_argument) << lTime.count();
        TStandinOptions lTimed;
        lTimed.IdleTimeout = lTime;
        // The braces matter: with parentheses the statement would declare a default-constructed
        // server named lTimed, and nothing would throw.
        EXPECT_THROW(TStandinServer{lTimed}, std::invalid_argument) << lTime.count();
    }
}

TEST_F(StandinNet, DelayNeverEndsEarly) {
    TSocket lSocket(FServer->Port());
    // The shorter a delay, the more a wait rounded down to whole milliseconds would show: 1 ms
    // could become none.
    for (auto lDelay : {5ms, 1ms}) {
        FServer->SetDelay(lDelay);
        for (int i = 0; i < 50; ++i) {
            // Taken before the send, so the measured time includes the whole exchange and can only
            // be longer than the server's own wait. The steady clock is not moved by changes of
            // the system time.
            auto lSent = std::chrono::steady_clock::now();
            lSocket.Send("GET /a HTTP/1.1\r\n\r\n");
            ASSERT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 404 Not Found");
            auto lTook = std::chrono::steady_clock::now() - lSent;
            ASSERT_GE(lTook, lDelay) << "answer " << i << " of a " << lDelay.count() << " ms delay";
        }
    }
}

TEST_F(StandinNet, RequestsMustArriveWithinTheIdleTimeOut) {
    TStandinOptions lOptions;
    lOptions.IdleTimeout = 300ms;
    Start(lOptions);
    // A head or a body sent a byte every 20 ms would take 2 s; the server cuts it short.
    const std::string lPad = "X-Pad: " + std::string(80, 'p') + "\r\n";
    // The first pass trickles the head, with an empty prefix; the second sends the head whole and
    // trickles the body.
    for (const std::string& lPrefix :
         {std::string(), "PUT " + cKeyPath + "k HTTP/1.1\r\nContent-Length: 100\r\n\r\n"}) {
        TSocket lSocket(FServer->Port());
        lSocket.Send(lPrefix);
        auto lStart = std::chrono::steady_clock::now();
        // The head comes to 17 + 89 + 2 = 108 bytes, about 2.2 s at 20 ms each, and the body to
        // 100 bytes or 2 s.
        std::string lRest = lPrefix.empty() ? "GET /a HTTP/1.1\r\n" + lPad + "\r\n" : std::string(100, 'x');
        // False means that the server answered or closed before the last byte went out.
        EXPECT_FALSE(lSocket.Trickle(lRest, 20ms));
        std::string lAnswer = lSocket.Answer();
        EXPECT_EQ(StatusLine(lAnswer), "HTTP/1.1 408 Request Timeout") << lPrefix;
        EXPECT_NE(lAnswer.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_TRUE(lSocket.ClosedByServer());
        // Less than the 2 s that sending everything would take, so the time-out must have cut the
        // request short.
        EXPECT_LT(std::chrono::steady_clock::now() - lStart, 1900ms);
    }
    EXPECT_FALSE(FServer->Value(TStandinServer::DefaultCache, "k"));
    // A connection that sent nothing of a request is closed without a word, before or after
    // an answer.
    TSocket lSilent(FServer->Port());
    // An empty answer could also come from the socket's own time-out; the next check shows that it
    // was the server that closed.
    EXPECT_EQ(lSilent.Answer(), "");
    EXPECT_TRUE(lSilent.ClosedByServer());
    TSocket lKept(FServer->Port());
    lKept.Send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusLine(lKept.Answer()), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(lKept.Answer(), "");
    EXPECT_TRUE(lKept.ClosedByServer());
}

// Each connection carries a 4 MiB value in and out and then stays open. The counters have to show
// that the space was given back while the connections live, not only once they close.
TEST_F(StandinNet, ConnectionsGiveBackLargeBuffers) {
    const std::string lValue(4 << 20, 'v');
    std::vector<std::unique_ptr<TSocket>> lSockets;
    for (int i = 0; i < 3; ++i) {
        lSockets.push_back(std::make_unique<TSocket>(FServer->Port()));
        TSocket& lSocket = *lSockets.back();
        lSocket.Send("PUT " + cKeyPath + "k HTTP/1.1\r\nContent-Length: " + std::to_string(lValue.size()) +
                     "\r\n\r\n" + lValue);
        EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 200 OK");
        lSocket.Send("GET " + cKeyPath + "k HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(lSocket.Answer().ends_with("\r\n\r\n" + lValue));
        // Its answer comes after the server has put the connection's buffers in order.
        lSocket.Send("GET /a HTTP/1.1\r\n\r\n");
        EXPECT_EQ(StatusLine(lSocket.Answer()), "HTTP/1.1 404 Not Found");
    }
    EXPECT_EQ(FServer->Counters().Open, 3u);
    // At most 256 KiB for each connection on average, 786432 bytes in all; buffers kept at the
    // size of one value each would come to over 12 million.
    EXPECT_LT(FServer->Counters().BufferBytes, 3u * 256 * 1024);
    EXPECT_GT(FServer->Counters().BufferBytes, 0u);
    lSockets.clear();
    // The server learns of the closed sockets in its own time, so the test waits for its count to
    // fall.
    while (FServer->Counters().Open > 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(FServer->Counters().BufferBytes, 0u);
}

TEST_F(StandinNet, ClientsTurnedAwayAtTheCapCannotHoldTheAcceptor) {
    TStandinOptions lOptions;
    lOptions.MaxConnections = 1;
    Start(lOptions);
    // The answer is awaited before any other client connects, so this connection is sure to hold
    // the only place.
    TSocket lServed(FServer->Port());
    lServed.Send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusLine(lServed.Answer()), "HTTP/1.1 404 Not Found");
    // Turned-away clients that neither send nor close: each one used to keep the acceptor
    // waiting for a while before it took the next client.
    std::vector<std::unique_ptr<TSocket>> lSilent;
    for (int i = 0; i < 30; ++i)
        lSilent.push_back(std::make_unique<TSocket>(FServer->Port()));
    // The clock starts with 30 silent clients ahead of the late one, so a wait of even 100 ms for
    // each would add up to 3 s and miss the 2 s limit.
    auto lStart = std::chrono::steady_clock::now();
    TSocket lLate(FServer->Port());
    lLate.Send("GET /a HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusLine(lLate.Answer()), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(lLate.ClosedByServer());
    EXPECT_LT(std::chrono::steady_clock::now() - lStart, 2s);
    // The silent clients were answered and closed without having sent anything; their answers wait
    // in the sockets until they are read here.
    for (auto& lSocket : lSilent) {
        EXPECT_EQ(StatusLine(lSocket->Answer()), "HTTP/1.1 503 Service Unavailable");
        EXPECT_TRUE(lSocket->ClosedByServer());
    }
    // The 30 silent clients and the late one; the served connection is not among them.
    EXPECT_EQ(FServer->Counters().Rejected, 31u);
}
