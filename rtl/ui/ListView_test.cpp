/*
 * Checks how the list view counts its change notifications and how it bounds the selected index.
 * The tests drive the model directly, with a counter standing in for the GUI adaptor.
 */
#include <gtest/gtest.h>

#include "rtl/ui/ListView.h"

namespace kx {
namespace {

TEST(ListView, ChangesAreAnnouncedOnceAfterABulkUpdate) {
    TListView lView;
    int lChanges = 0;
    lView.SetOnChange([&] { ++lChanges; });
    lView.AddItem().SetCaption(u"a");
    // AddItem and SetCaption each announce a change, so the one statement above counts two.
    EXPECT_EQ(lChanges, 2);
    lView.BeginUpdate();
    lView.BeginUpdate();
    lView.AddColumn();
    lView.AddItem().AddSubItem(u"x");
    lView.EndUpdate();
    EXPECT_EQ(lChanges, 2);
    lView.EndUpdate();
    EXPECT_EQ(lChanges, 3);
    // A bulk update with no change inside stays silent, so the count remains 3.
    lView.BeginUpdate();
    lView.EndUpdate();
    EXPECT_EQ(lChanges, 3);
}

TEST(ListView, SelectionStaysWithinTheRows) {
    TListView lView;
    for (int i = 0; i < 3; ++i)
        lView.AddItem();
    const std::pair<Integer, Integer> lCases[] = {{1, 1}, {3, -1}, {-5, -1}, {2, 2}};
    for (auto [lIndex, lSelected] : lCases) {
        lView.SetItemIndex(lIndex);
        EXPECT_EQ(lView.ItemIndex(), lSelected) << lIndex;
    }
    EXPECT_EQ(lView.Item(2).Index(), 2);
    lView.ClearItems();
    EXPECT_EQ(lView.ItemIndex(), -1);
    EXPECT_THROW(lView.Item(0), EListError);
    EXPECT_THROW(lView.Column(0), EListError);
}

} // namespace
} // namespace kx
