/*
 * Keeps the columns, items, selection and display settings of a list and reports changes through
 * one callback. Items and setters all end in Changed(), which calls FOnChange at once or, while an
 * update is open, only notes that something happened. EndUpdate() then delivers a single call for
 * the whole batch. Access by a bad index throws, whereas setting a bad selection clears it.
 */
#include "rtl/ui/ListView.h"

#include <string>

namespace kx {

namespace {
[[noreturn]] void RaiseIndexError(Integer aIndex) {
    throw EListError("List index out of bounds (" + std::to_string(aIndex) + ")");
}
} // namespace

void TListItem::SetCaption(const UnicodeString& aValue) {
    FCaption = aValue;
    FOwner->Changed();
}

void TListItem::AddSubItem(const UnicodeString& aValue) {
    FSubItems.push_back(aValue);
    FOwner->Changed();
}

Integer TListItem::Index() const {
    return FOwner->IndexOf(this);
}

TListColumn& TListView::AddColumn() {
    FColumns.emplace_back();
    // The callback runs before the caller gets the reference, so it sees the column still in its
    // default state.
    Changed();
    return FColumns.back();
}

const TListColumn& TListView::Column(Integer aIndex) const {
    if (aIndex < 0 || aIndex >= ColumnCount()) RaiseIndexError(aIndex);
    return FColumns[static_cast<size_t>(aIndex)];
}

TListColumn& TListView::Column(Integer aIndex) {
    if (aIndex < 0 || aIndex >= ColumnCount()) RaiseIndexError(aIndex);
    return FColumns[static_cast<size_t>(aIndex)];
}

void TListView::ClearColumns() {
    FColumns.clear();
    Changed();
}

TListItem& TListView::AddItem() {
    // Each item is allocated on its own, so references to it stay valid as the vector grows, until
    // ClearItems() destroys it.
    FItems.push_back(std::make_unique<TListItem>(this));
    Changed();
    return *FItems.back();
}

TListItem& TListView::Item(Integer aIndex) {
    if (aIndex < 0 || aIndex >= ItemCount()) RaiseIndexError(aIndex);
    return *FItems[static_cast<size_t>(aIndex)];
}

const TListItem& TListView::Item(Integer aIndex) const {
    if (aIndex < 0 || aIndex >= ItemCount()) RaiseIndexError(aIndex);
    return *FItems[static_cast<size_t>(aIndex)];
}

// Matches by address in a linear search, which TListItem::Index() repeats on each call.
Integer TListView::IndexOf(const TListItem* aItem) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == aItem) return static_cast<Integer>(i);
    return -1;
}

void TListView::ClearItems() {
    FItems.clear();
    // Both indexes are reset before Changed(), so the callback never sees one that points at a
    // destroyed item.
    FItemIndex = -1;
    FItemFocused = -1;
    Changed();
}

void TListView::SetItemIndex(Integer aIndex) {
    // With three items, 2 is kept and 3 becomes -1, meaning none.
    FItemIndex = (aIndex >= 0 && aIndex < ItemCount()) ? aIndex : -1;
    Changed();
}

void TListView::SetItemFocused(Integer aIndex) {
    FItemFocused = (aIndex >= 0 && aIndex < ItemCount()) ? aIndex : -1;
    Changed();
}

void TListView::SetViewStyle(TViewStyle aValue) {
    FViewStyle = aValue;
    Changed();
}
void TListView::SetRowSelect(bool aValue) {
    FRowSelect = aValue;
    Changed();
}
void TListView::SetReadOnly(bool aValue) {
    FReadOnly = aValue;
    Changed();
}
void TListView::SetHideSelection(bool aValue) {
    FHideSelection = aValue;
    Changed();
}
void TListView::SetColumnClick(bool aValue) {
    FColumnClick = aValue;
    Changed();
}

void TListView::EndUpdate() {
    // A surplus call leaves the count at 0 instead of making it negative.
    if (FUpdateCount > 0) --FUpdateCount;
    if (FUpdateCount == 0 && FChangedInUpdate) {
        // Cleared before the callback, so that an update opened and closed inside it does not
        // report this batch again.
        FChangedInUpdate = false;
        if (FOnChange) FOnChange();
    }
}

void TListView::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (FOnChange) FOnChange();
}

} // namespace kx
