// Console reporter that also keeps each benchmark's time (the median when repeated), so that a
// program can print our time over the peer's time measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class TTimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& aRuns) override {
        ConsoleReporter::ReportRuns(aRuns);
        for (const Run& r : aRuns) {
            std::string lName = r.benchmark_name();
            const std::string lMedian = "_median";
            if (lName.size() > lMedian.size() && lName.ends_with(lMedian))
                lName.resize(lName.size() - lMedian.size());
            else if (r.run_type == Run::RT_Aggregate)
                continue;
            FTimes[lName] = r.GetAdjustedRealTime();
        }
    }

    // Prints "  <label>: <ours / peer>" when both benchmarks ran and the peer took time.
    void PrintRatio(const std::string& aLabel, const std::string& aOurs, const std::string& aPeer) const {
        auto a = FTimes.find(aOurs), b = FTimes.find(aPeer);
        if (a == FTimes.end() || b == FTimes.end() || b->second <= 0) return;
        const std::string lLine = "  " + aLabel + ": " + std::to_string(a->second / b->second) + "\n";
        std::fputs(lLine.c_str(), stdout);
    }

private:
    std::map<std::string, double> FTimes;
};
