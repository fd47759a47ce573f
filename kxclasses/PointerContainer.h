// Ordered containers of opaque pointers, held as B+-trees with wide nodes. An inner node keeps,
// beside each child, the child's separator: the first key of the leftmost leaf below it. So a
// comparison on the way down reads the key from the node being searched instead of walking down
// to a leaf, and whatever changes the first key of a subtree writes it into the levels above.
//
// Both kinds (single items, key/value pairs) share the node header, the container record and
// the cursor, so the operations that only walk the shape (create, destroy, clear, first, last,
// next, prev) exist once for both. The rest is a template over the entry type and the node
// capacities, so tests can run the very same code with tiny nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace kx {

// Returns non-zero in its low byte when key a orders after key b.
using PointerCompareFunc = int32_t (*)(void* context, void* a, void* b);

enum class LocateMode : uint32_t { Equal = 0, Less = 1, Great = 2, GreatEqual = 3, LessEqual = 4 };

// Head of every node. A leaf's entries or an inner node's children follow it directly.
struct NodeHeader {
    uint32_t count;     // entries or children in use
    int32_t level;      // inner node: inner levels below it (0 when its children are leaves); leaf: -1
    NodeHeader* parent; // none for the root
    NodeHeader* next;   // neighbours in key order over the whole level, whatever their parents
    NodeHeader* prev;
};

struct ContainerCursor {
    NodeHeader* leaf;
    uint32_t index;
    // Where the leaf was found among its parent's children when the cursor last stepped into it
    // or landed on it; only a hint, checked before use. Steps read the leaves ahead from there.
    uint32_t slot = 0;
};

struct PointerContainer {
    PointerCompareFunc compare;
    void* context;
    int32_t height;   // inner levels; 0 while the tree is one leaf
    NodeHeader* root; // none before the first Add and after clearing a taller tree
    ContainerCursor cursor;
};

struct PointerPair {
    void* key;
    void* value;
};

inline NodeHeader** ChildrenOf(NodeHeader* aNode) {
    return reinterpret_cast<NodeHeader**>(aNode + 1);
}

inline bool CursorOnEntry(const PointerContainer& aContainer) {
    return aContainer.cursor.leaf != nullptr && aContainer.cursor.index < aContainer.cursor.leaf->count;
}

inline NodeHeader* LeftmostLeaf(const PointerContainer& aContainer) {
    NodeHeader* lNode = aContainer.root;
    for (int32_t h = aContainer.height; h > 0; --h)
        lNode = ChildrenOf(lNode)[0];
    return lNode;
}

inline NodeHeader* RightmostLeaf(const PointerContainer& aContainer) {
    NodeHeader* lNode = aContainer.root;
    for (int32_t h = aContainer.height; h > 0; --h)
        lNode = ChildrenOf(lNode)[lNode->count - 1];
    return lNode;
}

// Gives null for a null compare (every later Add would call it) or when memory runs out.
inline PointerContainer* CreateContainer(PointerCompareFunc aCompare, void* aContext) noexcept {
    if (aCompare == nullptr) return nullptr;
    void* lMemory = std::malloc(sizeof(PointerContainer));
    if (lMemory == nullptr) return nullptr;
    return new (lMemory) PointerContainer{aCompare, aContext, 0, nullptr, {nullptr, 0}};
}

// A one-leaf tree keeps its empty root leaf; a taller one goes back to no root. The cursor is
// reset either way: after a taller tree is cleared its leaf no longer exists.
inline void ClearContainer(PointerContainer& aContainer) noexcept {
    if (aContainer.height == 0) {
        if (aContainer.root != nullptr) aContainer.root->count = 0;
    } else {
        NodeHeader* lFirst = LeftmostLeaf(aContainer);
        while (lFirst != nullptr) {
            NodeHeader* lAbove = lFirst->parent; // leftmost node of the level above
            for (NodeHeader* lNode = lFirst; lNode != nullptr;) {
                NodeHeader* lNext = lNode->next;
                std::free(lNode);
                lNode = lNext;
            }
            lFirst = lAbove;
        }
        aContainer.root = nullptr;
        aContainer.height = 0;
    }
    aContainer.cursor = ContainerCursor{nullptr, 0};
}

inline void DestroyContainer(PointerContainer* aContainer) noexcept {
    if (aContainer == nullptr) return;
    ClearContainer(*aContainer);
    std::free(aContainer->root);
    std::free(aContainer);
}

inline bool CursorFirst(PointerContainer& aContainer) noexcept {
    if (aContainer.root == nullptr) return false;
    aContainer.cursor = ContainerCursor{LeftmostLeaf(aContainer), 0, 0};
    return aContainer.cursor.leaf->count > 0;
}

