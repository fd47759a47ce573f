// The command line of a benchmark program: the program's own options (--name=value), then the
// benchmark library's. An option that neither knows, or a value that it would take without a
// word although it means nothing (a repetition count of 0, a boolean of "maybe"), ends the
// program with a message and status 2 before anything is set up or measured: a value with what
// the option takes, an unknown option with the program's own options after it (the library's
// usage, which --help shows, has not got them). --help lists the library's options and the
// program's own, and ends with status 0.
#pragma once

#include "bench/OptionValues.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace benchmark {
// The library's --benchmark_list_tests as it has read it, from the command line or its
// BENCHMARK_LIST_TESTS variable, with every spelling of true it takes; its header leaves it out.
BENCHMARK_EXPORT extern bool FLAGS_benchmark_list_tests;
} // namespace benchmark

// An option of the program's own, given as <Name>=<value>.
using TBenchmarkOption = TProgramOption;

namespace benchmark_command_line {

inline std::string& Program() {
    static std::string lName;
    return lName;
}

[[noreturn]] inline void Refuse(const std::string& aWhy) {
    std::fprintf(stderr, "%s: %s (--help lists the options)\n", Program().c_str(), aWhy.c_str());
    std::exit(2);
}

// The library ends with its usage text and status 0 on a value outside a list it knows (of
// --benchmark_format, --benchmark_out_format and --benchmark_time_unit); --help never gets
// here, it is answered before.
inline void RefuseListedValue() {
    Refuse(
        "--benchmark_format, --benchmark_out_format or --benchmark_time_unit has a value it does not take");
}

// The library's options whose values it reads leniently (version 1.7, a time as a plain number
// of seconds): any text counts as true for a boolean, and a count or a time below 0 is taken as
// it is.
enum class TKind { Bool, Color, Repetitions, Seconds };

constexpr TWholeRange kRepetitions{1, std::numeric_limits<int>::max()};

// What an option of the kind takes, for the message that refuses a value.
inline std::string Words(TKind aKind) {
    switch (aKind) {
    case TKind::Bool:
        return "true or false (or yes/no, on/off, 1/0)";
    case TKind::Color:
        return "auto, true or false (or yes/no, on/off, 1/0)";
    case TKind::Repetitions:
        return kRepetitions.Words();
    case TKind::Seconds:
        return "a number of seconds, 0 or more";
    }
    return {};
}

inline bool Takes(TKind aKind, std::string_view aValue) {
    std::string lLower(aValue);
    std::transform(lLower.begin(), lLower.end(), lLower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto lWords = {"true", "false", "yes", "no", "on", "off", "1", "0"};
    const bool lBoolean = std::find(lWords.begin(), lWords.end(), lLower) != lWords.end();
    double lSeconds = -1;
    const char* lEnd = aValue.data() + aValue.size();
    switch (aKind) {
    case TKind::Bool:
        return lBoolean;
    case TKind::Color:
        return lBoolean || lLower == "auto";
    case TKind::Repetitions:
        return kRepetitions.Read(aValue).has_value();
    case TKind::Seconds:
        return std::from_chars(aValue.data(), lEnd, lSeconds).ptr == lEnd && std::isfinite(lSeconds) &&
               lSeconds >= 0;
    }
    return false;
}

// The program's own options, each with what it takes, under a heading.
inline void PrintOwn(FILE* aTo, const std::vector<TBenchmarkOption>& aOwn) {
    if (!aOwn.empty()) std::fprintf(aTo, "%s options:\n", Program().c_str());
    for (const TBenchmarkOption& lOption : aOwn)
        std::fprintf(aTo, "  %s=%s  %s\n", std::string(lOption.Name).c_str(),
                     std::string(lOption.Value).c_str(), lOption.Text().c_str());
}

inline void CheckLibraryValue(std::string_view aArg) {
    static const std::pair<std::string_view, TKind> lOptions[] = {
        {"--benchmark_list_tests", TKind::Bool},
        {"--benchmark_enable_random_interleaving", TKind::Bool},
        {"--benchmark_report_aggregates_only", TKind::Bool},
        {"--benchmark_display_aggregates_only", TKind::Bool},
        {"--benchmark_counters_tabular", TKind::Bool},
        {"--benchmark_color", TKind::Color},
        {"--benchmark_repetitions", TKind::Repetitions},
        {"--benchmark_min_time", TKind::Seconds},
        {"--benchmark_min_warmup_time", TKind::Seconds},
    };
    const size_t lEquals = aArg.find('=');
    if (lEquals == std::string_view::npos) return; // a boolean alone is true; the rest the library refuses
    for (const auto& [lName, lKind] : lOptions)
        if (aArg.substr(0, lEquals) == lName && !Takes(lKind, aArg.substr(lEquals + 1)))
            Refuse(Refusal(lName, Words(lKind), aArg.substr(lEquals + 1)));
}

} // namespace benchmark_command_line

// Takes the program's own options out of argv, checks the rest and hands it to the benchmark
// library; whatever is left over is refused. With --benchmark_list_tests it prints the names of
// the benchmarks that --benchmark_filter picks and ends the program: status 0, or 1 when it picks
// none. Call at the start of main, after the benchmarks are registered and before anything else
// is set up.
inline void InitializeBenchmarks(int& aArgc, char** aArgv, const std::vector<TBenchmarkOption>& aOwn = {}) {
    namespace cl = benchmark_command_line;
    const std::string_view lPath = aArgc > 0 ? aArgv[0] : "benchmark";
    cl::Program() = lPath.substr(lPath.rfind('/') + 1);
    int lKept = 1;
    for (int i = 1; i < aArgc; ++i) {
        const std::string_view lArg = aArgv[i];
        if (lArg == "--help" || lArg.starts_with("--help=")) {
            benchmark::PrintDefaultHelp();
            cl::PrintOwn(stdout, aOwn);
            std::exit(0);
        }
        auto lOwn = std::find_if(aOwn.begin(), aOwn.end(), [&](const TBenchmarkOption& o) {
            return lArg.starts_with(o.Name) && (lArg.size() == o.Name.size() || lArg[o.Name.size()] == '=');
        });
        if (lOwn == aOwn.end()) {
            cl::CheckLibraryValue(lArg);
            aArgv[lKept++] = aArgv[i];
        } else if (lArg.size() == lOwn->Name.size()) {
            cl::Refuse(std::string(lArg) + " needs a value as " + std::string(lArg) + "=" +
                       std::string(lOwn->Value) + ": " + lOwn->Takes);
        } else if (const std::string_view lValue = lArg.substr(lOwn->Name.size() + 1); !lOwn->Take(lValue)) {
            cl::Refuse(lOwn->Refusal(lValue));
        }
    }
    aArgc = lKept;
    aArgv[aArgc] = nullptr;
    benchmark::Initialize(&aArgc, aArgv, cl::RefuseListedValue);
    // The library has named each of them; the program's own options follow, as they are not in
    // the library's usage.
    if (benchmark::ReportUnrecognizedArguments(aArgc, aArgv)) {
        cl::PrintOwn(stderr, aOwn);
        std::fputs(aOwn.empty() ? "(--help lists the options)\n"
                                : "(--help lists the library's options too)\n",
                   stderr);
        std::exit(2);
    }
    // The names are known once the benchmarks are registered: a list needs none of what a run
    // sets up (a database filled, a table of figures worked out after it), so it ends here.
    if (benchmark::FLAGS_benchmark_list_tests) {
        const bool lListed = benchmark::RunSpecifiedBenchmarks() > 0;
        benchmark::Shutdown();
        std::exit(lListed ? 0 : 1);
    }
}

// Runs the benchmarks that --benchmark_filter picks; false, after the library has said why, when it
// picks none (a pattern that matches no name or does not compile).
inline bool RunBenchmarks(benchmark::BenchmarkReporter& aReporter) {
    return benchmark::RunSpecifiedBenchmarks(&aReporter) > 0;
}
