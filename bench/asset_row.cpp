// The ASSET row (203 columns): created, every column set by name, streamed and written to XML
// through the generated row class, which walks the table's column descriptors, against a
// hand-written struct holding the same members by kind: by-name stores through a hash map,
// block copies into a byte vector for the stream and pugixml directly for XML (the same element
// texts as the row's, which the save checks before it is timed). Prints both
// times of each operation and their ratio.
#include "framework/FrameworkRoutines.h"
#include "framework/StandardTypeObjectsUnit.h"
#include "framework/UFunctions.h"
#include "rtl/SysUtils.h"
#include "tables/assets-talent.h"
#include "tables/core/RecordTestSupport.h"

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
#include <unordered_map>
#include <utility>
#include <vector>

using namespace kx;

namespace {

using TAssetRow = TkxCollectionItem_ASSET_;

const TkxTableDescriptor& Asset() {
    return TableDescriptor_ASSET;
}

// Rows are released through their own Free() and not with delete, so the smart pointer needs this
// deleter.
struct TFreeRow {
    void operator()(TkxCollectionItem_* aRow) const { aRow->Free(); }
};
using TRowPtr = std::unique_ptr<TAssetRow, TFreeRow>;

// Both sides take their sample data from here, each through a call of its own. The check in
// BM_XmlSave_hand compares two such records, so test::Fill has to give the same values every time.
TkxDBRec_ASSET_ FilledRecord() {
    TkxDBRec_ASSET_ r;
    test::Fill(Asset(), &r);
    return r;
}

TRowPtr FilledRow() {
    TRowPtr lRow(Create<TAssetRow>());
    lRow->SetDataRecord(FilledRecord());
    return lRow;
}

// Every column's name and a value of its kind, for the by-name stores.
struct TNamedValue {
    UnicodeString Name;
    Variant Value;
};
// One entry for each record column, in descriptor order, its value made from the column's index
// and the seed. Seeds 1 and 2 differ in every column: column 5 as an integer gets 6 and 7, and a
// bytes column gets 1,2,1 and 1,2,2.
std::vector<TNamedValue> NamedValues(int aSeed) {
    std::vector<TNamedValue> lValues;
    const TkxTableDescriptor& t = Asset();
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        Variant v;
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            v = Variant(Integer(i + aSeed));
            break;
        case TkxColumnKind::Text:
            // The seed is added after the cut, so it is never cut off and the two sets differ even
            // in a short column: a Length of 1 gives "t1" and "t2".
            v = Variant(UnicodeString(u"text").substr(0, static_cast<size_t>(c.Length)) + IntToStr(aSeed));
            break;
        case TkxColumnKind::DateTime:
        case TkxColumnKind::Float:
            v = Variant(40000.5 + i + aSeed);
            break;
        case TkxColumnKind::Bytes:
            v = BytesToVariant(TBytes{1, 2, static_cast<Byte>(aSeed)});
            break;
        }
        lValues.push_back({UnicodeString(c.Name), v});
    }
    return lValues;
}

// The column names by kind, shared by every hand-written row.
struct THandNames {
    // Entry i names element i of the matching vector in every THandAsset. DoubleIsDateTime runs in
    // step with DoubleNames.
    std::vector<std::string> IntegerNames, DoubleNames, TextNames, BytesNames;
    std::vector<bool> DoubleIsDateTime;
};
// Empty until the first HandFrom fills it, so a hand-written row has to be made before SaveHandXml
// or BM_XmlLoad_hand looks up a name.
THandNames& Names() {
    static THandNames lNames;
    return lNames;
}

// The same members as the row's record, grouped by kind.
struct THandAsset {
    // HandFrom leaves this at 0; only LoadHand and BM_XmlLoad_hand store into it.
    Byte Status = 0;
    std::vector<int32_t> Integers;
    std::vector<double> Doubles; // date-times and floating-point values
    std::vector<UnicodeString> Texts;
    std::vector<TBytes> Bytes;
};

// Where a by-name store finds its column: Kind picks the vector of THandAsset, Index the element
// in it.
struct TSlot {
    TkxColumnKind Kind;
    size_t Index;
};