inline bool CursorLast(PointerContainer& aContainer) noexcept {
    if (aContainer.root == nullptr) return false;
    NodeHeader* lLeaf = RightmostLeaf(aContainer);
    aContainer.cursor.leaf = lLeaf;
    aContainer.cursor.slot = lLeaf->parent != nullptr ? lLeaf->parent->count - 1 : 0;
    if (lLeaf->count == 0) return false;
    aContainer.cursor.index = lLeaf->count - 1;
    return true;
}

// Leaves of both kinds span this many bytes: 100 items or 50 pairs after the header.
constexpr std::size_t kLeafSpan = sizeof(NodeHeader) + 100 * sizeof(void*);

// Starts loading every line of a leaf.
inline void PrefetchLeaf(const NodeHeader* aLeaf) noexcept {
    const char* const lBytes = reinterpret_cast<const char*>(aLeaf);
    for (std::size_t lOffset = 0; lOffset < kLeafSpan; lOffset += 64) {
        // Written out: GCC 12 drops __builtin_prefetch in this loop.
#if defined(__x86_64__)
        asm volatile("prefetcht0 %0" : : "m"(lBytes[lOffset]));
#else
        __builtin_prefetch(lBytes + lOffset);
#endif
    }
}

// The position of a leaf among its parent's children: aHint when that is right, else found.
inline uint32_t SlotInParent(const NodeHeader* aLeaf, uint32_t aHint) noexcept {
    NodeHeader* const* const lChildren = ChildrenOf(aLeaf->parent);
    if (aHint < aLeaf->parent->count && lChildren[aHint] == aLeaf) [[likely]]
        return aHint;
    uint32_t i = 0;
    while (lChildren[i] != aLeaf)
        ++i;
    return i;
}

// How far ahead a walk asks for leaves. Their addresses come from the parent, which a walk keeps
// in the cache, so they load side by side; following the leaves' own links would wait for each
// leaf before the address of the one after it is known.
constexpr uint32_t kLeavesAhead = 4;

// Starts loading the line at an address, whatever lies there.
inline void PrefetchLine(uintptr_t aAddress) noexcept {
    __builtin_prefetch(reinterpret_cast<const void*>(aAddress));
}

// Starts loading the leaf kLeavesAhead places after (aForward) or before the child at aSlot of
// aParent. Going forward it also asks for the part of the children list read after that; going
// back, asking for it measured slower than leaving it to the hardware.
inline void PrefetchAhead(NodeHeader* aParent, uint32_t aSlot, bool aForward) noexcept {
    NodeHeader* const* const lChildren = ChildrenOf(aParent);
    if (aForward) {
        PrefetchLine(reinterpret_cast<uintptr_t>(lChildren + aSlot) + 3 * kLeavesAhead * sizeof(NodeHeader*));
        const uint32_t lAhead = aSlot + kLeavesAhead;
        if (lAhead < aParent->count) {
            PrefetchLeaf(lChildren[lAhead]);
        } else if (NodeHeader* lNext = aParent->next;
                   lNext != nullptr && lAhead - aParent->count < lNext->count) {
            PrefetchLeaf(ChildrenOf(lNext)[lAhead - aParent->count]);
        }
    } else {
        if (aSlot >= kLeavesAhead) {
            PrefetchLeaf(lChildren[aSlot - kLeavesAhead]);
        } else if (NodeHeader* lPrev = aParent->prev;
                   lPrev != nullptr && kLeavesAhead - aSlot <= lPrev->count) {
            PrefetchLeaf(ChildrenOf(lPrev)[lPrev->count - (kLeavesAhead - aSlot)]);
        }
    }
}

inline bool CursorNext(PointerContainer& aContainer) noexcept {
    ContainerCursor& lCursor = aContainer.cursor;
    NodeHeader* const lLeaf = lCursor.leaf;
    if (lLeaf == nullptr) return false;
    const uint32_t lCount = lLeaf->count;
    // One test for the common step; widened so that no index can wrap onto an entry.
    if (uint64_t(lCursor.index) + 1 < lCount) [[likely]] {
        ++lCursor.index;
        return true;
    }
    if (lCursor.index >= lCount) return false; // on no entry
    NodeHeader* const lNext = lLeaf->next;
    if (lNext == nullptr) return false; // stays on the last entry
    const uint32_t lSlot = SlotInParent(lNext, lNext->parent == lLeaf->parent ? lCursor.slot + 1 : 0);
    PrefetchAhead(lNext->parent, lSlot, true);
    lCursor = ContainerCursor{lNext, 0, lSlot};
    return true;
}

