// The exported functions: names and aliases, shape rules at the real node capacities, locate
// modes, the cursor guard, null handles, the low-byte rule and exceptions through the interface.
#include "kxclasses/include/kxclasses.h"

#include "kxclasses/PointerContainerCheck.h"
#include "rtl/ChildTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kx {
namespace {

// Keys and values in these tests are plain numbers carried in pointers. They are compared and
// printed but must never be dereferenced.
void* P(uintptr_t aValue) {
    return reinterpret_cast<void*>(aValue);
}
uintptr_t U(void* aPointer) {
    return reinterpret_cast<uintptr_t>(aPointer);
}

// Gives 1 only when a is strictly greater. Equal keys give 0 in both directions, and that is the
// only way equality shows through this function.
int32_t IntAfter(void*, void* a, void* b) {
    return U(a) > U(b) ? 1 : 0;
}

// The handle is the container's own address, so the tests can inspect its nodes. The handle must
// not be null, because it is dereferenced here.
PointerContainer& Core(PointerHandle aHandle) {
    return *reinterpret_cast<PointerContainer*>(aHandle);
}

// Owns one handle of either kind.
class Container {
public:
    explicit Container(bool aMap, PointerCompareFunc aCompare = IntAfter, void* aContext = nullptr)
        : FHandle(aMap ? PointerMap_Create(aCompare, aContext) : PointerTree_Create(aCompare, aContext)),
          FMap(aMap) {}
    // Serves both kinds, because PointerTree_Destroy is an alias of this function.
    ~Container() { PointerMap_Destroy(FHandle); }
    // A copy would hold the same handle, and both destructors would destroy it.
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    PointerHandle h() const { return FHandle; }
    bool IsMap() const { return FMap; }

