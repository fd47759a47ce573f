/*
 * Checks the order in which units start and stop, and what happens when a start-up or a finalizer
 * raises. Each procedure appends its name to a log with a plus or minus sign, and the tests
 * compare the whole log.
 */
#include "rtl/Units.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(Units, RunInStepOrderAndFinalizeInReverse) {
    // Declared outside the block because the list's destructor still writes to it.
    std::vector<std::string> lLog;
    {
        TUnitList l;
        auto lAdd = [&](const std::string& n, TUnitStep s) {
            // The name is captured by copy, since the procedures run long after this call has
            // returned.
            l.Add(
                n, s, [&lLog, n] { lLog.push_back("+" + n); }, [&lLog, n] { lLog.push_back("-" + n); });
        };
        lAdd("factory", TUnitStep::ClassFactory);
        lAdd("streams", TUnitStep::StreamText);
        lAdd("pool", TUnitStep::Pool);
        lAdd("streams", TUnitStep::StreamText); // a second registration is ignored
        lAdd("diag", TUnitStep::Diagnostics);
        l.Initialize();
        EXPECT_EQ(l.Order(), (std::vector<std::string>{"streams", "diag", "pool", "factory"}));
        EXPECT_THROW(l.Add("late", TUnitStep::Gui, nullptr, nullptr), EInvalidOperation);
    } // the destructor finalizes
    EXPECT_EQ(lLog, (std::vector<std::string>{"+streams", "+diag", "+pool", "+factory", "-factory", "-pool",
                                              "-diag", "-streams"}));
}

TEST(Units, AFailedStartUpUndoesWhatRanAndFinalizersDoNotStopEachOther) {
    std::vector<std::string> lLog;
    TUnitList l;
    l.Add(
        "a", TUnitStep::StreamText, [&] { lLog.push_back("+a"); }, [&] { lLog.push_back("-a"); });
    l.Add(
        "b", TUnitStep::Pool, [&] { lLog.push_back("+b"); }, [] { throw Exception(u"b"); });
    l.Add(
        "c", TUnitStep::Gui, [] { throw Exception(u"c"); }, [&] { lLog.push_back("-c"); });
    testing::internal::CaptureStderr();
    EXPECT_THROW(l.Initialize(), Exception);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "finalization of unit b failed: b\n");
    EXPECT_FALSE(l.Initialized());
    // The start-up of c raises, so c is not finalized; b's finalizer raises and is reported, and a
    // is still undone.
    EXPECT_EQ(lLog, (std::vector<std::string>{"+a", "+b", "-a"}));
}

} // namespace
} // namespace kx
