// A row stream of one table (KX_FUZZ_TABLE) read into a row with change logging on and off: it
// loads or raises the system's error, and a loaded row saves to bytes that load to the same row.
#include "fuzz/FuzzTables.h"

namespace kx::fuzz {

using TRow = TFuzzTable<KX_FUZZ_TABLE>::Row;

void Initialize() {
    StartTableUnits();
}

void TestOne(const uint8_t* aData, size_t aSize) {
    const TBytes lInput = ToBytes(aData, aSize);
    for (bool lLog : {true, false}) {
        TOwnedRow<TRow> lRow(Create<TRow>());
        lRow->SetLogChanges(lLog);
        if (!Accepts([&] { lRow->SetDataAsString(lInput); })) continue;
        const TBytes lSaved = MustSave([&] { return lRow->DataAsString(); });
        TOwnedRow<TRow> lAgain(Create<TRow>());
        lAgain->SetLogChanges(lLog);
        if (!Accepts([&] { lAgain->SetDataAsString(lSaved); })) Fail("a saved row does not load");
        Expect(SameRow(lRow.get(), lAgain.get(), true), "a saved row loads to another row");
        ExpectSameBytes(lSaved, MustSave([&] { return lAgain->DataAsString(); }),
                        "a reloaded row saves otherwise");
    }
}

void WriteSeeds(TSeedWriter& aSeeds) {
    for (int v = 0; v < kSeedRowVariants; ++v) {
        const std::string lName = "row" + std::to_string(v);
        auto lSeed = [&](const std::string& aState, auto&& aChange) {
            TOwnedRow<TRow> lRow(Create<TRow>());
            FillSeedRow(lRow.get(), v);
            aChange(*lRow);
            aSeeds.Add(lName + "-" + aState, lRow->DataAsString());
        };
        lSeed("unchanged", [](TRow&) {});
        lSeed("new", [](TRow& r) { r.SetIsNew(true); });
        lSeed("deleted", [](TRow& r) { r.Delete(); });
        lSeed("modified", [&](TRow& r) {
            r.SetIsModified(true);
            FillSeedRow(&r, v + 1);
        });
    }
}

} // namespace kx::fuzz
