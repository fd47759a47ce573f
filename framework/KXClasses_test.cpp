#include "framework/KXClasses.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kx;

namespace {

void* P(intptr_t aValue) {
    return reinterpret_cast<void*>(aValue);
}

std::vector<intptr_t> Keys(TPointerMap& aMap) {
    std::vector<intptr_t> lKeys;
    for (bool lOk = aMap.First(); lOk; lOk = aMap.Next())
        lKeys.push_back(reinterpret_cast<intptr_t>(aMap.CurrentKey()));
    return lKeys;
}

bool ByValueDescending(void* a, void* b) {
    return reinterpret_cast<intptr_t>(a) < reinterpret_cast<intptr_t>(b);
}

// A compare method bound to an object whose state decides the direction.
struct TDirection {
    bool Descending = true;
    bool After(void* a, void* b) {
        return Descending ? reinterpret_cast<intptr_t>(a) < reinterpret_cast<intptr_t>(b)
                          : reinterpret_cast<intptr_t>(a) > reinterpret_cast<intptr_t>(b);
    }
};

} // namespace

// Without a compare method keys order as signed numbers of full pointer width:
// a key that differs only above bit 31 must not be taken for a small or
// negative one.
TEST(TPointerMap, DefaultOrderIsSignedFullWidth) {
    TPointerMap lMap;
    const std::vector<intptr_t> lIn = {
        0, -1, intptr_t(0x100000000LL), intptr_t(0xFFFFFFFFLL), intptr_t(-0x100000000LL), 7};
    for (intptr_t k : lIn)
        ASSERT_TRUE(lMap.Add(P(k), P(k + 1)));
    EXPECT_EQ(Keys(lMap), (std::vector<intptr_t>{intptr_t(-0x100000000LL), -1, 0, 7, intptr_t(0xFFFFFFFFLL),
                                                 intptr_t(0x100000000LL)}));
    EXPECT_FALSE(lMap.Add(P(7), P(99)));
    ASSERT_TRUE(lMap.Locate(P(7)));
    EXPECT_EQ(lMap.CurrentValue(), P(8));
}

TEST(TPointerMap, CompareProcAndLocateModes) {
    TDirection lDirection;
    TPointerMap lBound(TCompareProc::Of<&TDirection::After>(&lDirection));
    for (intptr_t k : {2, 1, 3})
        lBound.Add(P(k), nullptr);
    EXPECT_EQ(Keys(lBound), (std::vector<intptr_t>{3, 2, 1}));

    TPointerMap lMap(TCompareProc::Of<&ByValueDescending>());
    for (intptr_t k : {10, 20, 30})
        lMap.Add(P(k), nullptr);
    EXPECT_EQ(Keys(lMap), (std::vector<intptr_t>{30, 20, 10}));
    struct Case {
        TLocType Mode;
        intptr_t Key;
        bool Found;
        intptr_t Lands;
    };
    // In descending order "less" is the neighbour with the greater number.
    const Case lCases[] = {
        {ltEqual, 20, true, 20},      {ltEqual, 25, false, 0},      {ltLess, 20, true, 30},
        {ltLess, 30, false, 0},       {ltGreat, 20, true, 10},      {ltGreat, 10, false, 0},
        {ltGreatEqual, 25, true, 20}, {ltGreatEqual, 20, true, 20}, {ltLessEqual, 25, true, 30},
        {ltLessEqual, 35, false, 0},
    };
    for (const Case& c : lCases) {
        SCOPED_TRACE(testing::Message() << int(c.Mode) << " " << c.Key);
        EXPECT_EQ(lMap.Locate(c.Mode, P(c.Key)), c.Found);
        EXPECT_EQ(lMap.CurrentKey(), c.Found ? P(c.Lands) : nullptr);
    }
}

// Reading or stepping while the cursor stands on no entry gives nothing instead
// of touching a stale position.
TEST(TPointerMap, CursorOffEntryIsInert) {
    TPointerMap lMap;
    EXPECT_FALSE(lMap.Remove());
    EXPECT_EQ(lMap.CurrentKey(), nullptr);
    for (intptr_t k = 1; k <= 200; ++k)
        lMap.Add(P(k), P(k));
    ASSERT_TRUE(lMap.Last());
    EXPECT_FALSE(lMap.Next());
    EXPECT_EQ(lMap.CurrentKey(), P(200)); // stays on the last entry
    lMap.Clear();
    EXPECT_EQ(lMap.CurrentValue(), nullptr);
    EXPECT_FALSE(lMap.Next());
    EXPECT_FALSE(lMap.Remove());
    EXPECT_FALSE(lMap.First());
}
