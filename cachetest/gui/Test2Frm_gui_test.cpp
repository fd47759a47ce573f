#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/InfinispanAccessStatisticsUnit.h"
#include "cachetest/Test2Unit.h"
#include "cachetest/gui/Test2Frm.h"
#include "tools/standin/StandinServer.h"

namespace kx {
namespace {

using Strings = std::vector<std::string>;

// Owns the server and the window of one test. TearDown releases both by hand, because their order
// relative to the unit shut-down matters.
class Test2FormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The final 0 keeps a platform already chosen in the environment, so the tests can also
        // run on a visible display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication refers to argc and argv for its whole life, hence the statics. It is
        // created once per process and left alive, since Qt allows a single instance.
        static int lArgc = 1;
        static char lName[] = "cachetest_gui_tests";
        static char* lArgv[] = {lName, nullptr};
        if (!QApplication::instance()) new QApplication(lArgc, lArgv);
    }
    void SetUp() override {
        CacheTestUnits_Initialize();
        InstallGuiHooks();
        TStandinOptions lOptions;
        // Port 0 is no address a client can use, so the window's URL is read from the server after
        // Start.
        lOptions.Port = 0;
        FServer = std::make_unique<TStandinServer>(lOptions);
        FServer->Start();
        FForm = std::make_unique<TTest2Form>();
        FForm->edtURL->setText(QString::fromStdString(FServer->URL()));
        FForm->show();
    }
    void TearDown() override {
        // A hook set by a test refers to that test's local variables, which are gone by now, so it
        // is cleared before anything else runs.
        TTestThread::SetCreateHook(nullptr);
        // The units shut down while hooks and window still exist, since threads of the last run
        // may still report to the window. The server goes last, after the window that points at
        // it.
        CacheTestUnits_Finalize();
        RemoveGuiHooks();
        FForm.reset();
        FServer.reset();
    }

    // Runs the action; every message box that opens meanwhile is read and closed.
    template <class F> void ClosingMessages(F&& aAction) {
        // A modal message box runs its own event loop inside aAction, so the action would not
        // return by itself. The timer fires in that nested loop, stores the text and presses OK,
        // which lets the action continue. Without an open box the cast gives null and the tick
        // does nothing.
        QTimer lCloser;
        QObject::connect(&lCloser, &QTimer::timeout, [this] {
            if (auto* lBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                FMessages.push_back(lBox->text().toStdString());
                lBox->button(QMessageBox::Ok)->click();
            }
        });
        lCloser.start(10);
        aAction();
        lCloser.stop();
    }
    void Click(QPushButton* aButton) {
        ClosingMessages([aButton] { QTest::mouseClick(aButton, Qt::LeftButton); });
    }
    template <class F> bool WaitFor(F&& aDone) {
        // qWait processes events between checks; a plain sleep would keep queued thread reports
        // from being delivered. After 30 seconds the condition is evaluated once more, and its
        // value tells the caller whether the wait succeeded.
        QElapsedTimer lTimer;
        lTimer.start();
        while (!aDone() && lTimer.elapsed() < 30000)
            QTest::qWait(5);
        return aDone();
    }
    std::string Caption() const { return FForm->windowTitle().toStdString(); }
    Strings Row(int aIndex) const {
        // topLevelItem returns null for an index outside the list, so callers assert the row count
        // first.
        QTreeWidgetItem* lItem = FForm->lisStatistics->topLevelItem(aIndex);
        Strings lRow;
        for (int c = 0; c < FForm->lisStatistics->columnCount(); ++c)
            lRow.push_back(lItem->text(c).toStdString());
        return lRow;
    }

    std::unique_ptr<TStandinServer> FServer;
    std::unique_ptr<TTest2Form> FForm;
    Strings FMessages;
};

