// cachebench: the cache test window.
#include <QApplication>
#include <cstdio>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/gui/PlatformStart.h"
#include "cachetest/gui/QtText.h"
#include "cachetest/gui/Test2Frm.h"
#include "cachetest/gui/ToolkitDescriptors.h"
#include "framework/UzvDiagnostic.h"
#include "framework/collections/kxPoolUnit.h"
#include "rtl/SysUtils.h"
#include "rtl/ui/MessageBox.h"
#include "tables/core/UDBCollectionClasses.h"
#include "tables/core/kxMetadataRegistrationUnit.h"

int main(int argc, char** argv) {
    // A display the toolkit cannot use ends the program here with one line naming it.
    kx::BeginPlatformStart("cachebench", argc, argv);
    QApplication lApplication(argc, argv);
    kx::EndPlatformStart();
    // The toolkit has taken its own options (-platform, -style, ...); the window has none.
    if (argc > 1) {
        std::fprintf(stderr, "cachebench: unknown option '%s' (the window takes none of its own)\n", argv[1]);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("cachebench"));
    kx::SetApplicationTitle(u"cachebench");
    // Thousands of readers each hold a socket; the toolkit must still find descriptors of its own.
    kx::ReserveToolkitDescriptors();

    // The program's units in start-up order: stream and text primitives, diagnostics, the pool
    // and its cleaner, the schema registry with the tables registered at start-up, the
    // statistics registries, the access statistics types and the class factory's creation hooks.
    kx::TUnitList lUnits;
    kx::RegisterUnits_UzvDiagnostic(lUnits);
    kx::RegisterUnits_kxPoolUnit(lUnits);
    kx::RegisterUnits_kxMetadataRegistrationUnit(lUnits);
    kx::RegisterUnits_CacheTest(lUnits);
    kx::RegisterUnits_UDBCollectionClasses(lUnits);
    int lResult = 0;
    try {
        lUnits.Initialize();
    } catch (const std::exception& e) {
        kx::ShowErrorMessage(nullptr, kx::ToQString(kx::ExceptionMessage(e)));
        return 1;
    }
    kx::InstallGuiHooks();
    {
        auto lForm = std::make_unique<kx::TTest2Form>();
        lForm->show();
        lResult = QApplication::exec();
        // The test unit's shut-down waits for the last run's threads, whose callbacks still
        // reach the window: it runs while the window exists.
        lUnits.Finalize();
    }
    kx::RemoveGuiHooks();
    return lResult;
}
