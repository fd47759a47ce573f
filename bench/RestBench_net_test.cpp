// rest_bench's time per turn: wrk counts whole seconds, so a fraction is rounded up and both
// sides run that long. The settings line shows before the first figure; the run is stopped there.
#include "bench/BenchProgramTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(RestBench, RoundsSecondsUp) {
    TBenchProgram lProgram("rest_bench", {"--seconds", "0.3", "--repeat", "1", "--threads", "1"});
    EXPECT_TRUE(lProgram.WaitFor("medians of 1 turns of 1.0 s each", std::chrono::seconds(20)))
        << lProgram.Output;
}

} // namespace
