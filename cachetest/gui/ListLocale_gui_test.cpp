// The statistics list under the user's numeric locale. Each case is a child process with the
// locale variables it names, since the locale is read once; the locales are made with localedef
// into a folder of the build, as the machine may have none but C.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/InfinispanAccessStatisticsUnit.h"
#include "cachetest/gui/PlatformStart.h"
#include "cachetest/gui/Test2Frm.h"
#include "rtl/ChildTest.h"
#include "rtl/TestLocales.h"

namespace kx {
namespace {

constexpr char cChildTest[] = "ListLocale.DISABLED_ListInTheChild";

// In the child: the window shows one reader's row, which is printed with the texts a program
// reads back.
TEST(ListLocale, DISABLED_ListInTheChild) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int lArgc = 1;
    static char lName[] = "cachebench";
    static char* lArgv[] = {lName, nullptr};
    // As the program starts the toolkit.
    BeginPlatformStart("cachebench", lArgc, lArgv);
    QApplication lApplication(lArgc, lArgv);
    EndPlatformStart();
    CacheTestUnits_Initialize();
    InstallGuiHooks();
    {
        IntfPtr<TInfinispanAccessStatisticsItem> lItem(new TInfinispanAccessStatisticsItem);
        lItem->SetDescription(u"Reader");
        for (int i = 0; i < 1500; ++i)
            lItem->IncAccessCount();
        for (int i = 0; i < 1000; ++i)
            lItem->IncHitCount();
        lItem->AddAccessTime(1234567);
        AddInfinispanAccessStatistics(u"a", IntfPtr<IStatistics>(lItem.get()));
        TTest2Form lForm;
        lForm.show();
        QTest::mouseClick(lForm.btnRefreshStatistics, Qt::LeftButton);
        ASSERT_EQ(lForm.lisStatistics->topLevelItemCount(), 2);
        QStringList lTexts;
        for (int c = 0; c < lForm.lisStatistics->columnCount(); ++c)
            lTexts << lForm.lisStatistics->topLevelItem(0)->text(c);
        std::printf("row: %s\n", lTexts.join(QLatin1Char('|')).toUtf8().constData());
        std::printf("program: %s\n", ToUtf8(Format(u"%.0n %2.2f", {1500.0, 66.666}) + u" " + FloatToStr(2.5) +
                                            u" " + FloatToStr(StrToFloat(u"0.25")))
                                         .c_str());
        char lNumber[32];
        std::snprintf(lNumber, sizeof lNumber, "%.15g", 2.5);
        std::printf("C library: %s %g\n", lNumber, std::stod("0.25"));
        std::fflush(stdout);
    }
    CacheTestUnits_Finalize();
    RemoveGuiHooks();
}

TEST(ListLocale, TheListsNumbersTakeTheSeparatorsOfTheUsersNumericLocale) {
    const char* lFolder = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lFolder) << "KX_TEST_LOCALES names no folder";
    const std::string lError =
        test::MakeLocales(lFolder, {"de_DE.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8", "fr_FR", "pt_PT.UTF-8"});
    ASSERT_EQ(lError, "");

    const std::string lGerman = "Reader|1.500|66,67|1.234.567|1.234.567|823";
    const std::string lEnglish = "Reader|1,500|66.67|1,234,567|1,234,567|823";
    struct TCase {
        const char* All;
        const char* Numeric;
        const char* Lang;
        std::string Row;
    };
    const TCase lCases[] = {
        {"", "", "de_DE.UTF-8", lGerman},
        {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", lGerman},
        {"", "en_US.UTF-8", "de_DE.UTF-8", lEnglish},
        {"", "de_DE.UTF-8", "en_US.UTF-8", lGerman},
        {"en_US.UTF-8", "", "", lEnglish},
        // A narrow no-break space in UTF-8; a no-break space in ISO-8859-1.
        {"", "fr_FR.UTF-8", "C.UTF-8", "Reader|1\u202f500|66,67|1\u202f234\u202f567|1\u202f234\u202f567|823"},
        {"", "fr_FR", "C.UTF-8", "Reader|1\u00a0500|66,67|1\u00a0234\u00a0567|1\u00a0234\u00a0567|823"},
        // No thousands separator and a decimal comma: the digits are not grouped.
        {"", "", "pt_PT.UTF-8", "Reader|1500|66,67|1234567|1234567|823"},
        // No thousands separator: the comma of before.
        {"C", "de_DE.UTF-8", "", lEnglish},
        {"", "", "C.UTF-8", lEnglish},
        {"POSIX", "", "", lEnglish},
        {"", "", "", lEnglish},
        // A locale the machine does not have is the C locale.
        {"", "", "xx_XX.UTF-8", lEnglish},
    };
    for (const TCase& lCase : lCases) {
        const std::string lName =
            std::string("LC_ALL=") + lCase.All + " LC_NUMERIC=" + lCase.Numeric + " LANG=" + lCase.Lang;
        const test::TChildResult lChild = test::RunChildTest(
            cChildTest,
            {std::string("LOCPATH=") + lFolder, std::string("LC_ALL=") + lCase.All,
             std::string("LC_NUMERIC=") + lCase.Numeric, std::string("LANG=") + lCase.Lang},
            std::chrono::seconds(60));
        ASSERT_TRUE(lChild.Passed()) << lName << "\n" << lChild.Output;
        EXPECT_NE(lChild.Output.find("row: " + lCase.Row + "\n"), std::string::npos) << lName << "\n"
                                                                                     << lChild.Output;
        // Texts that programs read back keep '.' and ','.
        EXPECT_NE(lChild.Output.find("program: 1,500 66.67 2.5 0.25\n"), std::string::npos) << lName << "\n"
                                                                                            << lChild.Output;
        EXPECT_NE(lChild.Output.find("C library: 2.5 0.25\n"), std::string::npos) << lName << "\n"
                                                                                  << lChild.Output;
    }
}

} // namespace
} // namespace kx