TEST_F(Test2FormTest, OpensWithTheStoredTextsAndDefaults) {
    // A second window is needed here because SetUp has already replaced the URL in FForm.
    TTest2Form lFresh;
    EXPECT_EQ(lFresh.windowTitle().toStdString(), "Infinispan - REST interface test");
    EXPECT_EQ(lFresh.size(), QSize(686, 445));
    EXPECT_EQ(lFresh.edtURL->text().toStdString(), "http://localhost:8080/infinispan-server-rest/rest/");
    EXPECT_EQ(lFresh.edtItemCount->text().toStdString(), "1000");
    EXPECT_EQ(lFresh.edtThreadCount->text().toStdString(), "1");
    EXPECT_EQ(lFresh.btnPopulateCache->text().toStdString(), "Populate Cache");
    EXPECT_EQ(lFresh.btnStartTest->text().toStdString(), "Start Test");
    EXPECT_EQ(lFresh.btnRefreshStatistics->text().toStdString(), "Refresh Statistics");
    EXPECT_EQ(lFresh.lnlItemCount->text().toStdString(), "Number of items in cache:");
    EXPECT_EQ(lFresh.lblThreadCount->text().toStdString(), "Number of threads:");
    EXPECT_EQ(lFresh.lblURL->text().toStdString(), "URL:");
    EXPECT_EQ(lFresh.btnPopulateCache->geometry(), QRect(215, 43, 113, 25));
    // The model has no columns before the first refresh that finds statistics, and the header
    // stays hidden until then.
    EXPECT_EQ(lFresh.StatisticsModel().ColumnCount(), 0);
    EXPECT_TRUE(lFresh.lisStatistics->isHeaderHidden());
}

TEST_F(Test2FormTest, CaptionFollowsTheThreadCount) {
    // Text that is no number acts like 0. A negative count appears in the caption as typed, yet
    // starts no reader.
    const std::pair<const char*, const char*> lCases[] = {
        {"0", "Infinispan - REST interface test - DONE!"},
        {"abc", "Infinispan - REST interface test - DONE!"},
        {"-2", "Infinispan - REST interface test - number of running threads: -2"},
    };
    for (auto [lText, lCaption] : lCases) {
        FForm->edtThreadCount->setText(lText);
        Click(FForm->btnStartTest);
        EXPECT_EQ(Caption(), lCaption) << lText;
    }
    // No case reached the server, so there was no thread to wait for between the rounds.
    EXPECT_EQ(FServer->Counters().Requests, 0u);
    // Nothing was shown: group "a" has no statistics yet.
    Click(FForm->btnRefreshStatistics);
    EXPECT_EQ(FForm->lisStatistics->topLevelItemCount(), 0);
}

TEST_F(Test2FormTest, PopulateStartAndRefreshShowTheStatistics) {
    FForm->edtItemCount->setText("3");
    Click(FForm->btnPopulateCache);
    EXPECT_EQ(FMessages, Strings{"Done!"});
    EXPECT_EQ(FServer->Counters().Puts, 3u);

    // Access statistics exist but hold no item: each refresh appends a row of maxima.
    Click(FForm->btnRefreshStatistics);
    // The second click shows that rows pile up while the collection is empty: two clicks, two
    // rows.
    Click(FForm->btnRefreshStatistics);
    ASSERT_EQ(FForm->StatisticsModel().ItemCount(), 2);

    // The delay is set after the populate step, so it concerns just the run whose caption is
    // checked while its threads still count as running.
    FServer->SetDelay(std::chrono::milliseconds(2));
    FForm->edtThreadCount->setText("2");
    Click(FForm->btnStartTest);
    EXPECT_EQ(Caption(), "Infinispan - REST interface test - number of running threads: 2");
    ASSERT_TRUE(WaitFor([this] { return FForm->RunningThreadCount() == 0; }));
    EXPECT_EQ(Caption(), "Infinispan - REST interface test - DONE!");
    // Each reader makes five gets per item: 3 items give 15 per thread, and two threads give 30.
    EXPECT_EQ(FServer->Counters().Gets, 30u);

    // Two thread rows and the maxima row. The two rows from the earlier refreshes are gone, so a
    // refresh with items replaces the list.
    ASSERT_EQ(FForm->lisStatistics->topLevelItemCount(), 3);
    EXPECT_FALSE(FForm->lisStatistics->isHeaderHidden());
    EXPECT_EQ(FForm->lisStatistics->headerItem()->text(2).toStdString(), "Hit Ratio (%)");
    for (int i = 0; i < 2; ++i) {
        Strings lRow = Row(i);
        EXPECT_EQ(lRow[0], "Thread " + std::to_string(i + 1));
        EXPECT_EQ(lRow[1], "15");
        EXPECT_EQ(lRow[2], "100.00");
    }
    Strings lMax = Row(2);
    EXPECT_EQ((Strings{lMax[0], lMax[1], lMax[2]}), (Strings{"", "", "Max:"}));
    EXPECT_GE(std::stoi(lMax[4]), std::stoi(lMax[3]));

    // With items present a further refresh leaves the row count at 3 instead of appending. The one
    // message is still the "Done!" of the populate step.
    Click(FForm->btnRefreshStatistics);
    EXPECT_EQ(FForm->lisStatistics->topLevelItemCount(), 3);
    EXPECT_TRUE(FMessages.size() == 1);
}

