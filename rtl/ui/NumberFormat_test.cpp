#include <gtest/gtest.h>

#include "rtl/ChildTest.h"
#include "rtl/ui/NumberFormat.h"

namespace kx {
namespace {

// In the child: every locale the runtime makes, with LOCPATH set as the locale tests set it.
TEST(LocaleLeaks, DISABLED_MakeEveryLocale) {
    const TFormatSettings lGerman = LocaleNumberFormat("de_DE.UTF-8");
    const TFormatSettings lMissing = LocaleNumberFormat("xx_XX.UTF-8");
    EXPECT_EQ(lMissing.DecimalSeparator, u'.');
    (void)lGerman;
    // Case mapping beyond ASCII makes the runtime's UTF-8 character-type locale.
    EXPECT_EQ(AnsiUpperCase(u"\u00e9"), u"\u00c9");
}

// The C library keeps a block for every locale made while LOCPATH is set. In the leak-checked
// build, the child runs without any suppression list: a report there is either that block, which
// must not depend on how the C library's frames are named, or a leak of the runtime's own.
TEST(LocaleLeaks, MakingLocalesUnderLocpathLeavesNoLeakReport) {
    const test::TChildResult lChild = test::RunChildTest(
        "LocaleLeaks.DISABLED_MakeEveryLocale",
        {"LOCPATH=/nonexistent-locales", "LSAN_OPTIONS=detect_leaks=1", "ASAN_OPTIONS=detect_leaks=1"},
        std::chrono::seconds(60));
    EXPECT_TRUE(lChild.Passed()) << lChild.Output;
}

} // namespace
} // namespace kx
