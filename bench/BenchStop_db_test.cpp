// The benchmark programs that make a temporary database, stopped by a signal as soon as the file
// is there and while they measure: each ends by that signal, says so, and leaves no file behind.
// A run killed outright leaves its folder to the next run, which removes it; runs at the same time
// keep each other's, also from different pid namespaces; a hang-up ignored at the start stays
// ignored. Each case runs in a temporary folder of its own, given as TMPDIR.
#include "bench/BenchProgramTestSupport.h"
#include "rtl/ChildTest.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// A short whole run: one benchmark, briefly.
const std::vector<std::string> kShortRun = {"--benchmark_filter=raw", "--benchmark_min_time=0.01"};

struct TStopCase {
    const char* Program;
    std::vector<std::string> Args;
    int Signal;
    bool Measuring; // else stopped as soon as the database file is there
};

const TStopCase kCases[] = {
    {"records_cursor_bench", {}, SIGINT, true}, {"records_cursor_bench", {}, SIGTERM, false},
    {"records_cursor_bench", {}, SIGHUP, true}, {"cursor_load_bench", {"--rows=20000"}, SIGTERM, true},
    {"cursor_load_bench", {}, SIGINT, false},
};

// Whether a program runs under aLauncher here: a machine may refuse new namespaces.
bool LaunchesHere(std::vector<std::string> aLauncher) {
    aLauncher.push_back("true");
    return kx::test::RunProgram(std::move(aLauncher)).Passed();
}

TEST(BenchStop, RemovesTheTemporaryDatabase) {
    for (const TStopCase& c : kCases) {
        SCOPED_TRACE(std::string(c.Program) + (c.Measuring ? " measuring, " : " at the start, ") +
                     strsignal(c.Signal));
        if (!BenchBuilt(c.Program)) continue;
        TPrivateFolder lFolder;
        ASSERT_FALSE(lFolder.Path.empty());
        TBenchProgram lProgram(c.Program, c.Args, lFolder.Env());
        if (c.Measuring) {
            // The library's context header comes before the first benchmark.
            ASSERT_TRUE(lProgram.WaitFor("Run on (")) << lProgram.Output;
        } else {
            const auto lUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!lFolder.DatabaseMade() && std::chrono::steady_clock::now() < lUntil)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_TRUE(lFolder.DatabaseMade()) << "no database made";
        }
        lProgram.Signal(c.Signal);
        const int lStatus = lProgram.Wait();
        EXPECT_EQ(StatusText(lStatus), "killed by signal " + std::to_string(c.Signal)) << lProgram.Output;
        EXPECT_NE(lProgram.Output.find(std::string("stopped by SIG") + sigabbrev_np(c.Signal)),
                  std::string::npos)
            << lProgram.Output;
        EXPECT_EQ(lFolder.Entries(), std::vector<std::string>());
    }
}

TEST(BenchStop, WhatAKilledRunLeavesTheNextRunRemoves) {
    if (!BenchBuilt("cursor_load_bench") || !BenchBuilt("records_cursor_bench")) GTEST_SKIP();
    TPrivateFolder lFolder;
    ASSERT_FALSE(lFolder.Path.empty());
    {
        TBenchProgram lKilled("cursor_load_bench", {"--rows=1000"}, lFolder.Env());
        ASSERT_TRUE(lKilled.WaitFor("Run on (")) << lKilled.Output;
        lKilled.Signal(SIGKILL);
        EXPECT_EQ(StatusText(lKilled.Wait()), "killed by signal 9");
    }
    // The run's folder holds the database and the engine's lock files, none of which is left in the
    // engine's shared lock folder.
    const std::vector<std::string> lLeft = lFolder.Entries();
    ASSERT_EQ(lLeft.size(), 1u);
    const std::vector<std::string> lInside = lFolder.Entries(lLeft[0]);
    EXPECT_TRUE(std::find(lInside.begin(), lInside.end(), "kx_cursor_load_bench.fdb") != lInside.end());
    EXPECT_TRUE(std::any_of(lInside.begin(), lInside.end(), [](const std::string& n) {
        return n.starts_with("fb_lock_");
    })) << ::testing::PrintToString(lInside);
    // Another program's run removes it.
    TBenchProgram lNext("records_cursor_bench", kShortRun, lFolder.Env());
    EXPECT_EQ(StatusText(lNext.Wait(std::chrono::seconds(60))), "exit 0") << lNext.Output;
    EXPECT_EQ(lFolder.Entries(), std::vector<std::string>());
}

