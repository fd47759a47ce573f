// The benchmark programs' command lines: an unknown option or a value an option does not take
// ends the program at once with a message and a status that says so; --help answers with 0.
// Each case is over in well under a second when the program refuses; a program that took the
// option would start its run and be stopped at the bound.
#include "bench/BenchProgramTestSupport.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

namespace {

struct TOptionCase {
    const char* Program;
    std::vector<std::string> Args;
    int Status;          // the exit status expected
    const char* Message; // a part of what it writes
};

const TOptionCase kCases[] = {
    // rest_bench: every option, without its value, with trailing junk, negative, too large, empty.
    {"rest_bench", {"--seconds", "abc"}, 2, "--seconds takes a number above 0 and at most 3600, not \"abc\""},
    {"rest_bench", {"--seconds", "5x"}, 2, "--seconds takes "},
    {"rest_bench", {"--seconds", "-1"}, 2, "--seconds takes "},
    {"rest_bench", {"--seconds", "0"}, 2, "--seconds takes "},
    {"rest_bench", {"--seconds", "3601"}, 2, "--seconds takes "},
    {"rest_bench", {"--seconds", "inf"}, 2, "--seconds takes "},
    {"rest_bench", {"--seconds", ""}, 2, "--seconds takes "},
    {"rest_bench", {"--seconds"}, 2, "--seconds needs a value: a number above 0 and at most 3600"},
    {"rest_bench", {"--repeat", "x"}, 2, "--repeat takes a whole number from 1 to 1000, not \"x\""},
    {"rest_bench", {"--repeat", "0"}, 2, "--repeat takes "},
    {"rest_bench", {"--repeat", "-3"}, 2, "--repeat takes "},
    {"rest_bench", {"--repeat", "99999999999999999999"}, 2, "--repeat takes "},
    {"rest_bench", {"--repeat"}, 2, "--repeat needs a value"},
    {"rest_bench", {"--keys", "0"}, 2, "--keys takes a whole number from 1 to 100000000, not \"0\""},
    {"rest_bench", {"--keys", "10x"}, 2, "--keys takes "},
    {"rest_bench", {"--keys", "-1"}, 2, "--keys takes "},
    {"rest_bench", {"--keys", "4294967297"}, 2, "--keys takes "},
    {"rest_bench", {"--keys", "1000", "--keys"}, 2, "--keys needs a value"},
    {"rest_bench",
     {"--threads", "1,,4"},
     2,
     "--threads takes a comma-separated list, each a whole number from 1 to 1000, not \"1,,4\""},
    {"rest_bench", {"--threads", "1,"}, 2, "--threads takes "},
    {"rest_bench", {"--threads", "0"}, 2, "--threads takes "},
    {"rest_bench", {"--threads", "4,-1"}, 2, "--threads takes "},
    {"rest_bench", {"--threads", "2x"}, 2, "--threads takes "},
    {"rest_bench", {"--threads", ""}, 2, "--threads takes "},
    {"rest_bench", {"--standin", ""}, 2, "--standin takes a program's path, not \"\""},
    {"rest_bench", {"--wrk", ""}, 2, "--wrk takes a program's path, or a name looked up on PATH, not \"\""},
    {"rest_bench", {"--wrk"}, 2, "--wrk needs a value"},
    {"rest_bench", {"--bogus", "1"}, 2, "unknown option --bogus"},
    {"rest_bench", {"--help"}, 0, "--repeat R      turns per figure, a whole number from 1 to 1000 (5)"},
    // The Google Benchmark programs: a misspelt option, and a value the library would take.
    {"asset_row_bench", {"--benchmark_fitler=x"}, 2, "unrecognized command-line flag: --benchmark_fitler=x"},
    {"collections_bench",
     {"--benchmark_fitler=x"},
     2,
     "unrecognized command-line flag: --benchmark_fitler=x"},
    {"cursor_load_bench",
     {"--benchmark_fitler=x"},
     2,
     "unrecognized command-line flag: --benchmark_fitler=x"},
    {"framework_streams_bench",
     {"--benchmark_fitler=x"},
     2,
     "unrecognized command-line flag: --benchmark_fitler=x"},
    {"keyindex_bench", {"--benchmark_fitler=x"}, 2, "unrecognized command-line flag: --benchmark_fitler=x"},
    {"kxclasses_bench", {"--benchmark_fitler=x"}, 2, "unrecognized command-line flag: --benchmark_fitler=x"},
    {"records_bench", {"--benchmark_fitler=x"}, 2, "unrecognized command-line flag: --benchmark_fitler=x"},
    {"records_cursor_bench",
     {"--benchmark_fitler=x"},
     2,
     "unrecognized command-line flag: --benchmark_fitler=x"},
    {"collections_bench", {"extra"}, 2, "unrecognized command-line flag: extra"},
    {"asset_row_bench",
     {"--benchmark_repetitions=0"},
     2,
     "--benchmark_repetitions takes a whole number from 1 to 2147483647, not \"0\""},
    {"records_bench", {"--benchmark_repetitions=-5"}, 2, "--benchmark_repetitions takes "},
    {"records_cursor_bench", {"--benchmark_repetitions=0"}, 2, "--benchmark_repetitions takes "},
    {"keyindex_bench",
     {"--benchmark_min_time=-1"},
     2,
     "--benchmark_min_time takes a number of seconds, 0 or more, not \"-1\""},
    {"framework_streams_bench",
     {"--benchmark_display_aggregates_only=maybe"},
     2,
     "--benchmark_display_aggregates_only takes true or false (or yes/no, on/off, 1/0), not \"maybe\""},
    {"collections_bench",
     {"--benchmark_color=sometimes"},
     2,
     "--benchmark_color takes auto, true or false (or yes/no, on/off, 1/0), not \"sometimes\""},
    {"kxclasses_bench", {"--benchmark_format=xml"}, 2, "--benchmark_format"},
    {"keyindex_bench", {"--benchmark_filter=NoSuchBenchmark"}, 1, "Failed to match any benchmarks"},
    {"framework_streams_bench", {"--benchmark_filter=["}, 1, "Could not compile"},
    {"cursor_load_bench",
     {"--benchmark_list_tests", "--benchmark_filter=NoSuchBenchmark"},
     1,
     "Failed to match any benchmarks"},
    // cursor_load_bench's own --rows=N.
    {"cursor_load_bench", {"--rows=abc"}, 2, "--rows takes a whole number from 1 to 10000000, not \"abc\""},
    {"cursor_load_bench", {"--rows=0"}, 2, "--rows takes "},
    {"cursor_load_bench", {"--rows=-5"}, 2, "--rows takes "},
    {"cursor_load_bench", {"--rows=5x"}, 2, "--rows takes "},
    {"cursor_load_bench", {"--rows=99999999999"}, 2, "--rows takes "},
    {"cursor_load_bench", {"--rows="}, 2, "--rows takes "},
    {"cursor_load_bench",
     {"--rows"},
     2,
     "--rows needs a value as --rows=N: a whole number from 1 to 10000000"},
    {"cursor_load_bench",
     {"--rows=10", "--foo"},
     2,
     "unrecognized command-line flag: --foo\ncursor_load_bench options:\n"
     "  --rows=N  rows in the table, a whole number from 1 to 10000000 (100000)\n"},
    {"cursor_load_bench",
     {"--help"},
     0,
     "--rows=N  rows in the table, a whole number from 1 to 10000000 (100000)"},
};

TEST(BenchOptions, RefusedAtOnce) {
    for (const TOptionCase& c : kCases) {
        std::string lLine = c.Program;
        for (const std::string& lArg : c.Args)
            lLine += " '" + lArg + "'";
        SCOPED_TRACE(lLine);
        if (!BenchBuilt(c.Program)) continue; // not built here (a library it needs is missing)
        TBenchProgram lProgram(c.Program, c.Args);
        const int lStatus = lProgram.Wait(std::chrono::seconds(15));
        EXPECT_EQ(StatusText(lStatus), "exit " + std::to_string(c.Status)) << lProgram.Output;
        EXPECT_NE(lProgram.Output.find(c.Message), std::string::npos) << lProgram.Output;
    }
}

// --benchmark_list_tests, in each spelling of true the library takes, prints the names that
// --benchmark_filter picks, as the library prints them, and nothing else: no run's set-up comes
// before it (a scratch database made and filled) and no run's summary after it.
struct TListCase {
    const char* Program;
    std::vector<std::string> Args;
    const char* First; // the first name and the last
    const char* Last;
};

const TListCase kLists[] = {
    {"asset_row_bench", {"--benchmark_list_tests"}, "BM_Create_row", "BM_XmlLoad_hand"},
    {"collections_bench", {"--benchmark_list_tests=true"}, "BM_StreamSave_kx", "BM_XmlLoad_pugixml"},
    {"cursor_load_bench", {"--benchmark_list_tests=yes"}, "BM_CursorLoad_collection", "BM_CursorLoad_plain"},
    {"cursor_load_bench",
     {"--rows=50", "--benchmark_list_tests"},
     "BM_CursorLoad_collection",
     "BM_CursorLoad_plain"},
    {"framework_streams_bench", {"--benchmark_list_tests=on"}, "BM_Write_kx/7", "BM_Read_vector/1024"},
    {"keyindex_bench", {"--benchmark_list_tests=1"}, "IntAdd_kx/10000", "StrWalk_std/1000000"},
    {"kxclasses_bench",
     {"--benchmark_list_tests=TRUE"},
     "insert ascending/kx/1000/min_time:0.100",
     "drain front/absl/1000000/min_time:0.100"},
    {"records_bench", {"--benchmark_list_tests=Yes"}, "BM_StreamSave_kx", "BM_XmlLoad_hand"},
    {"records_cursor_bench", {"--benchmark_list_tests"}, "BM_CursorLoad_byName", "BM_CursorLoad_raw"},
    {"records_cursor_bench",
     {"--benchmark_list_tests=on", "--benchmark_filter=raw"},
     "BM_CursorLoad_raw",
     "BM_CursorLoad_raw"},
};

TEST(BenchOptions, ListsTheNamesAlone) {
    for (const TListCase& c : kLists) {
        std::string lLine = c.Program;
        for (const std::string& lArg : c.Args)
            lLine += " '" + lArg + "'";
        SCOPED_TRACE(lLine);
        if (!BenchBuilt(c.Program)) continue;
        // An empty folder of its own as TMPDIR, and as the folder of the database engine's lock
        // files too: anything a database would leave, were one made, shows there.
        const TPrivateFolder lFolder;
        ASSERT_FALSE(lFolder.Path.empty());
        {
            TBenchProgram lProgram(
                c.Program, c.Args,
                {"TMPDIR=" + lFolder.Path.string(), "FIREBIRD_LOCK=" + (lFolder.Path / "firebird").string()});
            EXPECT_EQ(StatusText(lProgram.Wait(std::chrono::seconds(15))), "exit 0") << lProgram.Output;
            EXPECT_TRUE(lProgram.Output.starts_with(std::string(c.First) + "\n")) << lProgram.Output;
            EXPECT_TRUE(("\n" + lProgram.Output).ends_with("\n" + std::string(c.Last) + "\n"))
                << lProgram.Output;
        }
        EXPECT_EQ(lFolder.Entries(), std::vector<std::string>());
    }
}

} // namespace
