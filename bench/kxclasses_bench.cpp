// KXClasses against std::map and absl::btree_map. All three order keys through the same
// out-of-line compare callback, called through a pointer the compiler cannot see through, so
// the figures compare the containers and not the inlining of the key compare. KXClasses is
// reached through its exported functions only.
//
// Each benchmark runs five times, and the repetitions of the three containers alternate, so that a
// change of load on the machine hits all of them alike. All three hold the same keys, filled in
// the same order, and look up the same probes. After the runs a table gives the median
// nanoseconds per operation with the spread of the five (half the range, in percent of the
// median) and the ratios peer/KXClasses (above 1: KXClasses is faster), then the heap bytes per
// entry of each container.
#include "kxclasses/include/kxclasses.h"

#include "bench/BenchmarkCommandLine.h"
#include <absl/container/btree_map.h>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

void* P(uintptr_t aValue) {
    return reinterpret_cast<void*>(aValue);
}
uintptr_t U(void* aPointer) {
    return reinterpret_cast<uintptr_t>(aPointer);
}

__attribute__((noinline)) int32_t KeyAfter(void*, void* a, void* b) {
    return U(a) > U(b) ? 1 : 0;
}

// Read at run time, so no container can inline the callback.
PointerCompareFunc volatile gCompare = KeyAfter;

struct CallbackLess {
    PointerCompareFunc compare = gCompare;
    bool operator()(void* a, void* b) const { return static_cast<uint8_t>(compare(nullptr, b, a)) != 0; }
};

class KxMap {
public:
    static constexpr const char* kName = "kx";
    KxMap() : FHandle(PointerMap_Create(gCompare, nullptr)) {}
    ~KxMap() { PointerMap_Destroy(FHandle); }
    KxMap(const KxMap&) = delete;
    KxMap& operator=(const KxMap&) = delete;

    bool Insert(void* aKey, void* aValue) { return PointerMap_Add(FHandle, aKey, aValue) != 0; }
    void* Locate(uint32_t aMode, void* aKey) {
        if (!PointerMap_Locate(FHandle, aMode, aKey)) return nullptr;
        void* lKey;
        return PointerMap_Current(FHandle, &lKey);
    }
    uintptr_t Walk() {
        uintptr_t lSum = 0;
        for (int32_t ok = PointerMap_First(FHandle); ok; ok = PointerMap_Next(FHandle)) {
            void* lKey;
            lSum += U(PointerMap_Current(FHandle, &lKey)) ^ U(lKey);
        }
        return lSum;
    }
    void Erase(void* aKey) {
        if (PointerMap_Locate(FHandle, KX_LOCATE_EQUAL, aKey)) PointerMap_Remove(FHandle);
    }
    void DrainFront() {
        if (PointerMap_First(FHandle))
            while (PointerMap_Remove(FHandle)) {
            }
    }

private:
    PointerHandle FHandle;
};

template <class TMap> class Ordered {
public:
    void* Insert(void* aKey, void* aValue) { return FMap.emplace(aKey, aValue).second ? aKey : nullptr; }
    void* Locate(uint32_t aMode, void* aKey) {
        auto lAt = FMap.end();
        switch (aMode) {
        case KX_LOCATE_EQUAL:
            lAt = FMap.find(aKey);
            break;
        case KX_LOCATE_LESS:
            lAt = FMap.lower_bound(aKey);
            lAt = lAt == FMap.begin() ? FMap.end() : std::prev(lAt);
            break;
        case KX_LOCATE_GREAT:
            lAt = FMap.upper_bound(aKey);
            break;
        case KX_LOCATE_GREAT_EQUAL:
            lAt = FMap.lower_bound(aKey);
            break;
        case KX_LOCATE_LESS_EQUAL:
            lAt = FMap.upper_bound(aKey);
            lAt = lAt == FMap.begin() ? FMap.end() : std::prev(lAt);
            break;
        }
        return lAt == FMap.end() ? nullptr : lAt->second;
    }
    uintptr_t Walk() {
        uintptr_t lSum = 0;
        for (const auto& [k, v] : FMap)
            lSum += U(v) ^ U(k);
        return lSum;
    }
    void Erase(void* aKey) { FMap.erase(aKey); }
    void DrainFront() {
        while (!FMap.empty())
            FMap.erase(FMap.begin());
    }

private:
    TMap FMap;
};

struct StdMap : Ordered<std::map<void*, void*, CallbackLess>> {
    static constexpr const char* kName = "std::map";
};
struct AbslMap : Ordered<absl::btree_map<void*, void*, CallbackLess>> {
    static constexpr const char* kName = "absl";
};

// Keys 2, 4, ..., 2n in a fixed random order, so that locates between keys exist.
std::vector<uintptr_t> Keys(std::size_t n, uint32_t aSeed) {
    std::vector<uintptr_t> lKeys(n);
    for (std::size_t i = 0; i < n; ++i)
        lKeys[i] = 2 * (i + 1);
    std::shuffle(lKeys.begin(), lKeys.end(), std::mt19937_64(aSeed));
    return lKeys;
}

