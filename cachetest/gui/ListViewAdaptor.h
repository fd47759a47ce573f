// Mirrors a toolkit-free list-view model into a QTreeWidget shown as a report: columns with
// captions, alignments and widths, one line per row; the selected row and the column widths the
// user sets go back into the model.
#pragma once

#include <QTreeWidget>

#include "rtl/ui/ListView.h"

namespace kx {

class TListViewAdaptor {
public:
    TListViewAdaptor(TListView& aModel, QTreeWidget& aView);
    ~TListViewAdaptor();
    TListViewAdaptor(const TListViewAdaptor&) = delete;
    TListViewAdaptor& operator=(const TListViewAdaptor&) = delete;

    // Rebuilds the control from the model.
    void Refresh();

private:
    void SelectionChanged();
    void ColumnResized(int aColumn, int aWidth);

    TListView& FModel;
    QTreeWidget& FView;
    bool FRefreshing = false;
};

} // namespace kx
