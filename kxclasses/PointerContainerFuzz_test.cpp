// Random operation sequences (fixed seeds, bounded length) against std::map as the model, at
// tiny node capacities so that every split, borrow and merge path runs often, and at the real
// capacities of the map kind. Failing Adds are mixed in: each must leave the container as it was.
#include "kxclasses/PointerContainer.h"

#include "kxclasses/PointerContainerCheck.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kx {
namespace {

// Keys and values are small integers cast to pointers; the tests compare and print them but do not
// read through them.
void* P(uintptr_t aValue) {
    return reinterpret_cast<void*>(aValue);
}
uintptr_t U(void* aPointer) {
    return reinterpret_cast<uintptr_t>(aPointer);
}

// Passed to the container as its compare context. The count moves only while throwAt is not 0, so
// calls has to be reset before each arming.
struct FuzzControl {
    int64_t calls = 0;
    int64_t throwAt = 0;
};

// Strictly greater, so for equal keys neither is after the other. The throw comes at one exact
// call; later calls have passed the number and answer normally.
int32_t FuzzAfter(void* aContext, void* a, void* b) {
    auto* lControl = static_cast<FuzzControl*>(aContext);
    if (lControl->throwAt != 0 && ++lControl->calls == lControl->throwAt)
        throw std::runtime_error("compare failed");
    return U(a) > U(b) ? 1 : 0;
}

// The state is static and so shared by each container with these node operations. It must be armed
// just before one Add and disarmed right after, or an unrelated operation would get the null.
struct FuzzAllocator {
    static inline int failAt = 0;
    static inline int calls = 0;
    static void* Allocate(std::size_t aBytes) noexcept {
        if (failAt != 0 && ++calls == failAt) return nullptr;
        return std::malloc(aBytes);
    }
};

// Applies each operation to the container and to FModel, and keeps in FCursor the key the
// container's cursor should stand on. It owns the container, which holds the address of FControl,
// so copying is ruled out; the destructor body destroys the container while FControl still exists.
template <class TOps> class Fuzzer {
public:
    static constexpr bool kMap = std::is_same_v<typename TOps::Entry, PointerPair>;

    Fuzzer(uint32_t aSeed, uintptr_t aKeyRange) : FRandom(aSeed), FKeyRange(aKeyRange) {
        FContainer = CreateContainer(FuzzAfter, &FControl);
    }
    ~Fuzzer() { DestroyContainer(FContainer); }
    Fuzzer(const Fuzzer&) = delete;
    Fuzzer& operator=(const Fuzzer&) = delete;

    // aAddWeight out of 100 operations are Adds, as many again Removes; the rest read and move.
    void Run(int aSteps, int aAddWeight, int aCheckEvery) {
        // A fatal assertion only leaves the helper it stands in, so the loop has to ask for the
        // failure itself to stop there.
        for (int i = 0; i < aSteps && !::testing::Test::HasFatalFailure(); ++i) {
            // With weight 40, rolls 0-39 add, 40-79 remove, 80-94 locate and 95-99 step, which
            // leaves no roll for Clear or Ends. With weight 20, steps end at 64 and rolls 65-99 go
            // to those two, with a Clear about once in 400 of them.
            const int lDice = int(FRandom() % 100);
            if (lDice < aAddWeight)
                Add();
            else if (lDice < 2 * aAddWeight)
                Remove();
            else if (lDice < 2 * aAddWeight + 15)
                Locate();
            else if (lDice < 2 * aAddWeight + 25)
                Step(FRandom() % 2 == 0);
            else if (FRandom() % 400 == 0)
                Clear();
            else
                Ends(FRandom() % 2 == 0);
            // The cursor check is cheap and runs after each operation. The full comparison walks
            // the whole container, so it runs only every aCheckEvery steps and once at the end.
            ExpectCursor();
            if (i % aCheckEvery == 0) ExpectSameContents();
        }
        ExpectSameContents();
    }

private:
    // Keys run from 1 to FKeyRange, so a null pointer is never used as a key.
    uintptr_t RandomKey() { return 1 + FRandom() % FKeyRange; }

    typename TOps::Entry EntryOf(uintptr_t aKey) {
        // FAdds grows with each Add, so the same key gets a new value each time: key 5 gives 38 at
        // the third Add and 44 at the ninth. A refused duplicate that still overwrote the stored
        // value would be noticed.
        if constexpr (kMap)
            return PointerPair{P(aKey), P(aKey * 7 + FAdds)};
        else
            return P(aKey);
    }
    uintptr_t ValueOf(const typename TOps::Entry& aEntry) {
        if constexpr (kMap)
            return U(aEntry.value);
        else
            return U(aEntry);
    }

    void Add() {
        const uintptr_t k = RandomKey();
        ++FAdds;
        const auto lEntry = EntryOf(k);
        // A key already held must be refused with false, and the model then keeps its old value.
        const bool lExpected = FModel.find(k) == FModel.end();
        std::optional<bool> lResult;
        if (FRandom() % 8 == 0) lResult = AddThatMayFail(lEntry);
        if (::testing::Test::HasFatalFailure()) return;
        // An empty result means the attempt threw, so the same entry is added again with nothing
        // armed and must now behave as if the failure had not happened.
        if (!lResult) lResult = TOps::Add(*FContainer, lEntry);
        ASSERT_EQ(*lResult, lExpected) << "add " << k;
        if (lExpected) FModel[k] = ValueOf(lEntry);
        // Entries may shift under the cursor: take up where it stands now.
        const auto* lAt = TOps::Current(*FContainer);
        FCursor.reset();
        if (lAt != nullptr) {
            FCursor = U(TOps::KeyOf(*lAt));
            ASSERT_TRUE(FModel.count(*FCursor));
        }
    }

    // An Add whose compare throws at a random call or whose allocation fails at a random node;
    // gives nothing when it threw (and the container must be unchanged), else its result.
    std::optional<bool> AddThatMayFail(const typename TOps::Entry& aEntry) {
        const std::string lBefore = Snapshot<TOps>(*FContainer);
        std::optional<bool> lResult;
        if (FRandom() % 2 == 0) {
            FControl.calls = 0;
            // The Add may need fewer compares than the number drawn; it then goes through and its
            // result counts as a normal one.
            FControl.throwAt = 1 + FRandom() % 24;
            try {
                lResult = TOps::Add(*FContainer, aEntry);
            } catch (const std::runtime_error&) {
            }
            // Disarmed at once, since later searches use the same compare and would otherwise
            // throw outside the try block.
            FControl.throwAt = 0;
        } else {
            FuzzAllocator::calls = 0;
            // An Add that needs no new node makes no allocation to fail, so this attempt often
            // succeeds.
            FuzzAllocator::failAt = 1 + int(FRandom() % 3);
            try {
                lResult = TOps::Add(*FContainer, aEntry);
            } catch (const std::bad_alloc&) {
            }
            FuzzAllocator::failAt = 0;
        }
        if (!lResult) {
            EXPECT_EQ(Snapshot<TOps>(*FContainer), lBefore);
        }
        return lResult;
    }

    void Remove() {
        // Mostly at a key, sometimes wherever the cursor stands.
        if (FRandom() % 4 != 0 && !FModel.empty()) {
            const uintptr_t k = RandomKey();
            const bool lHeld = FModel.count(k) != 0;
            // Remove takes the entry under the cursor, so an exact search puts the cursor there
            // first. On a miss nothing is removed, and only the new cursor position is taken over.
            ASSERT_EQ(TOps::Locate(*FContainer, 0, P(k)), lHeld);
            if (!lHeld) {
                AdoptMiss(k);
                return;
            }
            FCursor = k;
        }
        // Without a cursor, Remove must return false and leave the whole picture as it was.
        if (!FCursor) {
            const std::string lBefore = Snapshot<TOps>(*FContainer);
            ASSERT_FALSE(TOps::Remove(*FContainer));
            ASSERT_EQ(Snapshot<TOps>(*FContainer), lBefore);
            return;
        }
        // The result tells whether a following entry exists, and the cursor moves on to it. With
        // keys 10, 20, 30, removing 20 gives true and stands on 30; removing 30 gives false and
        // leaves no cursor.
        auto lNext = FModel.erase(FModel.find(*FCursor));
        const bool lExpected = lNext != FModel.end();
        ASSERT_EQ(TOps::Remove(*FContainer), lExpected);
        FCursor.reset();
        if (lExpected) FCursor = lNext->first;
    }

    // A miss of an equal search stands either on the next greater key or on no entry.
    void AdoptMiss(uintptr_t aKey) {
        const auto* lAt = TOps::Current(*FContainer);
        FCursor.reset();
        if (lAt == nullptr) return;
        // The key is not in the model here, so lower_bound gives the next greater one.
        auto lAbove = FModel.lower_bound(aKey);
        ASSERT_NE(lAbove, FModel.end());
        ASSERT_EQ(U(TOps::KeyOf(*lAt)), lAbove->first);
        FCursor = lAbove->first;
    }

    // Mode 0 is equal, 1 below, 2 above, 3 at or above, 4 at or below. With keys 10, 20, 30 and a
    // search for 20, modes 1 to 4 stand on 10, 30, 20 and 20. A failed search in modes 1 to 4
    // leaves no cursor.
    void Locate() {
        const uint32_t lModes[] = {0, 1, 2, 3, 4, 5, 0xFFFFFFFFu};
        const uint32_t lMode = lModes[FRandom() % 7];
        const uintptr_t k = RandomKey();
        const bool lResult = TOps::Locate(*FContainer, lMode, P(k));
        auto lAt = FModel.end();
        switch (lMode) {
        case 0:
        case 5:
        case 0xFFFFFFFFu: {
            const bool lHeld = FModel.count(k) != 0;
            // Modes 5 and 0xFFFFFFFF always return false, yet they move the cursor just as mode 0
            // does, onto the key if it is held.
            ASSERT_EQ(lResult, lMode == 0 && lHeld);
            if (lHeld)
                FCursor = k;
            else
                AdoptMiss(k);
            return;
        }
        case 1:
            lAt = FModel.lower_bound(k);
            // At begin() no smaller key exists and std::prev would be undefined; end() stands for
            // no entry in all these cases.
            lAt = lAt == FModel.begin() ? FModel.end() : std::prev(lAt);
            break;
        case 2:
            lAt = FModel.upper_bound(k);
            break;
        case 3:
            lAt = FModel.lower_bound(k);
            break;
        case 4:
            lAt = FModel.upper_bound(k);
            lAt = lAt == FModel.begin() ? FModel.end() : std::prev(lAt);
            break;
        }
        ASSERT_EQ(lResult, lAt != FModel.end()) << "mode " << lMode << " key " << k;
        FCursor.reset();
        if (lAt != FModel.end()) FCursor = lAt->first;
    }

    void Step(bool aForward) {
        const bool lResult = aForward ? CursorNext(*FContainer) : CursorPrev(*FContainer);
        // Without a cursor, a step in either direction fails and does not start from an end.
        if (!FCursor) {
            ASSERT_FALSE(lResult);
            return;
        }
        auto lAt = FModel.find(*FCursor);
        if (aForward) {
            ++lAt;
            // A step past the last entry returns false and the cursor stays on that entry, so
            // FCursor is kept; the same holds backwards at the first.
            ASSERT_EQ(lResult, lAt != FModel.end());
            if (lResult) FCursor = lAt->first;
        } else {
            ASSERT_EQ(lResult, lAt != FModel.begin());
            if (lResult) FCursor = std::prev(lAt)->first;
        }
    }

    void Ends(bool aFirst) {
        const bool lResult = aFirst ? CursorFirst(*FContainer) : CursorLast(*FContainer);
        ASSERT_EQ(lResult, !FModel.empty());
        FCursor.reset();
        if (lResult) FCursor = aFirst ? FModel.begin()->first : FModel.rbegin()->first;
    }

    void Clear() {
        ClearContainer(*FContainer);
        FModel.clear();
        FCursor.reset();
    }

    void ExpectCursor() {
        const auto* lAt = TOps::Current(*FContainer);
        if (!FCursor) {
            ASSERT_EQ(lAt, nullptr);
            return;
        }
        ASSERT_NE(lAt, nullptr);
        ASSERT_EQ(U(TOps::KeyOf(*lAt)), *FCursor);
        // Comparing the value as well catches an entry whose key was moved between nodes without
        // its value.
        ASSERT_EQ(ValueOf(*lAt), FModel[*FCursor]);
    }

    void ExpectSameContents() {
        std::vector<typename TOps::Entry> lEntries;
        ASSERT_EQ(CheckShape<TOps>(*FContainer, &lEntries), "");
        // Equal sizes are asserted first, so lModel cannot run past the end of the map in the
        // loop. Chain order matches map order because FuzzAfter compares the keys as numbers.
        ASSERT_EQ(lEntries.size(), FModel.size());
        auto lModel = FModel.begin();
        for (const auto& e : lEntries) {
            ASSERT_EQ(U(TOps::KeyOf(e)), lModel->first);
            ASSERT_EQ(ValueOf(e), lModel->second);
            ++lModel;
        }
    }

    std::mt19937 FRandom;
    uintptr_t FKeyRange;
    uintptr_t FAdds = 0;
    FuzzControl FControl;
    PointerContainer* FContainer;
    std::map<uintptr_t, uintptr_t> FModel;
    std::optional<uintptr_t> FCursor; // key the cursor stands on
};

// Grows, churns and shrinks the container so that both splits and merges run at every level.
template <class TOps> void Fuzz(uint32_t aSeed, uintptr_t aKeyRange, int aSteps, int aCheckEvery) {
    SCOPED_TRACE(::testing::Message()
                 << "seed " << aSeed << " leaf " << TOps::kLeafCapacity << " inner " << TOps::kInnerCapacity);
    // One fuzzer serves all three runs, so each starts from the tree the last one left. Adds and
    // Removes have equal weight in each; growth is held back as more Adds meet keys already there.
    Fuzzer<TOps> f(aSeed, aKeyRange);
    f.Run(aSteps, 40, aCheckEvery);
    f.Run(aSteps, 30, aCheckEvery);
    f.Run(aSteps, 20, aCheckEvery);
}

template <typename TEntry, uint32_t L, uint32_t I>
using FuzzOps = PointerContainerOps<TEntry, L, I, FuzzAllocator>;

TEST(PointerContainerFuzz, TinyTreeNodesAgreeWithTheModel) {
    // With two entries to a leaf and two children to an inner node, even a few dozen keys give
    // several inner levels.
    Fuzz<FuzzOps<void*, 2, 2>>(1, 400, 6000, 7);
    Fuzz<FuzzOps<void*, 3, 4>>(2, 600, 6000, 7);
    Fuzz<FuzzOps<void*, 4, 3>>(3, 150, 6000, 7);
}

TEST(PointerContainerFuzz, TinyMapNodesAgreeWithTheModel) {
    Fuzz<FuzzOps<PointerPair, 2, 3>>(4, 400, 6000, 7);
    Fuzz<FuzzOps<PointerPair, 5, 2>>(5, 800, 6000, 7);
}

TEST(PointerContainerFuzz, RealMapNodesAgreeWithTheModel) {
    // Packed full, 6000 keys would take 120 leaves. A full check walks all of them, so it runs
    // only every 500 steps.
    Fuzz<FuzzOps<PointerPair, 50, 750>>(6, 6000, 12000, 500);
}

} // namespace
} // namespace kx
