/*
 * Checks the arithmetic, stream format and list view display of access statistics, then the list
 * view helper on its own. The fixture starts the units before each of its tests and stops them
 * afterwards, so that registrations do not carry over. Items are fed through the same recording
 * calls an access object uses, and displayed rows are compared as plain strings. The stream tests
 * patch or compare raw bytes, so a change to the saved field order breaks them.
 */
#include <gtest/gtest.h>

#include "cachetest/CacheTestUnits.h"
#include "cachetest/InfinispanAccessStatisticsUnit.h"

namespace kx {
namespace {

class AccessStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override { CacheTestUnits_Initialize(); }
    void TearDown() override { CacheTestUnits_Finalize(); }

    // Each listed time also counts as a hit, while accesses are counted separately. 10 accesses
    // with eight times therefore make 8 hits and 2 misses; the caller must keep aAccesses at or
    // above the number of times.
    static IntfPtr<TInfinispanAccessStatisticsItem> Item(const char16_t* aDescription, Cardinal aAccesses,
                                                         std::initializer_list<Cardinal> aHitTimes) {
        IntfPtr<TInfinispanAccessStatisticsItem> lItem(new TInfinispanAccessStatisticsItem);
        lItem->SetDescription(aDescription);
        for (Cardinal i = 0; i < aAccesses; ++i)
            lItem->IncAccessCount();
        for (Cardinal t : aHitTimes) {
            lItem->AddAccessTime(t);
            lItem->IncHitCount();
        }
        return lItem;
    }
    // Puts the caption first and the sub-items after it, so index k of the result is column k of
    // the view.
    static std::vector<std::string> Row(const TListView& aView, Integer aIndex) {
        std::vector<std::string> lRow{ToUtf8(aView.Item(aIndex).Caption())};
        for (const auto& s : aView.Item(aIndex).SubItems())
            lRow.push_back(ToUtf8(s));
        return lRow;
    }
};

using Strings = std::vector<std::string>;

TEST_F(AccessStatisticsTest, CountsAndRow) {
    // The eight times add up to 33; over 10 accesses that averages 3, and 8 hits of 10 show as
    // 80.00.
    auto lItem = Item(u"Thread 1", 10, {3, 5, 1, 7, 2, 2, 9, 4});
    Cardinal lMin = 0, lMax = 0;
    Integer lAvg = 0;
    lItem->GetMinAccessTime(lMin);
    lItem->GetMaxAccessTime(lMax);
    lItem->GetAverageAccessTime(lAvg);
    EXPECT_EQ(lItem->GetTotalAccessTime(), 33u);
    EXPECT_EQ((std::tuple{lMin, lMax, lAvg}), (std::tuple{1u, 9u, 3}));

    TListView lView;
    lItem->DisplayStatistics_ListView(&lView, {});
    // An item without accesses takes the zero branches of average and ratio, so its row must show
    // zeros and not fail on a division.
    Item(u"New", 0, {})->DisplayStatistics_ListView(&lView, {});
    EXPECT_EQ(Row(lView, 0), (Strings{"Thread 1", "10", "80.00", "1", "9", "3"}));
    EXPECT_EQ(Row(lView, 1), (Strings{"New", "0", "0.00", "0", "0", "0"}));
}

TEST_F(AccessStatisticsTest, HitRatioDoesNotOverflowAndMinimumKnowsZeroFromNothing) {
    IntfPtr<TInfinispanAccessStatisticsItem> lItem(new TInfinispanAccessStatisticsItem);
    // 50,000,000 hits times 100 exceed 32 bits.
    TBytes lBytes = lItem->GetDataAsString();
    // Overwrites four bytes with the value, lowest byte first, which is how the stream stores its
    // numbers.
    auto lPut = [&](size_t aOffset, Cardinal aValue) {
        for (int i = 0; i < 4; ++i)
            lBytes[aOffset + i] = static_cast<uint8_t>(aValue >> (8 * i));
    };
    // With an empty description, 12 bytes come before the access count: 4 for the type and 8 for
    // the string's header. A longer description would shift both offsets.
    lPut(12, 50000000); // access count
    lPut(16, 50000000); // hit count
    lItem->SetDataAsString(lBytes);
    // A product cut to 32 bits would be 705,032,704 instead of 5,000,000,000 and give a ratio of
    // about 14.1.
    EXPECT_DOUBLE_EQ(lItem->HitRatio(), 100.0);

    IntfPtr<TInfinispanAccessStatisticsItem> lZero(new TInfinispanAccessStatisticsItem);
    // Both orders matter: a recorded 0 must survive a later 5, and a later 0 must replace an
    // earlier 5.
    lZero->AddAccessTime(0);
    lZero->AddAccessTime(5);
    // Starts at a value that cannot be the answer, so a getter that left it untouched would be
    // noticed.
    Cardinal lMin = 99;
    lZero->GetMinAccessTime(lMin);
    EXPECT_EQ(lMin, 0u);
    IntfPtr<TInfinispanAccessStatisticsItem> lLater(new TInfinispanAccessStatisticsItem);
    lLater->AddAccessTime(5);
    lLater->AddAccessTime(0);
    lLater->GetMinAccessTime(lMin);
    EXPECT_EQ(lMin, 0u);

    // Read back from a stream with hits, a minimum of 0 stays recorded: a later 4 ms keeps it.
    IntfPtr<TInfinispanAccessStatisticsItem> lCopy(new TInfinispanAccessStatisticsItem);
    // AddAccessTime alone leaves the hit count at 0, and the loader judges by hits whether the
    // saved minimum was recorded.
    lZero->IncHitCount();
    lCopy->SetDataAsString(lZero->GetDataAsString());
    lCopy->AddAccessTime(4);
    lCopy->GetMinAccessTime(lMin);
    EXPECT_EQ(lMin, 0u);
    // Without hits nothing was recorded: the first time becomes the minimum.
    IntfPtr<TInfinispanAccessStatisticsItem> lEmpty(new TInfinispanAccessStatisticsItem);
    lEmpty->SetDataAsString(
        IntfPtr<TInfinispanAccessStatisticsItem>(new TInfinispanAccessStatisticsItem)->GetDataAsString());
    lEmpty->AddAccessTime(4);
    lEmpty->GetMinAccessTime(lMin);
    EXPECT_EQ(lMin, 4u);
}

TEST_F(AccessStatisticsTest, StreamBytes) {
    auto lItem = Item(u"Thread 1", 10, {3, 5, 1, 7, 2, 2, 9, 4});
    TBytes lBytes = lItem->GetDataAsString();
    // Type 15, four 0xff bytes that open the string, then its length of 8 characters. Each
    // character follows as two bytes, low byte first.
    TBytes lExpected = {0x0f, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 8, 0, 0, 0};
    for (char c : std::string("Thread 1")) {
        lExpected.push_back(static_cast<uint8_t>(c));
        lExpected.push_back(0);
    }
    // Accesses, hits, maximum, minimum and total, in saving order. The item takes 12 + 16 + 20 =
    // 48 bytes.
    for (uint8_t v : {10, 8, 9, 1, 33})
        lExpected.insert(lExpected.end(), {v, 0, 0, 0});
    EXPECT_EQ(lBytes, lExpected);

    IntfPtr<IStatistics> lCollection = TInfinispanAccessStatistics::CreateNewInstance();
    IntfPtr<ITransportableStatisticsCollection> lItems;
    ASSERT_TRUE(Supports(lCollection, lItems));
    lItems->Add(IntfPtr<IStatistics>(lItem.get()));
    TBytes lCollected = lCollection->GetDataAsString();
    // The item's 48 bytes and 12 that the collection adds. The prefix checked next holds type 16,
    // a count of 1 and the item's type 15.
    ASSERT_EQ(lCollected.size(), 60u);
    EXPECT_EQ(TBytes(lCollected.begin(), lCollected.begin() + 12),
              (TBytes{0x10, 0, 0, 0, 1, 0, 0, 0, 0x0f, 0, 0, 0}));

    // A loaded collection owns what it read.
    IntfPtr<IStatistics> lLoaded = TInfinispanAccessStatistics::CreateNewInstance();
    lLoaded->SetDataAsString(lCollected);
    // No reference outside the collection holds the items made while loading, so equal bytes show
    // that it kept them alive. Items handed to Add behave differently: they leave with their last
    // outside reference.
    EXPECT_EQ(lLoaded->GetDataAsString(), lCollected);
}

TEST_F(AccessStatisticsTest, CollectionDisplayKeepsColumnsAndSelection) {
    IntfPtr<IStatistics> lCollection = TInfinispanAccessStatistics::CreateNewInstance();
    IntfPtr<ITransportableStatisticsCollection> lItems;
    ASSERT_TRUE(Supports(lCollection, lItems));
    TListView lView;
    lCollection->DisplayStatistics_ListView(&lView, {});
    EXPECT_EQ(lView.ColumnCount(), 0); // no items: the view is left alone

    auto lA = Item(u"Thread 1", 1, {}), lB = Item(u"Thread 2", 1, {}), lC = Item(u"Thread 3", 1, {});
    for (auto* p : {lA.get(), lB.get(), lC.get()})
        lItems->Add(IntfPtr<IStatistics>(p));
    lCollection->DisplayStatistics_ListView(&lView, {});
    ASSERT_EQ(lView.ColumnCount(), 6);
    const char* kCaptions[] = {"Description",     "Access Count",    "Hit Ratio (%)",
                               "Min Access Time", "Max Access Time", "Avg Access Time"};
    for (Integer i = 0; i < 6; ++i) {
        EXPECT_EQ(ToUtf8(lView.Column(i).Caption), kCaptions[i]);
        EXPECT_EQ(lView.Column(i).Width, i == 0 ? 250 : 100);
        EXPECT_EQ(lView.Column(i).Alignment, i == 0 ? taLeftJustify : taRightJustify);
        EXPECT_EQ(lView.Column(i).AutoSize, i == 0);
    }
    EXPECT_EQ(lView.ViewStyle(), vsReport);
    EXPECT_EQ(lView.ItemIndex(), 0); // nothing selected before: the first row
    lView.SetItemIndex(2);
    // Drops the last reference to Thread 3, which takes it out of the collection. The next display
    // has two rows, so the selected index 2 no longer exists.
    lC = nullptr;
    lCollection->DisplayStatistics_ListView(&lView, {});
    EXPECT_EQ(lView.ColumnCount(), 6);
    EXPECT_EQ(lView.ItemCount(), 2);
    EXPECT_EQ(lView.ItemIndex(), 1); // the old index is gone: the last row
}

// Needs no fixture, since it uses only the helper and views of its own.
TEST(ListViewSupport, FormatsAndCursor) {
    IntfPtr<IListViewSupport> lSupport(new TListViewSupport);
    TListView lView;
    TListItem& lRow = lView.AddItem();
    lSupport->AddNumericValue(&lRow, Cardinal(4294967295u));
    lSupport->AddNumericValue(&lRow, Integer(0));
    // The same number that AddNumericValue shows as 4,294,967,295 comes out here as -1, read as a
    // signed 32-bit value. Counts that may pass 2,147,483,647 belong in AddNumericValue.
    lSupport->AddCardinalValue(&lRow, 4294967295u);
    lSupport->AddPercentValue(&lRow, 99.5L);
    lSupport->AddPercentValue(&lRow, 100.0L);
    lSupport->AddCaption(&lRow, Integer(-12));
    Strings lValues;
    for (const auto& s : lRow.SubItems())
        lValues.push_back(ToUtf8(s));
    EXPECT_EQ(lValues, (Strings{"4,294,967,295", "0", "-1", "99.50", "100.00"}));
    EXPECT_EQ(ToUtf8(lRow.Caption()), "-12");

    lView.AddItem();
    lView.AddItem();
    // Requested index and expected selection in a view of three rows: below the range goes to the
    // first row, beyond it to the last, and a valid index stays.
    const std::pair<Integer, Integer> lCursor[] = {{-1, 0}, {7, 2}, {1, 1}};
    for (auto [lIndex, lSelected] : lCursor) {
        lSupport->RepositionCursor(&lView, lIndex);
        EXPECT_EQ(lView.ItemIndex(), lSelected) << lIndex;
    }
    TListView lEmpty;
    // Without rows there is nothing to select, so the index stays at -1 and no error is raised.
    lSupport->RepositionCursor(&lEmpty, 3);
    EXPECT_EQ(lEmpty.ItemIndex(), -1);
    try {
        lSupport->AddStringValue(nullptr, u"x");
        FAIL();
    } catch (const Exception& e) {
        // rfind with start 0 matches only at the beginning, so the message must open with class
        // and method while its ending stays free.
        EXPECT_EQ(e.Message().rfind(u"TListViewSupport.AddStringValue failed: ", 0), 0u) << e.what();
    }
}

} // namespace
} // namespace kx
