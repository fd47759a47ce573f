// The container engine at tiny node capacities: how inner levels split, borrow and merge, and
// that an Add which fails at any compare call or any allocation leaves everything as it was.
#include "kxclasses/PointerContainer.h"

#include "kxclasses/PointerContainerCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kx {
namespace {

void* P(uintptr_t aValue) {
    return reinterpret_cast<void*>(aValue);
}
uintptr_t U(void* aPointer) {
    return reinterpret_cast<uintptr_t>(aPointer);
}

// The flag standard chooses between a std::runtime_error and a thrown int, so that rollback is
// also tried with an exception not derived from std::exception.
struct CompareControl {
    int64_t calls = 0;
    int64_t throwAt = 0; // 0: never
    bool standard = true;
};

// The context may be null, as it is for a Tiny built without a control; the compare then never
// throws. Calls are counted only while throwAt is set.
int32_t ControlledAfter(void* aContext, void* a, void* b) {
    auto* lControl = static_cast<CompareControl*>(aContext);
    if (lControl != nullptr && lControl->throwAt != 0 && ++lControl->calls == lControl->throwAt) {
        if (lControl->standard) throw std::runtime_error("compare failed");
        throw 42;
    }
    return U(a) > U(b) ? 1 : 0;
}

// Fails the allocation whose number (counted from the arming) is failAt.
struct FailingAllocator {
    static inline int failAt = 0;
    static inline int calls = 0;
    static void* Allocate(std::size_t aBytes) noexcept {
        if (failAt != 0 && ++calls == failAt) return nullptr;
        return std::malloc(aBytes);
    }
};

// Owns one container for the length of a test. A control passed in has to outlive it, so it is
// declared before the Tiny that uses it.
template <class TOps> class Tiny {
public:
    explicit Tiny(CompareControl* aControl = nullptr) : c(CreateContainer(ControlledAfter, aControl)) {}
    ~Tiny() { DestroyContainer(c); }
    Tiny(const Tiny&) = delete;
    Tiny& operator=(const Tiny&) = delete;

    bool Add(uintptr_t aKey) {
        if constexpr (std::is_same_v<typename TOps::Entry, PointerPair>)
            return TOps::Add(*c, PointerPair{P(aKey), P(aKey + 1)});
        else
            return TOps::Add(*c, P(aKey));
    }
    bool Remove(uintptr_t aKey) { return TOps::Locate(*c, 0, P(aKey)) && TOps::Remove(*c); }
    std::string Check() const { return CheckShape<TOps>(*c); }
    std::string Picture() const { return Snapshot<TOps>(*c); }
    std::vector<std::vector<uint32_t>> Shape() const { return LevelCounts(*c); }

    PointerContainer* c;
};

using Shape = std::vector<std::vector<uint32_t>>;
using Small = PointerContainerOps<void*, 2, 3>;

// Keys 10, 20, ..., 130 ascending: {{3}, {3, 3, 1}, {2, 2, 2, 2, 2, 2, 1}}.
void FillThirteen(Tiny<Small>& t) {
    // Ascending keys fill a leaf before the next one starts, so 13 keys make six leaves of 2 and
    // one of 1. Those seven leaves sit in inner nodes of 3, 3 and 1 under a root of 3, which is
    // full.
    for (uintptr_t k = 10; k <= 130; k += 10)
        ASSERT_TRUE(t.Add(k));
    ASSERT_EQ(t.Shape(), Shape({{3}, {3, 3, 1}, {2, 2, 2, 2, 2, 2, 1}}));
}

TEST(PointerContainerInner, FullInnerNodePassesItsLastChildToTheNextNode) {
    Tiny<Small> t;
    FillThirteen(t);
    // 75 belongs in the full leaf {70, 80}, which becomes {70, 75} and {80}. Its parent would then
    // have four children, but the next inner node has only one, so the leaf {110, 120} moves there
    // and no inner node is split.
    ASSERT_TRUE(t.Add(75));
    EXPECT_EQ(t.Shape(), Shape({{3}, {3, 3, 2}, {2, 2, 2, 2, 1, 2, 2, 1}}));
    EXPECT_EQ(t.Check(), "");
}

TEST(PointerContainerInner, SplitsRunUpToANewRoot) {
    Tiny<Small> t;
    FillThirteen(t);
    // 15 splits the leaf {10, 20} into {10, 15} and {20}. The parent is full and so is the inner
    // node after it, so the parent splits into 3 and 1. That gives the full root a fourth child,
    // and it splits the same way under a new root of 2.
    ASSERT_TRUE(t.Add(15));
    EXPECT_EQ(t.Shape(), Shape({{2}, {3, 1}, {3, 1, 3, 1}, {2, 1, 2, 2, 2, 2, 2, 1}}));
    EXPECT_EQ(t.Check(), "");
}

TEST(PointerContainerInner, RemovalsBorrowAndMergeAcrossInnerNodes) {
    struct Step {
        uintptr_t key;
        Shape shape;
    };
    // Each step starts from the shape the one before left, so their order matters. An emptied
    // inner node borrows when its neighbour has three children, as at 130 and 70, and leaves its
    // level when the neighbour has only two, as at 110 and 50.
    const std::vector<Step> lSteps = {
        {130,
         {{3}, {3, 2, 1}, {2, 2, 2, 2, 2, 2}}}, // the emptied inner node borrows its neighbour's last child
        {120, {{3}, {3, 2, 1}, {2, 2, 2, 2, 2, 1}}},
        {110, {{2}, {3, 2}, {2, 2, 2, 2, 2}}}, // a single-child inner node leaves its level
        {100, {{2}, {3, 2}, {2, 2, 2, 2, 1}}},
        {90, {{2}, {3, 1}, {2, 2, 2, 2}}},
        {80, {{2}, {3, 1}, {2, 2, 2, 1}}},
        {70, {{2}, {2, 1}, {2, 2, 2}}},
        {60, {{2}, {2, 1}, {2, 2, 1}}},
        {50, {{2}, {2, 2}}}, // the root left with one child gives way to it
    };
    Tiny<Small> t;
    FillThirteen(t);
    for (const auto& s : lSteps) {
        SCOPED_TRACE(s.key);
        // Remove acts on the cursor's entry, so the search must hit before it is called.
        ASSERT_TRUE(Small::Locate(*t.c, 0, P(s.key)));
        EXPECT_FALSE(Small::Remove(*t.c)); // always the greatest key
        EXPECT_EQ(t.Shape(), s.shape);
        EXPECT_EQ(t.Check(), "");
    }
}

template <class TOps> void ExpectAscendingFillsNodes() {
    // A fresh container for each size tests the shape after every number of Adds, not only the
    // final one. With capacities 2 and 2, five keys give {{2}, {2, 1}, {2, 2, 1}}.
    for (uintptr_t n = 1; n <= 300; ++n) {
        Tiny<TOps> t;
        for (uintptr_t k = 1; k <= n; ++k)
            ASSERT_TRUE(t.Add(k));
        const Shape lShape = t.Shape();
        // The root is alone on its level and so is its last node, which is why the check starts
        // one level below it.
        for (std::size_t d = 1; d < lShape.size(); ++d) {
            const uint32_t lCapacity = d + 1 == lShape.size() ? TOps::kLeafCapacity : TOps::kInnerCapacity;
            for (std::size_t i = 0; i + 1 < lShape[d].size(); ++i)
                ASSERT_EQ(lShape[d][i], lCapacity) << "n " << n << " level " << d << " node " << i;
        }
        ASSERT_EQ(t.Check(), "");
    }
}

TEST(PointerContainerInner, AscendingInsertsFillEveryNodeButTheLastOfItsLevel) {
    ExpectAscendingFillsNodes<PointerContainerOps<void*, 2, 2>>();
    ExpectAscendingFillsNodes<PointerContainerOps<PointerPair, 3, 4>>();
    ExpectAscendingFillsNodes<PointerContainerOps<PointerPair, 5, 3>>();
}

// Adds each new key with a compare that throws at call 1, 2, 3, ... until the Add gets through;
// every failed attempt must leave the picture unchanged.
template <class TOps> void ExpectCompareThrowsRollBack(bool aStandard) {
    CompareControl lControl;
    lControl.standard = aStandard;
    Tiny<TOps> t(&lControl);
    std::vector<uintptr_t> lKeys;
    // The held keys are 4, 8, ..., 600, which leaves three free keys in each gap for the Adds
    // under test.
    for (uintptr_t k = 1; k <= 150; ++k)
        lKeys.push_back(4 * k);
    std::mt19937 lRandom(11);
    std::shuffle(lKeys.begin(), lKeys.end(), lRandom);
    for (uintptr_t k : lKeys)
        ASSERT_TRUE(t.Add(k));
    // 1, 2 and 3 go before the least key, 5 between the first two, and 601 to 603 after the
    // greatest.
    std::vector<uintptr_t> lNew = {1, 2, 3, 5, 601, 602, 603};
    // These fall between 1 and 599 and are never multiples of 4, for example 4 * 10 + 1 + 2 = 43.
    // One may repeat an earlier new key; the result of the Add is not looked at, so a refusal also
    // counts as getting through.
    for (int i = 0; i < 40; ++i)
        lNew.push_back(4 * (lRandom() % 150) + 1 + lRandom() % 3);
    for (uintptr_t k : lNew) {
        const std::string lBefore = t.Picture();
        bool lDone = false;
        // An Add that makes six compares fails at 1 to 6 and gets through at 7. This works because
        // each failed attempt leaves the same container, so the next one makes the same calls and
        // gets one further.
        for (int64_t lAt = 1; !lDone; ++lAt) {
            lControl.calls = 0;
            lControl.throwAt = lAt;
            bool lThrew = false;
            try {
                t.Add(k);
            } catch (const std::runtime_error&) {
                lThrew = true;
            } catch (int) {
                lThrew = true;
            }
            // Disarmed before the checks, since CheckShape calls the same compare and could run
            // into the armed number.
            lControl.throwAt = 0;
            if (lThrew) {
                ASSERT_EQ(t.Picture(), lBefore) << "key " << k << " throw at " << lAt;
            } else {
                lDone = true;
            }
        }
        ASSERT_EQ(t.Check(), "") << k;
    }
}

TEST(PointerContainerRollback, ThrowingCompareAtAnyCallLeavesTheContainerAsItWas) {
    for (bool lStandard : {true, false}) {
        ExpectCompareThrowsRollBack<PointerContainerOps<void*, 2, 2>>(lStandard);
        ExpectCompareThrowsRollBack<PointerContainerOps<PointerPair, 3, 3>>(lStandard);
    }
}

template <class TOps> void ExpectAllocationFailureRollsBack() {
    Tiny<TOps> t;
    // Starting from an empty container also covers the allocation of the first node. Later, an Add
    // that fits into an existing leaf allocates nothing and gets through at the first try.
    for (uintptr_t k = 1; k <= 120; ++k) {
        const std::string lBefore = t.Picture();
        bool lDone = false;
        for (int lAt = 1; !lDone; ++lAt) {
            // The count restarts for each attempt, so lAt means the first, second or third node of
            // this Add, and a split running up several levels is failed at each of its nodes in
            // turn.
            FailingAllocator::calls = 0;
            FailingAllocator::failAt = lAt;
            bool lThrew = false;
            try {
                t.Add(k);
            } catch (const std::bad_alloc&) {
                lThrew = true;
            }
            FailingAllocator::failAt = 0;
            if (lThrew) {
                ASSERT_EQ(t.Picture(), lBefore) << "key " << k << " allocation " << lAt;
            } else {
                lDone = true;
            }
        }
        ASSERT_EQ(t.Check(), "") << k;
    }
    // With leaves of 2 and inner nodes of 3, 120 ascending keys make 60 leaves, then 20, 7, 3 and
    // 1 inner nodes, which is five levels.
    EXPECT_GE(t.Shape().size(), 4u); // the splits reached several inner levels
}

TEST(PointerContainerRollback, FailedAllocationAtAnyNodeLeavesTheContainerAsItWas) {
    ExpectAllocationFailureRollsBack<PointerContainerOps<void*, 2, 2, FailingAllocator>>();
    ExpectAllocationFailureRollsBack<PointerContainerOps<PointerPair, 2, 3, FailingAllocator>>();
}

} // namespace
} // namespace kx
