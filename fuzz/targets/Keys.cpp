// Primary keys of the four tables (the first input byte picks one): their stream form
// (KX_FUZZ_KEY_TEXT 0) or the key text a row takes its key values from (1). Any input loads or
// raises the system's error; what loads saves to a form that loads to an equal key and saves to
// the same form.
#include "framework/UFunctions.h"
#include "fuzz/FuzzTables.h"

namespace kx::fuzz {

// Both builds of TestOne take the same path: the leading byte selects a table, the remaining bytes
// load into a fresh object, and the form saved from it loads into a second fresh object that is
// compared with the first. An input that is refused ends the run quietly, while a refusal of the
// target's own saved form is a failure. WriteSeeds puts the same selector byte in front, so each
// seed comes back to the table it was made from.
void Initialize() {
    StartTableUnits();
}

#if KX_FUZZ_KEY_TEXT

void TestOne(const uint8_t* aData, size_t aSize) {
    if (aSize < 1) return;
    // Tables count from 1, so with four of them byte 6 gives 6 % 4 + 1 = 3.
    const int lTable = aData[0] % kFuzzTableCount + 1;
    const UnicodeString lText = ToText8(aData + 1, aSize - 1);
    TOwnedRow<TkxCollectionItem_> lRow(NewFuzzRow(lTable));
    if (!Accepts([&] { lRow->SetKeyValuesFromString(lText); })) return;
    // The input text itself is not compared: one that loads but is written back differently
    // passes, and the checks start from the written form.
    const UnicodeString lSaved = lRow->GetKeyValueString();
    TOwnedRow<TkxCollectionItem_> lAgain(NewFuzzRow(lTable));
    if (!Accepts([&] { lAgain->SetKeyValuesFromString(lSaved); })) Fail("a row's key text does not load");
    Expect(lAgain->GetKeyValueString() == lSaved, "a row's key text loads to another key");
    Expect(lAgain->PrimaryKey()->GetKeyValueAsString() == lSaved, "a row's key gives another key text");
    Expect(lAgain->PrimaryKey()->Compare(lRow->PrimaryKey()) == 0,
           "a row's key text loads to an unequal key");
}

void WriteSeeds(TSeedWriter& aSeeds) {
    for (int lTable = 1; lTable <= kFuzzTableCount; ++lTable)
        for (int v = 0; v < kSeedRowVariants; ++v) {
            // Selector byte lTable - 1 undoes the mapping in TestOne: table 3 writes 2, and 2 % 4
            // + 1 is 3 again.
            TOwnedRow<TkxCollectionItem_> lRow(NewFuzzRow(lTable));
            FillSeedRow(lRow.get(), v);
            aSeeds.Add("table" + std::to_string(lTable) + "-" + std::to_string(v),
                       std::string(1, static_cast<char>(lTable - 1)) + ToUtf8(lRow->GetKeyValueString()));
        }
}

#else

namespace {

TBytes Save(TPrimaryKey_& aKey) {
    return MustSave([&] { return SaveToBytes([&](TStream* aStream) { aKey.SaveToStream(aStream); }); });
}

// Errors pass through to the caller, which decides whether a refusal is acceptable.
void Load(TPrimaryKey_& aKey, const TBytes& aBytes) {
    LoadFromBytes(aBytes, [&](TStream* aStream) { aKey.LoadFromStream(aStream); });
}

} // namespace

void TestOne(const uint8_t* aData, size_t aSize) {
    if (aSize < 1) return;
    const int lTable = aData[0] % kFuzzTableCount + 1;
    const TBytes lInput = ToBytes(aData + 1, aSize - 1);
    TOwned<TPrimaryKey_> lKey(NewFuzzKey(lTable));
    if (!Accepts([&] { Load(*lKey, lInput); })) return;
    const TBytes lSaved = Save(*lKey);
    // A new key, so that no value left from the first load can hide one missing from the saved
    // bytes.
    TOwned<TPrimaryKey_> lAgain(NewFuzzKey(lTable));
    if (!Accepts([&] { Load(*lAgain, lSaved); })) Fail("a saved key does not load");
    Expect(lAgain->Compare(lKey.get()) == 0, "a saved key loads to an unequal key");
    Expect(lAgain->GetKeyValueAsString() == lKey->GetKeyValueAsString(),
           "a saved key loads to another key text");
    // Catches stream differences that neither Compare nor the key text shows.
    ExpectSameBytes(lSaved, Save(*lAgain), "a reloaded key saves otherwise");
}

void WriteSeeds(TSeedWriter& aSeeds) {
    for (int lTable = 1; lTable <= kFuzzTableCount; ++lTable)
        for (int v = 0; v < kSeedRowVariants; ++v) {
            TOwnedRow<TkxCollectionItem_> lRow(NewFuzzRow(lTable));
            FillSeedRow(lRow.get(), v);
            TBytes lBytes{static_cast<uint8_t>(lTable - 1)};
            const TBytes lKey = Save(*lRow->PrimaryKey());
            lBytes.insert(lBytes.end(), lKey.begin(), lKey.end());
            aSeeds.Add("table" + std::to_string(lTable) + "-" + std::to_string(v), lBytes);
        }
}

#endif

} // namespace kx::fuzz
