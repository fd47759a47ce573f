// TCacheStream and TStreamOptimizer of InfinispanAccesssUnit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cachetest/InfinispanAccesssUnit.h"

namespace kx {

namespace {
// Largest block the stream will hold; the next power of two of anything above it would not
// fit the 32-bit capacity.
constexpr Int64 kMaxCapacity = Int64(1) << 30;
// ReallocBuffer rounds a requested capacity up to a multiple of this, so a request for 1 byte
// becomes 8192.
constexpr Int64 kBlockGranularity = 8192;
} // namespace

// Gives the smallest b with 2^b >= aValue, so 8192 gives 13 and 8193 gives 14; zero and negative
// values share bucket 0 with 1.
Integer Log2Bucket(Int64 aValue) {
    if (aValue <= 0) return 0;
    Integer lBucket = 0;
    while ((Int64(1) << lBucket) < aValue)
        ++lBucket;
    return lBucket;
}

// One counter per bucket from 0 up to that of aMaxSize: 1024 lies in bucket 10, which makes 11
// counters.
TStreamOptimizer::TStreamOptimizer(Integer aMaxSize, bool aFixedSizeStatistic)
    : FFixedSizeStatistic(aFixedSizeStatistic), FGamma(static_cast<size_t>(Log2Bucket(aMaxSize)) + 1, 0) {}

void TStreamOptimizer::Stat(Integer aSize) {
    size_t lBucket = static_cast<size_t>(Log2Bucket(aSize));
    // A size beyond the table is dropped when the table is fixed; otherwise the table grows to
    // reach its bucket.
    if (lBucket >= FGamma.size()) {
        if (FFixedSizeStatistic) return;
        FGamma.resize(lBucket + 1, 0);
    }
    ++FGamma[lBucket];
}

Integer TStreamOptimizer::OptimumBucket() const {
    Integer lBest = 0;
    Integer lBestCount = 0;
    // Walking down from the top with a strict comparison lets the larger bucket win a tie. With
    // nothing counted the result is bucket 0.
    for (size_t i = FGamma.size(); i-- > 0;) {
        if (FGamma[i] > lBestCount) {
            lBestCount = FGamma[i];
            lBest = static_cast<Integer>(i);
        }
    }
    return lBest;
}

Integer TStreamOptimizer::Optimum() const {
    Integer lBucket = OptimumBucket();
    // Capacities never exceed 2^30, so neither does the bucket they were counted in.
    return lBucket >= 31 ? std::numeric_limits<Integer>::max() : Integer(1) << lBucket;
}

Integer TStreamOptimizer::Count(Integer aBucket) const {
    return aBucket >= 0 && static_cast<size_t>(aBucket) < FGamma.size() ? FGamma[static_cast<size_t>(aBucket)]
                                                                        : 0;
}

TCacheStream::TCacheStream() : FOptimizer(new TStreamOptimizer(1024, false)) {
    // Clear sets the capacity to 0, so SetCapacity sees growth and ReallocBuffer takes its malloc
    // branch.
    Clear();
    SetCapacity(8192);
}

TCacheStream::~TCacheStream() {
    Clear();
    delete FOptimizer;
}

void TCacheStream::RaiseOutOfMemory() const {
    throw EOutOfMemory(ClassName() + u": Out of memory");
}

void TCacheStream::SetCapacity(Int64 aNewCapacity) {
    if (aNewCapacity == FCapacity) return;
    Int64 lCapacity = aNewCapacity;
    // Growth goes to the next power of two, 8193 to 16384; a smaller capacity is rounded only by
    // ReallocBuffer.
    if (aNewCapacity > FCapacity) {
        if (aNewCapacity > kMaxCapacity) RaiseOutOfMemory();
        lCapacity = Int64(1) << Log2Bucket(aNewCapacity);
    }
    ReallocBuffer(lCapacity);
    // ReallocBuffer may have raised lCapacity through its reference and throws on failure, so the
    // field changes only once the block has that size.
    FCapacity = static_cast<Integer>(lCapacity);
}

void TCacheStream::ReallocBuffer(Int64& aNewCapacity) {
    if (aNewCapacity > 0 && aNewCapacity != FSize)
        aNewCapacity = (aNewCapacity + kBlockGranularity - 1) / kBlockGranularity * kBlockGranularity;
    if (aNewCapacity > kMaxCapacity) RaiseOutOfMemory();
    if (aNewCapacity == FCapacity) return;
    if (aNewCapacity == 0) {
        std::free(FBuffer);
        FBuffer = nullptr;
        return;
    }
    void* lBlock = FCapacity == 0 ? std::malloc(static_cast<size_t>(aNewCapacity))
                                  : std::realloc(FBuffer, static_cast<size_t>(aNewCapacity));
    // A failed realloc leaves the old block valid, and FBuffer still points to it when this
    // throws.
    if (!lBlock) RaiseOutOfMemory();
    FBuffer = static_cast<uint8_t*>(lBlock);
}

void TCacheStream::SetPointer(uint8_t* aBuffer, Integer aSize) {
    FBuffer = aBuffer;
    FSize = aSize;
}

Int64 TCacheStream::Write(const void* aBuffer, Int64 aCount) {
    if (FPosition < 0 || aCount < 0) return 0;
    // Both values are bounded before they are added, so lEnd is at most 2^31 and the sum cannot
    // overflow.
    if (FPosition > kMaxCapacity || aCount > kMaxCapacity) RaiseOutOfMemory();
    Int64 lEnd = FPosition + aCount;
    if (lEnd <= 0) return 0;
    // A write of zero bytes past the end still enlarges the stream: size 4 and position 104 give
    // size 104.
    if (lEnd > FSize) {
        if (lEnd > FCapacity) SetCapacity(lEnd);
        // A write that starts past the end leaves no stale bytes in the gap.
        if (FPosition > FSize) std::memset(FBuffer + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = static_cast<Integer>(lEnd);
    }
    if (aCount > 0) std::memcpy(FBuffer + FPosition, aBuffer, static_cast<size_t>(aCount));
    FPosition = lEnd;
    return aCount;
}

Int64 TCacheStream::Read(void* aBuffer, Int64 aCount) {
    if (FPosition < 0 || aCount < 0) return 0;
    Int64 lAvail = FSize - FPosition;
    if (lAvail <= 0) return 0;
    Int64 lCount = lAvail < aCount ? lAvail : aCount;
    std::memcpy(aBuffer, FBuffer + FPosition, static_cast<size_t>(lCount));
    FPosition += lCount;
    return lCount;
}

// The position is not clamped: it may turn negative, where Read and Write return 0, or pass the
// end. An unknown origin leaves it unchanged.
Int64 TCacheStream::Seek(Int64 aOffset, TSeekOrigin aOrigin) {
    switch (aOrigin) {
    case 0:
        FPosition = aOffset;
        break;
    case 1:
        FPosition += aOffset;
        break;
    case 2:
        FPosition = FSize + aOffset;
        break;
    default:
        break;
    }
    return FPosition;
}

void TCacheStream::Reset() {
    if (FSize > 0) {
        // The size must be 0 before SetCapacity runs, because ReallocBuffer skips its rounding for
        // a capacity equal to the size.
        FSize = 0;
        // Counts the capacity in use, not the bytes written, and does so before the choice so that
        // this use has its say.
        FOptimizer->Stat(FCapacity);
        SetCapacity(FOptimizer->Optimum());
    }
    FPosition = 0;
}

void TCacheStream::Clear() {
    std::free(FBuffer);
    FBuffer = nullptr;
    FSize = 0;
    FCapacity = 0;
    FPosition = 0;
}

} // namespace kx