TEST_F(Test2FormTest, TheMaximaRowTakesTheLargestOfEachTimeColumn) {
    // Registering the collection with no item gives a maxima row of zeros after the rows.
    IntfPtr<IStatistics> lCollection(new TInfinispanAccessStatistics);
    AddStatistics(u"a", lCollection, 0);
    Click(FForm->btnRefreshStatistics);
    ASSERT_EQ(FForm->StatisticsModel().ItemCount(), 1);
    EXPECT_EQ(FForm->StatisticsModel().Item(0).Caption(), u"");
    // The caption is column 0 and the sub-items start at column 1, which puts "Max:" in column 2
    // and the three times in columns 3 to 5.
    EXPECT_EQ(FForm->StatisticsModel().Item(0).SubItems(),
              (std::vector<UnicodeString>{u"", u"Max:", u"0", u"0", u"0"}));

    // Access count and times are set independently, so the average divides the sum of the times by
    // the count of accesses, not by how many times were added.
    auto lItem = [](Cardinal aAccesses, std::initializer_list<Cardinal> aTimes) {
        IntfPtr<TInfinispanAccessStatisticsItem> lResult(new TInfinispanAccessStatisticsItem);
        for (Cardinal i = 0; i < aAccesses; ++i)
            lResult->IncAccessCount();
        for (Cardinal t : aTimes)
            lResult->AddAccessTime(t);
        AddInfinispanAccessStatistics(u"a", IntfPtr<IStatistics>(lResult.get()));
        return lResult;
    };
    // Minimum 2 and 1, maximum 12 and 40, average 14/4 = 3 and 41/8 = 5.
    auto lFirst = lItem(4, {2, 12});
    auto lSecond = lItem(8, {1, 40});
    Click(FForm->btnRefreshStatistics);
    ASSERT_EQ(FForm->lisStatistics->topLevelItemCount(), 3);
    // Each column takes its own maximum, so the row mixes items: the 2 comes from the first, the
    // 40 and the 5 from the second.
    EXPECT_EQ(Row(2), (Strings{"", "", "Max:", "2", "40", "5"}));

    // Times compare unsigned; an average past the signed range is negative and never counts.
    auto lLarge = lItem(1, {3000000000u});
    Click(FForm->btnRefreshStatistics);
    ASSERT_EQ(FForm->lisStatistics->topLevelItemCount(), 4);
    EXPECT_EQ(Row(3), (Strings{"", "", "Max:", "3,000,000,000", "3,000,000,000", "5"}));
    EXPECT_TRUE(FMessages.empty());
}

