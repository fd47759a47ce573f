// Shape inspection of a pointer container for tests: the invariants every call must keep, the
// node counts of each level, and an exact picture of the whole container to compare states.
#pragma once

#include "kxclasses/PointerContainer.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace kx {

// Nodes of each level in key order, root level first, leaves last.
inline std::vector<std::vector<NodeHeader*>> NodesByLevel(const PointerContainer& aContainer) {
    // An empty container gives no levels at all rather than one empty level, so callers test for
    // that before they take the last level.
    std::vector<std::vector<NodeHeader*>> lLevels;
    if (aContainer.root == nullptr) return lLevels;
    lLevels.push_back({aContainer.root});
    // The height is the number of inner levels, so the walk goes down exactly that often and
    // leaves are not asked for children. Height 0 gives the root alone, as a leaf; height 2 gives
    // three levels.
    for (int32_t d = 0; d < aContainer.height; ++d) {
        std::vector<NodeHeader*> lBelow;
        // Parents are taken left to right and their children in slot order, which gives the level
        // below in key order across parents. The new level is built apart, since growing lLevels
        // inside this loop could move the vector being walked.
        for (NodeHeader* lNode : lLevels.back())
            for (uint32_t i = 0; i < lNode->count; ++i)
                lBelow.push_back(ChildrenOf(lNode)[i]);
        lLevels.push_back(std::move(lBelow));
    }
    return lLevels;
}

// Counts of each level, root level first: {{2}, {100, 1}} is a root with two leaves.
inline std::vector<std::vector<uint32_t>> LevelCounts(const PointerContainer& aContainer) {
    std::vector<std::vector<uint32_t>> lCounts;
    for (const auto& lLevel : NodesByLevel(aContainer)) {
        lCounts.emplace_back();
        for (NodeHeader* lNode : lLevel)
            lCounts.back().push_back(lNode->count);
    }
    return lCounts;
}

inline std::vector<uint32_t> LeafCounts(const PointerContainer& aContainer) {
    auto lCounts = LevelCounts(aContainer);
    // back() on an empty vector is undefined, so a container without a root is answered with an
    // empty list.
    return lCounts.empty() ? std::vector<uint32_t>{} : lCounts.back();
}