// Walks the descriptors and appends each member to the vector of its kind, so a column's index is
// that vector's size before the append. Columns of kinds Integer, Text, Integer get Integers 0,
// Texts 0 and Integers 1. Fills the shared names on the way and, when aSlots is given, the map
// from column name to slot.
THandAsset HandFrom(const TkxDBRec_ASSET_& r, std::unordered_map<UnicodeString, TSlot>* aSlots = nullptr) {
    THandAsset h;
    const TkxTableDescriptor& t = Asset();
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const TkxColumnDescriptor& c = RecordColumn(t, i);
        const std::string lName = ToUtf8(UnicodeString(c.Name));
        TSlot lSlot{c.Kind, 0};
        switch (c.Kind) {
        case TkxColumnKind::Integer:
            lSlot.Index = h.Integers.size();
            h.Integers.push_back(RecordMember<Integer>(&r, c));
            // Adds a name only while the shared list is shorter than this row's vector. In the
            // first call the third integer finds 2 names against 3 values and adds its own; a
            // later call finds the full list and adds nothing. This relies on every call walking
            // the same descriptors in the same order.
            if (Names().IntegerNames.size() < h.Integers.size()) Names().IntegerNames.push_back(lName);
            break;
        case TkxColumnKind::DateTime:
        case TkxColumnKind::Float:
            lSlot.Index = h.Doubles.size();
            h.Doubles.push_back(RecordMember<double>(&r, c));
            // One test guards both lists, so that a name and its date-time flag are always added
            // together.
            if (Names().DoubleNames.size() < h.Doubles.size()) {
                Names().DoubleNames.push_back(lName);
                Names().DoubleIsDateTime.push_back(c.Kind == TkxColumnKind::DateTime);
            }
            break;
        case TkxColumnKind::Text:
            lSlot.Index = h.Texts.size();
            h.Texts.push_back(RecordMember<UnicodeString>(&r, c));
            if (Names().TextNames.size() < h.Texts.size()) Names().TextNames.push_back(lName);
            break;
        case TkxColumnKind::Bytes:
            lSlot.Index = h.Bytes.size();
            h.Bytes.push_back(RecordMember<TBytes>(&r, c));
            if (Names().BytesNames.size() < h.Bytes.size()) Names().BytesNames.push_back(lName);
            break;
        }
        if (aSlots) (*aSlots)[UnicodeString(c.Name)] = lSlot;
    }
    return h;
}

// An empty vector comes here with a size of 0 and adds nothing, whatever its data pointer is.
void Append(std::vector<char>& aOut, const void* aData, size_t aSize) {
    const char* p = static_cast<const char*>(aData);
    aOut.insert(aOut.end(), p, p + aSize);
}

