// A collection stream of one table (KX_FUZZ_TABLE) read into a collection with change logging
// on and off, with and without its primary-key index: it loads or raises the system's error,
// and a loaded collection saves to bytes that load to the same rows.
#include "fuzz/FuzzTables.h"

namespace kx::fuzz {

using TCollection = TTableCollection<KX_FUZZ_TABLE>;
using TRow = TFuzzTable<KX_FUZZ_TABLE>::Row;

namespace {

TOwned<TCollection> NewCollection(bool aLog, bool aIndexed) {
    TOwned<TCollection> lList(Create<TCollection>());
    lList->SetLogChanges(aLog);
    lList->SetIsIndexed(aIndexed);
    return lList;
}

} // namespace

void Initialize() {
    StartTableUnits();
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const TBytes lInput = ToBytes(aData, aSize);
    for (int lMode = 0; lMode < 3; ++lMode) {
        const bool lLog = lMode != 1;
        const bool lIndexed = lMode == 2;
        TOwned<TCollection> lList = NewCollection(lLog, lIndexed);
        if (!Accepts([&] { lList->SetDataAsString(lInput); })) continue;
        const TBytes lSaved = MustSave([&] { return lList->DataAsString(); });
        TOwned<TCollection> lAgain = NewCollection(lLog, lIndexed);
        if (!Accepts([&] { lAgain->SetDataAsString(lSaved); })) Fail("a saved collection does not load");
        Expect(SameRows(lList.get(), lAgain.get(), true), "a saved collection loads to other rows");
        ExpectSameBytes(lSaved, MustSave([&] { return lAgain->DataAsString(); }),
                        "a reloaded collection saves otherwise");
    }
}

void WriteSeeds(TSeedWriter& aSeeds) {
    TOwned<TCollection> lList(Create<TCollection>());
    aSeeds.Add("empty", lList->DataAsString());
    // One row of each seed variant, each in another change state, with distinct keys.
    for (int v = 0; v < kSeedRowVariants; ++v) {
        TRow* lRow = Create<TRow>();
        FillSeedRow(lRow, v);
        lList->Add(lRow);
    }
    aSeeds.Add("unchanged", lList->DataAsString());
    lList->Items(0)->SetIsNew(true);
    lList->Items(1)->SetIsModified(true);
    lList->Items(2)->Delete();
    aSeeds.Add("changed", lList->DataAsString());
}

} // namespace kx::fuzz
