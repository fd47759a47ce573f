// cachebench: the cache test window.
#include "cachetest/CacheTestUnits.h"
#include "cachetest/gui/Test2Frm.h"
#include "rtl/ui/MainThreadQueue.h"
#include <QApplication>

int main(int argc, char** argv) {
    QApplication lApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("cachebench"));
    kx::CacheTestUnits_Initialize();
    kx::InstallGuiHooks();
    int lResult = 0;
    {
        auto lForm = std::make_unique<kx::TTest2Form>();
        lForm->show();
        lResult = QApplication::exec();
        // The test unit's shut-down waits for the last run's threads, whose callbacks still
        // reach the window: it runs while the window exists.
        try {
            kx::CacheTestUnits_Finalize();
        } catch (...) {
        }
    }
    kx::RemoveGuiHooks();
    return lResult;
}
