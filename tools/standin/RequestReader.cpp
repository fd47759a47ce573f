#include "tools/standin/RequestReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace kx {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Calls aFn with each element of a comma-separated header value, trimmed, empty ones left out,
// until it returns true; true when it did.
template <class TFn> bool AnyToken(std::string_view aValue, TFn aFn) {
    while (!aValue.empty()) {
        size_t lComma = aValue.find(',');
        std::string_view lPart = aValue.substr(0, lComma);
        while (!lPart.empty() && (lPart.front() == ' ' || lPart.front() == '\t'))
            lPart.remove_prefix(1);
        while (!lPart.empty() && (lPart.back() == ' ' || lPart.back() == '\t'))
            lPart.remove_suffix(1);
        if (!lPart.empty() && aFn(lPart)) return true;
        if (lComma == std::string_view::npos) break;
        aValue.remove_prefix(lComma + 1);
    }
    return false;
}

// True when the comma-separated header value holds aToken.
bool HasToken(std::string_view aValue, std::string_view aToken) {
    return AnyToken(aValue, [&](std::string_view aPart) { return EqualsNoCase(aPart, aToken); });
}

// A CR or LF that does not end a line, or a NUL: readers on the way may end a line there (or
// a string), and so see fields this server does not.
bool HasStrayControl(std::string_view aLine) {
    return std::any_of(aLine.begin(), aLine.end(),
                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The bytes of a token (tchar), which a field name is made of: letters, digits and
// !#$%&'*+-.^_`|~. A table, for the server reads every name of every request.
constexpr std::array<bool, 256> cTokenBytes = [] {
    std::array<bool, 256> lTable{};
    for (unsigned char c = '0'; c <= '9'; ++c)
        lTable[c] = true;
    for (unsigned char c = 'a'; c <= 'z'; ++c)
        lTable[c] = lTable[c - 'a' + 'A'] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~"))
        lTable[static_cast<unsigned char>(c)] = true;
    return lTable;
}();

bool IsToken(std::string_view aText) {
    return !aText.empty() && std::all_of(aText.begin(), aText.end(),
                                         [](char c) { return cTokenBytes[static_cast<unsigned char>(c)]; });
}

// Where the colon of a field line stands, or npos when the line is no field: one with a stray
// CR, LF or NUL, one without a colon, and one whose name is not a token: empty, or holding
// whitespace (before the colon, or first, as a line that continues the one before), a separator,
// a control or a non-ASCII byte. Readers on the way may take such a name for another, cut it
// short or drop it, and so frame the message otherwise than this server.
size_t FieldColon(std::string_view aLine) {
    if (HasStrayControl(aLine)) return std::string_view::npos;
    const size_t lColon = aLine.find(':');
    if (lColon == std::string_view::npos || !IsToken(aLine.substr(0, lColon))) return std::string_view::npos;
    return lColon;
}

} // namespace

bool PercentDecode(std::string_view aText, std::string& aOut) {
    aOut.clear();
    aOut.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        if (aText[i] != '%') {
            aOut += aText[i];
            continue;
        }
        int lHigh = i + 1 < aText.size() ? HexDigit(aText[i + 1]) : -1;
        int lLow = i + 2 < aText.size() ? HexDigit(aText[i + 2]) : -1;
        if (lHigh < 0 || lLow < 0) return false;
        aOut += static_cast<char>(lHigh * 16 + lLow);
        i += 2;
    }
    return true;
}

TChunkedBody::TStep TChunkedBody::Decode(std::string& aIn) {
    size_t lAt = FEnd; // the first byte not yet decoded
    for (;;) {
        if (FState == TState::Data) {
            const size_t lTake = std::min(FLeft, aIn.size() - lAt);
            if (lTake == 0) break;
            if (lAt != FEnd) std::memmove(aIn.data() + FEnd, aIn.data() + lAt, lTake);
            FEnd += lTake;
            lAt += lTake;
            FLeft -= lTake;
            if (FLeft == 0) FState = TState::DataEnd;
            continue;
        }
        if (FState == TState::DataEnd) {
            if (aIn.size() - lAt < 2) {
                if (lAt < aIn.size() && aIn[lAt] != '\r') return Fail(400);
                break;
            }
            if (aIn[lAt] != '\r' || aIn[lAt + 1] != '\n') return Fail(400);
            lAt += 2;
            FState = TState::Size;
            continue;
        }
        // A line: a chunk's size, or in the trailer a field or the blank line that ends it.
        const size_t lNewline = aIn.find('\n', lAt + FScanned);
        if (lNewline == std::string::npos) {
            FScanned = aIn.size() - lAt;
            if (FScanned > FMaxLine) return Fail(FState == TState::Size ? 400 : 431);
            break;
        }
        FScanned = 0;
        if (lNewline == lAt || aIn[lNewline - 1] != '\r') return Fail(400);
        const std::string_view lLine(aIn.data() + lAt, lNewline - 1 - lAt);
        if (lLine.find('\r') != std::string_view::npos) return Fail(400);
        lAt = lNewline + 1;
        if (FState == TState::Trailer) {
            FTrailerBytes += lLine.size() + 2;
            if (FTrailerBytes > FMaxLine) return Fail(431);
            if (lLine.empty()) {
                aIn.erase(FEnd, lAt - FEnd);
                return TStep::Done;
            }
            if (FieldColon(lLine) == std::string_view::npos) return Fail(400);
            continue;
        }
        if (lLine.size() > FMaxLine) return Fail(400);
        if (TStep lStep = ReadSize(lLine); lStep != TStep::More) return lStep;
    }
    aIn.erase(FEnd, lAt - FEnd);
    return TStep::More;
}

