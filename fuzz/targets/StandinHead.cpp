// The stand-in server's parse of a request head. Any head parses or gives a status for the
// answer; a parsed head written out again from what was parsed parses to the same request.
#include "fuzz/FuzzSupport.h"
#include "tools/standin/RequestReader.h"

#include <string>

namespace kx::fuzz {

namespace {

bool SameHead(const TStandinHead& a, const TStandinHead& b) {
    return a.Method == b.Method && a.Target == b.Target && a.Http10 == b.Http10 && a.Close == b.Close &&
           a.KeepAlive == b.KeepAlive && a.ExpectContinue == b.ExpectContinue &&
           a.HasTransferEncoding == b.HasTransferEncoding && a.Chunked == b.Chunked &&
           a.ContentLength == b.ContentLength && a.Headers == b.Headers;
}

bool Within(std::string_view aPart, std::string_view aWhole) {
    return aPart.data() >= aWhole.data() && aPart.data() + aPart.size() <= aWhole.data() + aWhole.size();
}

} // namespace

void Initialize() {}

void TestOne(const uint8_t* aData, size_t aSize) {
    std::string_view lHead(reinterpret_cast<const char*>(aData), aSize);
    // The server parses what stands before the blank line.
    if (size_t lEnd = lHead.find("\r\n\r\n"); lEnd != std::string_view::npos) lHead = lHead.substr(0, lEnd);
    TStandinHead lParsed;
    int lStatus = 0;
    if (!Accepts([&] { lStatus = ParseStandinHead(lHead, lParsed); })) Fail("the head parser raised");
    Expect(lStatus == 0 || lStatus == 400 || lStatus == 505, "the head parser gave an unknown status");
    if (lStatus != 0) return;
    Expect(!lParsed.Method.empty() && !lParsed.Target.empty(), "a parsed head without method or target");
    Expect(Within(lParsed.Method, lHead) && Within(lParsed.Target, lHead), "a parsed head points elsewhere");

    std::string lWritten = std::string(lParsed.Method) + " " + std::string(lParsed.Target) +
                           (lParsed.Http10 ? " HTTP/1.0" : " HTTP/1.1");
    for (const auto& [lName, lValue] : lParsed.Headers)
        lWritten += "\r\n" + lName + ": " + lValue;
    TStandinHead lAgain;
    Expect(ParseStandinHead(lWritten, lAgain) == 0, "a head written from a parsed one is refused");
    Expect(SameHead(lParsed, lAgain), "a head written from a parsed one parses otherwise");
}

void WriteSeeds(TSeedWriter&) {}

} // namespace kx::fuzz
