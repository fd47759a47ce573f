// Toolkit-free model of a report-style list view: columns, rows (a caption and further
// values), the selected row and the view's display switches. Display code fills the model;
// a GUI adaptor mirrors it into a real control whenever it reports a change.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "rtl/System.h"

namespace kx {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

class TListView;

class TListColumn {
public:
    UnicodeString Caption;
    TAlignment Alignment = taLeftJustify;
    Integer Width = 50;
    bool AutoSize = false;
};

class TListItem {
public:
    explicit TListItem(TListView* aOwner) : FOwner(aOwner) {}
    const UnicodeString& Caption() const { return FCaption; }
    void SetCaption(const UnicodeString& aValue);
    const std::vector<UnicodeString>& SubItems() const { return FSubItems; }
    void AddSubItem(const UnicodeString& aValue);
    Integer Index() const;

private:
    TListView* FOwner;
    UnicodeString FCaption;
    std::vector<UnicodeString> FSubItems;
};

class TListView {
public:
    TListView() = default;
    TListView(const TListView&) = delete;
    TListView& operator=(const TListView&) = delete;

    // Columns.
    TListColumn& AddColumn();
    Integer ColumnCount() const { return static_cast<Integer>(FColumns.size()); }
    // Raises EListError outside 0..count-1.
    const TListColumn& Column(Integer aIndex) const;
    // Column properties changed through this reference are announced with Changed().
    TListColumn& Column(Integer aIndex);
    void ClearColumns();

    // Rows. References stay valid until the row is removed.
    TListItem& AddItem();
    Integer ItemCount() const { return static_cast<Integer>(FItems.size()); }
    TListItem& Item(Integer aIndex);
    const TListItem& Item(Integer aIndex) const;
    Integer IndexOf(const TListItem* aItem) const;
    void ClearItems();

    // Selected and focused row, -1 for none; out-of-range values select nothing.
    Integer ItemIndex() const { return FItemIndex; }
    void SetItemIndex(Integer aIndex);
    Integer ItemFocused() const { return FItemFocused; }
    void SetItemFocused(Integer aIndex);

    TViewStyle ViewStyle() const { return FViewStyle; }
    void SetViewStyle(TViewStyle aValue);
    bool RowSelect() const { return FRowSelect; }
    void SetRowSelect(bool aValue);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool aValue);
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool aValue);
    bool ColumnClick() const { return FColumnClick; }
    void SetColumnClick(bool aValue);

    // Bulk updates: change notifications are held back until the outermost EndUpdate.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    Integer UpdateCount() const { return FUpdateCount; }

    // Called after every change outside a bulk update (once at its end otherwise).
    void SetOnChange(std::function<void()> aOnChange) { FOnChange = std::move(aOnChange); }
    void Changed();

private:
    std::vector<TListColumn> FColumns;
    std::vector<std::unique_ptr<TListItem>> FItems;
    Integer FItemIndex = -1;
    Integer FItemFocused = -1;
    TViewStyle FViewStyle = vsIcon;
    bool FRowSelect = false;
    bool FReadOnly = false;
    bool FHideSelection = true;
    bool FColumnClick = true;
    Integer FUpdateCount = 0;
    bool FChangedInUpdate = false;
    std::function<void()> FOnChange;
};

} // namespace kx