inline bool CursorPrev(PointerContainer& aContainer) noexcept {
    if (!CursorOnEntry(aContainer)) return false;
    ContainerCursor& lCursor = aContainer.cursor;
    if (lCursor.index > 0) {
        --lCursor.index;
        return true;
    }
    NodeHeader* const lLeaf = lCursor.leaf;
    NodeHeader* const lPrev = lLeaf->prev;
    if (lPrev == nullptr) return false; // stays on the first entry
    const uint32_t lSlot =
        SlotInParent(lPrev, lPrev->parent == lLeaf->parent ? lCursor.slot - 1 : lPrev->parent->count - 1);
    PrefetchAhead(lPrev->parent, lSlot, false);
    lCursor = ContainerCursor{lPrev, lPrev->count - 1, lSlot};
    return true;
}

// Node memory comes from the C heap and is always released with std::free.
struct HeapNodeAllocator {
    static void* Allocate(std::size_t aBytes) noexcept { return std::malloc(aBytes); }
};

template <typename TEntry, uint32_t LeafCapacity, uint32_t InnerCapacity,
          typename TAllocator = HeapNodeAllocator>
struct PointerContainerOps {
    static_assert(std::is_same_v<TEntry, void*> || std::is_same_v<TEntry, PointerPair>);
    static_assert(LeafCapacity >= 2 && InnerCapacity >= 2);

    using Entry = TEntry;
    static constexpr uint32_t kLeafCapacity = LeafCapacity;
    static constexpr uint32_t kInnerCapacity = InnerCapacity;
    static constexpr std::size_t kLeafBytes = sizeof(NodeHeader) + LeafCapacity * sizeof(Entry);
    // An inner node holds its children, then their separators.
    static constexpr std::size_t kInnerBytes =
        sizeof(NodeHeader) + InnerCapacity * (sizeof(NodeHeader*) + sizeof(void*));

    static void* KeyOf(const Entry& aEntry) {
        if constexpr (std::is_same_v<Entry, PointerPair>)
            return aEntry.key;
        else
            return aEntry;
    }

    static Entry* EntriesOf(NodeHeader* aLeaf) { return reinterpret_cast<Entry*>(aLeaf + 1); }

    static void** SeparatorsOf(NodeHeader* aInner) {
        return reinterpret_cast<void**>(ChildrenOf(aInner) + InnerCapacity);
    }

    // The first key below a node that holds at least one entry or child.
    static void* FirstKeyOf(NodeHeader* aNode) {
        return aNode->level < 0 ? KeyOf(EntriesOf(aNode)[0]) : SeparatorsOf(aNode)[0];
    }

    static bool After(const PointerContainer& aContainer, void* a, void* b) {
        return static_cast<uint8_t>(aContainer.compare(aContainer.context, a, b)) != 0;
    }

    // Two nodes (or one) are merged only while together they fill at most three quarters of a
    // node, so a merged node does not split again at once.
    static constexpr bool FitsThreeQuarters(uint64_t aCount, uint32_t aCapacity) {
        return 4 * aCount / 3 <= aCapacity;
    }

    // How a search picks the half to go on with. Look-ups come in any order, so a branch on a
    // compare result is mispredicted half the time: Branchless picks by masks instead. Adds come
    // mostly in key order, where that branch is always predicted and Branching is quicker.
    enum class Search { Branching, Branchless };

    // All ones for true; Pick takes a where the mask is set, else b.
    static uint32_t Mask(bool aValue) { return 0u - uint32_t(aValue); }
    static uint32_t Pick(uint32_t aMask, uint32_t a, uint32_t b) { return b ^ ((a ^ b) & aMask); }

    // What a leaf search gives: the first position whose key does not order before aKey (lower
    // bound), with or without whether that key equals aKey, or the first position whose key
    // orders after aKey (upper bound). Only an Equal locate and an Add need to know about an
    // equal key; the other locate modes land where a bound puts them, a compare call fewer.
    enum class Bound { LowerFound, Lower, Upper };

    // A bound over [0, count), as chosen by B. aFound is set only for LowerFound.
    template <Search S, Bound B, typename TKeyAt>
    static uint32_t BoundIn(const PointerContainer& aContainer, uint32_t aCount, void* aKey, TKeyAt aKeyAt,
                            bool& aFound) {
        uint32_t lo = 0;
        uint32_t hi = aCount;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            // Whether the answer lies above mid.
            const auto lAbove = [&] {
                if constexpr (B == Bound::Upper)
                    return !After(aContainer, aKeyAt(mid), aKey);
                else
                    return After(aContainer, aKey, aKeyAt(mid));
            };
            if constexpr (S == Search::Branchless) {
                const uint32_t lMask = Mask(lAbove());
                lo = Pick(lMask, mid + 1, lo);
                hi = Pick(lMask, hi, mid);
            } else if (lAbove()) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if constexpr (B == Bound::LowerFound) aFound = lo < aCount && !After(aContainer, aKeyAt(lo), aKey);
        return lo;
    }

