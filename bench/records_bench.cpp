// The ASSET record (203 columns) through the record operations, which walk the table's column
// descriptors, against a hand-written struct holding the same members by kind, serialised with
// block copies into a byte vector and written to and read from pugixml directly (the same
// element texts as the record's XML body, which the save checks before it is timed). Prints both
// times of each operation and their ratio.
#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "rtl/SysUtils.h"
#include "tables/assets-talent.h"
#include "tables/core/RecordTestSupport.h"
#include "tables/core/UDBRecords.h"

#include "bench/BenchmarkCommandLine.h"
#include "bench/TimesReporter.h"
#include "bench/XmlElements.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace kx;

namespace {

const TkxTableDescriptor& Asset() {
    return TableDescriptor_ASSET;
}

// Separate calls must give equal values: BM_XmlSave_hand compares XML that comes from two of them.
TkxDBRec_ASSET_ FilledRecord() {
    TkxDBRec_ASSET_ r;
    test::Fill(Asset(), &r);
    return r;
}

// The same members as the record, grouped by kind, with their column names in UTF-8.
struct THandAsset {
    // Each value vector runs parallel to its name vector: Integers[i] belongs to the column
    // IntegerNames[i]. An element added to one needs its partner in the other.
    std::vector<int32_t> Integers;
    std::vector<double> Doubles; // date-times and floating-point values
    std::vector<UnicodeString> Texts;
    std::vector<TBytes> Bytes;
    std::vector<std::string> IntegerNames, DoubleNames, TextNames, BytesNames;
    // Parallel to Doubles. Both kinds are held as double but have different XML texts, so
    // SaveHandXml needs to know which one it writes.
    std::vector<bool> DoubleIsDateTime;
};

THandAsset HandFrom(const TkxDBRec_ASSET_& r) {
    THandAsset h;
    const TkxTableDescriptor& t = Asset();
    // Columns are visited in descriptor order, so that order is kept within each kind but not
    // between kinds.
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        const std::string lName = ToUtf8(UnicodeString(c.Name));
        // The type given to RecordMember has to match the column's kind, as it decides how the
        // member is read. A kind without a case here would be dropped silently from the struct.
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            h.Integers.push_back(RecordMember<Integer>(&r, c));
            h.IntegerNames.push_back(lName);
            break;
        case TkxColumnKind::DateTime:
        case TkxColumnKind::Float:
            h.Doubles.push_back(RecordMember<double>(&r, c));
            h.DoubleNames.push_back(lName);
            h.DoubleIsDateTime.push_back(c.Kind == TkxColumnKind::DateTime);
            break;
        case TkxColumnKind::Text:
            h.Texts.push_back(RecordMember<UnicodeString>(&r, c));
            h.TextNames.push_back(lName);
            break;
        case TkxColumnKind::Bytes:
            h.Bytes.push_back(RecordMember<TBytes>(&r, c));
            h.BytesNames.push_back(lName);
            break;
        }
    }
    return h;
}

// An empty value appends nothing, so callers need no test for it.
void Append(std::vector<char>& aOut, const void* aData, size_t aSize) {
    const char* p = static_cast<const char*>(aData);
    aOut.insert(aOut.end(), p, p + aSize);
}

// Integers come first, then doubles, then texts and bytes, each of the last two with its length in
// front. The number of elements is not written, so LoadHand has to know it already. Values are
// copied in the machine's own byte order.
void SaveHand(const THandAsset& h, std::vector<char>& aOut) {
    Append(aOut, h.Integers.data(), 4 * h.Integers.size());
    Append(aOut, h.Doubles.data(), 8 * h.Doubles.size());
    for (const UnicodeString& s : h.Texts) {
        // The header is two 32-bit words, of which LoadHand uses only the second, the length in
        // 16-bit units. A text of three units takes 8 + 6 = 14 bytes.
        const int32_t lHeader[2] = {-1, static_cast<int32_t>(s.size())};
        Append(aOut, lHeader, 8);
        Append(aOut, s.data(), 2 * s.size());
    }
    for (const TBytes& b : h.Bytes) {
        const int32_t lSize = static_cast<int32_t>(b.size());
        Append(aOut, &lSize, 4);
        Append(aOut, b.data(), b.size());
    }
}

