// Change records: one record (KX_FUZZ_DELTA_LIST 0) or a list of them (1) read from a stream;
// the key and row inside may be of any table. It loads or raises the system's error; what loads
// saves to bytes that load and save to the same bytes, its field changes can be walked, and it
// applies to a row of its table and to a collection, or raises the system's error.
#include "framework/UFunctions.h"
#include "framework/collections/DeltaItem.h"
#include "framework/collections/PrimaryKey.h"
#include "fuzz/FuzzTables.h"

namespace kx::fuzz {

namespace {

// Reads every field change with the reader of its kind; the walk stops where the record's
// bytes do not go on.
void WalkChanges(IDeltaItem& aItem) {
    Accepts([&] {
        if (!aItem.First()) return;
        do {
            aItem.GetCurrentFieldIndex();
            const std::function<void()> lReaders[] = {
                [&] { aItem.ReadInteger(); },  [&] { aItem.ReadString(); },  [&] { aItem.ReadFloat(); },
                [&] { aItem.ReadDateTime(); }, [&] { aItem.ReadBoolean(); },
            };
            for (const auto& lRead : lReaders)
                if (Accepts(lRead)) break;
        } while (aItem.Next());
    });
}

void ApplyToRow(IDeltaItem& aItem) {
    TPrimaryKey_* lKey = aItem.GetPrimaryKey();
    if (!lKey) return;
    TkxCollectionItem_* lRaw = nullptr;
    if (!Accepts([&] { lRaw = CollectionItemFactoryByClassID(lKey->GetClassID()); }) || !lRaw) return;
    TOwnedRow<TkxCollectionItem_> lRow(lRaw);
    Accepts([&] { lRow->ApplyChangesFromDelta(&aItem); });
    Accepts([&] { lRow->ApplyDelta(&aItem); });
    MustSave([&] { return lRow->DataAsString(); });
}

} // namespace

void Initialize() {
    StartTableUnits();
}

#if KX_FUZZ_DELTA_LIST

void TestOne(const uint8_t* aData, size_t aSize) {
    if (aSize == 0) return;
    const TBytes lInput = ToBytes(aData, aSize);
    IntfPtr<IDeltaItemCollection> lList(Create<TDeltaItemCollection>());
    auto lLoadSave = [](const TBytes& aBytes) {
        IntfPtr<IDeltaItemCollection> lLoaded(Create<TDeltaItemCollection>());
        LoadFromBytes(aBytes, [&](TStream* aStream) { lLoaded->LoadFromStream(aStream); });
        return MustSave(
            [&] { return SaveToBytes([&](TStream* aStream) { lLoaded->SaveToStream(aStream); }); });
    };
    if (!ExpectFixedPoint(lInput, lLoadSave)) return;
    LoadFromBytes(lInput, [&](TStream* aStream) { lList->LoadFromStream(aStream); });
    for (Integer i = 0; i < lList->GetCount(); ++i) {
        WalkChanges(*lList->GetItem(i));
        ApplyToRow(*lList->GetItem(i));
    }
    for (bool lCopy : {true, false}) {
        TOwned<TTableCollection<4>> lTarget(Create<TTableCollection<4>>());
        Accepts([&] { lTarget->ApplyDelta(lList, lCopy); });
        MustSave([&] { return lTarget->DataAsString(); });
    }
}

#else

void TestOne(const uint8_t* aData, size_t aSize) {
    if (aSize == 0) return;
    const TBytes lInput = ToBytes(aData, aSize);
    auto lLoadSave = [](const TBytes& aBytes) {
        IntfPtr<IDeltaItem> lLoaded(Create<TDeltaItem>(nullptr, kxutNone));
        LoadFromBytes(aBytes, [&](TStream* aStream) { lLoaded->LoadFromStream(aStream); });
        return MustSave(
            [&] { return SaveToBytes([&](TStream* aStream) { lLoaded->SaveToStream(aStream); }); });
    };
    if (!ExpectFixedPoint(lInput, lLoadSave)) return;
    IntfPtr<IDeltaItem> lItem(Create<TDeltaItem>(nullptr, kxutNone));
    LoadFromBytes(lInput, [&](TStream* aStream) { lItem->LoadFromStream(aStream); });
    WalkChanges(*lItem);
    ApplyToRow(*lItem);
}

#endif

namespace {

// The change records of a collection of table N: a new, a modified and a deleted row.
template <int N> IntfPtr<IDeltaItemCollection> SeedDelta() {
    TOwned<TTableCollection<N>> lList(Create<TTableCollection<N>>());
    for (int v = 0; v < kSeedRowVariants; ++v) {
        auto* lRow = Create<typename TFuzzTable<N>::Row>();
        FillSeedRow(lRow, v);
        lList->Add(lRow);
    }
    lList->Items(0)->SetIsNew(true);
    lList->Items(1)->SetIsModified(true);
    FillSeedRow(lList->Items(1), 2);
    lList->Items(3)->Delete();
    return lList->GetDelta();
}

template <int N> void WriteSeedsOf(TSeedWriter& aSeeds) {
    IntfPtr<IDeltaItemCollection> lDelta = SeedDelta<N>();
    const std::string lTable = "table" + std::to_string(N);
    if (KX_FUZZ_DELTA_LIST) {
        aSeeds.Add(lTable, SaveToBytes([&](TStream* aStream) { lDelta->SaveToStream(aStream); }));
        return;
    }
    for (Integer i = 0; i < lDelta->GetCount(); ++i)
        aSeeds.Add(lTable + "-item" + std::to_string(i),
                   SaveToBytes([&](TStream* aStream) { lDelta->GetItem(i)->SaveToStream(aStream); }));
}

} // namespace

void WriteSeeds(TSeedWriter& aSeeds) {
    ForEachFuzzTable([&]<int N>() { WriteSeedsOf<N>(aSeeds); });
}

} // namespace kx::fuzz
