// Console reporter that also keeps each benchmark's time (the median when repeated) and its
// spread (the coefficient of variation over the repetitions), so that a program can print our
// time over the peer's time measured in the same run, against the goal for it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class TTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& aRuns) override {
        ConsoleReporter::ReportRuns(aRuns);
        for (const Run& r : aRuns) {
            std::string lName = r.benchmark_name();
            if (Strip(lName, "_cv")) {
                // A fraction, kept as it is rather than as a time per iteration.
                FSpreads[lName] = r.real_accumulated_time;
                continue;
            }
            if (!Strip(lName, "_median") && r.run_type == Run::RT_Aggregate) continue;
            FTimes[lName] = r.GetAdjustedRealTime();
        }
    }

    // Prints "  <label>: <ours / peer>" when both benchmarks ran and the peer took time; with a
    // goal (a ratio above 0) also the goal and whether it is met, and with repetitions the
    // spread of both.
    void PrintRatio(const std::string& aLabel, const std::string& aOurs, const std::string& aPeer,
                    double aGoal = 0) const {
        auto a = FTimes.find(aOurs), b = FTimes.find(aPeer);
        if (a == FTimes.end() || b == FTimes.end() || b->second <= 0) return;
        const double lRatio = a->second / b->second;
        char lLine[256];
        int n = std::snprintf(lLine, sizeof lLine, "  %-12s %6.2f", (aLabel + ":").c_str(), lRatio);
        if (aGoal > 0)
            n += std::snprintf(lLine + n, sizeof lLine - n, "   goal <= %.2f %s", aGoal,
                               lRatio <= aGoal ? "met" : "MISSED");
        auto sa = FSpreads.find(aOurs), sb = FSpreads.find(aPeer);
        if (sa != FSpreads.end() && sb != FSpreads.end())
            std::snprintf(lLine + n, sizeof lLine - n, "   spread (cv) ours %.1f%%, peer %.1f%%",
                          100 * sa->second, 100 * sb->second);
        std::puts(lLine);
    }

private:
    static bool Strip(std::string& aName, const char* aSuffix) {
        const size_t n = std::strlen(aSuffix);
        if (aName.size() <= n || aName.compare(aName.size() - n, n, aSuffix) != 0) return false;
        aName.resize(aName.size() - n);
        return true;
    }

    std::map<std::string, double> FTimes, FSpreads;
};

// Unless the command line says otherwise: nine repetitions with ours and the peer's runs
// interleaved at random, so that caches and the clock rate favour neither, and only the
// aggregates shown. Call before benchmark::Initialize; the arguments live as long as the program.
inline void SteadyByDefault(int& argc, char**& argv) {
    static std::vector<char*> lArguments;
    static char lRepetitions[] = "--benchmark_repetitions=9";
    static char lInterleaving[] = "--benchmark_enable_random_interleaving=true";
    static char lAggregates[] = "--benchmark_display_aggregates_only=true";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) return;
    lArguments.assign(argv, argv + argc);
    lArguments.insert(lArguments.begin() + 1, {lRepetitions, lInterleaving, lAggregates});
    lArguments.push_back(nullptr);
    argc = static_cast<int>(lArguments.size()) - 1;
    argv = lArguments.data();
}