// The vectors of h must already have the element counts of the struct that was saved, because they
// set how much is read and are never resized. Only the individual texts and byte arrays take their
// size from the data. p must advance by exactly what SaveHand appended, in the same order.
void LoadHand(THandAsset& h, const std::vector<char>& aIn) {
    size_t p = 0;
    std::memcpy(h.Integers.data(), aIn.data() + p, 4 * h.Integers.size());
    p += 4 * h.Integers.size();
    std::memcpy(h.Doubles.data(), aIn.data() + p, 8 * h.Doubles.size());
    p += 8 * h.Doubles.size();
    for (UnicodeString& s : h.Texts) {
        int32_t lHeader[2];
        std::memcpy(lHeader, aIn.data() + p, 8);
        p += 8;
        // The text is sized before the copy, which writes straight into its storage. When h is
        // loaded again with the same lengths, the storage is already large enough.
        s.resize(static_cast<size_t>(lHeader[1]));
        std::memcpy(s.data(), aIn.data() + p, 2 * s.size());
        p += 2 * s.size();
    }
    for (TBytes& b : h.Bytes) {
        int32_t lSize;
        std::memcpy(&lSize, aIn.data() + p, 4);
        p += 4;
        b.resize(static_cast<size_t>(lSize));
        std::memcpy(b.data(), aIn.data() + p, b.size());
        p += b.size();
    }
}

// ---- Stream body

void BM_StreamSave_kx(benchmark::State& aState) {
    const TkxDBRec_ASSET_ r = FilledRecord();
    std::unique_ptr<TkxMemoryStream> s(Create<TkxMemoryStream>());
    for (auto _ : aState) {
        // Going back to the start makes each save overwrite the last one. Without it the stream
        // would grow with every iteration and the time would include that growth.
        s->SetPosition(0);
        SaveRecordToStream(r, s.get());
        benchmark::DoNotOptimize(s->Memory());
    }
}