TEST_F(Test2FormTest, AColumnWidthTheUserDragsSurvivesEveryRefresh) {
    IntfPtr<TInfinispanAccessStatisticsItem> lItem(new TInfinispanAccessStatisticsItem);
    AddInfinispanAccessStatistics(u"a", IntfPtr<IStatistics>(lItem.get()));
    Click(FForm->btnRefreshStatistics);
    QHeaderView* lHeader = FForm->lisStatistics->header();
    ASSERT_EQ(FForm->lisStatistics->headerItem()->text(3).toStdString(), "Min Access Time");
    ASSERT_EQ(lHeader->sectionSize(3), 100);

    // Drag the right edge of "Min Access Time" 60 pixels to the right, as a user does.
    QWidget* lViewport = lHeader->viewport();
    // This is the last pixel inside section 3, close enough to the border for the header to start
    // a resize instead of a click.
    const int lEdge = lHeader->sectionViewportPosition(3) + lHeader->sectionSize(3) - 1;
    const int lMiddle = lHeader->height() / 2;
    QTest::mousePress(lViewport, Qt::LeftButton, {}, QPoint(lEdge, lMiddle));
    // Six moves of 10 pixels take the width from 100 to 160.
    for (int x = lEdge + 10; x <= lEdge + 60; x += 10)
        QTest::mouseMove(lViewport, QPoint(x, lMiddle));
    QTest::mouseRelease(lViewport, Qt::LeftButton, {}, QPoint(lEdge + 60, lMiddle));
    ASSERT_EQ(lHeader->sectionSize(3), 160);

    // The button, and the refresh at the end of a run, refill the rows and keep the columns.
    Click(FForm->btnRefreshStatistics);
    EXPECT_EQ(lHeader->sectionSize(3), 160);
    FForm->edtThreadCount->setText("1");
    FForm->edtItemCount->setText("1");
    Click(FForm->btnStartTest);
    ASSERT_TRUE(WaitFor([this] { return FForm->RunningThreadCount() == 0; }));
    // The item registered by hand, the row of the run's single thread and the maxima row.
    EXPECT_EQ(FForm->lisStatistics->topLevelItemCount(), 3);
    EXPECT_EQ(lHeader->sectionSize(3), 160);
    // The neighbouring column keeps its width, so the drag moved it without resizing it.
    EXPECT_EQ(lHeader->sectionSize(4), 100);
    EXPECT_TRUE(FMessages.empty());
}

// Outside a dialog, QPushButton reacts to Enter only when it is made default or auto-default,
// while Space always presses it. The table covers both keys for the three buttons, and Enter alone
// for the edit fields.
TEST_F(Test2FormTest, EnterPressesTheFocusedButtonAndNotTheOthers) {
    QPushButton* const lButtons[] = {FForm->btnPopulateCache, FForm->btnStartTest,
                                     FForm->btnRefreshStatistics};
    struct TCase {
        QWidget* Focus;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        QPushButton* Pressed; // none for an edit field
    };
    std::vector<TCase> lCases;
    for (QPushButton* lButton : lButtons) {
        lCases.push_back({lButton, Qt::Key_Return, Qt::NoModifier, lButton});
        lCases.push_back({lButton, Qt::Key_Enter, Qt::KeypadModifier, lButton});
        lCases.push_back({lButton, Qt::Key_Space, Qt::NoModifier, lButton});
    }
    for (QLineEdit* lEdit : {FForm->edtURL, FForm->edtItemCount, FForm->edtThreadCount}) {
        lCases.push_back({lEdit, Qt::Key_Return, Qt::NoModifier, nullptr});
        lCases.push_back({lEdit, Qt::Key_Enter, Qt::KeypadModifier, nullptr});
    }
    // A count of 0: Populate Cache and Start Test end at once.
    FForm->edtItemCount->setText("0");
    FForm->edtThreadCount->setText("0");
    // The counters are captured by reference next to the window's own handlers, so no button may
    // be clicked after this test body ends.
    std::vector<int> lClicks(3);
    for (size_t i = 0; i < 3; ++i)
        QObject::connect(lButtons[i], &QPushButton::clicked, [&lClicks, i] { ++lClicks[i]; });
    for (size_t c = 0; c < lCases.size(); ++c) {
        const TCase& lCase = lCases[c];
        const std::string lName = "case " + std::to_string(c);
        std::fill(lClicks.begin(), lClicks.end(), 0);
        FMessages.clear();
        lCase.Focus->setFocus(Qt::TabFocusReason);
        ClosingMessages([&lCase] { QTest::keyClick(lCase.Focus, lCase.Key, lCase.Modifiers); });
        // A key on a button must give exactly one click there and none elsewhere; a key in an edit
        // field must give none at all.
        for (size_t b = 0; b < 3; ++b)
            EXPECT_EQ(lClicks[b], lButtons[b] == lCase.Pressed ? 1 : 0) << lName << " button " << b;
        // Populate Cache ran to its end.
        EXPECT_EQ(FMessages, lCase.Pressed == FForm->btnPopulateCache ? Strings{"Done!"} : Strings{})
            << lName;
    }
}

