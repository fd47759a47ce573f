// The cache stream under a script of writes, reads, seeks and resets read from the input, held
// against a plain byte vector; and the cache access's decoding of a received body into it.
#include "cachetest/InfinispanAccesssUnit.h"
#include "framework/FrameworkRoutines.h"
#include "framework/FrameworkUnits.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>
#include <vector>

namespace kx::fuzz {

namespace {

// The stream as the tests expect it to behave.
struct TModel {
    std::vector<uint8_t> Data;
    Int64 Position = 0;

    Int64 Write(const uint8_t* aBuffer, Int64 aCount) {
        if (Position < 0 || aCount < 0) return 0;
        const Int64 lEnd = Position + aCount;
        if (lEnd <= 0) return 0;
        if (lEnd > static_cast<Int64>(Data.size())) Data.resize(static_cast<size_t>(lEnd), 0);
        if (aCount > 0) std::memcpy(Data.data() + Position, aBuffer, static_cast<size_t>(aCount));
        Position = lEnd;
        return aCount;
    }
    Int64 Read(uint8_t* aBuffer, Int64 aCount) {
        if (Position < 0 || aCount < 0) return 0;
        const Int64 lAvail = static_cast<Int64>(Data.size()) - Position;
        if (lAvail <= 0) return 0;
        const Int64 lCount = std::min(lAvail, aCount);
        std::memcpy(aBuffer, Data.data() + Position, static_cast<size_t>(lCount));
        Position += lCount;
        return lCount;
    }
};

void ExpectSameContent(TCacheStream& aStream, const TModel& aModel) {
    Expect(aStream.Size() == static_cast<Int64>(aModel.Data.size()), "cache stream size");
    Expect(aStream.Position() == aModel.Position, "cache stream position");
    Expect(aStream.Capacity() >= aStream.DataSize(), "cache stream capacity below its size");
    Expect(aModel.Data.empty() || std::memcmp(aStream.Buffer(), aModel.Data.data(), aModel.Data.size()) == 0,
           "cache stream bytes");
}

} // namespace

void Initialize() {
    StartUnits({&RegisterUnits_Framework});
}

void TestOne(const uint8_t* aData, size_t aSize) {
    // A received body decodes into the result stream as the access does it, or raises.
    {
        TCacheStream lBody, lResult;
        lBody.WriteBuffer(aData, static_cast<Int64>(aSize));
        lBody.SetPosition(0);
        lResult.Reset();
        if (Accepts([&] { DecodeBase64Stream(lBody, lResult); })) {
            const TBytes lExpected = Base64ToBytes(ToText8(aData, aSize));
            Expect(lResult.Size() == static_cast<Int64>(lExpected.size()), "decoded body size");
            Expect(lExpected.empty() ||
                       std::memcmp(lResult.Buffer(), lExpected.data(), lExpected.size()) == 0,
                   "decoded body bytes");
        }
    }

    TCacheStream lStream;
    TModel lModel;
    std::vector<uint8_t> lScratch1, lScratch2;
    size_t i = 0;
    auto lNext = [&]() -> uint8_t { return i < aSize ? aData[i++] : 0; };
    while (i < aSize) {
        const uint8_t lOp = lNext();
        const Int64 lCount = static_cast<Int64>(lNext()) * ((lOp & 0x80) ? 65 : 1);
        switch (lOp & 0x07) {
        case 0:
        case 1: { // write that many bytes
            lScratch1.assign(static_cast<size_t>(lCount) + 1, static_cast<uint8_t>(lOp + i));
            Expect(lStream.Write(lScratch1.data(), lCount) == lModel.Write(lScratch1.data(), lCount),
                   "cache stream write count");
            break;
        }
        case 2: {
            // Never a null buffer, also for no bytes: callers always pass their own.
            lScratch1.assign(static_cast<size_t>(lCount) + 1, 0);
            lScratch2.assign(static_cast<size_t>(lCount) + 1, 0);
            Expect(lStream.Read(lScratch1.data(), lCount) == lModel.Read(lScratch2.data(), lCount),
                   "cache stream read count");
            Expect(lScratch1 == lScratch2, "cache stream read bytes");
            break;
        }
        case 3:
        case 4:
        case 5: { // seek from the beginning, the current position or the end
            const Int64 lOffset = static_cast<int8_t>(lNext()) * lCount;
            const auto lOrigin = static_cast<TSeekOrigin>((lOp & 0x07) - 3);
            const Int64 lBase = lOrigin == soBeginning ? 0
                                : lOrigin == soCurrent ? lModel.Position
                                                       : Int64(lModel.Data.size());
            lModel.Position = lBase + lOffset;
            Expect(lStream.Seek(lOffset, lOrigin) == lModel.Position, "cache stream seek");
            break;
        }
        case 6:
            lStream.Reset();
            lModel.Data.clear();
            lModel.Position = 0;
            break;
        default:
            Expect(lStream.Size() == static_cast<Int64>(lModel.Data.size()), "cache stream size");
            break;
        }
        Expect(lStream.Position() == lModel.Position, "cache stream position");
    }
    ExpectSameContent(lStream, lModel);
}

void WriteSeeds(TSeedWriter& aSeeds) {
    const TBytes lBodies[] = {{}, {'a'}, TBytes(9000, 0x42)};
    int n = 0;
    for (const TBytes& lBytes : lBodies) {
        const UnicodeString lText = BytesToBase64(lBytes);
        aSeeds.Add("body" + std::to_string(n++), ToUtf8(lText));
    }
    // write 200, seek back 10 from the end, read 20, write 65*40, reset, write 3
    aSeeds.Add("script", TBytes{0, 200, 5, 10, 0xF6, 2, 20, 0x81, 40, 6, 0, 0, 3});
}

} // namespace kx::fuzz