// chunk-size [ BWS ";" extensions ]
TChunkedBody::TStep TChunkedBody::ReadSize(std::string_view aLine) {
    uint64_t lSize = 0;
    size_t i = 0;
    for (int lDigit; i < aLine.size() && (lDigit = HexDigit(aLine[i])) >= 0; ++i) {
        if (lSize >> 60) return Fail(400); // no 64-bit size
        lSize = lSize << 4 | static_cast<uint64_t>(lDigit);
    }
    if (i == 0) return Fail(400);
    while (i < aLine.size() && (aLine[i] == ' ' || aLine[i] == '\t'))
        ++i;
    if (i < aLine.size() && aLine[i] != ';') return Fail(400);
    if (lSize == 0) {
        FState = TState::Trailer;
    } else {
        if (lSize > FMaxBody - FDeclared) return Fail(413);
        FDeclared += lSize;
        FLeft = lSize;
        FState = TState::Data;
    }
    return TStep::More;
}

int ParseStandinHead(std::string_view aHead, TStandinHead& aOut) {
    size_t lEnd = aHead.find("\r\n");
    std::string_view lLine = aHead.substr(0, lEnd);
    if (HasStrayControl(lLine)) return 400;
    size_t lSp1 = lLine.find(' ');
    size_t lSp2 = lSp1 == std::string_view::npos ? lSp1 : lLine.find(' ', lSp1 + 1);
    if (lSp1 == 0 || lSp2 == std::string_view::npos || lSp2 == lSp1 + 1) return 400;
    aOut.Method = lLine.substr(0, lSp1);
    aOut.Target = lLine.substr(lSp1 + 1, lSp2 - lSp1 - 1);
    std::string_view lVersion = lLine.substr(lSp2 + 1);
    if (lVersion == "HTTP/1.0")
        aOut.Http10 = true;
    else if (lVersion != "HTTP/1.1")
        return lVersion.starts_with("HTTP/") ? 505 : 400;
    bool lHaveLength = false;
    size_t lChunkedCodings = 0, lOtherCodings = 0;
    bool lLastChunked = false; // over every Transfer-Encoding field, in order
    while (lEnd != std::string_view::npos) {
        size_t lStart = lEnd + 2;
        lEnd = aHead.find("\r\n", lStart);
        lLine = aHead.substr(lStart, lEnd == std::string_view::npos ? std::string_view::npos : lEnd - lStart);
        const size_t lColon = FieldColon(lLine);
        if (lColon == std::string_view::npos) return 400;
        std::string_view lName = lLine.substr(0, lColon);
        std::string_view lValue = lLine.substr(lColon + 1);
        while (!lValue.empty() && (lValue.front() == ' ' || lValue.front() == '\t'))
            lValue.remove_prefix(1);
        while (!lValue.empty() && (lValue.back() == ' ' || lValue.back() == '\t'))
            lValue.remove_suffix(1);
        if (EqualsNoCase(lName, "Content-Length")) {
            if (lValue.empty() || lValue.size() > 18 ||
                !std::all_of(lValue.begin(), lValue.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return 400;
            size_t lLength = std::stoull(std::string(lValue));
            if (lHaveLength && lLength != aOut.ContentLength) return 400;
            aOut.ContentLength = lLength;
            lHaveLength = true;
        } else if (EqualsNoCase(lName, "Transfer-Encoding")) {
            aOut.HasTransferEncoding = true;
            AnyToken(lValue, [&](std::string_view aCoding) {
                lLastChunked = EqualsNoCase(aCoding, "chunked");
                ++(lLastChunked ? lChunkedCodings : lOtherCodings);
                return false;
            });
        } else if (EqualsNoCase(lName, "Connection")) {
            aOut.Close = aOut.Close || HasToken(lValue, "close");
            aOut.KeepAlive = aOut.KeepAlive || HasToken(lValue, "keep-alive");
        } else if (EqualsNoCase(lName, "Expect")) {
            // HTTP/1.0 has no interim answers: its client would take one for the final answer.
            aOut.ExpectContinue = !aOut.Http10 && HasToken(lValue, "100-continue");
        }
        aOut.Headers.emplace_back(lName, lValue);
    }
    if (aOut.HasTransferEncoding) {
        // Only chunked as the last coding tells where the body ends; an empty list frames
        // nothing either.
        if (!lLastChunked) return 400;
        // Chunked alone frames the body (a coding under it is one this server does not know).
        // Chunked twice frames nothing; chunked beside a length, or in HTTP/1.0 (which has no
        // such coding), is a framing that readers on the way may take otherwise, the way
        // requests are smuggled past them.
        if (lOtherCodings == 0) {
            if (lChunkedCodings != 1 || lHaveLength || aOut.Http10) return 400;
            aOut.Chunked = true;
        }
    }
    return 0;
}

} // namespace kx
