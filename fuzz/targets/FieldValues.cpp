// Field-value collections from a stream: the table comes from the class id in front, so any
// table's fields and value kinds may be asked for. It loads or raises the system's error; what
// loads saves to bytes that load to an equal collection and save to the same bytes.
#include "framework/UFunctions.h"
#include "framework/collections/FieldValueCollection.h"
#include "fuzz/FuzzTables.h"

namespace kx::fuzz {

namespace {

TBytes Save(const TFieldValueCollection& aList) {
    return MustSave([&] { return SaveToBytes([&](TStream* aStream) { aList.SaveToStream(aStream); }); });
}

void Load(TFieldValueCollection& aList, const TBytes& aBytes) {
    LoadFromBytes(aBytes, [&](TStream* aStream) { aList.LoadFromStream(aStream); });
}

} // namespace

void Initialize() {
    StartTableUnits();
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const TBytes lInput = ToBytes(aData, aSize);
    TFieldValueCollection lList;
    if (!Accepts([&] { Load(lList, lInput); })) return;
    const TBytes lSaved = Save(lList);
    TFieldValueCollection lAgain;
    if (!Accepts([&] { Load(lAgain, lSaved); })) Fail("a saved field-value collection does not load");
    Expect(lAgain.TableName() == lList.TableName() && lAgain.Count() == lList.Count() &&
               lAgain.IsSingleSeg() == lList.IsSingleSeg() && lAgain.IsPrimaryKey() == lList.IsPrimaryKey(),
           "a saved field-value collection loads to another table, count or mode");
    // The ordering knows texts, integers and date-times; other field types refuse to compare.
    Integer lOrder = 0;
    if (Accepts([&] { lOrder = CompareFieldValueCollections(&lList, &lAgain); }))
        Expect(lOrder == 0, "a saved field-value collection loads to other values");
    // The display text refuses date-times outside the calendar.
    UnicodeString lShown;
    if (Accepts([&] { lShown = lList.FieldValueListToStr(); }))
        Expect(lAgain.FieldValueListToStr() == lShown, "a reloaded field-value collection reads otherwise");
    ExpectSameBytes(lSaved, Save(lAgain), "a reloaded field-value collection saves otherwise");
}

namespace {

// The key fields of table N, then the first columns of each kind that has a stream form, with
// the values of a filled row.
template <int N> void WriteSeedsOf(TSeedWriter& aSeeds) {
    const TkxTableDescriptor& t = TFuzzTable<N>::Table();
    TOwnedRow<typename TFuzzTable<N>::Row> lRow(Create<typename TFuzzTable<N>::Row>());
    FillSeedRow(lRow.get(), 1);
    std::vector<UnicodeString> lKeyNames, lMixedNames;
    for (int s = 0; s < t.KeySegmentCount; ++s)
        lKeyNames.emplace_back(KeyColumn(t, s).Name);
    for (int i = 0; i < t.RecordColumnCount && lMixedNames.size() < 6; ++i)
        if (RecordColumn(t, i).Kind != TkxColumnKind::Bytes)
            lMixedNames.emplace_back(RecordColumn(t, i).Name);
    int n = 0;
    for (const auto& lNames : {lKeyNames, lMixedNames, std::vector<UnicodeString>{lMixedNames.back()}}) {
        std::vector<TVarRec> lArgs(lNames.begin(), lNames.end());
        TFieldValueCollection lList;
        lList.FillFieldList(UnicodeString(t.Name), TVarRecList(lArgs.data(), lArgs.size()));
        lList.AssignFieldValues(lRow.get());
        aSeeds.Add("table" + std::to_string(N) + "-" + std::to_string(n++), Save(lList));
    }
}

} // namespace

void WriteSeeds(TSeedWriter& aSeeds) {
    ForEachFuzzTable([&]<int N>() { WriteSeedsOf<N>(aSeeds); });
}

} // namespace kx::fuzz
