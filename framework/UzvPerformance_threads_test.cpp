/*
 * Lets four threads write performance lines concurrently, with no log opened beforehand, and
 * checks that all of them end up in one file with no line lost.
 */
#include "framework/UzvPerformance.h"

#include "framework/UzvDiagnosticTestFixture.h"

#include <thread>

namespace kx {
namespace {

using namespace testing_diag;

class PerformanceLogThreads : public TDiagnosticFolderTest {};

TEST_F(PerformanceLogThreads, TheFirstLinesOfManyThreadsMakeOnePerformanceLog) {
    constexpr int kThreads = 4, kLines = 50;
    std::vector<std::thread> lThreads;
    for (int t = 0; t < kThreads; ++t)
        lThreads.emplace_back([] {
            for (int i = 0; i < kLines; ++i)
                WritePerformanceLog(u"line");
        });
    for (std::thread& lThread : lThreads)
        lThread.join();
    const std::vector<std::string> lFiles = Files(LogFolder("Logs"));
    // Stopping here on a mismatch keeps lFiles[0] below from reading an empty list.
    ASSERT_EQ(lFiles, std::vector<std::string>{"RVKServer_Performance_20120504_134530E00.log"});
    // The header and every line.
    EXPECT_EQ(Lines(LogFolder("Logs") + lFiles[0]).size(), 1u + kThreads * kLines);
}

} // namespace
} // namespace kx