    struct Hit {
        NodeHeader* leaf;
        uint32_t pos;  // may be the leaf's count: aKey orders after every key of the leaf
        uint32_t slot; // the leaf's position in its parent
        bool found;
    };

    // The child whose key range holds aKey: the last child whose separator does not order after
    // aKey, else the first child. That is the child a lower-bound search picks when it steps back
    // on a miss, with one compare less per level.
    template <Search S>
    static uint32_t ChildFor(const PointerContainer& aContainer, NodeHeader* aInner, void* aKey) {
        void* const* const lSeparators = SeparatorsOf(aInner);
        uint32_t lo = 0;
        uint32_t hi = aInner->count;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if constexpr (S == Search::Branchless) {
                // Either half may come next, and no speculation runs ahead to load it; a wide
                // node is seldom all in the cache.
                __builtin_prefetch(lSeparators + (lo + mid) / 2);
                __builtin_prefetch(lSeparators + (mid + 1 + hi) / 2);
                const uint32_t lAfter = Mask(After(aContainer, lSeparators[mid], aKey));
                hi = Pick(lAfter, mid, hi);
                lo = Pick(lAfter, lo, mid + 1);
            } else if (After(aContainer, lSeparators[mid], aKey)) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo > 0 ? lo - 1 : 0;
    }

    // The root must exist. Only compare calls happen here; nothing is changed. The leaf is the
    // same whatever the bound: the one whose key range holds aKey.
    template <Search S, Bound B> static Hit Descend(const PointerContainer& aContainer, void* aKey) {
        NodeHeader* lNode = aContainer.root;
        uint32_t lSlot = 0;
        for (int32_t h = aContainer.height; h > 0; --h) {
            lSlot = ChildFor<S>(aContainer, lNode, aKey);
            lNode = ChildrenOf(lNode)[lSlot];
        }
        // The binary search below visits a handful of lines of this leaf one after the other;
        // asking for all of them at once overlaps their loading. A look-up asks before even the
        // count is read; an Add, mostly in key order, finds its leaf in the cache and asks only
        // for the lines in use.
        Entry* const lEntries = EntriesOf(lNode);
        if constexpr (S == Search::Branchless) {
            PrefetchLeaf(lNode);
        } else {
            for (uint32_t i = 0; i < lNode->count; i += 64 / sizeof(Entry))
                __builtin_prefetch(reinterpret_cast<const char*>(lEntries + i));
        }
        bool lFound = false;
        const uint32_t p = BoundIn<S, B>(
            aContainer, lNode->count, aKey, [lEntries](uint32_t i) { return KeyOf(lEntries[i]); }, lFound);
        return Hit{lNode, p, lSlot, lFound};
    }

    static ContainerCursor CursorAt(const Hit& aHit) {
        return ContainerCursor{aHit.leaf, aHit.pos, aHit.slot};
    }

    static const Entry* Current(const PointerContainer& aContainer) {
        if (!CursorOnEntry(aContainer)) return nullptr;
        return &EntriesOf(aContainer.cursor.leaf)[aContainer.cursor.index];
    }

    static bool Locate(PointerContainer& aContainer, uint32_t aMode, void* aKey) {
        if (aContainer.root == nullptr) return false;
        ContainerCursor& lCursor = aContainer.cursor;
        switch (static_cast<LocateMode>(aMode)) {
        case LocateMode::Equal: {
            const Hit lHit = Descend<Search::Branchless, Bound::LowerFound>(aContainer, aKey);
            lCursor = CursorAt(lHit);
            return lHit.found;
        }
        case LocateMode::Less:
            lCursor = CursorAt(Descend<Search::Branchless, Bound::Lower>(aContainer, aKey));
            return StepBack(lCursor);
        case LocateMode::Great:
            lCursor = CursorAt(Descend<Search::Branchless, Bound::Upper>(aContainer, aKey));
            return SkipPastLeafEnd(lCursor);
        case LocateMode::GreatEqual:
            lCursor = CursorAt(Descend<Search::Branchless, Bound::Lower>(aContainer, aKey));
            return SkipPastLeafEnd(lCursor);
        case LocateMode::LessEqual:
            lCursor = CursorAt(Descend<Search::Branchless, Bound::Upper>(aContainer, aKey));
            return StepBack(lCursor);
        }
        // Another mode still descends, as every mode does, and leaves the cursor where it lands.
        lCursor = CursorAt(Descend<Search::Branchless, Bound::Lower>(aContainer, aKey));
        return false;
    }

