// Text stream form throughput: WriteStreamString/ReadStreamString over TkxMemoryStream against
// the same bytes appended to and read back from a std::vector<char>. Prints, per text length,
// both times and their ratio.
#include "framework/UFunctions.h"

#include "bench/BenchmarkCommandLine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace kx;

namespace {

// Texts written or read per pass. It also enters the byte totals, so those follow a change here.
constexpr int kTexts = 10000;

// Repeats the alphabet up to the wanted length: 28 gives "a" to "z" and then "ab". A length of 0
// gives an empty text.
UnicodeString TextOf(int64_t aLength) {
    UnicodeString s;
    for (int64_t i = 0; i < aLength; ++i)
        s += char16_t(u'a' + i % 26);
    return s;
}

// Writes an 8-byte header, the marker -1 and the length in code units, then two bytes per code
// unit. A text of 7 units takes 8 + 14 = 22 bytes.
void AppendText(std::vector<char>& aOut, const UnicodeString& aText) {
    const int32_t lHeader[2] = {-1, static_cast<int32_t>(aText.size())};
    aOut.insert(aOut.end(), reinterpret_cast<const char*>(lHeader),
                reinterpret_cast<const char*>(lHeader) + 8);
    const char* p = reinterpret_cast<const char*>(aText.data());
    aOut.insert(aOut.end(), p, p + 2 * aText.size());
}

void BM_Write_kx(benchmark::State& aState) {
    const UnicodeString lText = TextOf(aState.range(0));
    for (auto _ : aState) {
        // A new stream per pass, so buffer growth is measured here as it is for the vector below.
        std::unique_ptr<TkxMemoryStream> s(Create<TkxMemoryStream>());
        for (int i = 0; i < kTexts; ++i)
            WriteStreamString(lText, s.get());
        benchmark::DoNotOptimize(s->Memory());
    }
    // Counts header and text: at length 7 a pass is 10,000 * 22 = 220,000 bytes.
    aState.SetBytesProcessed(aState.iterations() * kTexts * (8 + 2 * int64_t(lText.size())));
}

void BM_Write_vector(benchmark::State& aState) {
    const UnicodeString lText = TextOf(aState.range(0));
    for (auto _ : aState) {
        std::vector<char> v;
        for (int i = 0; i < kTexts; ++i)
            AppendText(v, lText);
        benchmark::DoNotOptimize(v.data());
    }
    aState.SetBytesProcessed(aState.iterations() * kTexts * (8 + 2 * int64_t(lText.size())));
}

void BM_Read_kx(benchmark::State& aState) {
    const UnicodeString lText = TextOf(aState.range(0));
    std::unique_ptr<TkxMemoryStream> s(Create<TkxMemoryStream>());
    for (int i = 0; i < kTexts; ++i)
        WriteStreamString(lText, s.get());
    // Kept outside the loop, so both read benchmarks can reuse the string's storage from one text
    // to the next.
    UnicodeString lRead;
    for (auto _ : aState) {
        // Without going back to the start, a second pass would have no texts left to read.
        s->SetPosition(0);
        for (int i = 0; i < kTexts; ++i)
            ReadStreamString(lRead, s.get());
        benchmark::DoNotOptimize(lRead.data());
    }
    aState.SetBytesProcessed(aState.iterations() * kTexts * (8 + 2 * int64_t(lText.size())));
}

void BM_Read_vector(benchmark::State& aState) {
    const UnicodeString lText = TextOf(aState.range(0));
    std::vector<char> v;
    for (int i = 0; i < kTexts; ++i)
        AppendText(v, lText);
    UnicodeString lRead;
    for (auto _ : aState) {
        size_t p = 0;
        for (int i = 0; i < kTexts; ++i) {
            int32_t lHeader[2];
            // Copied instead of read through a cast pointer, because a header may start at an
            // unaligned offset: with 7-unit texts the second one is at byte 22.
            std::memcpy(lHeader, v.data() + p, 8);
            p += 8;
            // The length is in code units, while the copy and the step below need bytes, hence the
            // factor 2 there.
            lRead.resize(size_t(lHeader[1]));
            std::memcpy(lRead.data(), v.data() + p, 2 * size_t(lHeader[1]));
            p += 2 * size_t(lHeader[1]);
        }
        benchmark::DoNotOptimize(lRead.data());
    }
    aState.SetBytesProcessed(aState.iterations() * kTexts * (8 + 2 * int64_t(lText.size())));
}

// The argument becomes part of the reported name, as in "BM_Write_kx/64". PrintRatios builds its
// keys from its own list of lengths, so a length added here must be added there to be shown.
BENCHMARK(BM_Write_kx)->Arg(7)->Arg(64)->Arg(1024);
BENCHMARK(BM_Write_vector)->Arg(7)->Arg(64)->Arg(1024);
BENCHMARK(BM_Read_kx)->Arg(7)->Arg(64)->Arg(1024);
BENCHMARK(BM_Read_vector)->Arg(7)->Arg(64)->Arg(1024);

// Keeps each run's time so that ours can be set against the peer's afterwards.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Stores times without the median suffix, so "BM_Read_kx/64_median" is filed under
    // "BM_Read_kx/64". Other aggregates are skipped.
    void ReportRuns(const std::vector<Run>& aRuns) override {
        ConsoleReporter::ReportRuns(aRuns);
        // With repetitions the median stands for the benchmark.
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
    // Composes both names of a pair from operation and length. The ratio needs no unit, since both
    // sides are registered with the same default one.
    void PrintRatios() const {
        std::fputs("\nratio (TkxMemoryStream time / std::vector<char> time):\n", stdout);
        for (const char* lOp : {"Write", "Read"})
            for (const char* lLength : {"7", "64", "1024"}) {
                const std::string lOurs = std::string("BM_") + lOp + "_kx/" + lLength;
                const std::string lPeer = std::string("BM_") + lOp + "_vector/" + lLength;
                auto a = FTimes.find(lOurs), b = FTimes.find(lPeer);
                // Pairs with a side that was filtered out, or with a zero peer time, print
                // nothing.
                if (a == FTimes.end() || b == FTimes.end() || b->second <= 0) continue;
                const std::string lLine = std::string("  ") + lOp + " text of " + lLength +
                                          " code units: " + std::to_string(a->second / b->second) + "\n";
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
    // When this returns false the program ends with status 1 and prints no ratios.
    if (!RunBenchmarks(lReporter)) return 1;
    lReporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
