// The test window: REST root, item and thread counts, the three actions and the statistics
// list of the statistics group "a".
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>
#include <memory>

#include "cachetest/gui/ListViewAdaptor.h"
#include "rtl/ui/ListView.h"

namespace kx {

class TTest2Form : public QWidget {
public:
    explicit TTest2Form(QWidget* aParent = nullptr);
    ~TTest2Form() override;

    QFrame* Panel1;
    QFrame* Panel2;
    QFrame* Panel3;
    QTreeWidget* lisStatistics;
    QPushButton* btnPopulateCache;
    QPushButton* btnStartTest;
    QLabel* lnlItemCount;
    QLineEdit* edtItemCount;
    QLabel* lblThreadCount;
    QLineEdit* edtThreadCount;
    QPushButton* btnRefreshStatistics;
    QLabel* lblURL;
    QLineEdit* edtURL;

    UnicodeString URL() const;
    Integer ItemCount() const;
    Integer ThreadCount() const;
    Integer RunningThreadCount() const { return FRunningThreadCount; }
    // The statistics list as the statistics display fills it.
    TListView& StatisticsModel() { return FStatisticsModel; }

    void btnPopulateCacheClick(QObject* aSender);
    void btnStartTestClick(QObject* aSender);
    void btnRefreshStatisticsClick(QObject* aSender);
    void ThreadTerminated(TObject* aSender);
    void UpdateCaption();
    void RefreshStatistics();

private:
    // Runs a handler; an error ends it and is shown in a message box.
    template <class F> void Guarded(F&& aHandler);

    Integer FRunningThreadCount = 0;
    TListView FStatisticsModel;
    std::unique_ptr<TListViewAdaptor> FAdaptor;
};

// Connects the main-thread queue, its error reports and the message boxes to the Qt loop.
void InstallGuiHooks();
void RemoveGuiHooks();

// Shows an error text the way the window shows every failed action.
void ShowErrorMessage(QWidget* aParent, const QString& aText);

} // namespace kx
