/*
 * Checks the statistics objects without a server or threads: how lists, weak collections and
 * per-group managers hold entries, and what bytes they stream. Numbers are written as four
 * little-endian bytes. A list writes its entry count, then for each entry a header number that
 * picks the registered class, then the object's own body, which begins with its type. Type 15 is
 * the access item and 16 the collection of such items. Error tests compare message texts, so those
 * wordings count as behaviour.
 */
#include <gtest/gtest.h>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/InfinispanAccessStatisticsUnit.h"

namespace kx {
namespace {

// The class registry and the group managers are reached through free functions rather than through
// the fixture, so each test runs between its own Initialize and Finalize.
class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override { CacheTestUnits_Initialize(); }
    void TearDown() override { CacheTestUnits_Finalize(); }

    static IntfPtr<IStatistics> NewStats(Integer aType) {
        IntfPtr<IStatistics> lStats = TStatistics::CreateNewInstance();
        lStats->SetStatisticsType(aType);
        return lStats;
    }
    static std::string Hex(const TBytes& aBytes) {
        static const char kDigits[] = "0123456789abcdef";
        std::string lOut;
        for (uint8_t b : aBytes) {
            if (!lOut.empty()) lOut += ' ';
            lOut += kDigits[b >> 4];
            lOut += kDigits[b & 15];
        }
        return lOut;
    }
};

TEST_F(StatisticsTest, ListKeepsOneEntryPerObjectAndIndexesTheFirstOfAType) {
    IntfPtr<IStatisticsList> lList(new TStatisticsList(true));
    IntfPtr<IStatistics> lFirst = NewStats(16), lSecond = NewStats(16);
    lList->Add(lFirst);
    lList->Add(lFirst);
    lList->Add(lSecond);
    EXPECT_EQ(lList->GetCount(), 2);
    EXPECT_EQ(lList->Find(16), lFirst);

    // Deleting the object the index does not name leaves the index entry of the other.
    lList->Delete(lSecond);
    EXPECT_EQ(lList->Find(16), lFirst);
    lList->Add(lSecond);
    lList->Delete(lFirst);
    // Removing the indexed object clears the entry for type 16 and does not promote lSecond, which
    // is still in the list. The second Delete of lFirst finds nothing and changes nothing.
    EXPECT_EQ(lList->Find(16), nullptr);
    EXPECT_EQ(lList->GetCount(), 1);
    lList->Delete(lFirst);
    EXPECT_EQ(lList->GetCount(), 1);
}

TEST_F(StatisticsTest, WeakCollectionMembership) {
    IntfPtr<IStatisticsCollection> lA(new TStatisticsCollection(false));
    IntfPtr<IStatisticsCollection> lB(new TStatisticsCollection(false));
    IntfPtr<IStatistics> lStats = NewStats(3);
    lA->Add(lStats);
    lB->Add(lStats);
    IntfPtr<IStatisticsManagement> lManagement;
    ASSERT_TRUE(Supports(lStats, lManagement));
    // An object belongs to one collection at a time, so joining lB took it out of lA.
    EXPECT_EQ(lA->GetCount(), 0);
    EXPECT_EQ(lB->GetCount(), 1);
    EXPECT_EQ(lManagement->GetCollection(), lB);
    // This interface is a reference to the same object and would keep it alive past the next step.
    lManagement = nullptr;
    // The collection does not keep its entries alive: the last outside reference frees it.
    lStats = nullptr;
    EXPECT_EQ(lB->GetCount(), 0);
}

TEST_F(StatisticsTest, StreamForms) {
    // Type 5 alone, lowest byte first. Below, an empty list is just its zero count, and an empty
    // collection is its type 16, written 10 in hex, followed by a zero count.
    EXPECT_EQ(Hex(NewStats(5)->GetDataAsString()), "05 00 00 00");
    IntfPtr<IStatisticsList> lList(new TStatisticsList(false));
    EXPECT_EQ(Hex(lList->GetDataAsString()), "00 00 00 00");
    IntfPtr<IStatistics> lCollection = TInfinispanAccessStatistics::CreateNewInstance();
    EXPECT_EQ(Hex(lCollection->GetDataAsString()), "10 00 00 00 00 00 00 00");
}

TEST_F(StatisticsTest, ErrorTexts) {
    IntfPtr<IStatisticsList> lList(new TStatisticsList(false));
    TBytes lUnknown = {1, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0};
    try {
        lList->SetDataAsString(lUnknown);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_NE(RemoveStackTrace(e.Message())
                      .find(u"TStatisticsList.LoadFromStream failed: Class not registered for "
                            u"StatisticsType=7"),
                  UnicodeString::npos)
            << e.what();
    }
    try {
        TListView lView;
        NewStats(1)->DisplayStatistics_ListView(&lView, {});
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(ToUtf8(RemoveStackTrace(e.Message())), "TStatistics.Display_ListView not implemented");
    }
    try {
        RegisterStatisticsClass(15, &TInfinispanAccessStatisticsItem::CreateNewInstance);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(ToUtf8(RemoveStackTrace(e.Message())),
                  "TStatisticsClassCollection.Add failed: Statistics class with Type=15 already registered");
    }
    // A null factory is accepted and comes back as null, unlike number 99 below, which was never
    // registered and makes AddStatistics throw.
    RegisterStatisticsClass(40, nullptr);
    EXPECT_EQ(GetStatisticsClass(40), nullptr);
    try {
        AddStatistics(u"a", NewStats(1), 99);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(ToUtf8(RemoveStackTrace(e.Message())),
                  "TStatisticsManager.Add failed: Class 99 not registred");
    }
}

TEST_F(StatisticsTest, EntryBodyOfAnotherTypeThanItsClassIsRefused) {
    auto lPut = [](TBytes& aBytes, Integer aValue) {
        // Lowest byte first, as the streams have it. The cast to unsigned keeps sign bits out of
        // the shifts: -1 becomes ff ff ff ff.
        for (int i = 0; i < 4; ++i)
            aBytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(aValue) >> (8 * i)));
    };
    auto lExpectReadError = [](const IntfPtr<IStatisticsList>& aList, const TBytes& aBytes) {
        ctrt::TBytesStream lStream(aBytes);
        try {
            aList->LoadFromStream(lStream);
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(ToUtf8(RemoveStackTrace(e.Message())),
                      "TStatisticsList.LoadFromStream failed: Stream read error");
        }
    };
    TBytes lItem = TInfinispanAccessStatisticsItem::CreateNewInstance()->GetDataAsString();
    TBytes lCollection = TInfinispanAccessStatistics::CreateNewInstance()->GetDataAsString();

    // A good item, then an entry whose header chooses the item class over a collection body.
    TBytes lBytes;
    lPut(lBytes, 2);
    lPut(lBytes, 15);
    lBytes.insert(lBytes.end(), lItem.begin(), lItem.end());
    lPut(lBytes, 15);
    lBytes.insert(lBytes.end(), lCollection.begin(), lCollection.end());
    IntfPtr<IStatisticsList> lList(new TStatisticsList(false));
    lExpectReadError(lList, lBytes);
    // The load stops at the second entry, but the first one, read completely, stays in the list.
    ASSERT_EQ(lList->GetCount(), 1);
    EXPECT_EQ(lList->GetItem(0)->GetDataAsString(), lItem);

    // The other way round, and a negative count.
    lBytes.clear();
    lPut(lBytes, 1);
    lPut(lBytes, 16);
    lBytes.insert(lBytes.end(), lItem.begin(), lItem.end());
    lExpectReadError(lList, lBytes);
    // The item left by the previous load is gone: a load drops the old content even when its first
    // entry fails.
    EXPECT_EQ(lList->GetCount(), 0);
    lBytes.clear();
    lPut(lBytes, -1);
    lExpectReadError(lList, lBytes);

    // Objects made without a type take the one they read, as entries and on their own.
    RegisterStatisticsClass(41, &TStatistics::CreateNewInstance);
    // Count 1, header 41, body 42: the header only selects the factory, and the object's type
    // comes from its body. The item and collection classes have a type from the start and refuse a
    // differing body, as shown above.
    lBytes.clear();
    for (Integer lValue : {1, 41, 42})
        lPut(lBytes, lValue);
    ctrt::TBytesStream lStream(lBytes);
    lList->LoadFromStream(lStream);
    ASSERT_EQ(lList->GetCount(), 1);
    EXPECT_EQ(lList->GetItem(0)->GetStatisticsType(), 42);
    IntfPtr<IStatistics> lPlain = TTransportableStatisticsCollection::CreateNewInstance();
    lPlain->SetDataAsString(lCollection);
    EXPECT_EQ(lPlain->GetStatisticsType(), 16);
    EXPECT_EQ(lPlain->GetDataAsString(), lCollection);
}