    // Inserts the entry unless an equal key is held. Every compare call and every allocation
    // happen before the first change, so whatever is thrown leaves the container as it was.
    static bool Add(PointerContainer& aContainer, const Entry& aEntry) {
        if (aContainer.root == nullptr) {
            NodeHeader* lRoot = NewLeaf();
            if (lRoot == nullptr) throw std::bad_alloc();
            aContainer.root = lRoot; // an empty root leaf is a valid container
        }
        const Hit lHit = Descend<Search::Branching, Bound::LowerFound>(aContainer, KeyOf(aEntry));
        if (lHit.found) return false;
        NodeHeader* const lLeaf = lHit.leaf;
        const uint32_t p = lHit.pos;
        if (lLeaf->count < LeafCapacity) {
            InsertEntry(lLeaf, p, aEntry);
            if (p == 0) RenewSeparator(lLeaf, lHit.slot);
            return true;
        }
        // A full leaf first passes one entry to a neighbour with room.
        NodeHeader* const lNext = lLeaf->next;
        if (lNext != nullptr && lNext->count < LeafCapacity) {
            if (p == LeafCapacity) {
                InsertEntry(lNext, 0, aEntry);
            } else {
                InsertEntry(lNext, 0, EntriesOf(lLeaf)[LeafCapacity - 1]);
                --lLeaf->count;
                InsertEntry(lLeaf, p, aEntry);
                if (p == 0) RenewSeparator(lLeaf, lHit.slot);
            }
            RenewSeparator(lNext, lHit.slot + 1);
            return true;
        }
        NodeHeader* const lPrev = lLeaf->prev;
        if (lPrev != nullptr && lPrev->count < LeafCapacity) {
            if (p == 0) {
                InsertEntry(lPrev, lPrev->count, aEntry);
            } else {
                InsertEntry(lPrev, lPrev->count, EntriesOf(lLeaf)[0]);
                EraseEntry(lLeaf, 0);
                InsertEntry(lLeaf, p - 1, aEntry);
                RenewSeparator(lLeaf, lHit.slot);
            }
            return true;
        }
        NodeHeader* lSpare = ReserveInnerNodes(lLeaf);
        NodeHeader* const lNew = NewLeaf();
        if (lNew == nullptr) {
            FreeChain(lSpare);
            throw std::bad_alloc();
        }
        // From here on nothing can fail.
        LinkAfter(lLeaf, lNew);
        if (p == LeafCapacity) {
            InsertEntry(lNew, 0, aEntry);
        } else {
            InsertEntry(lNew, 0, EntriesOf(lLeaf)[LeafCapacity - 1]);
            --lLeaf->count;
            InsertEntry(lLeaf, p, aEntry);
            if (p == 0) RenewSeparator(lLeaf, lHit.slot);
        }
        EnterAbove(aContainer, lNew, lLeaf, lHit.slot, lSpare);
        return true;
    }

