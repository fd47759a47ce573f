// The benchmark programs that make a temporary database, stopped by a signal as soon as the file
// is there and while they measure: each ends by that signal, says so, and leaves no file behind. Each
// case runs in a temporary folder of its own, given as TMPDIR.
#include "bench/BenchProgramTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TPrivateFolder {
public:
    TPrivateFolder() {
        std::string lTemplate = (fs::temp_directory_path() / "kx_bench_stop_XXXXXX").string();
        if (mkdtemp(lTemplate.data())) Path = lTemplate;
    }
    ~TPrivateFolder() {
        std::error_code lIgnored;
        if (!Path.empty()) fs::remove_all(Path, lIgnored);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> lNames;
        for (const auto& lEntry : fs::directory_iterator(Path))
            lNames.push_back(lEntry.path().filename().string());
        return lNames;
    }
    fs::path Path;
};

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

TEST(BenchStop, RemovesTheTemporaryDatabase) {
    for (const TStopCase& c : kCases) {
        SCOPED_TRACE(std::string(c.Program) + (c.Measuring ? " measuring, " : " at the start, ") +
                     strsignal(c.Signal));
        if (!BenchBuilt(c.Program)) continue;
        TPrivateFolder lFolder;
        ASSERT_FALSE(lFolder.Path.empty());
        TBenchProgram lProgram(c.Program, c.Args, {"TMPDIR=" + lFolder.Path.string()});
        if (c.Measuring) {
            // The library's context header comes before the first benchmark.
            ASSERT_TRUE(lProgram.WaitFor("Run on (")) << lProgram.Output;
        } else {
            const auto lUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (lFolder.Entries().empty() && std::chrono::steady_clock::now() < lUntil)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_FALSE(lFolder.Entries().empty()) << "no database made";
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

} // namespace