TEST_F(StatisticsTest, ManagersPerGroupAndParentStoredOnce) {
    IntfPtr<IStatistics> lFound;
    FindStatistics(u"a", 16, lFound);
    EXPECT_EQ(lFound, nullptr);
    EXPECT_NE(GetStatisticsManager(u"a"), GetStatisticsManager(u"A"));
    EXPECT_EQ(GetStatisticsManager(u"a"), GetStatisticsManager(u"a"));

    IntfPtr<IStatistics> lItem1 = TInfinispanAccessStatisticsItem::CreateNewInstance();
    IntfPtr<IStatistics> lItem2 = TInfinispanAccessStatisticsItem::CreateNewInstance();
    AddInfinispanAccessStatistics(u"a", lItem1);
    AddInfinispanAccessStatistics(u"a", lItem2);
    FindStatistics(u"a", 16, lFound);
    IntfPtr<ITransportableStatisticsCollection> lCollection;
    ASSERT_TRUE(Supports(lFound, lCollection));
    EXPECT_EQ(lCollection->GetCount(), 2);
    auto* lManager = dynamic_cast<TStatisticsManager*>(GetStatisticsManager(u"a").get());
    ASSERT_NE(lManager, nullptr);
    // Both items share one parent collection, which the manager holds once although two calls
    // needed it.
    EXPECT_EQ(lManager->ParentStorageCount(), 1);
    // lItem1 was the last outside reference, so the collection loses that entry. The 44 bytes
    // checked below are the 8 of an empty collection plus 36 for the remaining entry with its
    // header.
    lItem1 = nullptr;
    EXPECT_EQ(lCollection->GetCount(), 1);
    EXPECT_TRUE(VarIsEmpty(GetStatisticsManager(u"a")->GetByType(77)));
    // One item with an empty description.
    EXPECT_EQ(VariantToBytes(GetStatisticsManager(u"a")->GetByType(16)).size(), 44u);
}

TEST_F(StatisticsTest, SortAndGetItemBounds) {
    IntfPtr<IStatisticsList> lList(new TStatisticsList(false));
    // The list alone keeps these objects alive, since no variable holds them.
    for (Integer lType : {5, 1, 4, 2, 3})
        lList->Add(NewStats(lType));
    // The comparator answers negative, zero or positive. A plain difference does here because the
    // types are 1 to 5 and cannot overflow.
    lList->Sort(
        [](IStatistics* a, IStatistics* b) { return a->GetStatisticsType() - b->GetStatisticsType(); });
    for (Integer i = 0; i < 5; ++i)
        EXPECT_EQ(lList->GetItem(i)->GetStatisticsType(), i + 1);
    EXPECT_THROW(lList->GetItem(5), EListError);
}

} // namespace
} // namespace kx