    // Removes the entry at the cursor; true when the cursor then stands on the entry that
    // followed it. Only frees nodes and calls no compare.
    static bool Remove(PointerContainer& aContainer) {
        if (!CursorOnEntry(aContainer)) return false;
        ContainerCursor& lCursor = aContainer.cursor;
        NodeHeader* const lLeaf = lCursor.leaf;
        const uint32_t i = lCursor.index;
        if (aContainer.height == 0) {
            EraseEntry(lLeaf, i);
            return i < lLeaf->count;
        }
        NodeHeader* const lPrev = lLeaf->prev;
        NodeHeader* const lNext = lLeaf->next;
        if (lLeaf->count == 1) {
            if (lPrev != nullptr && FitsThreeQuarters(lPrev->count, LeafCapacity)) {
                TakeOut(aContainer, lLeaf);
                lCursor.leaf = lNext; // index stays 0
                return lNext != nullptr;
            }
            if (lNext != nullptr && FitsThreeQuarters(lNext->count, LeafCapacity)) {
                TakeOut(aContainer, lLeaf);
                lCursor = ContainerCursor{lNext, 0};
                return true;
            }
            // Neighbours too full to absorb the leaf: borrow an entry to keep it non-empty.
            if (lPrev != nullptr) {
                EntriesOf(lLeaf)[0] = EntriesOf(lPrev)[lPrev->count - 1];
                --lPrev->count;
                RenewSeparator(lLeaf, UINT32_MAX);
                lCursor = ContainerCursor{lNext, 0};
                return lNext != nullptr;
            }
            if (lNext != nullptr) {
                EntriesOf(lLeaf)[0] = EntriesOf(lNext)[0];
                EraseEntry(lNext, 0);
                RenewSeparator(lLeaf, UINT32_MAX);
                RenewSeparator(lNext, UINT32_MAX);
                lCursor.index = 0;
                return true;
            }
            return false;
        }
        EraseEntry(lLeaf, i);
        if (lPrev != nullptr && FitsThreeQuarters(uint64_t(lPrev->count) + lLeaf->count, LeafCapacity)) {
            lCursor.index += lPrev->count;
            AppendEntries(lPrev, lLeaf);
            TakeOut(aContainer, lLeaf);
            lCursor.leaf = lPrev;
        } else {
            if (i == 0) RenewSeparator(lLeaf, UINT32_MAX);
            if (lNext != nullptr && FitsThreeQuarters(uint64_t(lLeaf->count) + lNext->count, LeafCapacity)) {
                AppendEntries(lLeaf, lNext);
                TakeOut(aContainer, lNext);
                return true;
            }
        }
        if (lCursor.index < lCursor.leaf->count) return true;
        lCursor = ContainerCursor{lCursor.leaf->next, 0};
        return lCursor.leaf != nullptr;
    }

private:
    static NodeHeader* NewLeaf() noexcept {
        auto* lLeaf = static_cast<NodeHeader*>(TAllocator::Allocate(kLeafBytes));
        if (lLeaf != nullptr) *lLeaf = NodeHeader{0, -1, nullptr, nullptr, nullptr};
        return lLeaf;
    }

    static void FreeChain(NodeHeader* aChain) noexcept {
        while (aChain != nullptr) {
            NodeHeader* lNext = aChain->next;
            std::free(aChain);
            aChain = lNext;
        }
    }

    // Allocates every inner node a split of aLeaf will need (one per full level, plus a new
    // root), chained through next. Decided by node counts alone, so it matches what
    // EnterAbove does afterwards.
    static NodeHeader* ReserveInnerNodes(NodeHeader* aLeaf) {
        uint32_t lNeeded = 0;
        for (NodeHeader* lSide = aLeaf;;) {
            NodeHeader* const q = lSide->parent;
            if (q == nullptr) {
                ++lNeeded;
                break;
            }
            if (q->count < InnerCapacity || (q->next != nullptr && q->next->count < InnerCapacity) ||
                (q->prev != nullptr && q->prev->count < InnerCapacity))
                break;
            ++lNeeded;
            lSide = q;
        }
        NodeHeader* lChain = nullptr;
        for (; lNeeded > 0; --lNeeded) {
            auto* lNode = static_cast<NodeHeader*>(TAllocator::Allocate(kInnerBytes));
            if (lNode == nullptr) {
                FreeChain(lChain);
                throw std::bad_alloc();
            }
            lNode->next = lChain;
            lChain = lNode;
        }
        return lChain;
    }

    static NodeHeader* TakeSpare(NodeHeader*& aChain, int32_t aLevel) noexcept {
        NodeHeader* lNode = aChain;
        aChain = lNode->next;
        *lNode = NodeHeader{0, aLevel, nullptr, nullptr, nullptr};
        return lNode;
    }

    static void LinkAfter(NodeHeader* aNode, NodeHeader* aNew) noexcept {
        aNew->prev = aNode;
        aNew->next = aNode->next;
        if (aNode->next != nullptr) aNode->next->prev = aNew;
        aNode->next = aNew;
    }

    static void InsertEntry(NodeHeader* aLeaf, uint32_t aPos, const Entry& aEntry) noexcept {
        Entry* e = EntriesOf(aLeaf);
        std::memmove(e + aPos + 1, e + aPos, (aLeaf->count - aPos) * sizeof(Entry));
        e[aPos] = aEntry;
        ++aLeaf->count;
    }

    static void EraseEntry(NodeHeader* aLeaf, uint32_t aPos) noexcept {
        Entry* e = EntriesOf(aLeaf);
        std::memmove(e + aPos, e + aPos + 1, (aLeaf->count - aPos - 1) * sizeof(Entry));
        --aLeaf->count;
    }

    static void AppendEntries(NodeHeader* aTo, NodeHeader* aFrom) noexcept {
        std::memcpy(EntriesOf(aTo) + aTo->count, EntriesOf(aFrom), aFrom->count * sizeof(Entry));
        aTo->count += aFrom->count;
    }

