// Statistics in their byte form: an object (KX_FUZZ_STATS 0: the base object or an access
// statistics item), a list of objects of registered classes (1: with and without its type index)
// or a transportable collection (2: the base one or the access statistics). The first input
// byte picks the kind. Any input loads or raises the system's error; what loads saves to bytes
// that load and save to the same bytes.
#include "cachetest/CacheTestUnits.h"
#include "cachetest/InfinispanAccessStatisticsUnit.h"
#include "fuzz/FuzzSupport.h"

namespace kx::fuzz {

namespace {

// A new, empty object of the kind aKind picks.
IntfPtr<IStatistics> NewObject(uint8_t aKind) {
#if KX_FUZZ_STATS == 0
    return aKind & 1 ? TInfinispanAccessStatisticsItem::CreateNewInstance()
                     : TStatistics::CreateNewInstance();
#else
    return aKind & 1 ? TInfinispanAccessStatistics::CreateNewInstance()
                     : TTransportableStatisticsCollection::CreateNewInstance();
#endif
}

// The loader and saver of the kind, over the bytes form.
struct TForm {
    std::function<void(const TBytes&)> Load;
    std::function<TBytes()> Save;
};

TForm FormOf(uint8_t aKind) {
#if KX_FUZZ_STATS == 1
    IntfPtr<IStatisticsList> lList(new TStatisticsList((aKind & 1) != 0));
    return {[lList](const TBytes& aBytes) { lList->SetDataAsString(aBytes); },
            [lList] { return lList->GetDataAsString(); }};
#else
    IntfPtr<IStatistics> lObject = NewObject(aKind);
    return {[lObject](const TBytes& aBytes) { lObject->SetDataAsString(aBytes); },
            [lObject] { return lObject->GetDataAsString(); }};
#endif
}

} // namespace

void Initialize() {
    StartUnits({&RegisterUnits_CacheTest});
}

void TestOne(const uint8_t* aData, size_t aSize) {
    if (aSize < 1) return;
    const uint8_t lKind = aData[0];
    ExpectFixedPoint(ToBytes(aData + 1, aSize - 1), [lKind](const TBytes& aBytes) {
        TForm lForm = FormOf(lKind);
        lForm.Load(aBytes);
        return MustSave(lForm.Save);
    });
}

namespace {

IntfPtr<IStatistics> SeedItem(const UnicodeString& aDescription, int aAccesses) {
    IntfPtr<IStatistics> lItem = TInfinispanAccessStatisticsItem::CreateNewInstance();
    IntfPtr<IInfinispanAccessCollector> lCollector;
    IntfPtr<IInfinispanAccessStatisticsItem> lReader;
    if (Supports(lItem, lCollector) && Supports(lItem, lReader)) {
        lReader->SetDescription(aDescription);
        for (int i = 0; i < aAccesses; ++i) {
            lCollector->IncAccessCount();
            if (i % 2) lCollector->IncHitCount();
            lCollector->AddAccessTime(static_cast<Cardinal>(3 * i + 1));
        }
    }
    return lItem;
}

void AddSeed(TSeedWriter& aSeeds, const std::string& aName, uint8_t aKind, const TBytes& aBytes) {
    TBytes lBytes{aKind};
    lBytes.insert(lBytes.end(), aBytes.begin(), aBytes.end());
    aSeeds.Add(aName, lBytes);
}

} // namespace

void WriteSeeds(TSeedWriter& aSeeds) {
    const IntfPtr<IStatistics> lItems[] = {SeedItem(u"", 0), SeedItem(u"REST access \u00e9", 5),
                                           SeedItem(u"reader 2", 1000)};
#if KX_FUZZ_STATS == 0
    AddSeed(aSeeds, "base", 0, TStatistics::CreateNewInstance()->GetDataAsString());
    for (size_t i = 0; i < std::size(lItems); ++i)
        AddSeed(aSeeds, "item" + std::to_string(i), 1, lItems[i]->GetDataAsString());
#else
    for (uint8_t lKind : {uint8_t(0), uint8_t(1)}) {
        IntfPtr<IStatistics> lHolder = NewObject(lKind);
        IntfPtr<ITransportableStatisticsCollection> lCollection;
        IntfPtr<IStatisticsList> lList(new TStatisticsList(lKind != 0));
        Supports(lHolder, lCollection);
        for (const IntfPtr<IStatistics>& lItem : lItems) {
            lList->Add(lItem);
            if (lCollection) lCollection->Add(lItem);
        }
        // A collection inside a collection.
        if (lCollection) lCollection->Add(NewObject(lKind ^ 1));
        AddSeed(aSeeds, "kind" + std::to_string(lKind), lKind,
                KX_FUZZ_STATS == 1 ? lList->GetDataAsString() : lHolder->GetDataAsString());
    }
#endif
}

} // namespace kx::fuzz