// Checks every invariant that holds between calls; gives "" or what is broken. Fills aEntries
// with the entries in chain order. Calls the container's compare function.
template <class TOps>
std::string CheckShape(const PointerContainer& aContainer,
                       std::vector<typename TOps::Entry>* aEntries = nullptr) {
    // Faults found in the level walk are gathered here, so one call can report several; a bad root
    // or height returns at once, because the walk builds on both.
    std::ostringstream lError;
    // Cleared before the early returns, so a caller's old entries do not survive them.
    if (aEntries != nullptr) aEntries->clear();
    if (aContainer.root == nullptr) {
        if (aContainer.height != 0) lError << "no root at height " << aContainer.height;
        return lError.str();
    }
    // Without this test a negative height would skip the descent in NodesByLevel and the root
    // would be taken for a leaf.
    if (aContainer.height < 0) return "negative height";
    if (aContainer.root->parent != nullptr) return "root has a parent";
    const auto lLevels = NodesByLevel(aContainer);
    for (std::size_t d = 0; d < lLevels.size(); ++d) {
        const bool lLeaves = d + 1 == lLevels.size();
        const auto& lLevel = lLevels[d];
        for (std::size_t i = 0; i < lLevel.size(); ++i) {
            NodeHeader* n = lLevel[i];
            // Each level is one chain that also crosses from parent to parent, so neighbours are
            // compared with the left-to-right walk and only the two ends may hold null.
            if (n->prev != (i == 0 ? nullptr : lLevel[i - 1]) ||
                n->next != (i + 1 == lLevel.size() ? nullptr : lLevel[i + 1]))
                lError << "level " << d << " node " << i << ": chain links wrong; ";
            const uint32_t lCapacity = lLeaves ? TOps::kLeafCapacity : TOps::kInnerCapacity;
            // Only a root that is a leaf may be empty. An inner root needs two children, since
            // with one it would give way to that child. Other nodes need just one: there is no
            // half-full rule, and leaves of 2, 1, 2 are valid.
            const uint32_t lMinimum = d == 0 ? (lLeaves ? 0 : 2) : 1;
            if (n->count < lMinimum || n->count > lCapacity)
                lError << "level " << d << " node " << i << ": count " << n->count << "; ";
            if (lLeaves) {
                if (n->level != -1) lError << "leaf " << i << ": level " << n->level << "; ";
                continue;
            }
            // The level field counts up from the bottom: the inner nodes right above the leaves
            // have 0, and with height 2 the root has 1. Leaves have -1.
            if (n->level != aContainer.height - 1 - int32_t(d))
                lError << "level " << d << " node " << i << ": level field " << n->level << "; ";
            for (uint32_t c = 0; c < n->count; ++c) {
                if (ChildrenOf(n)[c]->parent != n)
                    lError << "level " << d << " node " << i << " child " << c << ": parent; ";
                // A separator is the smallest key below its child, and the first child has one
                // too. From a child of a level 0 node no step is needed, as it is a leaf; from a
                // level 2 node, two steps along first children reach the leaf. Leaves {10, 20} and
                // {30} need separators 10 and 30.
                NodeHeader* lLeftmost = ChildrenOf(n)[c];
                for (int32_t l = n->level; l > 0; --l)
                    lLeftmost = ChildrenOf(lLeftmost)[0];
                // The count is tested first, so entry 0 of an empty leaf is not read.
                if (lLeftmost->count == 0 ||
                    TOps::SeparatorsOf(n)[c] != TOps::KeyOf(TOps::EntriesOf(lLeftmost)[0]))
                    lError << "level " << d << " node " << i << " child " << c << ": separator; ";
            }
        }
    }
    std::vector<typename TOps::Entry> lEntries;
    for (NodeHeader* lLeaf : lLevels.back())
        for (uint32_t i = 0; i < lLeaf->count; ++i)
            lEntries.push_back(TOps::EntriesOf(lLeaf)[i]);
    for (std::size_t i = 1; i < lEntries.size(); ++i) {
        void* a = TOps::KeyOf(lEntries[i - 1]);
        void* b = TOps::KeyOf(lEntries[i]);
        // Both directions are asked, which makes the order strict: equal neighbours fail the first
        // test, and a compare that says yes both ways fails the second.
        if (!TOps::After(aContainer, b, a) || TOps::After(aContainer, a, b)) {
            lError << "entries " << i - 1 << " and " << i << " out of order; ";
            break;
        }
    }
    if (aEntries != nullptr) *aEntries = std::move(lEntries);
    return lError.str();
}

// Everything observable about the container: shape, node identities, links, entries, cursor.
template <class TOps> std::string Snapshot(const PointerContainer& aContainer) {
    std::ostringstream s;
    // Node addresses are part of the text, so a picture is only worth comparing with another of
    // the same container. A node replaced by an equal copy at another address shows up as a
    // change.
    s << "h" << aContainer.height << " r" << aContainer.root << " c" << aContainer.cursor.leaf << ":"
      << aContainer.cursor.index << "\n";
    const auto lLevels = NodesByLevel(aContainer);
    for (std::size_t d = 0; d < lLevels.size(); ++d) {
        const bool lLeaves = d + 1 == lLevels.size();
        for (NodeHeader* n : lLevels[d]) {
            s << n << " n" << n->count << " l" << n->level << " p" << n->parent << " <" << n->prev << " >"
              << n->next << " [";
            for (uint32_t i = 0; i < n->count; ++i) {
                // Whether a node is a leaf is known only at run time, but the entry type is fixed
                // at compile time. The constexpr branch is needed because a plain pointer entry
                // has no key or value member to print.
                if (!lLeaves) {
                    s << ChildrenOf(n)[i] << '/' << TOps::SeparatorsOf(n)[i] << ' ';
                } else if constexpr (std::is_same_v<typename TOps::Entry, PointerPair>) {
                    s << TOps::EntriesOf(n)[i].key << '=' << TOps::EntriesOf(n)[i].value << ' ';
                } else {
                    s << TOps::EntriesOf(n)[i] << ' ';
                }
            }
            s << "]\n";
        }
    }
    return s.str();
}

} // namespace kx
