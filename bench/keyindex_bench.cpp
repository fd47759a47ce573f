// Key indexes over the pointer containers against std::map holding the same keys. Each figure
// is printed for both and as a ratio (ours / std::map) at the end.
#include "framework/collections/TypedKeyIndexes.h"
#include "rtl/SysUtils.h"

#include "bench/BenchmarkCommandLine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kx;

namespace {

// The keys are distinct and the sequence is the same on each call with the same count, so both
// containers of a pair get equal input in equal order.
std::vector<Integer> IntKeys(size_t aCount) {
    std::vector<Integer> lKeys(aCount);
    // The factor and the modulus share no divisor, so no key repeats while aCount stays below the
    // modulus. The largest possible key, 2000000010, still fits a signed 32-bit integer. For i =
    // 252558 the product 2000006802 wraps to 6791.
    for (size_t i = 0; i < aCount; ++i)
        lKeys[i] = static_cast<Integer>(i * 7919 % 2000000011);
    // The fixed seed makes the shuffle repeatable. Without the shuffle the keys would arrive in
    // long ascending runs.
    std::shuffle(lKeys.begin(), lKeys.end(), std::mt19937(42));
    return lKeys;
}

std::vector<UnicodeString> StringKeys(size_t aCount) {
    std::vector<UnicodeString> lKeys;
    lKeys.reserve(aCount);
    // All strings share the prefix "item-", so a compare has to pass five equal characters before
    // it reaches a digit that may differ.
    for (Integer k : IntKeys(aCount))
        lKeys.push_back(u"item-" + IntToStr(k));
    return lKeys;
}

// The value stored beside each key; never read.
int gValue = 0;

std::unique_ptr<TkxIntegerKeyIndex> BuildInt(const std::vector<Integer>& aKeys) {
    std::unique_ptr<TkxIntegerKeyIndex> lIndex(Create<TkxIntegerKeyIndex>(u"idx", u"ID", false));
    for (Integer k : aKeys)
        lIndex->Add(k, &gValue);
    return lIndex;
}

std::unique_ptr<TkxStringKeyIndex> BuildString(const std::vector<UnicodeString>& aKeys) {
    std::unique_ptr<TkxStringKeyIndex> lIndex(Create<TkxStringKeyIndex>(u"idx", u"NAME", false));
    for (const UnicodeString& k : aKeys) {
        // Each string needs a key object of its own from the index. Seg is set before Add, so that
        // the index receives the key with its value already in place.
        auto* lKey = static_cast<TkxStringKey*>(lIndex->CreateKey(nullptr));
        lKey->Seg = k;
        lIndex->Add(lKey, &gValue);
    }
    return lIndex;
}

// emplace would ignore a repeated key. As the keys are distinct, the map ends with one entry per
// element of aKeys.
template <class K> std::map<K, void*> BuildMap(const std::vector<K>& aKeys) {
    std::map<K, void*> lMap;
    for (const K& k : aKeys)
        lMap.emplace(k, &gValue);
    return lMap;
}

void IntAdd_kx(benchmark::State& aState) {
    auto lKeys = IntKeys(aState.range(0));
    for (auto _ : aState) {
        auto lIndex = BuildInt(lKeys);
        // The index is destroyed while the clock stands still. Left to the end of the scope, its
        // teardown would count as part of the adds.
        aState.PauseTiming();
        lIndex.reset();
        aState.ResumeTiming();
    }
}
void IntAdd_std(benchmark::State& aState) {
    auto lKeys = IntKeys(aState.range(0));
    for (auto _ : aState) {
        auto lMap = BuildMap(lKeys);
        aState.PauseTiming();
        lMap.clear();
        aState.ResumeTiming();
    }
}
// One iteration looks up every key once, in the order of insertion, so each look-up is a hit and
// the time is that of aCount look-ups.
void IntLocate_kx(benchmark::State& aState) {
    auto lKeys = IntKeys(aState.range(0));
    auto lIndex = BuildInt(lKeys);
    for (auto _ : aState)
        for (Integer k : lKeys)
            benchmark::DoNotOptimize(lIndex->Find(k));
}
void IntLocate_std(benchmark::State& aState) {
    auto lKeys = IntKeys(aState.range(0));
    auto lMap = BuildMap(lKeys);
    // The result of find is dereferenced without a test against end(), which holds only because
    // lMap was built from these same keys.
    for (auto _ : aState)
        for (Integer k : lKeys)
            benchmark::DoNotOptimize(lMap.find(k)->second);
}
void IntWalk_kx(benchmark::State& aState) {
    auto lIndex = BuildInt(IntKeys(aState.range(0)));
    // The index keeps the position itself, and GetFirst sets it back for each iteration. A null
    // value ends the loop, so the stored values must not be null; &gValue never is.
    for (auto _ : aState)
        for (void* v = lIndex->GetFirst(); v; v = lIndex->GetNext())
            benchmark::DoNotOptimize(v);
}
void IntWalk_std(benchmark::State& aState) {
    auto lMap = BuildMap(IntKeys(aState.range(0)));
    for (auto _ : aState)
        for (auto& e : lMap)
            benchmark::DoNotOptimize(e.second);
}
void StrAdd_kx(benchmark::State& aState) {
    auto lKeys = StringKeys(aState.range(0));
    for (auto _ : aState) {
        auto lIndex = BuildString(lKeys);
        aState.PauseTiming();
        lIndex.reset();
        aState.ResumeTiming();
    }
}
void StrAdd_std(benchmark::State& aState) {
    auto lKeys = StringKeys(aState.range(0));
    for (auto _ : aState) {
        auto lMap = BuildMap(lKeys);
        aState.PauseTiming();
        lMap.clear();
        aState.ResumeTiming();
    }
}
// Find takes the string itself, so unlike the adds no key object is made here.
void StrLocate_kx(benchmark::State& aState) {
    auto lKeys = StringKeys(aState.range(0));
    auto lIndex = BuildString(lKeys);
    for (auto _ : aState)
        for (const UnicodeString& k : lKeys)
            benchmark::DoNotOptimize(lIndex->Find(k));
}
void StrLocate_std(benchmark::State& aState) {
    auto lKeys = StringKeys(aState.range(0));
    auto lMap = BuildMap(lKeys);
    for (auto _ : aState)
        for (const UnicodeString& k : lKeys)
            benchmark::DoNotOptimize(lMap.find(k)->second);
}
void StrWalk_kx(benchmark::State& aState) {
    auto lIndex = BuildString(StringKeys(aState.range(0)));
    for (auto _ : aState)
        for (void* v = lIndex->GetFirst(); v; v = lIndex->GetNext())
            benchmark::DoNotOptimize(v);
}
void StrWalk_std(benchmark::State& aState) {
    auto lMap = BuildMap(StringKeys(aState.range(0)));
    for (auto _ : aState)
        for (auto& e : lMap)
            benchmark::DoNotOptimize(e.second);
}

// Name must have both a _kx and a _std function. The range gives 10000, 100000 and 1000000
// entries, and the millisecond unit is what PrintRatios names in its text.
#define KX_PAIR(Name)                                                                                        \
    BENCHMARK(Name##_kx)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);         \
    BENCHMARK(Name##_std)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)

KX_PAIR(IntAdd);
KX_PAIR(IntLocate);
KX_PAIR(IntWalk);
KX_PAIR(StrAdd);
KX_PAIR(StrLocate);
KX_PAIR(StrWalk);

// Prints as usual and keeps each run's time per iteration, to pair "_kx" with "_std".
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Aggregates and runs without iterations are left out. If a benchmark is repeated, the last
    // repetition overwrites the earlier ones.
    void ReportRuns(const std::vector<Run>& aRuns) override {
        ConsoleReporter::ReportRuns(aRuns);
        for (const Run& r : aRuns)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                FTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    void PrintRatios() const {
        std::fputs("\nratio ours/std::map (real time):\n", stdout);
        for (const auto& [lName, lTime] : FTimes) {
            // Only the _kx entries start a line. "IntAdd_kx/10000" is cut at position 6, and the
            // peer looked up is "IntAdd_std/10000"; the 4 is the length of "_kx/".
            size_t lAt = lName.find("_kx/");
            if (lAt == std::string::npos) continue;
            std::string lPeer = lName.substr(0, lAt) + "_std/" + lName.substr(lAt + 4);
            auto lIt = FTimes.find(lPeer);
            // The peer can be absent when a filter selected only one side, and a zero time would
            // spoil the division.
            if (lIt == FTimes.end() || lIt->second <= 0) continue;
            std::string lLine = lName.substr(0, lAt) + " n=" + lName.substr(lAt + 4) + ": ours " +
                                std::to_string(lTime) + " ms, std::map " + std::to_string(lIt->second) +
                                " ms, ratio " + std::to_string(lTime / lIt->second) + "\n";
            std::fputs(lLine.c_str(), stdout);
        }
    }

private:
    std::map<std::string, double> FTimes;
};

} // namespace

int main(int argc, char** argv) {
    InitializeBenchmarks(argc, argv);
    TRatioReporter lReporter;
    if (!RunBenchmarks(lReporter)) return 1;
    lReporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
