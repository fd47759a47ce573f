// The window on the desktop its environment names, as the program opens it: desktop_test.sh runs
// this on an X server and on a Wayland compositor of its own, with a stand-in at KX_DESKTOP_URL.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/gui/Test2Frm.h"

namespace kx {
namespace {

TEST(DesktopWindow, DISABLED_PopulateAndStartTestFillTheStatistics) {
    const char* lUrl = getenv("KX_DESKTOP_URL");
    const char* lPlatform = getenv("KX_DESKTOP_PLATFORM");
    ASSERT_TRUE(lUrl && lPlatform);
    static int lArgc = 1;
    static char lName[] = "cachebench";
    static char* lArgv[] = {lName, nullptr};
    // As in the other window tests the application lives until the process ends: the platform's
    // libraries keep what they allocated until then.
    new QApplication(lArgc, lArgv);
    // The toolkit chose the platform from the environment alone.
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), lPlatform);
    CacheTestUnits_Initialize();
    InstallGuiHooks();
    std::vector<std::string> lMessages;
    {
        TTest2Form lForm;
        lForm.edtURL->setText(QString::fromUtf8(lUrl));
        lForm.edtItemCount->setText(QStringLiteral("3"));
        lForm.edtThreadCount->setText(QStringLiteral("2"));
        lForm.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&lForm));

        // Each message box that opens is read and closed.
        QTimer lCloser;
        QObject::connect(&lCloser, &QTimer::timeout, [&lMessages] {
            if (auto* lBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                lMessages.push_back(lBox->text().toStdString());
                lBox->button(QMessageBox::Ok)->click();
            }
        });
        lCloser.start(10);
        QTest::mouseClick(lForm.btnPopulateCache, Qt::LeftButton);
        QTest::mouseClick(lForm.btnStartTest, Qt::LeftButton);
        QElapsedTimer lTimer;
        lTimer.start();
        while (lForm.RunningThreadCount() != 0 && lTimer.elapsed() < 30000)
            QTest::qWait(5);
        lCloser.stop();

        EXPECT_EQ(lMessages, std::vector<std::string>{"Done!"});
        EXPECT_EQ(lForm.windowTitle().toStdString(), "Infinispan - REST interface test - DONE!");
        // A row for each reader (three keys read five times, every read a hit), then the maxima.
        EXPECT_EQ(lForm.lisStatistics->topLevelItemCount(), 3);
        for (int i = 0; i < 2 && i < lForm.lisStatistics->topLevelItemCount(); ++i) {
            QTreeWidgetItem* lRow = lForm.lisStatistics->topLevelItem(i);
            EXPECT_EQ(lRow->text(0).toStdString(), "Thread " + std::to_string(i + 1));
            EXPECT_EQ(lRow->text(1).toStdString(), "15");
            EXPECT_EQ(lRow->text(2).toStdString(), "100.00");
        }
        CacheTestUnits_Finalize();
    }
    RemoveGuiHooks();
}

} // namespace
} // namespace kx
