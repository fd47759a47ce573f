// Base64 text as the framework and the cache access decode it: it decodes or raises the system's
// error, and what decodes encodes to a text that decodes to the same bytes. Any bytes encode to
// a text that decodes to them.
#include "cachetest/CacheTestRuntime.h"
#include "framework/FrameworkRoutines.h"
#include "framework/FrameworkUnits.h"
#include "fuzz/FuzzSupport.h"

namespace kx::fuzz {

namespace {

TBytes DecodeThroughStreams(const TBytes& aText) {
    TBytesStream lSource(aText);
    TBytesStream lDest;
    ctrt::DecodeBase64(lSource, lDest);
    return lDest.Bytes();
}

TBytes EncodeThroughStreams(const TBytes& aBytes) {
    TBytesStream lSource(aBytes);
    TBytesStream lDest;
    ctrt::EncodeBase64(lSource, lDest);
    return lDest.Bytes();
}

} // namespace

void Initialize() {
    StartUnits({&RegisterUnits_Framework});
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const TBytes lInput = ToBytes(aData, aSize);
    TBytes lDecoded;
    if (Accepts([&] { lDecoded = Base64ToBytes(ToText8(aData, aSize)); })) {
        const UnicodeString lText = BytesToBase64(lDecoded);
        Expect(Base64ToBytes(lText) == lDecoded, "decoded bytes encode to a text that decodes otherwise");
        TBytes lStreamed;
        Expect(Accepts([&] { lStreamed = DecodeThroughStreams(lInput); }),
               "a text that decodes does not decode through streams");
        ExpectSameBytes(lDecoded, lStreamed, "the stream decoder gives other bytes");
    } else {
        Expect(!Accepts([&] { DecodeThroughStreams(lInput); }), "a refused text decodes through streams");
    }
    Expect(Base64ToBytes(BytesToBase64(lInput)) == lInput, "encoded bytes do not decode to themselves");
    ExpectSameBytes(lInput, DecodeThroughStreams(EncodeThroughStreams(lInput)),
                    "bytes encoded through streams do not decode to themselves");
}

void WriteSeeds(TSeedWriter& aSeeds) {
    const TBytes lSamples[] = {{}, {0}, {0xFF, 0xFE}, {'a', 'b', 'c'}, TBytes(100, 0x5A)};
    int n = 0;
    for (const TBytes& lBytes : lSamples) {
        UnicodeString lText = BytesToBase64(lBytes);
        aSeeds.Add("text" + std::to_string(n++), std::string(lText.begin(), lText.end()));
    }
    aSeeds.Add("lines", std::string_view("QUJD\r\nREVG\r\n  R0g=\n"));
}

} // namespace kx::fuzz