TEST_F(Test2FormTest, AFailedPopulateShowsTheSafecallError) {
    // Item "2" fails, so of four items two puts are counted: the good first one and the failing
    // second. The error text replaces "Done!", and items 3 and 4 are never sent.
    FServer->SetErrorStatus("2", 500);
    FForm->edtItemCount->setText("4");
    Click(FForm->btnPopulateCache);
    EXPECT_EQ(FMessages, Strings{"Exception in safecall method"});
    EXPECT_EQ(FServer->Counters().Puts, 2u);
}

TEST_F(Test2FormTest, AThreadThatCannotBeCreatedIsNamedAndTakenOffTheRunningCount) {
    FForm->edtItemCount->setText("2");
    Click(FForm->btnPopulateCache);
    // Threads is the requested count, and Failing is the thread ID at which the create hook throws
    // by calling Fail.
    struct TCase {
        Integer Threads;
        Integer Failing;
        std::function<void()> Fail;
        std::string Message;
    };
    const TCase lCases[] = {
        {3, 2, [] { throw EOutOfMemory("Out of memory"); },
         "cannot start reader thread 2 of 3: Out of memory"},
        // What the C library says when a process limit leaves no room for another thread.
        {300, 151, [] { throw std::system_error(EAGAIN, std::generic_category()); },
         "cannot start reader thread 151 of 300: Resource temporarily unavailable"},
    };
    for (const TCase& lCase : lCases) {
        FMessages.clear();
        // The hook runs for each thread about to be created and is replaced in every round, so its
        // reference to lCase stays valid while the loop uses it.
        TTestThread::SetCreateHook([&lCase](Integer aID) {
            if (aID == lCase.Failing) lCase.Fail();
        });
        FForm->edtThreadCount->setText(QString::number(lCase.Threads));
        Click(FForm->btnStartTest);
        EXPECT_EQ(FMessages, Strings{lCase.Message});
        // The threads made before it run, are counted and fill the list with the maxima row.
        ASSERT_TRUE(WaitFor([this] { return FForm->RunningThreadCount() == 0; })) << lCase.Message;
        EXPECT_EQ(Caption(), "Infinispan - REST interface test - DONE!");
        // Creation stops at the failing thread: with 3 requested and number 2 failing, one thread
        // remains and number 3 is not made.
        EXPECT_EQ(TestThreadCount(), lCase.Failing - 1);
        ASSERT_EQ(FForm->lisStatistics->topLevelItemCount(), lCase.Failing);
        // Row Failing - 2 is the last thread row, just above the maxima: row 0 in the first case,
        // row 149 in the second. Two items at five gets each make 10.
        EXPECT_EQ(Row(lCase.Failing - 2)[1], "10") << lCase.Message;
    }
}

} // namespace
} // namespace kx
