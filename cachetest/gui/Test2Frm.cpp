/*
 * Builds the test window and ties its buttons to TTestThread and to the statistics list. A click
 * passes through Guarded, which turns an exception into a message box. Start Test sets
 * FRunningThreadCount and starts the readers; each end arrives in ThreadTerminated, and the last
 * one calls RefreshStatistics, which fills FStatisticsModel for FAdaptor to show. InstallGuiHooks
 * links MainThreadQueue and the message boxes to Qt's event loop, so the application object must
 * exist while the hooks are in use.
 */
#include "cachetest/gui/Test2Frm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "cachetest/InfinispanAccessStatisticsUnit.h"
#include "cachetest/InfinispanAccesssUnit.h"
#include "cachetest/Test2Unit.h"
#include "cachetest/gui/QtText.h"
#include "rtl/SysUtils.h"
#include "rtl/ui/MainThreadQueue.h"
#include "rtl/ui/MessageBox.h"

namespace kx {

namespace {
const char16_t* const FormCaption = u"Infinispan - REST interface test";


QLabel* NewLabel(QWidget* aParent, const char* aText, int aLeft, int aTop, int aWidth, int aHeight) {
    auto* lLabel = new QLabel(QString::fromUtf8(aText), aParent);
    lLabel->setGeometry(aLeft, aTop, aWidth, aHeight);
    return lLabel;
}
QLineEdit* NewEdit(QWidget* aParent, const QString& aText, int aLeft, int aTop, int aWidth, int aHeight) {
    auto* lEdit = new QLineEdit(aText, aParent);
    lEdit->setGeometry(aLeft, aTop, aWidth, aHeight);
    return lEdit;
}
// Enter and keypad Enter press the focused button, as Space does; the toolkit leaves them to
// dialogs' default buttons.
class TEnterPressesButton : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the key and false passes it on to the button. Keypad Enter carries
    // KeypadModifier, so that one is masked out, while a combination such as Ctrl+Enter is left
    // alone. The cast to QPushButton holds because only NewButton installs this filter.
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
        if (aEvent->type() != QEvent::KeyPress) return false;
        auto* lKey = static_cast<QKeyEvent*>(aEvent);
        if (lKey->key() != Qt::Key_Return && lKey->key() != Qt::Key_Enter) return false;
        if (lKey->modifiers() & ~Qt::KeypadModifier) return false;
        // Holding the key down clicks once.
        if (!lKey->isAutoRepeat()) static_cast<QPushButton*>(aWatched)->click();
        return true;
    }
};

QPushButton* NewButton(QWidget* aParent, const char* aText, int aLeft, int aTop, int aWidth, int aHeight) {
    auto* lButton = new QPushButton(QString::fromUtf8(aText), aParent);
    lButton->setGeometry(aLeft, aTop, aWidth, aHeight);
    lButton->setAutoDefault(false);
    // The filter is a child of the button it watches, so both are deleted together.
    lButton->installEventFilter(new TEnterPressesButton(lButton));
    return lButton;
}
} // namespace

// Blocks its caller in a nested event loop until the box is closed; timers and queued calls still
// run meanwhile.
void ShowErrorMessage(QWidget* aParent, const QString& aText) {
    QMessageBox lBox(QMessageBox::Critical, QApplication::applicationName(), aText, QMessageBox::Ok, aParent);
    lBox.exec();
}

