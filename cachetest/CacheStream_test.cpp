/*
 * Checks the growth, reuse and bounds of the cache stream, together with the capacity statistics
 * that steer it. The first tests cover the bucket calculation and the optimizer alone, with sizes
 * fed in by hand. The others drive a stream through writes, seeks and resets, where each reset of
 * a non-empty stream counts its capacity and may resize the block. The expected capacities
 * therefore depend on the order of the calls before them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cachetest/InfinispanAccesssUnit.h"

namespace kx {
namespace {

TEST(Log2Bucket, Table) {
    const std::pair<Int64, Integer> lCases[] = {
        {-5, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {8192, 13}, {8193, 14}, {Int64(1) << 31, 31}};
    for (auto [lValue, lBucket] : lCases)
        EXPECT_EQ(Log2Bucket(lValue), lBucket) << lValue;
}

TEST(StreamOptimizer, HighestBucketWinsTiesAndFixedSizeIgnoresLargerSizes) {
    TStreamOptimizer lOpt(1024, false);
    EXPECT_EQ(lOpt.BucketCount(), 11);
    // Nothing is counted yet, so bucket 0 is chosen and 2^0 is 1.
    EXPECT_EQ(lOpt.Optimum(), 1);
    lOpt.Stat(8192);
    lOpt.Stat(131072);
    // Buckets 13 and 17 hold one count each, and the tie goes to 17; the next Stat(8192) makes it
    // two to one.
    EXPECT_EQ(lOpt.Optimum(), 131072);
    lOpt.Stat(8192);
    EXPECT_EQ(lOpt.Optimum(), 8192);

    TStreamOptimizer lFixed(1024, true);
    // 4096 belongs to bucket 12, past the last index 10 of the fixed table, so it is not counted.
    lFixed.Stat(4096);
    EXPECT_EQ(lFixed.BucketCount(), 11);
    EXPECT_EQ(lFixed.Optimum(), 1);
}

TEST(CacheStream, NewStreamAndGrowth) {
    TCacheStream lStream;
    EXPECT_EQ(lStream.Capacity(), 8192);
    EXPECT_EQ(lStream.Size(), 0);
    EXPECT_EQ(lStream.Position(), 0);
    lStream.Reset();
    // Bucket 13 is that of 8192; resetting an empty stream adds no count to it.
    EXPECT_EQ(lStream.Optimizer().Count(13), 0);

    std::vector<uint8_t> lData(8193, 0x5A);
    EXPECT_EQ(lStream.Write(lData.data(), 8193), 8193);
    EXPECT_EQ(lStream.Capacity(), 16384);
    EXPECT_EQ(lStream.Size(), 8193);
}

TEST(CacheStream, ResetFollowsMostFrequentCapacity) {
    TCacheStream lStream;
    uint8_t lSmall[22] = {};
    for (int i = 0; i < 1000; ++i) {
        lStream.Write(lSmall, 22);
        lStream.Reset();
    }
    EXPECT_EQ(lStream.Capacity(), 8192);
    EXPECT_EQ(lStream.Optimizer().Count(13), 1000);

    std::vector<uint8_t> lBig(100000, 1);
    lStream.Write(lBig.data(), 100000);
    EXPECT_EQ(lStream.Capacity(), 131072);
    lStream.Reset();
    // A thousand counts for 8192 outweigh the single one for 131072, so the block shrinks again.
    EXPECT_EQ(lStream.Capacity(), 8192);

    // Used once small and once large: the tie goes to the larger capacity, which then stays.
    TCacheStream lOther;
    lOther.Write(lSmall, 22);
    lOther.Reset();
    lOther.Write(lBig.data(), 100000);
    lOther.Reset();
    EXPECT_EQ(lOther.Capacity(), 131072);
    // The block is still 131072 bytes, so even this small write counts for bucket 17, which now
    // leads two to one.
    lOther.Write(lSmall, 22);
    lOther.Reset();
    EXPECT_EQ(lOther.Capacity(), 131072);
}

TEST(CacheStream, SeekReadWriteBounds) {
    TCacheStream lStream;
    uint8_t lBytes[4] = {1, 2, 3, 4};
    lStream.Write(lBytes, 4);
    EXPECT_EQ(lStream.Seek(100, soCurrent), 104);
    uint8_t lOut[8];
    EXPECT_EQ(lStream.Read(lOut, 8), 0);
    EXPECT_EQ(lStream.Write(lBytes, 0), 0);
    // The zero-byte write at position 104 returned 0 yet extended the stream up to that position.
    EXPECT_EQ(lStream.Size(), 104);
    EXPECT_EQ(lStream.Seek(7, static_cast<TSeekOrigin>(3)), 104);
    lStream.Seek(-1, soBeginning);
    EXPECT_EQ(lStream.Write(lBytes, 4), 0);
    EXPECT_EQ(lStream.Read(lOut, 4), 0);
    lStream.Seek(0, soBeginning);
    EXPECT_EQ(lStream.Write(lBytes, -1), 0);
}

TEST(CacheStream, GapBeforeAWritePastTheEndIsZeroFilled) {
    TCacheStream lStream;
    std::vector<uint8_t> lJunk(64, 0xEE);
    lStream.Write(lJunk.data(), 64);
    // The capacity stays 8192 here, so the block is not reallocated and the gap would show 0xEE if
    // Write did not clear it.
    lStream.Reset(); // size 0, the old bytes still in the block
    lStream.Seek(10, soBeginning);
    uint8_t lByte = 7;
    lStream.Write(&lByte, 1);
    ASSERT_EQ(lStream.Size(), 11);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lStream.Buffer()[i], 0) << i;
    EXPECT_EQ(lStream.Buffer()[10], 7);
}

TEST(CacheStream, SizePastTheLimitRaisesOutOfMemoryAndKeepsTheStream) {
    TCacheStream lStream;
    uint8_t lByte = 1;
    lStream.Write(&lByte, 1);
    // Adding 0x20 to this position would pass the largest signed 32-bit value; Write refuses the
    // position itself, as it is above 2^30.
    lStream.Seek(Int64(0x7FFFFFF0), soBeginning);
    try {
        lStream.Write(&lByte, 0x20);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(ToUtf8(e.Message()), "TCacheStream: Out of memory");
    }
    // The error comes before any field is changed, so the one byte written earlier still counts.
    EXPECT_EQ(lStream.Size(), 1);
    EXPECT_EQ(lStream.Capacity(), 8192);
}

} // namespace
} // namespace kx
