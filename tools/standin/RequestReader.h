// The stand-in server's reading of a request: the request line and header fields of its head,
// the chunked framing of its body, and the percent escapes of its target. Text work only: the
// server feeds it the bytes of a connection's buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

// The request line and header fields of one request as the server reads them; the views point
// into the head parsed.
struct TStandinHead {
    std::string_view Method;
    std::string_view Target;
    bool Http10 = false;
    bool Close = false;
    bool KeepAlive = false;
    // The client waits for an interim answer before it sends the body; never in HTTP/1.0.
    bool ExpectContinue = false;
    bool HasTransferEncoding = false;
    // The body is chunked: chunked is the one transfer coding. Another coding under chunked
    // leaves it false (the head parses; the server does not know the coding).
    bool Chunked = false;
    size_t ContentLength = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
};

// Parses the request line and header lines (aHead ends before the blank line). Gives the
// status to answer with when the head is unusable, else 0: a field whose name is not a token
// (as one with whitespace before its colon), a last transfer coding other than chunked, and a
// chunked body whose framing a Content-Length or HTTP/1.0 makes doubtful are unusable.
int ParseStandinHead(std::string_view aHead, TStandinHead& aOut);

// Decodes a chunked request body in the connection's buffer as its bytes arrive: each chunk's
// data is moved down to follow the data before it and the framing is dropped, so that the buffer
// ends up holding the head, the body and whatever the client sent after the message. Chunk
// extensions and trailer fields are read past.
class TChunkedBody {
public:
    enum class TStep { More, Done, Failed };

    TChunkedBody(size_t aStart, size_t aMaxBody, size_t aMaxLine)
        : FStart(aStart), FEnd(aStart), FMaxBody(aMaxBody), FMaxLine(aMaxLine) {}

    // Decodes what aIn holds after the data decoded so far.
    TStep Decode(std::string& aIn);

    // The end of the data decoded so far; once done, where the next request begins.
    size_t End() const { return FEnd; }
    size_t Size() const { return FEnd - FStart; }
    // The status to answer with once decoding failed.
    int Status() const { return FStatus; }

private:
    enum class TState { Size, Data, DataEnd, Trailer };

    TStep Fail(int aStatus) {
        FStatus = aStatus;
        return TStep::Failed;
    }

    // chunk-size [ BWS ";" extensions ]
    TStep ReadSize(std::string_view aLine);

    const size_t FStart;
    size_t FEnd;
    const size_t FMaxBody, FMaxLine;
    TState FState = TState::Size;
    size_t FDeclared = 0; // the sizes of the chunks so far
    size_t FLeft = 0;     // of the current chunk's data
    size_t FScanned = 0;  // of the current line, searched for its end
    size_t FTrailerBytes = 0;
    int FStatus = 0;
};

// Decodes the percent escapes of aText into aOut; false when one is malformed.
bool PercentDecode(std::string_view aText, std::string& aOut);

} // namespace kx
