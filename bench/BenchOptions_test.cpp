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
    {"rest_bench", {"--seconds", "abc"}, 2, "bad value for --seconds: \"abc\""},
    {"rest_bench", {"--seconds", "5x"}, 2, "bad value for --seconds"},
    {"rest_bench", {"--seconds", "-1"}, 2, "bad value for --seconds"},
    {"rest_bench", {"--seconds", "0"}, 2, "bad value for --seconds"},
    {"rest_bench", {"--seconds", "3601"}, 2, "bad value for --seconds"},
    {"rest_bench", {"--seconds", "inf"}, 2, "bad value for --seconds"},
    {"rest_bench", {"--seconds", ""}, 2, "bad value for --seconds"},
    {"rest_bench", {"--seconds"}, 2, "--seconds needs a value"},
    {"rest_bench", {"--repeat", "x"}, 2, "bad value for --repeat"},
    {"rest_bench", {"--repeat", "0"}, 2, "bad value for --repeat"},
    {"rest_bench", {"--repeat", "-3"}, 2, "bad value for --repeat"},
    {"rest_bench", {"--repeat", "99999999999999999999"}, 2, "bad value for --repeat"},
    {"rest_bench", {"--repeat"}, 2, "--repeat needs a value"},
    {"rest_bench", {"--keys", "0"}, 2, "bad value for --keys"},
    {"rest_bench", {"--keys", "10x"}, 2, "bad value for --keys"},
    {"rest_bench", {"--keys", "-1"}, 2, "bad value for --keys"},
    {"rest_bench", {"--keys", "4294967297"}, 2, "bad value for --keys"},
    {"rest_bench", {"--keys", "1000", "--keys"}, 2, "--keys needs a value"},
    {"rest_bench", {"--threads", "1,,4"}, 2, "bad value for --threads"},
    {"rest_bench", {"--threads", "1,"}, 2, "bad value for --threads"},
    {"rest_bench", {"--threads", "0"}, 2, "bad value for --threads"},
    {"rest_bench", {"--threads", "4,-1"}, 2, "bad value for --threads"},
    {"rest_bench", {"--threads", "2x"}, 2, "bad value for --threads"},
    {"rest_bench", {"--threads", ""}, 2, "bad value for --threads"},
    {"rest_bench", {"--standin", ""}, 2, "bad value for --standin"},
    {"rest_bench", {"--wrk", ""}, 2, "bad value for --wrk"},
    {"rest_bench", {"--wrk"}, 2, "--wrk needs a value"},
    {"rest_bench", {"--bogus", "1"}, 2, "unknown option --bogus"},
    {"rest_bench", {"--help"}, 0, "--seconds S"},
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
    {"asset_row_bench", {"--benchmark_repetitions=0"}, 2, "bad value for --benchmark_repetitions: \"0\""},
    {"records_bench", {"--benchmark_repetitions=-5"}, 2, "bad value for --benchmark_repetitions"},
    {"records_cursor_bench", {"--benchmark_repetitions=0"}, 2, "bad value for --benchmark_repetitions"},
    {"keyindex_bench", {"--benchmark_min_time=-1"}, 2, "bad value for --benchmark_min_time"},
    {"framework_streams_bench", {"--benchmark_display_aggregates_only=maybe"}, 2, "bad value for"},
    {"kxclasses_bench", {"--benchmark_format=xml"}, 2, "--benchmark_format"},
    {"keyindex_bench", {"--benchmark_filter=NoSuchBenchmark"}, 1, "Failed to match any benchmarks"},
    {"framework_streams_bench", {"--benchmark_filter=["}, 1, "Could not compile"},
    // cursor_load_bench's own --rows=N.
    {"cursor_load_bench", {"--rows=abc"}, 2, "bad value for --rows: \"abc\""},
    {"cursor_load_bench", {"--rows=0"}, 2, "bad value for --rows"},
    {"cursor_load_bench", {"--rows=-5"}, 2, "bad value for --rows"},
    {"cursor_load_bench", {"--rows=5x"}, 2, "bad value for --rows"},
    {"cursor_load_bench", {"--rows=99999999999"}, 2, "bad value for --rows"},
    {"cursor_load_bench", {"--rows="}, 2, "bad value for --rows"},
    {"cursor_load_bench", {"--rows"}, 2, "--rows needs a value"},
    {"cursor_load_bench", {"--help"}, 0, "--rows=N"},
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

} // namespace