TEST(BenchStop, RunsAtTheSameTimeEachEndWhole) {
    if (!BenchBuilt("records_cursor_bench")) GTEST_SKIP();
    // Each run in a pid namespace of its own where it can be, so that both have the same pid.
    std::vector<std::string> lLauncher;
    const std::vector<std::string> lOwnPids = {"/usr/bin/unshare", "--pid", "--fork"},
                                   lOwnPidsMapped = {"/usr/bin/unshare", "--pid", "--fork",
                                                     "--map-root-user"};
    if (LaunchesHere(lOwnPids))
        lLauncher = lOwnPids;
    else if (LaunchesHere(lOwnPidsMapped))
        lLauncher = lOwnPidsMapped;
    TPrivateFolder lFolder;
    ASSERT_FALSE(lFolder.Path.empty());
    // The second makes its database and measures while the first measures.
    TBenchProgram lFirst("records_cursor_bench", {"--benchmark_repetitions=20", "--benchmark_min_time=0.05"},
                         lFolder.Env(), {}, lLauncher);
    ASSERT_TRUE(lFirst.WaitFor("Run on (")) << lFirst.Output;
    TBenchProgram lSecond("records_cursor_bench", {"--benchmark_repetitions=1", "--benchmark_min_time=0.01"},
                          lFolder.Env(), {}, lLauncher);
    ASSERT_TRUE(lSecond.WaitFor("Run on (")) << lSecond.Output;
    EXPECT_EQ(lFolder.Databases().size(), 2u) << ::testing::PrintToString(lFolder.Databases());
    for (TBenchProgram* lRun : {&lSecond, &lFirst}) {
        EXPECT_EQ(StatusText(lRun->Wait(std::chrono::seconds(120))), "exit 0") << lRun->Output;
        // No error of the program's own, such as a database that another run took.
        EXPECT_EQ(lRun->Output.find("records_cursor_bench: "), std::string::npos) << lRun->Output;
    }
    EXPECT_EQ(lFolder.Entries(), std::vector<std::string>());
}

TEST(BenchStop, AHangUpOrBrokenPipeIgnoredAtTheStartStaysIgnored) {
    if (!BenchBuilt("records_cursor_bench")) GTEST_SKIP();
    TPrivateFolder lFolder;
    ASSERT_FALSE(lFolder.Path.empty());
    TBenchProgram lProgram("records_cursor_bench", {"--benchmark_filter=raw", "--benchmark_min_time=0.2"},
                           lFolder.Env(), {SIGHUP, SIGPIPE});
    ASSERT_TRUE(lProgram.WaitFor("Run on (")) << lProgram.Output;
    lProgram.Signal(SIGHUP);
    lProgram.Signal(SIGPIPE);
    EXPECT_EQ(StatusText(lProgram.Wait(std::chrono::seconds(60))), "exit 0") << lProgram.Output;
    EXPECT_NE(lProgram.Output.find("ratio"), std::string::npos) << lProgram.Output;
    EXPECT_EQ(lFolder.Entries(), std::vector<std::string>());
}

TEST(BenchStop, AReadOnlyTemporaryFolderIsNamedAsWhereNoDatabaseCanBeMade) {
    if (!BenchBuilt("records_cursor_bench")) GTEST_SKIP();
    TPrivateFolder lFolder;
    ASSERT_FALSE(lFolder.Path.empty());
    // The folder read-only in a mount namespace of the program's own; the folder comes to the script
    // as its first parameter, never as a part of its text.
    const std::string lMount =
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"";
    const std::vector<std::string> lLauncher = {
        "/usr/bin/unshare", "--mount", "--map-root-user", "/bin/sh", "-c", lMount, "sh", lFolder.Path};
    if (!LaunchesHere(lLauncher)) GTEST_SKIP() << "no mount namespace here";
    TBenchProgram lProgram("records_cursor_bench", kShortRun, lFolder.Env(), {}, lLauncher);
    EXPECT_EQ(StatusText(lProgram.Wait(std::chrono::seconds(60))), "exit 1") << lProgram.Output;
    EXPECT_EQ(lProgram.Output, "records_cursor_bench: cannot create the temporary database in " +
                                   lFolder.Path.string() + ": Read-only file system\n");
}

} // namespace