// Layout: the status byte, all integers, all doubles, then each text and each byte array behind
// its own length. The numbers of integers, doubles, texts and arrays are not written, so LoadHand
// must know them from its target. Appends to aOut; a caller that reuses the buffer clears it
// first.
void SaveHand(const THandAsset& h, std::vector<char>& aOut) {
    Append(aOut, &h.Status, 1);
    Append(aOut, h.Integers.data(), 4 * h.Integers.size());
    Append(aOut, h.Doubles.data(), 8 * h.Doubles.size());
    for (const UnicodeString& s : h.Texts) {
        // The second number counts 2-byte characters, not bytes: "abc" is written as 3 and
        // followed by 6 bytes. LoadHand skips over the first number without using it.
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

// Reads back what SaveHand wrote, in the same order. h must already have as many elements in each
// vector as the saved row, since those sizes say how much to copy. Nothing is compared with aIn's
// size, so aIn has to be a whole buffer from SaveHand. A change of layout must be made in both
// functions.
void LoadHand(THandAsset& h, const std::vector<char>& aIn) {
    size_t p = 0;
    std::memcpy(&h.Status, aIn.data(), 1);
    p += 1;
    std::memcpy(h.Integers.data(), aIn.data() + p, 4 * h.Integers.size());
    p += 4 * h.Integers.size();
    std::memcpy(h.Doubles.data(), aIn.data() + p, 8 * h.Doubles.size());
    p += 8 * h.Doubles.size();
    for (UnicodeString& s : h.Texts) {
        int32_t lHeader[2];
        std::memcpy(lHeader, aIn.data() + p, 8);
        p += 8;
        // Resized before the copy, so that the text has room for the bytes and its size gives
        // their number.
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

// ---- Creation

void BM_Create_row(benchmark::State& aState) {
    for (auto _ : aState) {
        // Made and freed within the loop, so the time covers both, as for the hand-written row.
        TkxCollectionItem_* lRow = Create<TAssetRow>();
        benchmark::DoNotOptimize(lRow);
        lRow->Free();
    }
}

void BM_Create_hand(benchmark::State& aState) {
    // Built once outside the loop: each pass copies a struct whose vectors already have an element
    // per column, and the walk over the descriptors is not timed.
    const THandAsset lEmpty = HandFrom(TkxDBRec_ASSET_());
    for (auto _ : aState) {
        auto* h = new THandAsset(lEmpty);
        benchmark::DoNotOptimize(h);
        delete h;
    }
}

// ---- Every column by name, alternating two value sets so that every store changes the value

void BM_SetByName_row(benchmark::State& aState) {
    const std::vector<TNamedValue> a = NamedValues(1), b = NamedValues(2);
    TRowPtr lRow(Create<TAssetRow>());
    bool lFlip = false;
    for (auto _ : aState) {
        // The first pass stores set b, the next set a, and so on: an integer column at index 5
        // takes 7, 6, 7. Both sets are made before the loop and used by reference, so building or
        // copying them is not in the time.
        for (const TNamedValue& v : lFlip ? a : b)
            lRow->SetValueByName(v.Name, v.Value);
        lFlip = !lFlip;
        benchmark::DoNotOptimize(lRow.get());
    }
}

void BM_SetByName_hand(benchmark::State& aState) {
    const std::vector<TNamedValue> a = NamedValues(1), b = NamedValues(2);
    std::unordered_map<UnicodeString, TSlot> lSlots;
    THandAsset h = HandFrom(TkxDBRec_ASSET_(), &lSlots);
    bool lFlip = false;
    for (auto _ : aState) {
        for (const TNamedValue& v : lFlip ? a : b) {
            // at() throws for an unknown name. The map and the values take their names from the
            // same descriptors, so each lookup finds its slot.
            const TSlot& s = lSlots.at(v.Name);
            switch (s.Kind) {
            case TkxColumnKind::Integer:
                h.Integers[s.Index] = v.Value.AsInteger();
                break;
            case TkxColumnKind::DateTime:
            case TkxColumnKind::Float:
                h.Doubles[s.Index] = v.Value.AsDouble();
                break;
            case TkxColumnKind::Text:
                h.Texts[s.Index] = v.Value.AsString();
                break;
            case TkxColumnKind::Bytes:
                h.Bytes[s.Index] = VariantToBytes(v.Value);
                break;
            }
        }
        lFlip = !lFlip;
        benchmark::DoNotOptimize(&h);
    }
}

// ---- Row stream (status byte and record body)

void BM_StreamSave_row(benchmark::State& aState) {
    TRowPtr lRow = FilledRow();
    std::unique_ptr<TkxMemoryStream> s(Create<TkxMemoryStream>());
    for (auto _ : aState) {
        // Back to the start, so that each pass writes over the last one's bytes instead of adding
        // after them.
        s->SetPosition(0);
        lRow->SaveToStream(s.get());
        benchmark::DoNotOptimize(s->Memory());
    }
}

void BM_StreamSave_hand(benchmark::State& aState) {
    const THandAsset h = HandFrom(FilledRecord());
    std::vector<char> v;
    for (auto _ : aState) {
        // Clearing keeps the vector's capacity, so passes after the first need no new memory for
        // the buffer.
        v.clear();
        SaveHand(h, v);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_StreamLoad_row(benchmark::State& aState) {
    std::unique_ptr<TkxMemoryStream> s(Create<TkxMemoryStream>());
    FilledRow()->SaveToStream(s.get());
    TRowPtr lRow(Create<TAssetRow>());
    for (auto _ : aState) {
        // Needed before the first load too, because saving leaves the position behind the data.
        s->SetPosition(0);
        lRow->LoadFromStream(s.get());
        benchmark::DoNotOptimize(lRow.get());
    }
}

void BM_StreamLoad_hand(benchmark::State& aState) {
    // Filled from a record so that its vectors have the sizes LoadHand requires; the same row is
    // the source and then the target.
    THandAsset h = HandFrom(FilledRecord());
    std::vector<char> v;
    SaveHand(h, v);
    for (auto _ : aState) {
        LoadHand(h, v);
        benchmark::DoNotOptimize(&h);
    }
}

// ---- Row XML ("updateStatus" and "dataRecord" with one element per column)

void BM_XmlSave_row(benchmark::State& aState) {
    TRowPtr lRow = FilledRow();
    for (auto _ : aState) {
        // The document is made and destroyed in every pass, here and in the hand-written version,
        // so both times include it.
        TXMLDocument lDoc;
        lRow->SaveToXMLNode(lDoc.CreateDocumentElement(u"item"));
        benchmark::DoNotOptimize(&lDoc);
    }
}

// The same elements with the same texts (numbers, date-times, texts and bytes in the form of
// the row XML), written member by member: the texts converted to UTF-8 as they are written.
void SaveHandXml(const THandAsset& h, pugi::xml_node aItem) {
    char lBuffer[32];
    std::string lText;
    // The text is fixed and h.Status is not read. It has to equal what a freshly filled row
    // writes, or the check in BM_XmlSave_hand fails.
    aItem.append_child("updateStatus").append_child(pugi::node_pcdata).set_value("0");
    pugi::xml_node lRoot = aItem.append_child("dataRecord");
    for (size_t i = 0; i < h.Integers.size(); ++i) {
        // to_chars adds no ending zero, so it is set afterwards. The longest 32-bit value,
        // -2147483648, takes 11 characters, which leaves room for it in the buffer.
        auto [lEnd, lError] = std::to_chars(lBuffer, lBuffer + sizeof lBuffer, h.Integers[i]);
        *lEnd = 0;
        lRoot.append_child(Names().IntegerNames[i].c_str())
            .append_child(pugi::node_pcdata)
            .set_value(lBuffer);
    }
    for (size_t i = 0; i < h.Doubles.size(); ++i) {
        // Date-times and floating-point values share one vector, so the flag at the same index
        // picks the text form.
        AssignUtf8(lText, Names().DoubleIsDateTime[i] ? DateTimeToXMLText(h.Doubles[i])
                                                      : FloatToXMLText(h.Doubles[i]));
        lRoot.append_child(Names().DoubleNames[i].c_str())
            .append_child(pugi::node_pcdata)
            .set_value(lText.c_str());
    }
    for (size_t i = 0; i < h.Texts.size(); ++i) {
        AssignUtf8(lText, h.Texts[i]);
        lRoot.append_child(Names().TextNames[i].c_str())
            .append_child(pugi::node_pcdata)
            .set_value(lText.c_str());
    }
    for (size_t i = 0; i < h.Bytes.size(); ++i) {
        AssignUtf8(lText, BytesToBase64(h.Bytes[i]));
        lRoot.append_child(Names().BytesNames[i].c_str())
            .append_child(pugi::node_pcdata)
            .set_value(lText.c_str());
    }
}

void BM_XmlSave_hand(benchmark::State& aState) {
    const THandAsset h = HandFrom(FilledRecord());
    {
        // Checked once, before the timed loop: both writers must give the same elements, or the
        // comparison of their times would mean nothing.
        TXMLDocument lOurs;
        FilledRow()->SaveToXMLNode(lOurs.CreateDocumentElement(u"item"));
        pugi::xml_document lHand;
        SaveHandXml(h, lHand.append_child("item"));
        const pugi::xml_node a = lHand.document_element(), b = lOurs.DocumentElement().Native();
        // XmlElements looks at direct children only, so two comparisons are needed: one for the
        // item's own children, with the status text, and one for the columns inside dataRecord. It
        // sorts them, which matters because the hand-written version writes by kind and not in
        // column order. After SkipWithError the timed loop runs no passes.
        if (XmlElements(a) != XmlElements(b) ||
            XmlElements(a.child("dataRecord")) != XmlElements(b.child("dataRecord")))
            aState.SkipWithError("the hand-written XML differs from the row's");
    }
    for (auto _ : aState) {
        pugi::xml_document lDoc;
        SaveHandXml(h, lDoc.append_child("item"));
        benchmark::DoNotOptimize(&lDoc);
    }
}

void BM_XmlLoad_row(benchmark::State& aState) {
    TXMLDocument lDoc;
    FilledRow()->SaveToXMLNode(lDoc.CreateDocumentElement(u"item"));
    // Taken once from a document already in memory, so the time covers reading the nodes and not
    // parsing XML text.
    const TDOMNode lNode = lDoc.DocumentElement();
    TRowPtr lRow(Create<TAssetRow>());
    for (auto _ : aState) {
        lRow->LoadFromXMLNode(lNode);
        benchmark::DoNotOptimize(lRow.get());
    }
}

// Reads the document the row class wrote, so both loaders work on the same input. Each column is
// found with child(), which in pugixml searches the children by name from the first one on; that
// search is part of the time.
void BM_XmlLoad_hand(benchmark::State& aState) {
    TXMLDocument lDoc;
    FilledRow()->SaveToXMLNode(lDoc.CreateDocumentElement(u"item"));
    const pugi::xml_node lItem = lDoc.DocumentElement().Native();
    THandAsset h = HandFrom(FilledRecord());
    for (auto _ : aState) {
        h.Status = static_cast<Byte>(lItem.child("updateStatus").text().as_int());
        const pugi::xml_node lRoot = lItem.child("dataRecord");
        for (size_t i = 0; i < h.Integers.size(); ++i)
            h.Integers[i] = lRoot.child(Names().IntegerNames[i].c_str()).text().as_int();
        for (size_t i = 0; i < h.Doubles.size(); ++i)
            h.Doubles[i] = lRoot.child(Names().DoubleNames[i].c_str()).text().as_double();
        for (size_t i = 0; i < h.Texts.size(); ++i)
            h.Texts[i] = FromUtf8(lRoot.child(Names().TextNames[i].c_str()).text().get());
        for (size_t i = 0; i < h.Bytes.size(); ++i)
            h.Bytes[i] = Base64ToBytes(FromUtf8(lRoot.child(Names().BytesNames[i].c_str()).text().get()));
        benchmark::DoNotOptimize(&h);
    }
}

// The function names become the benchmark names that PrintRatios puts together from an operation
// and "_row" or "_hand". After a renaming on one side only, that ratio is silently left out.
BENCHMARK(BM_Create_row);
BENCHMARK(BM_Create_hand);
BENCHMARK(BM_SetByName_row);
BENCHMARK(BM_SetByName_hand);
BENCHMARK(BM_StreamSave_row);
BENCHMARK(BM_StreamSave_hand);
BENCHMARK(BM_StreamLoad_row);
BENCHMARK(BM_StreamLoad_hand);
BENCHMARK(BM_XmlSave_row);
BENCHMARK(BM_XmlSave_hand);
BENCHMARK(BM_XmlLoad_row);
BENCHMARK(BM_XmlLoad_hand);

// A ratio below 1 means that the row class is the faster one. A pair of which one side did not
// run, as under a filter, prints no line.
void PrintRatios(const TTimesReporter& aReporter) {
    std::fputs("\nratio (row class time / hand-written time), ASSET row:\n", stdout);
    // Goal is the highest ratio that still counts as met: 30 ns against 20 ns gives 1.50, which
    // meets 1.5.
    const struct {
        const char* Op;
        double Goal;
    } lOps[] = {{"Create", 1.5},     {"SetByName", 2.0}, {"StreamSave", 1.5},
                {"StreamLoad", 3.0}, {"XmlSave", 1.5},   {"XmlLoad", 1.1}};
    for (const auto& o : lOps)
        aReporter.PrintRatio(o.Op, std::string("BM_") + o.Op + "_row", std::string("BM_") + o.Op + "_hand",
                             o.Goal);
}

} // namespace

int main(int argc, char** argv) {
    // Comes first because it replaces argc and argv, and the options it adds must be there when
    // the library reads them.
    SteadyByDefault(argc, argv);
    InitializeBenchmarks(argc, argv);
    TTimesReporter lReporter;
    // The reporter collects the times during this call, so the ratios can only be printed after
    // it; when it fails, none are printed.
    if (!RunBenchmarks(lReporter)) return 1;
    PrintRatios(lReporter);
    benchmark::Shutdown();
    return 0;
}