template <class C> std::unique_ptr<C> Filled(const std::vector<uintptr_t>& aKeys) {
    auto c = std::make_unique<C>();
    for (uintptr_t k : aKeys)
        c->Insert(P(k), P(k + 1));
    return c;
}

// One filled container of each kind and size serves every locate and walk repetition, so that
// all of them see the same node layout.
template <class C> C& Shared(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<C>> sFilled;
    auto& c = sFilled[n];
    if (!c) c = Filled<C>(Keys(n, 1));
    return *c;
}

enum class Order { Ascending, Descending, Random };

template <class C> void Insert(benchmark::State& s, std::size_t n, Order aOrder) {
    std::vector<uintptr_t> lKeys = Keys(n, 1);
    if (aOrder != Order::Random) std::sort(lKeys.begin(), lKeys.end());
    if (aOrder == Order::Descending) std::reverse(lKeys.begin(), lKeys.end());
    for (auto _ : s) {
        auto c = std::make_unique<C>();
        for (uintptr_t k : lKeys)
            c->Insert(P(k), P(k + 1));
        benchmark::DoNotOptimize(c.get());
        s.PauseTiming();
        c.reset();
        s.ResumeTiming();
    }
}

// Enough probes per iteration that at the larger sizes they do not fit the caches of the path
// they take, so each one pays for the misses of a cold look-up.
constexpr std::size_t kProbes = 1 << 16;

// Hits and misses alike, the same sequence for every container.
const std::vector<uintptr_t>& Probes(std::size_t n) {
    static std::map<std::size_t, std::vector<uintptr_t>> sProbes;
    auto& lProbes = sProbes[n];
    if (lProbes.empty()) {
        std::mt19937_64 lRandom(2);
        lProbes.resize(kProbes);
        for (auto& k : lProbes)
            k = 1 + lRandom() % (2 * n + 1);
    }
    return lProbes;
}

template <class C> void Locate(benchmark::State& s, std::size_t n, uint32_t aMode) {
    C& c = Shared<C>(n);
    const std::vector<uintptr_t>& lProbes = Probes(n);
    for (auto _ : s)
        for (uintptr_t k : lProbes)
            benchmark::DoNotOptimize(c.Locate(aMode, P(k)));
}

template <class C> void Walk(benchmark::State& s, std::size_t n) {
    C& c = Shared<C>(n);
    for (auto _ : s)
        benchmark::DoNotOptimize(c.Walk());
}

template <class C> void RemoveRandom(benchmark::State& s, std::size_t n) {
    const std::vector<uintptr_t> lKeys = Keys(n, 1);
    const std::vector<uintptr_t> lOrder = Keys(n, 3);
    for (auto _ : s) {
        s.PauseTiming();
        auto c = Filled<C>(lKeys);
        s.ResumeTiming();
        for (uintptr_t k : lOrder)
            c->Erase(P(k));
        s.PauseTiming();
        c.reset();
        s.ResumeTiming();
    }
}

template <class C> void DrainFront(benchmark::State& s, std::size_t n) {
    const std::vector<uintptr_t> lKeys = Keys(n, 1);
    for (auto _ : s) {
        s.PauseTiming();
        auto c = Filled<C>(lKeys);
        s.ResumeTiming();
        c->DrainFront();
        s.PauseTiming();
        c.reset();
        s.ResumeTiming();
    }
}

// Operations per iteration of each registered benchmark, for the table.
std::map<std::string, double> gOpsPerIteration;
std::vector<std::string> gOperations;

constexpr int kRepetitions = 5;

template <class C, class F>
void Register(const std::string& aOperation, std::size_t n, double aOps, F aBody) {
    const std::string lName = aOperation + "/" + C::kName + "/" + std::to_string(n);
    gOpsPerIteration[lName] = aOps;
    if (std::find(gOperations.begin(), gOperations.end(), aOperation) == gOperations.end())
        gOperations.push_back(aOperation);
    benchmark::RegisterBenchmark(lName.c_str(), [n, aBody](benchmark::State& s) { aBody(s, n); })
        ->MinTime(0.1)
        ->Unit(benchmark::kMicrosecond);
}

// Each repetition is registered on its own, KXClasses and its peers taking turns.
template <class F> void RegisterEach(const std::string& aOperation, std::size_t n, double aOps, F aBody) {
    for (int r = 0; r < kRepetitions; ++r) {
        Register<KxMap>(aOperation, n, aOps, [aBody](benchmark::State& s, std::size_t m) {
            aBody.template operator()<KxMap>(s, m);
        });
        Register<StdMap>(aOperation, n, aOps, [aBody](benchmark::State& s, std::size_t m) {
            aBody.template operator()<StdMap>(s, m);
        });
        Register<AbslMap>(aOperation, n, aOps, [aBody](benchmark::State& s, std::size_t m) {
            aBody.template operator()<AbslMap>(s, m);
        });
    }
}