TTest2Form::TTest2Form(QWidget* aParent) : QWidget(aParent) {
    // Tahoma 8 point at 96 dpi; where it is missing, a condensed sans keeps the texts within
    // the stored label widths.
    QFont lFont;
    lFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                       QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial")});
    // 8 points at 96 dpi are 8 * 96 / 72 = 10.67 pixels, rounded to 11. A size in pixels keeps the
    // text in proportion to the fixed pixel geometry below.
    lFont.setPixelSize(11);
    setFont(lFont);
    setWindowTitle(ToQString(FormCaption));
    resize(686, 445);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    auto* lFormLayout = new QVBoxLayout(this);
    lFormLayout->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::NoFrame);
    lFormLayout->addWidget(Panel1);

    auto* lPanelLayout = new QVBoxLayout(Panel1);
    lPanelLayout->setContentsMargins(0, 0, 0, 0);
    lPanelLayout->setSpacing(0);
    Panel2 = new QFrame(Panel1);
    Panel2->setFrameShape(QFrame::StyledPanel);
    Panel2->setFixedHeight(105);
    lPanelLayout->addWidget(Panel2);
    Panel3 = new QFrame(Panel1);
    Panel3->setFrameShape(QFrame::StyledPanel);
    // The stretch factor gives all extra height to the list, while Panel2 stays at 105 pixels.
    lPanelLayout->addWidget(Panel3, 1);

    // Labels start at 16 and edits at 152, so the widening below stops at 152 - 16 - 2 = 134
    // pixels, which leaves a gap of two.
    lblURL = NewLabel(Panel2, "URL:", 16, 16, 23, 13);
    edtURL = NewEdit(Panel2, ToQString(DefaultRESTRoot), 152, 13, 289, 21);
    lnlItemCount = NewLabel(Panel2, "Number of items in cache:", 16, 48, 124, 13);
    edtItemCount = NewEdit(Panel2, QStringLiteral("1000"), 152, 45, 57, 21);
    btnPopulateCache = NewButton(Panel2, "Populate Cache", 215, 43, 113, 25);
    lblThreadCount = NewLabel(Panel2, "Number of threads:", 16, 77, 94, 13);
    edtThreadCount = NewEdit(Panel2, QStringLiteral("1"), 152, 74, 57, 21);
    btnStartTest = NewButton(Panel2, "Start Test", 215, 72, 113, 25);
    btnRefreshStatistics = NewButton(Panel2, "Refresh Statistics", 334, 72, 107, 25);
    // The stored label sizes fit Tahoma; another font may need a little more, up to the edits.
    for (QLabel* lLabel : {lblURL, lnlItemCount, lblThreadCount})
        lLabel->resize(std::min(std::max(lLabel->width(), lLabel->sizeHint().width()), 152 - 16 - 2),
                       std::max(lLabel->height(), lLabel->sizeHint().height()));

    auto* lListLayout = new QVBoxLayout(Panel3);
    lListLayout->setContentsMargins(1, 1, 1, 1);
    lisStatistics = new QTreeWidget(Panel3);
    lListLayout->addWidget(lisStatistics);
    // The adaptor fills the tree from the model in its constructor, so the tree must exist by now.
    FAdaptor = std::make_unique<TListViewAdaptor>(FStatisticsModel, *lisStatistics);

    // The stored tab order: the buttons first, then the edits, then the list.
    QWidget::setTabOrder(btnPopulateCache, btnStartTest);
    // Each call links just one pair, so a pair has to start with the widget that ended the pair
    // before it.
    QWidget::setTabOrder(btnStartTest, edtItemCount);
    QWidget::setTabOrder(edtItemCount, edtThreadCount);
    QWidget::setTabOrder(edtThreadCount, btnRefreshStatistics);
    QWidget::setTabOrder(btnRefreshStatistics, edtURL);
    QWidget::setTabOrder(edtURL, lisStatistics);

    QObject::connect(btnPopulateCache, &QPushButton::clicked, this,
                     [this] { Guarded([this] { btnPopulateCacheClick(btnPopulateCache); }); });
    QObject::connect(btnStartTest, &QPushButton::clicked, this,
                     [this] { Guarded([this] { btnStartTestClick(btnStartTest); }); });
    QObject::connect(btnRefreshStatistics, &QPushButton::clicked, this,
                     [this] { Guarded([this] { btnRefreshStatisticsClick(btnRefreshStatistics); }); });
}

TTest2Form::~TTest2Form() {
    // The adaptor refers to the tree, which the QWidget base deletes after this body, and its
    // destructor still calls the model, so it goes first.
    FAdaptor.reset();
}