void BM_StreamSave_hand(benchmark::State& aState) {
    const THandAsset h = HandFrom(FilledRecord());
    std::vector<char> v;
    for (auto _ : aState) {
        // clear keeps the capacity, so after the first iteration the appends no longer allocate,
        // much as the stream of the other side is reused.
        v.clear();
        SaveHand(h, v);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_StreamLoad_kx(benchmark::State& aState) {
    std::unique_ptr<TkxMemoryStream> s(Create<TkxMemoryStream>());
    SaveRecordToStream(FilledRecord(), s.get());
    // The same record receives every load, so after the first iteration its members are
    // overwritten rather than filled from empty.
    TkxDBRec_ASSET_ r;
    for (auto _ : aState) {
        // The save, and later each load, leaves the position behind the body, so it is reset
        // before reading.
        s->SetPosition(0);
        LoadRecordFromStream(r, s.get());
        benchmark::DoNotOptimize(&r);
    }
}

void BM_StreamLoad_hand(benchmark::State& aState) {
    // Starting from a filled struct gives the vectors the element counts that LoadHand relies on.
    THandAsset h = HandFrom(FilledRecord());
    std::vector<char> v;
    SaveHand(h, v);
    for (auto _ : aState) {
        LoadHand(h, v);
        benchmark::DoNotOptimize(&h);
    }
}

// ---- XML body

void BM_XmlSave_kx(benchmark::State& aState) {
    const TkxDBRec_ASSET_ r = FilledRecord();
    for (auto _ : aState) {
        // The document lives inside the loop, so its creation and destruction are timed, as they
        // are in BM_XmlSave_hand.
        TXMLDocument lDoc;
        SaveRecordToXML(r, lDoc.CreateDocumentElement(u"dataRecord"));
        benchmark::DoNotOptimize(&lDoc);
    }
}

// The same elements with the same texts (numbers, date-times, texts and bytes in the form of
// the XML body), written member by member: the texts converted to UTF-8 as they are written.
void SaveHandXml(const THandAsset& h, pugi::xml_node aRoot) {
    // The longest 32-bit integer, -2147483648, takes 11 characters, so the conversion cannot run
    // out of room. pugixml copies the text in set_value, which is why this buffer and lText can be
    // reused for the next element.
    char lBuffer[32];
    std::string lText;
    for (size_t i = 0; i < h.Integers.size(); ++i) {
        // to_chars writes no terminator, and set_value needs one, so it is put at the returned
        // end.
        auto [lEnd, lError] = std::to_chars(lBuffer, lBuffer + sizeof lBuffer, h.Integers[i]);
        *lEnd = 0;
        aRoot.append_child(h.IntegerNames[i].c_str()).append_child(pugi::node_pcdata).set_value(lBuffer);
    }
    for (size_t i = 0; i < h.Doubles.size(); ++i) {
        AssignUtf8(lText,
                   h.DoubleIsDateTime[i] ? DateTimeToXMLText(h.Doubles[i]) : FloatToXMLText(h.Doubles[i]));
        aRoot.append_child(h.DoubleNames[i].c_str()).append_child(pugi::node_pcdata).set_value(lText.c_str());
    }
    for (size_t i = 0; i < h.Texts.size(); ++i) {
        AssignUtf8(lText, h.Texts[i]);
        aRoot.append_child(h.TextNames[i].c_str()).append_child(pugi::node_pcdata).set_value(lText.c_str());
    }
    for (size_t i = 0; i < h.Bytes.size(); ++i) {
        // Bytes take two conversions, to a base64 text and then to UTF-8.
        AssignUtf8(lText, BytesToBase64(h.Bytes[i]));
        aRoot.append_child(h.BytesNames[i].c_str()).append_child(pugi::node_pcdata).set_value(lText.c_str());
    }
}

void BM_XmlSave_hand(benchmark::State& aState) {
    const THandAsset h = HandFrom(FilledRecord());
    {
        // This check runs once before the timed loop, in a block of its own, so both documents are
        // gone when timing starts.
        TXMLDocument lOurs;
        SaveRecordToXML(FilledRecord(), lOurs.CreateDocumentElement(u"dataRecord"));
        pugi::xml_document lHand;
        SaveHandXml(h, lHand.append_child("dataRecord"));
        // After SkipWithError the loop below runs no iteration, so a hand-written form that has
        // drifted from the record's yields an error instead of a misleading time.
        if (XmlElements(lHand.document_element()) != XmlElements(lOurs.DocumentElement().Native()))
            aState.SkipWithError("the hand-written XML differs from the record's");
    }
    for (auto _ : aState) {
        pugi::xml_document lDoc;
        SaveHandXml(h, lDoc.append_child("dataRecord"));
        benchmark::DoNotOptimize(&lDoc);
    }
}

void BM_XmlLoad_kx(benchmark::State& aState) {
    TXMLDocument lDoc;
    // Both load benchmarks parse a document written by the record operations, so they read the
    // same elements.
    SaveRecordToXML(FilledRecord(), lDoc.CreateDocumentElement(u"dataRecord"));
    const TDOMNode lNode = lDoc.DocumentElement();
    TkxDBRec_ASSET_ r;
    for (auto _ : aState) {
        LoadRecordFromXML(r, lNode);
        benchmark::DoNotOptimize(&r);
    }
}

void BM_XmlLoad_hand(benchmark::State& aState) {
    TXMLDocument lDoc;
    SaveRecordToXML(FilledRecord(), lDoc.CreateDocumentElement(u"dataRecord"));
    // The node is only a handle into lDoc, which has to outlive the loop.
    const pugi::xml_node lRoot = lDoc.DocumentElement().Native();
    THandAsset h = HandFrom(FilledRecord());
    for (auto _ : aState) {
        // child searches the root's children by name from the first one on, so each member pays
        // for a scan as well as for the conversion of its text.
        for (size_t i = 0; i < h.Integers.size(); ++i)
            h.Integers[i] = lRoot.child(h.IntegerNames[i].c_str()).text().as_int();
        for (size_t i = 0; i < h.Doubles.size(); ++i)
            h.Doubles[i] = lRoot.child(h.DoubleNames[i].c_str()).text().as_double();
        for (size_t i = 0; i < h.Texts.size(); ++i)
            h.Texts[i] = FromUtf8(lRoot.child(h.TextNames[i].c_str()).text().get());
        for (size_t i = 0; i < h.Bytes.size(); ++i)
            h.Bytes[i] = Base64ToBytes(FromUtf8(lRoot.child(h.BytesNames[i].c_str()).text().get()));
        benchmark::DoNotOptimize(&h);
    }
}

BENCHMARK(BM_StreamSave_kx);
BENCHMARK(BM_StreamSave_hand);
BENCHMARK(BM_StreamLoad_kx);
BENCHMARK(BM_StreamLoad_hand);
BENCHMARK(BM_XmlSave_kx);
BENCHMARK(BM_XmlSave_hand);
BENCHMARK(BM_XmlLoad_kx);
BENCHMARK(BM_XmlLoad_hand);

void PrintRatios(const TTimesReporter& aReporter) {
    std::fputs("\nratio (record operations time / hand-written time), ASSET record:\n", stdout);
    // Op must be the middle part of the registered function names: "StreamSave" leads to
    // BM_StreamSave_kx and BM_StreamSave_hand. Goal is a ratio too, so 3.0 stands for three times
    // the hand-written time.
    const struct {
        const char* Op;
        double Goal;
    } lOps[] = {{"StreamSave", 1.3}, {"StreamLoad", 3.0}, {"XmlSave", 1.5}, {"XmlLoad", 1.1}};
    for (const auto& o : lOps)
        aReporter.PrintRatio(o.Op, std::string("BM_") + o.Op + "_kx", std::string("BM_") + o.Op + "_hand",
                             o.Goal);
}

} // namespace

int main(int argc, char** argv) {
    // This works on the same argc and argv that InitializeBenchmarks reads next, so the order
    // matters.
    SteadyByDefault(argc, argv);
    InitializeBenchmarks(argc, argv);
    TTimesReporter lReporter;
    if (!RunBenchmarks(lReporter)) return 1;
    PrintRatios(lReporter);
    benchmark::Shutdown();
    return 0;
}