    static void InsertChild(NodeHeader* aInner, uint32_t aPos, NodeHeader* aChild,
                            void* aSeparator) noexcept {
        NodeHeader** c = ChildrenOf(aInner);
        void** s = SeparatorsOf(aInner);
        const std::size_t lAfter = aInner->count - aPos;
        std::memmove(c + aPos + 1, c + aPos, lAfter * sizeof(NodeHeader*));
        std::memmove(s + aPos + 1, s + aPos, lAfter * sizeof(void*));
        c[aPos] = aChild;
        s[aPos] = aSeparator;
        ++aInner->count;
        aChild->parent = aInner;
    }

    static void InsertChild(NodeHeader* aInner, uint32_t aPos, NodeHeader* aChild) noexcept {
        InsertChild(aInner, aPos, aChild, FirstKeyOf(aChild));
    }

    // Child aPos of aFrom, with its separator, goes to position aPos of aTo.
    static void MoveChild(NodeHeader* aFrom, uint32_t aFromPos, NodeHeader* aTo, uint32_t aToPos) noexcept {
        InsertChild(aTo, aToPos, ChildrenOf(aFrom)[aFromPos], SeparatorsOf(aFrom)[aFromPos]);
    }

    static void EraseChild(NodeHeader* aInner, uint32_t aPos) noexcept {
        NodeHeader** c = ChildrenOf(aInner);
        void** s = SeparatorsOf(aInner);
        const std::size_t lAfter = aInner->count - aPos - 1;
        std::memmove(c + aPos, c + aPos + 1, lAfter * sizeof(NodeHeader*));
        std::memmove(s + aPos, s + aPos + 1, lAfter * sizeof(void*));
        --aInner->count;
    }

    // A node's slot in its parent is found by identity, never by comparing keys. A node whose
    // chain neighbour on the left has another parent (or that has none) is its parent's first child.
    static uint32_t SlotOf(NodeHeader* aInner, NodeHeader* aChild, uint32_t aHint) noexcept {
        NodeHeader** c = ChildrenOf(aInner);
        if (aHint < aInner->count && c[aHint] == aChild) return aHint;
        if (aChild->prev == nullptr || aChild->prev->parent != aInner) return 0;
        uint32_t i = 1;
        while (c[i] != aChild)
            ++i;
        return i;
    }

    // The first key below aNode changed: writes it into the separators above, up to the first
    // level where the subtree is not its parent's first child. aHint may name aNode's slot.
    static void RenewSeparator(NodeHeader* aNode, uint32_t aHint) noexcept {
        void* const lKey = FirstKeyOf(aNode);
        for (NodeHeader* q = aNode->parent; q != nullptr; aNode = q, q = q->parent) {
            const uint32_t lSlot = SlotOf(q, aNode, aHint);
            SeparatorsOf(q)[lSlot] = lKey;
            if (lSlot != 0) return;
            aHint = UINT32_MAX;
        }
    }

    // Enters aNew, made right after aSide in key order, into the level above.
    static void EnterAbove(PointerContainer& aContainer, NodeHeader* aNew, NodeHeader* aSide, uint32_t aHint,
                           NodeHeader* aSpare) noexcept {
        for (;;) {
            NodeHeader* const q = aSide->parent;
            if (q == nullptr) {
                NodeHeader* lRoot = TakeSpare(aSpare, aContainer.height);
                InsertChild(lRoot, 0, aSide);
                InsertChild(lRoot, 1, aNew);
                aContainer.root = lRoot;
                ++aContainer.height;
                return;
            }
            const uint32_t k = SlotOf(q, aSide, aHint) + 1;
            if (q->count < InnerCapacity) {
                InsertChild(q, k, aNew);
                return;
            }
            NodeHeader* const lNext = q->next;
            if (lNext != nullptr && lNext->count < InnerCapacity) {
                if (k == InnerCapacity) {
                    InsertChild(lNext, 0, aNew);
                } else {
                    MoveChild(q, InnerCapacity - 1, lNext, 0);
                    --q->count;
                    InsertChild(q, k, aNew);
                }
                RenewSeparator(lNext, UINT32_MAX);
                return;
            }
            NodeHeader* const lPrev = q->prev;
            if (lPrev != nullptr && lPrev->count < InnerCapacity) {
                if (k == 0) {
                    InsertChild(lPrev, lPrev->count, aNew);
                } else {
                    MoveChild(q, 0, lPrev, lPrev->count);
                    EraseChild(q, 0);
                    InsertChild(q, k - 1, aNew);
                    RenewSeparator(q, UINT32_MAX);
                }
                return;
            }
            NodeHeader* const lSplit = TakeSpare(aSpare, q->level);
            LinkAfter(q, lSplit);
            if (k == InnerCapacity) {
                InsertChild(lSplit, 0, aNew);
            } else {
                MoveChild(q, InnerCapacity - 1, lSplit, 0);
                --q->count;
                InsertChild(q, k, aNew);
            }
            aNew = lSplit;
            aSide = q;
            aHint = UINT32_MAX;
        }
    }