// Exceptions must not travel out of a slot into Qt's event loop, so every button handler runs
// inside this.
template <class F> void TTest2Form::Guarded(F&& aHandler) {
    try {
        aHandler();
    } catch (const std::exception& e) {
        ShowErrorMessage(this, ToQString(ExceptionMessage(e)));
    } catch (...) {
        ShowErrorMessage(this, QStringLiteral("Unknown error"));
    }
}

UnicodeString TTest2Form::URL() const {
    return FromQString(edtURL->text());
}

Integer TTest2Form::ItemCount() const {
    return ctrt::StrToIntDef0(FromQString(edtItemCount->text()));
}

Integer TTest2Form::ThreadCount() const {
    return ctrt::StrToIntDef0(FromQString(edtThreadCount->text()));
}

void TTest2Form::btnPopulateCacheClick(QObject*) {
    UnicodeString lURL = URL();
    TTestThread::PopulateCache(lURL, ItemCount());
}

void TTest2Form::btnStartTestClick(QObject*) {
    // The count is set before any thread starts, because a thread may end and be counted down
    // while Test1 is still running.
    FRunningThreadCount = ThreadCount();
    UpdateCaption();
    Integer lItemCount = ItemCount();
    UnicodeString lURL = URL();
    Integer lThreadCount = ThreadCount();
    // With 10 threads asked for, 4 made and 1 of those already ended, the count stands at 9;
    // taking off the 6 never made leaves the 3 still running.
    try {
        TTestThread::Test1(lURL, lThreadCount, lItemCount,
                           [this](TObject* aSender) { ThreadTerminated(aSender); });
    } catch (const ETestThreadCreateError& e) {
        // Threads that were never made will never report their end.
        FRunningThreadCount -= lThreadCount - e.Created();
        UpdateCaption();
        // When every thread that was made has already ended, no later ThreadTerminated can bring
        // the count to zero, so the refresh happens here. The rethrow then lets Guarded show the
        // error.
        if (FRunningThreadCount == 0) RefreshStatistics();
        throw;
    }
}

void TTest2Form::btnRefreshStatisticsClick(QObject*) {
    RefreshStatistics();
}

// Changes the window title, so it has to be called in the GUI thread.
void TTest2Form::ThreadTerminated(TObject*) {
    try {
        --FRunningThreadCount;
        UpdateCaption();
        if (FRunningThreadCount == 0) RefreshStatistics();
    } catch (const std::exception& e) {
        // This may run inside a wait of a button handler: show the error once the loop is back.
        QString lText = ToQString(ExceptionMessage(e));
        // The text is captured by value because the exception is gone by then; with the form as
        // context, the call is dropped if the form is destroyed first.
        QTimer::singleShot(0, this, [this, lText] { ShowErrorMessage(this, lText); });
    }
}

void TTest2Form::UpdateCaption() {
    // The caption is rebuilt from FormCaption each time, so suffixes do not pile up: a count of 3
    // ends in "number of running threads: 3", and 0 in "DONE!".
    UnicodeString lCaption = FormCaption;
    if (FRunningThreadCount != 0)
        lCaption += u" - number of running threads: " + ctrt::IntToStr(FRunningThreadCount);
    else
        lCaption += u" - DONE!";
    setWindowTitle(ToQString(lCaption));
}

