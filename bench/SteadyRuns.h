// Command-line defaults that steady the figures of a benchmark set against a peer on a busy
// machine: ten repetitions, ours and the peer's interleaved at random so that caches, the
// database file's pages and the clock rate favour neither, and the console showing the median
// and spread of each. An option given on the command line wins over its default.
#pragma once

#include <string_view>
#include <vector>

// argv with the defaults added; the last entry is null, so that size() - 1 is the new argc.
inline std::vector<char*> SteadyRunArguments(int aArgc, char** aArgv) {
    static char lRepetitions[] = "--benchmark_repetitions=10";
    static char lInterleave[] = "--benchmark_enable_random_interleaving=true";
    static char lAggregates[] = "--benchmark_display_aggregates_only=true";
    std::vector<char*> lArgs(aArgv, aArgv + aArgc);
    for (char* lDefault : {lRepetitions, lInterleave, lAggregates}) {
        const std::string_view lOption(lDefault, std::string_view(lDefault).find('='));
        bool lGiven = false;
        for (int i = 1; i < aArgc; ++i)
            lGiven = lGiven || std::string_view(aArgv[i]).starts_with(lOption);
        if (!lGiven) lArgs.insert(lArgs.begin() + 1, lDefault);
    }
    lArgs.push_back(nullptr);
    return lArgs;
}