    // Takes a node out of its level and frees it; works alike for leaves and inner nodes. The
    // parent merges with or borrows from its neighbours in the level's chain where it must.
    static void TakeOut(PointerContainer& aContainer, NodeHeader* aNode) noexcept {
        if (aNode->prev != nullptr) aNode->prev->next = aNode->next;
        if (aNode->next != nullptr) aNode->next->prev = aNode->prev;
        NodeHeader* const q = aNode->parent;
        NodeHeader* const lPrev = q->prev;
        NodeHeader* const lNext = q->next;
        if (q->count == 1) {
            if ((lPrev != nullptr && FitsThreeQuarters(lPrev->count, InnerCapacity)) ||
                (lNext != nullptr && FitsThreeQuarters(lNext->count, InnerCapacity))) {
                TakeOut(aContainer, q);
            } else if (lPrev != nullptr) {
                --q->count;
                MoveChild(lPrev, lPrev->count - 1, q, 0);
                --lPrev->count;
                RenewSeparator(q, UINT32_MAX);
            } else if (lNext != nullptr) {
                --q->count;
                MoveChild(lNext, 0, q, 0);
                EraseChild(lNext, 0);
                RenewSeparator(q, UINT32_MAX);
                RenewSeparator(lNext, UINT32_MAX);
            }
        } else {
            const uint32_t lSlot = SlotOf(q, aNode, 0);
            EraseChild(q, lSlot);
            if (lSlot == 0 && q != aContainer.root &&
                !(lPrev != nullptr && FitsThreeQuarters(uint64_t(lPrev->count) + q->count, InnerCapacity)))
                RenewSeparator(q, UINT32_MAX);
            if (q == aContainer.root) {
                if (q->count == 1) {
                    NodeHeader* lOnly = ChildrenOf(q)[0];
                    lOnly->parent = nullptr;
                    aContainer.root = lOnly;
                    --aContainer.height;
                    std::free(q);
                }
            } else if (lPrev != nullptr &&
                       FitsThreeQuarters(uint64_t(lPrev->count) + q->count, InnerCapacity)) {
                MoveChildren(lPrev, q);
                TakeOut(aContainer, q);
            } else if (lNext != nullptr &&
                       FitsThreeQuarters(uint64_t(q->count) + lNext->count, InnerCapacity)) {
                MoveChildren(q, lNext);
                TakeOut(aContainer, lNext);
            }
        }
        std::free(aNode);
    }

    // Appends aFrom's children and their separators to aTo; aFrom keeps its lists until it is freed.
    static void MoveChildren(NodeHeader* aTo, NodeHeader* aFrom) noexcept {
        NodeHeader** lFrom = ChildrenOf(aFrom);
        NodeHeader** lTo = ChildrenOf(aTo) + aTo->count;
        for (uint32_t i = 0; i < aFrom->count; ++i) {
            lTo[i] = lFrom[i];
            lFrom[i]->parent = aTo;
        }
        std::memcpy(SeparatorsOf(aTo) + aTo->count, SeparatorsOf(aFrom), aFrom->count * sizeof(void*));
        aTo->count += aFrom->count;
    }

    static bool StepBack(ContainerCursor& aCursor) noexcept {
        if (aCursor.index > 0) {
            --aCursor.index;
            return true;
        }
        NodeHeader* lPrev = aCursor.leaf->prev;
        if (lPrev != nullptr) {
            aCursor = ContainerCursor{lPrev, lPrev->count - 1};
            return true;
        }
        aCursor.leaf = nullptr;
        return false;
    }

    static bool SkipPastLeafEnd(ContainerCursor& aCursor) noexcept {
        if (aCursor.index < aCursor.leaf->count) return true;
        NodeHeader* lNext = aCursor.leaf->next;
        if (lNext != nullptr) {
            aCursor = ContainerCursor{lNext, 0};
            return true;
        }
        aCursor.leaf = nullptr;
        return false;
    }
};

using PointerTreeOps = PointerContainerOps<void*, 100, 750>;
using PointerMapOps = PointerContainerOps<PointerPair, 50, 750>;
static_assert(PointerTreeOps::kLeafBytes == kLeafSpan && PointerMapOps::kLeafBytes == kLeafSpan);

} // namespace kx