    // Values of a map are the key plus 1000, so a wrong pairing shows.
    int32_t Add(uintptr_t aKey) {
        return FMap ? PointerMap_Add(FHandle, P(aKey), P(aKey + 1000)) : PointerTree_Add(FHandle, P(aKey));
    }
    int32_t Locate(uint32_t aMode, uintptr_t aKey) {
        return FMap ? PointerMap_Locate(FHandle, aMode, P(aKey))
                    : PointerTree_Locate(FHandle, aMode, P(aKey));
    }
    // A result of 0 does not mean that nothing was removed. It is also the result when the
    // greatest entry goes, since no following entry is left for the cursor.
    int32_t Remove() { return FMap ? PointerMap_Remove(FHandle) : PointerTree_Remove(FHandle); }
    // Key at the cursor, 0 when it stands on no entry; checks the map's value on the way.
    uintptr_t CurrentKey() {
        // A stored key 0 would look the same as no entry, so the tests store keys from 1 up and
        // use 0 only as a search key.
        if (!FMap) return U(PointerTree_Current(FHandle));
        // Preset to something other than null, so the check below proves that PointerMap_Current
        // itself wrote the null.
        void* lKey = P(0xDEAD);
        void* lValue = PointerMap_Current(FHandle, &lKey);
        if (lValue == nullptr) {
            EXPECT_EQ(lKey, nullptr);
            return 0;
        }
        EXPECT_EQ(U(lValue), U(lKey) + 1000);
        return U(lKey);
    }
    // Adds both ends of the range, downwards when aFrom is greater than aTo. A failed ASSERT
    // leaves only this helper; the calling test runs on with the failure recorded.
    void AddRange(uintptr_t aFrom, uintptr_t aTo, uintptr_t aStep = 1) {
        if (aFrom <= aTo) {
            for (uintptr_t k = aFrom; k <= aTo; k += aStep)
                ASSERT_EQ(Add(k), 1) << k;
        } else {
            // The second condition stops the loop when the unsigned key wraps below zero. From 3
            // down to 0 the next key would be the largest value, which still passes k >= aTo but
            // not k <= aFrom.
            for (uintptr_t k = aFrom; k >= aTo && k <= aFrom; k -= aStep)
                ASSERT_EQ(Add(k), 1) << k;
        }
    }
    // Works upwards only; a range with aFrom above aTo removes nothing. Remove's result is not
    // checked, because it is 0 when the range takes the greatest entry of the container.
    void RemoveRange(uintptr_t aFrom, uintptr_t aTo, uintptr_t aStep = 1) {
        for (uintptr_t k = aFrom; k <= aTo; k += aStep) {
            ASSERT_EQ(Locate(KX_LOCATE_EQUAL, k), 1) << k;
            Remove();
        }
    }
    // An empty string means that no fault was found, which is why the tests compare the result
    // with "".
    std::string Check() const {
        return FMap ? CheckShape<PointerMapOps>(Core(FHandle)) : CheckShape<PointerTreeOps>(Core(FHandle));
    }
    std::string Picture() const {
        return FMap ? Snapshot<PointerMapOps>(Core(FHandle)) : Snapshot<PointerTreeOps>(Core(FHandle));
    }
    // Gives the first key of each leaf from left to right, which shows where the leaf boundaries
    // fell. The leaves are the last level of NodesByLevel. Each leaf must hold an entry, since
    // entry 0 is read without a look at the count.
    std::vector<uintptr_t> LeafFirstKeys() const {
        std::vector<uintptr_t> lKeys;
        auto lLevels = NodesByLevel(Core(FHandle));
        for (NodeHeader* lLeaf : lLevels.back())
            lKeys.push_back(FMap ? U(PointerMapOps::EntriesOf(lLeaf)[0].key)
                                 : U(PointerTreeOps::EntriesOf(lLeaf)[0]));
        return lKeys;
    }

private:
    PointerHandle FHandle;
    bool FMap;
};

using Shape = std::vector<std::vector<uint32_t>>;

TEST(KXClassesExports, ExactlyTheTwentyTwoFunctionsAndSharedOnesAreAliases) {
    // The library's path as one argument: a build folder may have spaces or quotes in its name.
    const test::TChildResult lNm =
        test::RunProgram({"nm", "-D", "--defined-only", KXCLASSES_LIBRARY_FILE}, {.ErrorsInOutput = false});
    ASSERT_TRUE(lNm.Passed()) << "wait status " << lNm.Status << "\n" << lNm.Output;
    std::map<std::string, std::string> lFunctions; // name without version -> address
    std::istringstream lLines(lNm.Output);
    for (std::string lLine; std::getline(lLines, lLine);) {
        char lAddress[64], lType[8], lName[256];
        // Lines without all three fields, address, type and name, are skipped. Each width is one
        // less than its buffer and leaves room for the terminating zero.
        if (std::sscanf(lLine.c_str(), "%63s %7s %255s", lAddress, lType, lName) != 3) continue;
        if (std::string("TtWwi").find(lType[0]) == std::string::npos) continue; // functions only
        std::string lBare = lName;
        // Drops a symbol version: NAME@@V1 becomes NAME. Without an @ find gives npos, and substr
        // keeps the whole name.
        lBare = lBare.substr(0, lBare.find('@'));
        lFunctions[lBare] = lAddress;
    }
    const std::vector<std::string> lOwn = {"Add", "Current", "Locate", "Remove"};
    const std::vector<std::string> lShared = {"Clear", "Create", "Destroy", "First", "Last", "Next", "Prev"};
    // Two families of four own and seven shared functions make the 22 names. The sets are compared
    // for equality, so an extra export fails the test just as a missing one does.
    std::set<std::string> lExpected;
    for (const auto& lFamily : {"PointerMap_", "PointerTree_"}) {
        for (const auto& n : lOwn)
            lExpected.insert(lFamily + n);
        for (const auto& n : lShared)
            lExpected.insert(lFamily + n);
    }
    std::set<std::string> lActual;
    for (const auto& [lName, lAddress] : lFunctions)
        lActual.insert(lName);
    EXPECT_EQ(lActual, lExpected);
    // An alias is a second name for one address, so equal addresses prove that both families run
    // the same code.
    for (const auto& n : lShared)
        EXPECT_EQ(lFunctions["PointerMap_" + n], lFunctions["PointerTree_" + n]) << n;
    for (const auto& n : lOwn)
        EXPECT_NE(lFunctions["PointerMap_" + n], lFunctions["PointerTree_" + n]) << n;
}

TEST(KXClassesExports, NullHandleIsRefusedByEveryFunction) {
    // Starts non-null, so the check after PointerMap_Current shows that a null handle also clears
    // the caller's key.
    void* lKey = P(1);
    EXPECT_EQ(PointerMap_Add(nullptr, P(1), P(2)), 0);
    EXPECT_EQ(PointerMap_Current(nullptr, &lKey), nullptr);
    EXPECT_EQ(lKey, nullptr);
    EXPECT_EQ(PointerMap_Locate(nullptr, KX_LOCATE_EQUAL, P(1)), 0);
    EXPECT_EQ(PointerMap_Remove(nullptr), 0);
    EXPECT_EQ(PointerMap_First(nullptr), 0);
    EXPECT_EQ(PointerMap_Last(nullptr), 0);
    EXPECT_EQ(PointerMap_Next(nullptr), 0);
    EXPECT_EQ(PointerMap_Prev(nullptr), 0);
    PointerMap_Clear(nullptr);
    PointerMap_Destroy(nullptr);
    EXPECT_EQ(PointerTree_Add(nullptr, P(1)), 0);
    EXPECT_EQ(PointerTree_Current(nullptr), nullptr);
    EXPECT_EQ(PointerTree_Locate(nullptr, KX_LOCATE_EQUAL, P(1)), 0);
    EXPECT_EQ(PointerTree_Remove(nullptr), 0);
    PointerTree_Clear(nullptr);
    PointerTree_Destroy(nullptr);
    // A container without an order could not take a second entry.
    EXPECT_EQ(PointerMap_Create(nullptr, nullptr), nullptr);
    EXPECT_EQ(PointerTree_Create(nullptr, nullptr), nullptr);
}

TEST(KXClassesExports, EqualKeyIsRefusedAndTheMapKeepsTheFirstValue) {
    Container c(true);
    // Calls the interface directly, because Container::Add derives the value from the key and
    // could not offer 70 and then 71 for key 7.
    EXPECT_EQ(PointerMap_Add(c.h(), P(7), P(70)), 1);
    EXPECT_EQ(PointerMap_Add(c.h(), P(7), P(71)), 0);
    EXPECT_EQ(PointerMap_Locate(c.h(), KX_LOCATE_EQUAL, P(7)), 1);
    void* lKey = nullptr;
    EXPECT_EQ(PointerMap_Current(c.h(), &lKey), P(70));
    EXPECT_EQ(lKey, P(7));
    // A tree handle serves the map family as well: both create calls are one function.
    Container t(false);
    EXPECT_EQ(PointerMap_Add(t.h(), P(3), P(30)), 1);
    EXPECT_EQ(PointerMap_First(t.h()), 1);
    EXPECT_EQ(PointerMap_Current(t.h(), &lKey), P(30));
}

struct ShapeCase {
    const char* name;
    bool map;
    std::vector<std::vector<uintptr_t>> adds; // ranges {from, to[, step]}, descending when from > to
    // Each range is {from, to} and must ascend, since it goes to RemoveRange.
    std::vector<std::vector<uintptr_t>> removes;
    std::vector<uintptr_t> laterAdds;
    // One list for each level, the root level first and the leaves last, with one count for each
    // node. {{2}, {100, 1}} is a root with two children, leaves of 100 and 1 entries.
    Shape shape;
    std::vector<uintptr_t> leafFirstKeys;
};

TEST(KXClassesShape, AddFillsNeighboursBeforeItSplits) {
    // A tree leaf holds 100 items and a map leaf 50 pairs. In the split case 201 down to 2 fills
    // the leaves 2..101 and 102..201. Key 1 then finds its leaf and the neighbour full, so 101
    // moves to a new leaf between them. In the last case the first leaf has 49 entries after key
    // 10 is gone, so 515 makes room by passing 510 to it.
    const std::vector<ShapeCase> lCases = {
        {"tree 101 ascending", false, {{1, 101}}, {}, {}, {{2}, {100, 1}}, {1, 101}},
        {"map 51 ascending", true, {{1, 51}}, {}, {}, {{2}, {50, 1}}, {1, 51}},
        // The greatest entry moves into the new leaf, the new one goes first in the full leaf.
        {"tree 101 descending", false, {{101, 1}}, {}, {}, {{2}, {100, 1}}, {1, 101}},
        // Each further descending insert passes the full leaf's last entry to the next leaf.
        {"tree 150 descending", false, {{150, 1}}, {}, {}, {{2}, {100, 50}}, {1, 101}},
        {"tree full neighbours split", false, {{201, 2}}, {}, {1}, {{3}, {100, 1, 100}}, {1, 101, 102}},
        {"map passes last entry to next", true, {{10, 510, 10}}, {}, {15}, {{2}, {50, 2}}, {10, 500}},
        {"map new entry first in next", true, {{10, 510, 10}}, {}, {505}, {{2}, {50, 2}}, {10, 505}},
        {"map passes first entry to previous",
         true,
         {{10, 1000, 10}},
         {{10, 10}},
         {515},
         {{2}, {50, 50}},
         {20, 515}},
    };
    for (const auto& t : lCases) {
        SCOPED_TRACE(t.name);
        Container c(t.map);
        // A third number in a range is its step; without one the step is 1.
        for (const auto& r : t.adds)
            c.AddRange(r[0], r[1], r.size() > 2 ? r[2] : 1);
        for (const auto& r : t.removes)
            c.RemoveRange(r[0], r[1]);
        for (uintptr_t k : t.laterAdds)
            EXPECT_EQ(c.Add(k), 1);
        EXPECT_EQ(c.Check(), "");
        EXPECT_EQ(LevelCounts(Core(c.h())), t.shape);
        EXPECT_EQ(c.LeafFirstKeys(), t.leafFirstKeys);
    }
}

TEST(KXClassesShape, AscendingFillGrowsASecondInnerLevelWithFullNodes) {
    Container c(true);
    // 50 * 750 keys fill 750 leaves of 50 and with them the one inner node. One more key needs
    // leaf 751, which that node cannot take, so a second inner node and a new root above both
    // appear.
    c.AddRange(1, 50 * 750 + 1);
    const Shape lShape = LevelCounts(Core(c.h()));
    // An ASSERT, because the lines below index the three levels.
    ASSERT_EQ(lShape.size(), 3u);
    EXPECT_EQ(lShape[0], std::vector<uint32_t>({2}));
    EXPECT_EQ(lShape[1], std::vector<uint32_t>({750, 1}));
    EXPECT_EQ(std::count(lShape[2].begin(), lShape[2].end(), 50u), 750);
    EXPECT_EQ(lShape[2].back(), 1u);
    EXPECT_EQ(c.Check(), "");
}

struct MergeCase {
    bool map;
    uint32_t capacity;
    uint32_t a, b; // counts of two neighbouring leaves after the last removal
    bool merges;
};

TEST(KXClassesShape, NeighbouringLeavesMergeAtThreeQuartersOfALeaf) {
    // For the tree 40 + 35 = 75 is exactly three quarters of 100 and still merges, while 76 does
    // not. For the map three quarters of 50 is 37.5, and the cases put the limit at the next whole
    // number: 38 merges and 39 does not.
    const std::vector<MergeCase> lCases = {{false, 100, 40, 35, true},
                                           {false, 100, 40, 36, false},
                                           {true, 50, 20, 18, true},
                                           {true, 50, 20, 19, false}};
    for (const auto& t : lCases) {
        SCOPED_TRACE(::testing::Message() << (t.map ? "map " : "tree ") << t.a << "+" << t.b);
        const uintptr_t C = t.capacity;
        Container c(t.map);
        // Traced for the tree with a = 40 and b = 35: removing 1..59 leaves 60..100, removing
        // 101..164 leaves 165..200, and removing 60 brings the first leaf to 40. The leaves now
        // hold 40 and 36.
        c.AddRange(1, 2 * C); // leaves 1..C and C+1..2C
        c.RemoveRange(1, C - t.a - 1);
        c.RemoveRange(C + 1, 2 * C - t.b - 1);
        c.RemoveRange(C - t.a, C - t.a);
        // The sum is still one above its final value and the leaves are still apart, so a merge
        // seen later comes from the one removal below.
        ASSERT_EQ(LeafCounts(Core(c.h())), std::vector<uint32_t>({t.a, t.b + 1}));
        const uintptr_t lRemoved = 2 * C - t.b;
        ASSERT_EQ(c.Locate(KX_LOCATE_EQUAL, lRemoved), 1);
        EXPECT_EQ(c.Remove(), 1);
        // The cursor has to follow the next entry into whichever node holds it after the merge.
        EXPECT_EQ(c.CurrentKey(), lRemoved + 1);
        EXPECT_EQ(c.Check(), "");
        if (t.merges)
            EXPECT_EQ(LevelCounts(Core(c.h())), Shape({{t.a + t.b}}));
        else
            EXPECT_EQ(LevelCounts(Core(c.h())), Shape({{2}, {t.a, t.b}}));
    }
}

struct SingleEntryCase {
    const char* name;
    bool map;
    uintptr_t fill;                              // keys 1..fill ascending
    std::vector<std::vector<uintptr_t>> removes; // ranges {from, to}
    uintptr_t removed;                           // the only entry of its leaf
    // What Remove returns: 0 in the cases where the removed entry was the greatest of the
    // container, although it is gone.
    int32_t result;
    uintptr_t currentAfter; // 0: on no entry
    Shape shape;
};

TEST(KXClassesShape, RemovingTheOnlyEntryOfALeafMergesOrBorrows) {
    // With 1..101 the leaves are 1..100 and 101. Removing 101 empties the last leaf, which takes
    // 100 from its neighbour and gives 99 and 1. If 1..25 went first, the neighbour has only 75
    // entries: the empty leaf is dropped, and the remaining leaf becomes the root. The cases with
    // 200 keys do the same towards the next leaf, where the cursor ends on the following entry,
    // 101 or 126.
    const std::vector<SingleEntryCase> lCases = {
        {"borrows the previous leaf's last", false, 101, {}, 101, 0, 0, {{2}, {99, 1}}},
        {"borrows the previous leaf's last (map)", true, 51, {}, 51, 0, 0, {{2}, {49, 1}}},
        {"leaves the level beside a small previous leaf", false, 101, {{1, 25}}, 101, 0, 0, {{75}}},
        {"borrows the next leaf's first", false, 200, {{1, 99}}, 100, 1, 101, {{2}, {1, 99}}},
        {"leaves the level beside a small next leaf", false, 200, {{101, 125}, {1, 99}}, 100, 1, 126, {{75}}},
    };
    for (const auto& t : lCases) {
        SCOPED_TRACE(t.name);
        Container c(t.map);
        c.AddRange(1, t.fill);
        for (const auto& r : t.removes)
            c.RemoveRange(r[0], r[1]);
        ASSERT_EQ(c.Locate(KX_LOCATE_EQUAL, t.removed), 1);
        EXPECT_EQ(c.Remove(), t.result);
        EXPECT_EQ(c.CurrentKey(), t.currentAfter);
        EXPECT_EQ(c.Check(), "");
        EXPECT_EQ(LevelCounts(Core(c.h())), t.shape);
    }
}

struct LocateCase {
    uint32_t mode;
    uintptr_t key;
    // Success of the call, which is separate from where the cursor ends: a failed EQUAL may still
    // leave it on an entry.
    int32_t result;
    uintptr_t current; // key at the cursor afterwards, 0: on no entry
};

// Map keys 2, 4, ..., 120 in leaves 2..100 and 102..120.
TEST(KXClassesLocate, ModesLandOnTheirNeighbour) {
    // EQUAL without a match returns 0 but leaves the cursor where the key would stand, so 41 ends
    // on 42. The LESS case for 102 and the GREAT case for 100 must cross the leaf boundary. The
    // last two rows use unknown modes: the cursor moves as for EQUAL, yet the result is 0 even for
    // the stored key 40.
    const std::vector<LocateCase> lCases = {
        {KX_LOCATE_EQUAL, 40, 1, 40},
        {KX_LOCATE_EQUAL, 41, 0, 42},
        {KX_LOCATE_EQUAL, 101, 0, 0}, // one past the end of the first leaf
        {KX_LOCATE_LESS, 2, 0, 0},
        {KX_LOCATE_LESS, 3, 1, 2},
        {KX_LOCATE_LESS, 102, 1, 100},
        {KX_LOCATE_LESS, 999, 1, 120},
        {KX_LOCATE_GREAT, 1, 1, 2},
        {KX_LOCATE_GREAT, 40, 1, 42},
        {KX_LOCATE_GREAT, 100, 1, 102},
        {KX_LOCATE_GREAT, 101, 1, 102},
        {KX_LOCATE_GREAT, 120, 0, 0},
        {KX_LOCATE_GREAT_EQUAL, 0, 1, 2},
        {KX_LOCATE_GREAT_EQUAL, 40, 1, 40},
        {KX_LOCATE_GREAT_EQUAL, 101, 1, 102},
        {KX_LOCATE_GREAT_EQUAL, 121, 0, 0},
        {KX_LOCATE_LESS_EQUAL, 1, 0, 0},
        {KX_LOCATE_LESS_EQUAL, 40, 1, 40},
        {KX_LOCATE_LESS_EQUAL, 41, 1, 40},
        {KX_LOCATE_LESS_EQUAL, 101, 1, 100},
        {KX_LOCATE_LESS_EQUAL, 999, 1, 120},
        {5, 40, 0, 40},
        {0xFFFFFFFFu, 41, 0, 42},
    };
    Container c(true);
    c.AddRange(2, 120, 2);
    ASSERT_EQ(LeafCounts(Core(c.h())), std::vector<uint32_t>({50, 10}));
    for (const auto& t : lCases) {
        SCOPED_TRACE(::testing::Message() << "mode " << t.mode << " key " << t.key);
        // Puts the cursor on key 2 before each case, so that no case can pass on the position left
        // by the one before it.
        PointerMap_First(c.h());
        EXPECT_EQ(c.Locate(t.mode, t.key), t.result);
        EXPECT_EQ(c.CurrentKey(), t.current);
    }
    // The tree kind runs the same search over single items.
    Container t(false);
    t.AddRange(2, 240, 2); // leaves 2..200 and 202..240
    // 201 lies between the last key of the first leaf and the first key of the second, so the
    // search has to step over the boundary.
    EXPECT_EQ(t.Locate(KX_LOCATE_GREAT_EQUAL, 201), 1);
    EXPECT_EQ(t.CurrentKey(), 202u);
    EXPECT_EQ(t.Locate(KX_LOCATE_LESS, 202), 1);
    EXPECT_EQ(t.CurrentKey(), 200u);
}

TEST(KXClassesLocate, EveryModeFailsOnAContainerThatNeverHadAnEntry) {
    for (bool lMap : {true, false}) {
        Container c(lMap);
        for (uint32_t lMode = 0; lMode <= 5; ++lMode)
            EXPECT_EQ(c.Locate(lMode, 1), 0);
        EXPECT_EQ(PointerMap_First(c.h()), 0);
        EXPECT_EQ(PointerMap_Last(c.h()), 0);
    }
}

TEST(KXClassesCursor, WalksBothWaysAndStopsOnTheEnds) {
    Container c(true);
    // Fills leaves of 50, 50 and 20 pairs, so both walks cross two leaf boundaries.
    c.AddRange(1, 120);
    std::vector<uintptr_t> lForward, lBackward;
    for (int32_t ok = PointerMap_First(c.h()); ok == 1; ok = PointerMap_Next(c.h()))
        lForward.push_back(c.CurrentKey());
    EXPECT_EQ(c.CurrentKey(), 120u); // Next at the last entry stays on it
    for (int32_t ok = PointerMap_Last(c.h()); ok == 1; ok = PointerMap_Prev(c.h()))
        lBackward.push_back(c.CurrentKey());
    // Prev at the first entry likewise returns 0 and stays on it.
    EXPECT_EQ(c.CurrentKey(), 1u);
    ASSERT_EQ(lForward.size(), 120u);
    EXPECT_TRUE(std::is_sorted(lForward.begin(), lForward.end()));
    std::reverse(lBackward.begin(), lBackward.end());
    EXPECT_EQ(lForward, lBackward);
}

TEST(KXClassesCursor, RemoveGivesTheFollowingEntry) {
    Container c(true);
    c.AddRange(1, 120);
    ASSERT_EQ(c.Locate(KX_LOCATE_EQUAL, 50), 1);
    EXPECT_EQ(c.Remove(), 1);
    EXPECT_EQ(c.CurrentKey(), 51u);
    ASSERT_EQ(PointerMap_Last(c.h()), 1);
    // Key 120 is removed although the result is 0: it was the greatest, so there is no following
    // entry and the cursor stands on none.
    EXPECT_EQ(c.Remove(), 0);
    EXPECT_EQ(c.CurrentKey(), 0u);
    // Draining from the front removes everything in order.
    uintptr_t lExpected = 1;
    ASSERT_EQ(PointerMap_First(c.h()), 1);
    do {
        // Key 50 was removed at the start of the test, so the expected sequence goes from 49 to
        // 51.
        if (lExpected == 50) ++lExpected;
        ASSERT_EQ(c.CurrentKey(), lExpected++);
    } while (c.Remove() == 1);
    // 119 is the greatest key left, and the increment after checking it gives 120. Its removal
    // returned 0, which ended the loop.
    EXPECT_EQ(lExpected, 120u);
    EXPECT_EQ(PointerMap_First(c.h()), 0);
    EXPECT_EQ(c.Check(), "");
}

struct NoEntryCase {
    const char* name;
    // Must leave the cursor on no entry. A plain function pointer is enough, because the setups
    // capture nothing.
    void (*setup)(Container&);
};

// In every state where the cursor stands on no entry, Current gives null and Next, Prev and
// Remove give 0 and change nothing.
TEST(KXClassesCursor, CursorOnNoEntryIsGuarded) {
    const std::vector<NoEntryCase> lCases = {
        {"never had an entry", [](Container&) {}},
        {"only entry removed",
         [](Container& c) {
             c.Add(5);
             PointerMap_First(c.h());
             EXPECT_EQ(c.Remove(), 0);
         }},
        {"greatest of one leaf removed",
         [](Container& c) {
             c.AddRange(1, 10);
             PointerMap_Last(c.h());
             EXPECT_EQ(c.Remove(), 0);
         }},
        {"greatest of a taller tree removed",
         [](Container& c) {
             // More than one leaf in either kind: 50, 50 and 20 for the map, 100 and 20 for the
             // tree.
             c.AddRange(1, 120);
             PointerMap_Last(c.h());
             EXPECT_EQ(c.Remove(), 0);
         }},
        {"failed less",
         [](Container& c) {
             c.AddRange(1, 120);
             EXPECT_EQ(c.Locate(KX_LOCATE_LESS, 1), 0);
         }},
        {"equal past the end of a leaf",
         [](Container& c) {
             // With even keys a full map leaf ends at 2 * 50 = 100 and a full tree leaf at 2 * 100
             // = 200. The 20 added below puts ten more keys in a second leaf, so lLeafEnd + 1
             // falls between the two.
             const uintptr_t lLeafEnd = c.IsMap() ? 100 : 200; // first leaf full, a second one after it
             c.AddRange(2, lLeafEnd + 20, 2);
             EXPECT_EQ(c.Locate(KX_LOCATE_EQUAL, lLeafEnd + 1), 0);
         }},
        {"cleared taller tree",
         [](Container& c) {
             c.AddRange(1, 120);
             PointerMap_Last(c.h());
             PointerMap_Clear(c.h());
         }},
        {"cleared one-leaf tree",
         [](Container& c) {
             c.AddRange(1, 10);
             PointerMap_Last(c.h());
             PointerMap_Clear(c.h());
         }},
    };
    for (bool lMap : {true, false}) {
        for (const auto& t : lCases) {
            SCOPED_TRACE(::testing::Message() << t.name << (lMap ? " (map)" : " (tree)"));
            Container c(lMap);
            t.setup(c);
            // Taken after the setup, so the comparison below covers just the three refused calls.
            const std::string lBefore = c.Picture();
            EXPECT_EQ(c.CurrentKey(), 0u);
            EXPECT_EQ(PointerMap_Next(c.h()), 0);
            EXPECT_EQ(PointerMap_Prev(c.h()), 0);
            EXPECT_EQ(c.Remove(), 0);
            EXPECT_EQ(c.Picture(), lBefore);
            // The container still works.
            EXPECT_EQ(c.Add(1000), 1);
            // 1000 is above every key the setups add, the highest being 220, so Last has to land
            // on the new entry.
            EXPECT_EQ(PointerMap_Last(c.h()), 1);
            EXPECT_EQ(c.CurrentKey(), 1000u);
            EXPECT_EQ(c.Check(), "");
        }
    }
}

TEST(KXClassesCursor, ClearKeepsOnlyARootLeafOfAOneLeafTree) {
    Container c(false);
    c.AddRange(1, 10);
    PointerMap_Clear(c.h());
    EXPECT_EQ(LevelCounts(Core(c.h())), Shape({{0}}));
    // The first of these keys go into the empty root leaf that the Clear above kept. 300 items
    // need three leaves, so the next Clear meets a taller tree and drops all nodes.
    c.AddRange(1, 300);
    PointerMap_Clear(c.h());
    EXPECT_EQ(Core(c.h()).root, nullptr);
    EXPECT_EQ(Core(c.h()).height, 0);
    // Adding has to work from a null root as well, by making a new root leaf.
    c.AddRange(5, 7);
    EXPECT_EQ(LevelCounts(Core(c.h())), Shape({{3}}));
}

struct LowByte {
    // Both fields are full results of the compare function. whenTrue has a non-zero low byte;
    // whenFalse has a zero low byte but other bits set.
    uint32_t whenTrue;
    uint32_t whenFalse;
};

int32_t NoisyAfter(void* aContext, void* a, void* b) {
    const auto* lPattern = static_cast<const LowByte*>(aContext);
    return static_cast<int32_t>(U(a) > U(b) ? lPattern->whenTrue : lPattern->whenFalse);
}

TEST(KXClassesCompare, OnlyTheLowByteOfTheResultCounts) {
    // 0x00000100 is non-zero as a whole, yet its low byte is 0 and it means false. 0x12345680
    // means true through its 0x80. The whenFalse values include positive and negative numbers, so
    // a test of the whole number or of its sign would give a wrong order.
    const std::vector<LowByte> lCases = {{0x00000001, 0x00000100},
                                         {0xFFFFFF01, 0xFFFFFF00},
                                         {0x12345680, 0x7FFFFF00},
                                         {0x000000FF, 0x80000000}};
    std::vector<uintptr_t> lKeys(500);
    for (uintptr_t i = 0; i < lKeys.size(); ++i)
        lKeys[i] = i + 1;
    // The mixed order makes the entries' places depend on the compare results. The fixed seed
    // repeats the same order on every run with the same standard library.
    std::shuffle(lKeys.begin(), lKeys.end(), std::mt19937(7));
    // Each pattern is copied, since the context parameter is a pointer to non-const. The copy is
    // declared before the container that refers to it and so outlives it.
    for (LowByte t : lCases) {
        SCOPED_TRACE(::testing::Message() << std::hex << t.whenTrue << "/" << t.whenFalse);
        Container c(true, NoisyAfter, &t);
        for (uintptr_t k : lKeys)
            EXPECT_EQ(c.Add(k), 1);
        EXPECT_EQ(c.Add(lKeys[0]), 0);
        EXPECT_EQ(c.Locate(KX_LOCATE_GREAT, 250), 1);
        EXPECT_EQ(c.CurrentKey(), 251u);
        uintptr_t lExpected = 1;
        for (int32_t ok = PointerMap_First(c.h()); ok == 1; ok = PointerMap_Next(c.h()))
            ASSERT_EQ(c.CurrentKey(), lExpected++);
        // The walk started at 1 and counted one up for each entry, so 501 proves that all 500 keys
        // were met.
        EXPECT_EQ(lExpected, 501u);
    }
}

struct ThrowingCompare {
    // Counts only while throwAt is non-zero, so it must be set to 0 before each armed call.
    int64_t calls = 0;
    int64_t throwAt = 0; // 0: never
    // Chooses what is thrown: a std::runtime_error, or an int that a handler for std::exception
    // would not catch.
    bool standard = true;
};

int32_t ThrowingAfter(void* aContext, void* a, void* b) {
    auto* lControl = static_cast<ThrowingCompare*>(aContext);
    // With throwAt at 3 the first two calls answer normally and the third throws. With 0 the
    // counter is not touched.
    if (lControl->throwAt != 0 && ++lControl->calls == lControl->throwAt) {
        if (lControl->standard) throw std::runtime_error("compare failed");
        throw 42;
    }
    return U(a) > U(b) ? 1 : 0;
}

// The exception reaches the caller through the interface and the container is as before, also
// when the insert needed a split that reaches the root.
TEST(KXClassesCompare, ExceptionFromCompareLeavesAddWithoutEffect) {
    for (bool lStandard : {true, false}) {
        ThrowingCompare lControl;
        lControl.standard = lStandard;
        Container c(true, ThrowingAfter, &lControl);
        // The even keys 2..75000 are 37500 entries, exactly 750 leaves of 50. Key 101 falls
        // between 100 and 102, where both leaves are full, so adding it must split a leaf and then
        // the full root.
        c.AddRange(2, 2 * 50 * 750, 2); // every leaf and the root inner node full
        const std::string lBefore = c.Picture();
        bool lAdded = false;
        // Each pass throws one compare call later than the last. If the insert makes n calls,
        // passes 1 to n fail and pass n + 1 succeeds, so every point at which compare can throw is
        // tried.
        for (int64_t k = 1; !lAdded; ++k) {
            lControl.calls = 0;
            lControl.throwAt = k;
            try {
                lAdded = c.Add(101) == 1;
            } catch (const std::runtime_error&) {
                // The exception must arrive with its own type; the other handler checks the same
                // for the int.
                EXPECT_TRUE(lStandard);
            } catch (int) {
                EXPECT_FALSE(lStandard);
            }
            // Disarmed at once, so that the calls after the loop, such as the Locate of 400,
            // cannot throw.
            lControl.throwAt = 0;
            if (!lAdded) {
                ASSERT_EQ(c.Picture(), lBefore) << "throw at call " << k;
            }
        }
        // The container had two levels before. A third one proves that the split really reached
        // the root.
        EXPECT_EQ(LevelCounts(Core(c.h())).size(), 3u);
        EXPECT_EQ(c.Check(), "");
        // A Locate that throws leaves the cursor where it stood.
        ASSERT_EQ(c.Locate(KX_LOCATE_EQUAL, 400), 1);
        const std::string lPositioned = c.Picture();
        lControl.calls = 0;
        lControl.throwAt = 3;
        bool lThrew = false;
        try {
            c.Locate(KX_LOCATE_GREAT, 9000);
        } catch (...) {
            lThrew = true;
        }
        lControl.throwAt = 0;
        // Without this check the two below could not tell a Locate that was interrupted from one
        // that never threw.
        EXPECT_TRUE(lThrew);
        EXPECT_EQ(c.Picture(), lPositioned);
        EXPECT_EQ(c.CurrentKey(), 400u);
    }
}

} // namespace
} // namespace kx