void RegisterAll(std::size_t n) {
    const double d = double(n);
    RegisterEach("insert ascending", n, d,
                 []<class C>(benchmark::State& s, std::size_t m) { Insert<C>(s, m, Order::Ascending); });
    RegisterEach("insert descending", n, d,
                 []<class C>(benchmark::State& s, std::size_t m) { Insert<C>(s, m, Order::Descending); });
    RegisterEach("insert random", n, d,
                 []<class C>(benchmark::State& s, std::size_t m) { Insert<C>(s, m, Order::Random); });
    const char* lModes[] = {"locate equal", "locate less", "locate great", "locate great-equal",
                            "locate less-equal"};
    for (uint32_t lMode = 0; lMode < 5; ++lMode)
        RegisterEach(lModes[lMode], n, kProbes,
                     [lMode]<class C>(benchmark::State& s, std::size_t m) { Locate<C>(s, m, lMode); });
    RegisterEach("walk", n, d, []<class C>(benchmark::State& s, std::size_t m) { Walk<C>(s, m); });
    RegisterEach("remove random", n, d,
                 []<class C>(benchmark::State& s, std::size_t m) { RemoveRandom<C>(s, m); });
    RegisterEach("drain front", n, d,
                 []<class C>(benchmark::State& s, std::size_t m) { DrainFront<C>(s, m); });
}

struct Figure {
    double median = 0; // nanoseconds per operation
    double spread = 0; // half the range of the repetitions, in percent of the median
};

class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& aRuns) override {
        for (const Run& r : aRuns) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            std::string lName = r.benchmark_name();
            lName = lName.substr(0, lName.find("/min_time"));
            FNanosPerOp[lName].push_back(r.real_accumulated_time * 1e9 / double(r.iterations) /
                                         gOpsPerIteration[lName]);
        }
        ConsoleReporter::ReportRuns(aRuns);
    }
    Figure NanosPerOp(const std::string& aName) const {
        auto lAt = FNanosPerOp.find(aName);
        if (lAt == FNanosPerOp.end()) return {};
        std::vector<double> t = lAt->second;
        std::sort(t.begin(), t.end());
        const double lMedian = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
        return {lMedian, 50 * (t.back() - t.front()) / lMedian};
    }

private:
    std::map<std::string, std::vector<double>> FNanosPerOp;
};

template <class C> double BytesPerEntry(std::size_t n, bool aAscending) {
    std::vector<uintptr_t> lKeys = Keys(n, 1);
    if (aAscending) std::sort(lKeys.begin(), lKeys.end());
    malloc_trim(0);
    const std::size_t lBefore = mallinfo2().uordblks;
    auto c = Filled<C>(lKeys);
    const std::size_t lAfter = mallinfo2().uordblks;
    return double(lAfter - lBefore) / double(n);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t lSizes[] = {1000, 100000, 1000000};
    for (std::size_t n : lSizes) {
        RegisterAll(n);
    }
    InitializeBenchmarks(argc, argv);
    TableReporter lReporter;
    if (!RunBenchmarks(lReporter)) return 1;

    std::printf("\nns/op: median of %d repetitions, +-: half their range in percent of the median.\n"
                "ratios: peer time / kx time, above 1 means kx is faster.\n",
                kRepetitions);
    std::printf("%-20s %9s %14s %14s %14s %12s %12s\n", "operation", "entries", "kx ns/op", "std ns/op",
                "absl ns/op", "std/kx time", "absl/kx time");
    for (std::size_t n : lSizes) {
        for (const std::string& lOperation : gOperations) {
            auto lName = [&](const char* aKind) {
                return lOperation + "/" + aKind + "/" + std::to_string(n);
            };
            const Figure lKx = lReporter.NanosPerOp(lName(KxMap::kName));
            const Figure lStd = lReporter.NanosPerOp(lName(StdMap::kName));
            const Figure lAbsl = lReporter.NanosPerOp(lName(AbslMap::kName));
            if (lKx.median <= 0) continue;
            std::printf("%-20s %9zu %7.1f +-%3.0f%% %7.1f +-%3.0f%% %7.1f +-%3.0f%% %12.2f %12.2f\n",
                        lOperation.c_str(), n, lKx.median, lKx.spread, lStd.median, lStd.spread, lAbsl.median,
                        lAbsl.spread, lStd.median / lKx.median, lAbsl.median / lKx.median);
        }
    }
    std::printf("\nheap bytes per entry, 1000000 entries   %10s %10s %10s\n", "kx", "std::map", "absl");
    std::printf("ascending fill                           %10.1f %10.1f %10.1f\n",
                BytesPerEntry<KxMap>(1000000, true), BytesPerEntry<StdMap>(1000000, true),
                BytesPerEntry<AbslMap>(1000000, true));
    std::printf("random fill                              %10.1f %10.1f %10.1f\n",
                BytesPerEntry<KxMap>(1000000, false), BytesPerEntry<StdMap>(1000000, false),
                BytesPerEntry<AbslMap>(1000000, false));
    return 0;
}
