// Row collections in their two exchange forms against peers doing the same work:
// - the collection stream of 100,000 ADAGENCYDEAL rows (save, and load into new rows) against
//   Protocol Buffers serializing and parsing one equivalent message per row;
// - the collection XML of 10,000 rows (save to text, and load into new rows) against building
//   the same DOM directly in pugixml and walking it into plain records.
// Prints, per figure, both times and their ratio (ours / peer's).
#include "framework/UFunctions.h"
#include "framework/collections/TestDealCollection.h"

#include "bench/BenchmarkCommandLine.h"
#include "bench/TimesReporter.h"
#include "collections_bench.pb.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace kx;
using namespace kx::test;

namespace {

// Sets both the size of the data and the rows-per-second figure of the stream benchmarks. The
// labels in PrintRatios spell out "100k rows" as fixed text, so a change here has to be made there
// too.
constexpr int kStreamRows = 100000;
// The same holds for the XML pair, whose labels say "10k rows".
constexpr int kXmlRows = 10000;

// Derives the whole record from the row number, so both sides of a comparison hold equal values
// without sharing any objects. Row 1234 gets AAD_ID 1235, AAD_COM_ID 234, AAD_ISARCHIVED 0, code
// "C1234", AAD_DATEFROM 41108 (1234 % 365 is 139), AAD_DATETO 41473 and AAD_AMOUNT 1851.
void FillRecord(TDealRecord& r, int i) {
    r.AAD_ID = i + 1;
    r.AAD_COM_ID = i % 1000;
    r.AAD_ISARCHIVED = i % 2;
    // The remainder keeps the code within six characters, "C99999" at the longest.
    r.AAD_CODE = u"C" + IntToStr(i % 100000);
    r.AAD_DESC = u"Agency deal number " + IntToStr(i);
    r.AAD_DATEFROM = 40969 + i % 365;
    r.AAD_DATETO = 41334 + i % 365;
    r.AAD_AMOUNT = 1.5 * i;
}

TDealCollectionPtr MakeCollection(int aRows) {
    TDealCollectionPtr lCollection = NewDealCollection();
    // The final size is known, so it is set before the first Add rather than left to grow row by
    // row.
    lCollection->SetCapacity(aRows);
    for (int i = 0; i < aRows; ++i) {
        TDeal* lRow = Create<TDeal>();
        FillRecord(lRow->R, i);
        lCollection->Add(lRow);
    }
    return lCollection;
}

// Builds the protobuf side of the stream comparison from the same FillRecord values. The
// conversion to UTF-8 happens here, before the timed loops, so the protobuf figures cover
// serializing and parsing but not converting text.
kxbench::DealList MakeMessages(int aRows) {
    kxbench::DealList lList;
    lList.mutable_rows()->Reserve(aRows);
    // One record serves for the whole loop: FillRecord assigns each field that is read below, so
    // nothing carries over from the previous row.
    TDealRecord r;
    for (int i = 0; i < aRows; ++i) {
        FillRecord(r, i);
        kxbench::Deal* d = lList.add_rows();
        d->set_update_status(0);
        d->set_aad_id(r.AAD_ID);
        d->set_aad_com_id(r.AAD_COM_ID);
        d->set_aad_isarchived(r.AAD_ISARCHIVED);
        d->set_aad_code(ToUtf8(r.AAD_CODE));
        d->set_aad_desc(ToUtf8(r.AAD_DESC));
        d->set_aad_datefrom(r.AAD_DATEFROM);
        d->set_aad_dateto(r.AAD_DATETO);
        d->set_aad_amount(r.AAD_AMOUNT);
    }
    return lList;
}

// ---- Stream

void BM_StreamSave_kx(benchmark::State& aState) {
    // Built ahead of the loop, so that making the rows stays out of the measured time.
    TDealCollectionPtr lCollection = MakeCollection(kStreamRows);
    for (auto _ : aState) {
        // A new stream per pass makes the growth of its buffer, and its destruction at the end of
        // the body, part of the measured save. The protobuf save starts from an empty string for
        // the same reason.
        std::unique_ptr<TkxMemoryStream> s(Create<TkxMemoryStream>());
        lCollection->SaveToStream(s.get());
        // Makes the result count as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(s->Memory());
    }
    // Turns the passes into a rate in rows: 20 passes of 100,000 rows count as 2,000,000 items.
    aState.SetItemsProcessed(aState.iterations() * kStreamRows);
}

void BM_StreamSave_protobuf(benchmark::State& aState) {
    const kxbench::DealList lList = MakeMessages(kStreamRows);
    for (auto _ : aState) {
        std::string lBytes;
        lList.SerializeToString(&lBytes);
        benchmark::DoNotOptimize(lBytes.data());
    }
    aState.SetItemsProcessed(aState.iterations() * kStreamRows);
}

void BM_StreamLoad_kx(benchmark::State& aState) {
    std::unique_ptr<TkxMemoryStream> s(Create<TkxMemoryStream>());
    // The collection is a temporary that is gone after this statement; the loop below needs just
    // the saved bytes.
    MakeCollection(kStreamRows)->SaveToStream(s.get());
    for (auto _ : aState) {
        TDealCollectionPtr lTarget = NewDealCollection();
        // Each pass reads the same bytes again, so the stream has to go back to its start before
        // the load.
        s->SetPosition(0);
        lTarget->LoadFromStream(s.get());
        benchmark::DoNotOptimize(lTarget->Count());
        // Freeing the rows is kept out of the load time. The reset has to stand between the pause
        // and the resume; left to the end of the scope, the destructor would run with the clock
        // going.
        aState.PauseTiming();
        lTarget.reset();
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * kStreamRows);
}

void BM_StreamLoad_protobuf(benchmark::State& aState) {
    std::string lBytes;
    MakeMessages(kStreamRows).SerializeToString(&lBytes);
    for (auto _ : aState) {
        // Parsing goes into a new message each pass, as the collection load goes into a new
        // collection, so no memory from an earlier pass is reused.
        auto lList = std::make_unique<kxbench::DealList>();
        if (!lList->ParseFromString(lBytes)) aState.SkipWithError("parse failed");
        benchmark::DoNotOptimize(lList->rows_size());
        aState.PauseTiming();
        lList.reset();
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * kStreamRows);
}

// ---- XML

struct TPlainDeal {
    // PlainRows fills just R, so the saved document carries an updateStatus of 0 for its rows.
    unsigned Status = 0;
    TDealRecord R;
};

// Appends <aName>aValue</aName>: the text sits in a character data child of the new element, not
// on the element itself. pugixml copies the string, so callers may pass temporaries. Going through
// c_str() means a value would end at an embedded zero character.
void AddText(pugi::xml_node aNode, const char* aName, const std::string& aValue) {
    aNode.append_child(aName).append_child(pugi::node_pcdata).set_value(aValue.c_str());
}

// Formats with the framework's FloatToStr and then converts to UTF-8. Both steps run inside the
// timed save, for three fields per row.
std::string Number(double aValue) {
    return ToUtf8(FloatToStr(aValue));
}

// The same document the collection writes, built directly.
std::string PugiSave(const std::vector<TPlainDeal>& aRows) {
    pugi::xml_document lDocument;
    pugi::xml_node lRoot = lDocument.append_child("ADAGENCYDEAL");
    // Written ahead of the items because PugiLoad takes its reservation and its row limit from it.
    AddText(lRoot, "count", std::to_string(aRows.size()));
    pugi::xml_node lItems = lRoot.append_child("items");
    for (const TPlainDeal& d : aRows) {
        pugi::xml_node lItem = lItems.append_child("item");
        AddText(lItem, "updateStatus", std::to_string(d.Status));
        pugi::xml_node r = lItem.append_child("dataRecord");
        AddText(r, "AAD_ID", std::to_string(d.R.AAD_ID));
        AddText(r, "AAD_COM_ID", std::to_string(d.R.AAD_COM_ID));
        AddText(r, "AAD_ISARCHIVED", std::to_string(d.R.AAD_ISARCHIVED));
        AddText(r, "AAD_CODE", ToUtf8(d.R.AAD_CODE));
        AddText(r, "AAD_DESC", ToUtf8(d.R.AAD_DESC));
        AddText(r, "AAD_DATEFROM", Number(d.R.AAD_DATEFROM));
        AddText(r, "AAD_DATETO", Number(d.R.AAD_DATETO));
        AddText(r, "AAD_AMOUNT", Number(d.R.AAD_AMOUNT));
    }
    std::ostringstream lOut;
    // Raw format with an empty indent puts no line breaks or spaces between elements, which keeps
    // the text small and leaves the parser nothing extra to skip.
    lDocument.save(lOut, "", pugi::format_raw);
    return lOut.str();
}

// Reads back what PugiSave writes. In pugixml a missing element gives a null node whose
// child_value() is an empty string, so an absent number loads as 0 and an absent text as empty
// instead of failing.
std::vector<TPlainDeal> PugiLoad(const std::string& aText) {
    pugi::xml_document lDocument;
    // Malformed text ends the whole program, so no time is reported for a load that did not
    // happen.
    if (!lDocument.load_buffer(aText.data(), aText.size())) std::abort();
    pugi::xml_node lRoot = lDocument.document_element();
    const long lCount = std::strtol(lRoot.child("count").child_value(), nullptr, 10);
    std::vector<TPlainDeal> lRows;
    // A negative count is raised to 0 first, since converting it to size_t would ask for an
    // enormous reservation.
    lRows.reserve(static_cast<size_t>(std::max(0L, lCount)));
    for (pugi::xml_node lItem : lRoot.child("items").children("item")) {
        // The count is an upper limit: with a count of 2 and three items the third is ignored,
        // while fewer items than the count simply give fewer rows.
        if (static_cast<long>(lRows.size()) >= lCount) break;
        TPlainDeal& d = lRows.emplace_back();
        d.Status =
            static_cast<unsigned>(std::strtoul(lItem.child("updateStatus").child_value(), nullptr, 10));
        pugi::xml_node r = lItem.child("dataRecord");
        d.R.AAD_ID = static_cast<Integer>(std::strtol(r.child("AAD_ID").child_value(), nullptr, 10));
        d.R.AAD_COM_ID = static_cast<Integer>(std::strtol(r.child("AAD_COM_ID").child_value(), nullptr, 10));
        d.R.AAD_ISARCHIVED =
            static_cast<Integer>(std::strtol(r.child("AAD_ISARCHIVED").child_value(), nullptr, 10));
        d.R.AAD_CODE = FromUtf8(r.child("AAD_CODE").child_value());
        d.R.AAD_DESC = FromUtf8(r.child("AAD_DESC").child_value());
        d.R.AAD_DATEFROM = std::strtod(r.child("AAD_DATEFROM").child_value(), nullptr);
        d.R.AAD_DATETO = std::strtod(r.child("AAD_DATETO").child_value(), nullptr);
        d.R.AAD_AMOUNT = std::strtod(r.child("AAD_AMOUNT").child_value(), nullptr);
    }
    return lRows;
}

// Creates the rows in one step and fills them in place by index; a count of 0 gives an empty
// vector.
std::vector<TPlainDeal> PlainRows(int aRows) {
    std::vector<TPlainDeal> lRows(static_cast<size_t>(aRows));
    for (int i = 0; i < aRows; ++i)
        FillRecord(lRows[static_cast<size_t>(i)].R, i);
    return lRows;
}

void BM_XmlSave_kx(benchmark::State& aState) {
    TDealCollectionPtr lCollection = MakeCollection(kXmlRows);
    for (auto _ : aState) {
        // The text comes out as a UnicodeString, while the pugixml side below produces UTF-8
        // bytes.
        UnicodeString lText = lCollection->SaveToXML();
        benchmark::DoNotOptimize(lText.data());
    }
    aState.SetItemsProcessed(aState.iterations() * kXmlRows);
}

void BM_XmlSave_pugixml(benchmark::State& aState) {
    const std::vector<TPlainDeal> lRows = PlainRows(kXmlRows);
    for (auto _ : aState) {
        // The time covers building the DOM, writing it through a string stream and copying the
        // text out of that stream.
        std::string lText = PugiSave(lRows);
        benchmark::DoNotOptimize(lText.data());
    }
    aState.SetItemsProcessed(aState.iterations() * kXmlRows);
}

void BM_XmlLoad_kx(benchmark::State& aState) {
    const UnicodeString lText = MakeCollection(kXmlRows)->SaveToXML();
    for (auto _ : aState) {
        TDealCollectionPtr lTarget = NewDealCollection();
        lTarget->LoadFromXML(lText);
        benchmark::DoNotOptimize(lTarget->Count());
        aState.PauseTiming();
        lTarget.reset();
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * kXmlRows);
}

void BM_XmlLoad_pugixml(benchmark::State& aState) {
    const std::string lText = PugiSave(PlainRows(kXmlRows));
    for (auto _ : aState) {
        std::vector<TPlainDeal> lRows = PugiLoad(lText);
        benchmark::DoNotOptimize(lRows.data());
        aState.PauseTiming();
        // Destroys the rows and their strings while the clock is stopped.
        lRows = {};
        aState.ResumeTiming();
    }
    aState.SetItemsProcessed(aState.iterations() * kXmlRows);
}

// PrintRatios looks these functions up by name, so a renamed benchmark must be renamed in its
// table as well. The unit matters too: adjusted times come in the registered unit, and the table's
// heading says ms.
BENCHMARK(BM_StreamSave_kx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamSave_protobuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamLoad_kx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamLoad_protobuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSave_kx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlSave_pugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLoad_kx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlLoad_pugixml)->Unit(benchmark::kMillisecond);

// Keeps each run's time so that ours can be set against the peer's afterwards.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints the usual console lines, then files the times by bare benchmark name.
    // "BM_XmlSave_kx_median" is stored as "BM_XmlSave_kx", replacing the single runs stored
    // earlier under that name; other aggregates, such as the mean and the deviation, are skipped.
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
    void PrintRatios() const {
        std::fputs("\nours / peer (time per run, ms):\n", stdout);
        const struct {
            const char* Label;
            const char* Ours;
            const char* Peer;
            // Highest ratio that still counts as met. 12 ms against 10 ms gives 1.20, which meets
            // 1.3 but misses 1.0.
            double Goal;
        } lPairs[] = {
            {"stream save, 100k rows vs protobuf", "BM_StreamSave_kx", "BM_StreamSave_protobuf", 1.0},
            {"stream load, 100k rows vs protobuf", "BM_StreamLoad_kx", "BM_StreamLoad_protobuf", 1.0},
            {"XML save, 10k rows vs pugixml", "BM_XmlSave_kx", "BM_XmlSave_pugixml", 1.3},
            {"XML load, 10k rows vs pugixml", "BM_XmlLoad_kx", "BM_XmlLoad_pugixml", 1.3},
        };
        for (const auto& p : lPairs) {
            auto a = FTimes.find(p.Ours), b = FTimes.find(p.Peer);
            // A benchmark left out by a filter has no entry, so its pair is passed over; the last
            // test keeps a zero time out of the division.
            if (a == FTimes.end() || b == FTimes.end() || b->second <= 0) continue;
            const double lRatio = a->second / b->second;
            // The verdict uses the unrounded ratio: 1.304 prints as 1.30 and is still marked
            // MISSED against a goal of 1.30. It changes the printed line and not the exit status.
            const UnicodeString lLine = Format(u"  %-36s %9.3f %9.3f  ratio %.2f  goal <= %.2f %s\n",
                                               {FromUtf8(p.Label), a->second, b->second, lRatio, p.Goal,
                                                UnicodeString(lRatio <= p.Goal ? u"met" : u"MISSED")});
            std::fputs(ToUtf8(lLine).c_str(), stdout);
        }
    }

private:
    std::map<std::string, double> FTimes;
};

} // namespace

int main(int argc, char** argv) {
    // Gets the arguments before InitializeBenchmarks reads them.
    SteadyByDefault(argc, argv);
    InitializeBenchmarks(argc, argv);
    TRatioReporter lReporter;
    if (!RunBenchmarks(lReporter)) return 1;
    // Has to follow the run, because the reporter's map is filled by ReportRuns while the
    // benchmarks are running.
    lReporter.PrintRatios();
    benchmark::Shutdown();
    // Frees protobuf's global data, so no message may be used after this point.
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
