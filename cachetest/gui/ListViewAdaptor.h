// Mirrors a toolkit-free list-view model into a QTreeWidget shown as a report: columns with
// captions, alignments and widths, one line per row, and the selected row both ways.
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

    TListView& FModel;
    QTreeWidget& FView;
    bool FRefreshing = false;
};

} // namespace kx
