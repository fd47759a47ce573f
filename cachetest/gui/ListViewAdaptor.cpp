/*
 * Keeps a QTreeWidget in step with a TListView in both directions. The model's change callback
 * leads to Refresh, which rebuilds the whole tree, while two Qt signals carry the user's selection
 * and column widths back. Both directions share FRefreshing: Refresh and SelectionChanged set it
 * while they write, so the echo from the other side returns at once. The model and the view are
 * held by reference and must outlive the adaptor.
 */
#include "cachetest/gui/ListViewAdaptor.h"

#include "cachetest/gui/QtText.h"

#include <QHeaderView>
#include <QPalette>

namespace kx {

namespace {
// Vertical centering is added in each case because the item's alignment is replaced as a whole;
// values other than right and center fall back to left.
Qt::Alignment ToQt(TAlignment aAlignment) {
    switch (aAlignment) {
    case taRightJustify:
        return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}
} // namespace

TListViewAdaptor::TListViewAdaptor(TListView& aModel, QTreeWidget& aView) : FModel(aModel), FView(aView) {
    FView.setRootIsDecorated(false);
    FView.setUniformRowHeights(true);
    FView.setItemsExpandable(false);
    FModel.SetOnChange([this] { Refresh(); });
    QObject::connect(&FView, &QTreeWidget::itemSelectionChanged, &FView, [this] { SelectionChanged(); });
    QObject::connect(FView.header(), &QHeaderView::sectionResized, &FView,
                     [this](int aColumn, int, int aWidth) { ColumnResized(aColumn, aWidth); });
    Refresh();
}

TListViewAdaptor::~TListViewAdaptor() {
    // The callback captures this adaptor, so a model that lives on must not keep it.
    FModel.SetOnChange(nullptr);
}

void TListViewAdaptor::Refresh() {
    if (FRefreshing) return;
    FRefreshing = true;
    FView.setUpdatesEnabled(false);
    FView.clear();

    Integer lColumns = FModel.ColumnCount();
    // The tree keeps one column even when the model has none, so captions still have a place to
    // go.
    FView.setColumnCount(lColumns > 0 ? lColumns : 1);
    // Only the report style shows column headers, and only once there are columns.
    FView.setHeaderHidden(lColumns == 0 || FModel.ViewStyle() != vsReport);
    QHeaderView* lHeader = FView.header();
    lHeader->setStretchLastSection(false);
    lHeader->setSectionsClickable(FModel.ColumnClick());
    QStringList lCaptions;
    for (Integer i = 0; i < lColumns; ++i)
        lCaptions << ToQString(FModel.Column(i).Caption);
    if (lColumns > 0) FView.setHeaderLabels(lCaptions);
    for (Integer i = 0; i < lColumns; ++i) {
        const TListColumn& lColumn = FModel.Column(i);
        FView.headerItem()->setTextAlignment(i, ToQt(lColumn.Alignment));
        // An auto-sized column takes the width that the others leave.
        lHeader->setSectionResizeMode(i, lColumn.AutoSize ? QHeaderView::Stretch : QHeaderView::Interactive);
        // Setting a width emits sectionResized, which ColumnResized ignores while FRefreshing is
        // set.
        if (!lColumn.AutoSize) FView.setColumnWidth(i, lColumn.Width);
    }

    FView.setSelectionBehavior(FModel.RowSelect() ? QAbstractItemView::SelectRows
                                                  : QAbstractItemView::SelectItems);
    FView.setSelectionMode(QAbstractItemView::SingleSelection);
    FView.setEditTriggers(FModel.ReadOnly()
                              ? QAbstractItemView::NoEditTriggers
                              : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    QPalette lPalette = FView.palette();
    if (!FModel.HideSelection()) {
        lPalette.setColor(QPalette::Inactive, QPalette::Highlight,
                          lPalette.color(QPalette::Active, QPalette::Highlight));
        lPalette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                          lPalette.color(QPalette::Active, QPalette::HighlightedText));
    }
    FView.setPalette(lPalette);

    QList<QTreeWidgetItem*> lItems;
    for (Integer r = 0; r < FModel.ItemCount(); ++r) {
        const TListItem& lRow = FModel.Item(r);
        auto* lItem = new QTreeWidgetItem;
        lItem->setText(0, ToQString(lRow.Caption()));
        const auto& lValues = lRow.SubItems();
        // The caption fills column 0, so subitem c goes to column c + 1: subitems "10" and "0"
        // land in columns 1 and 2.
        for (size_t c = 0; c < lValues.size(); ++c)
            lItem->setText(static_cast<int>(c) + 1, ToQString(lValues[c]));
        for (Integer c = 0; c < lColumns; ++c)
            lItem->setTextAlignment(c, ToQt(FModel.Column(c).Alignment));
        lItems << lItem;
    }
    FView.addTopLevelItems(lItems);
    // An index of -1, or one past the last row, leaves the rebuilt tree without a selection set
    // here.
    if (FModel.ItemIndex() >= 0 && FModel.ItemIndex() < lItems.size()) {
        QTreeWidgetItem* lSelected = lItems[FModel.ItemIndex()];
        FView.setCurrentItem(lSelected);
        lSelected->setSelected(true);
    }
    FView.setUpdatesEnabled(true);
    FRefreshing = false;
}

void TListViewAdaptor::ColumnResized(int aColumn, int aWidth) {
    // With an empty model the tree still has section 0, which has no model column to store a width
    // in.
    if (FRefreshing || aColumn >= FModel.ColumnCount()) return;
    // A width the user drags is the column's width from now on, so that refills keep it; an
    // auto-sized column follows the window instead.
    TListColumn& lColumn = FModel.Column(aColumn);
    if (!lColumn.AutoSize) lColumn.Width = aWidth;
}

void TListViewAdaptor::SelectionChanged() {
    if (FRefreshing) return;
    QList<QTreeWidgetItem*> lSelected = FView.selectedItems();
    Integer lIndex = lSelected.isEmpty() ? -1 : FView.indexOfTopLevelItem(lSelected.front());
    // If a setter reports a change, Refresh must not run here: it would delete the tree's items in
    // the middle of their own selection signal.
    FRefreshing = true;
    FModel.SetItemIndex(lIndex);
    FModel.SetItemFocused(lIndex);
    FRefreshing = false;
}

} // namespace kx