void TTest2Form::RefreshStatistics() {
    IntfPtr<IStatistics> lStatistics;
    FindStatistics(u"a", InfinispanAccessStatisticsType, lStatistics);
    if (!lStatistics) return;
    lStatistics->DisplayStatistics_ListView(&FStatisticsModel, {});

    IntfPtr<ITransportableStatisticsCollection> lItems;
    IntfPtr<IListViewSupport> lSupport;
    // Without both interfaces the list keeps its rows but gets no "Max:" row.
    if (!Supports(lStatistics, lItems) || !Supports(lStatistics, lSupport)) return;
    // Each figure gets its own maximum over the items: min, max and average of 2, 9, 5 and 3, 7, 6
    // give 3, 9, 6. With no items all three stay 0.
    Cardinal lMaxMin = 0, lMaxMax = 0;
    Integer lMaxAverage = 0;
    for (Integer i = 0; i < lItems->GetCount(); ++i) {
        IntfPtr<IInfinispanAccessStatisticsItem> lItem;
        if (!Supports(lItems->GetItem(i), lItem)) continue;
        Cardinal lMin = 0, lMax = 0;
        Integer lAverage = 0;
        // The figures are gathered before the row is begun, so an exception here leaves no
        // half-filled "Max:" row.
        ctrt::SafeCallCheck(lItem->GetMinAccessTime(lMin));
        ctrt::SafeCallCheck(lItem->GetMaxAccessTime(lMax));
        ctrt::SafeCallCheck(lItem->GetAverageAccessTime(lAverage));
        if (lMin > lMaxMin) lMaxMin = lMin;
        if (lMax > lMaxMax) lMaxMax = lMax;
        if (lAverage > lMaxAverage) lMaxAverage = lAverage;
    }
    // EndUpdate has to match this call on both paths, hence the catch that ends the update and
    // rethrows.
    FStatisticsModel.BeginUpdate();
    try {
        TListItem* lRow = &FStatisticsModel.AddItem();
        // The order of these calls matters: an empty caption and one empty value come first, then
        // the label, then the largest minimum, maximum and average.
        lSupport->AddCaption(lRow, UnicodeString());
        lSupport->AddStringValue(lRow, UnicodeString());
        lSupport->AddStringValue(lRow, u"Max:");
        lSupport->AddNumericValue(lRow, lMaxMin);
        lSupport->AddNumericValue(lRow, lMaxMax);
        // The largest average starts at 0 and only grows, so the cast never sees a negative
        // number.
        lSupport->AddNumericValue(lRow, static_cast<Cardinal>(lMaxAverage));
    } catch (...) {
        FStatisticsModel.EndUpdate();
        throw;
    }
    FStatisticsModel.EndUpdate();
}

void InstallGuiHooks() {
    MainThreadQueue::ConnectThreadHooks();
    // Qt only wakes the queue; the queue runs the callbacks.
    MainThreadQueue::SetWakeHook([] {
        // The queued call is posted to the application object's thread, so Drain runs there from
        // the event loop, whichever thread woke the queue.
        QMetaObject::invokeMethod(
            qApp, [] { MainThreadQueue::Drain(); }, Qt::QueuedConnection);
    });
    // A failing callback may run inside a wait of a button handler: show it once the loop is back.
    MainThreadQueue::SetErrorHook([](std::exception_ptr aError) {
        // This text stands when the exception is not a std::exception; rethrowing is the way to
        // reach the type behind the pointer.
        QString lText = QStringLiteral("Unknown error");
        try {
            std::rethrow_exception(aError);
        } catch (const std::exception& e) {
            lText = ToQString(ExceptionMessage(e));
        } catch (...) {
        }
        // The parent window is looked up when the box is shown, not when the error occurred.
        QTimer::singleShot(0, qApp, [lText] { ShowErrorMessage(QApplication::activeWindow(), lText); });
    });
    // The caller waits until the user closes the box; an empty caption is replaced by the
    // application's name.
    SetMessageBoxHook([](const UnicodeString& aText, const UnicodeString& aCaption) {
        QMessageBox lBox(QMessageBox::Information,
                         aCaption.empty() ? QApplication::applicationName() : ToQString(aCaption),
                         ToQString(aText), QMessageBox::Ok, QApplication::activeWindow());
        lBox.exec();
    });
}

// Undoes InstallGuiHooks in reverse order, so the wake hook stays until the hooks that show boxes
// are gone.
void RemoveGuiHooks() {
    SetMessageBoxHook(nullptr);
    MainThreadQueue::SetErrorHook(nullptr);
    MainThreadQueue::SetWakeHook(nullptr);
    MainThreadQueue::DisconnectThreadHooks();
}

} // namespace kx
