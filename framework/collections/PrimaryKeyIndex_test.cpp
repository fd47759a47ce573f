#include "framework/collections/PrimaryKeyIndex.h"

#include "framework/collections/TestDealRow.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kx;
using kx::test::TkxPrimaryKey_ADAGENCYDEAL_;
using TDeal = kx::test::TkxCollectionItem_ADAGENCYDEAL_;

namespace {

struct TRowDeleter {
    void operator()(TkxCollectionItem_* aRow) const { aRow->Free(); }
};
using TRowPtr = std::unique_ptr<TDeal, TRowDeleter>;

TRowPtr NewDeal(Integer aId) {
    TRowPtr lRow(Create<TDeal>());
    lRow->R.AAD_ID = aId;
    return lRow;
}

// The same table's key under another class id, to show that class ids order first.
class TOtherKey : public TkxPrimaryKey_ADAGENCYDEAL_ {
public:
    Integer GetClassID() const override { return 2; }
};
class TOtherRow : public TDeal {
public:
    TPrimaryKey_* NewPrimaryKey() const override { return Create<TOtherKey>(); }
    TkxCollectionItem_* NewInstance() const override { return Create<TOtherRow>(); }
};

class TKeylessRow : public TDeal {
public:
    TPrimaryKey_* NewPrimaryKey() const override { return nullptr; }
};

std::unique_ptr<TPrimaryKeyIndex> NewIndex() {
    return std::unique_ptr<TPrimaryKeyIndex>(Create<TPrimaryKeyIndex>(u"idxPrimaryKey"));
}

std::vector<void*> Walk(TPrimaryKeyIndex& aIndex) {
    std::vector<void*> lRows;
    for (bool lOk = aIndex.First(); lOk; lOk = aIndex.Next())
        lRows.push_back(aIndex.CurrentValue());
    return lRows;
}

} // namespace

TEST(TPrimaryKeyIndex, OrdersByClassIdThenKey) {
    auto lIndex = NewIndex();
    EXPECT_EQ(lIndex->SearchKey(), nullptr);
    TRowPtr a = NewDeal(5), b = NewDeal(1), c = NewDeal(3);
    std::unique_ptr<TOtherRow, TRowDeleter> lOther(Create<TOtherRow>());
    lOther->R.AAD_ID = 0;
    for (TkxCollectionItem_* r :
         {static_cast<TkxCollectionItem_*>(lOther.get()), static_cast<TkxCollectionItem_*>(a.get()),
          static_cast<TkxCollectionItem_*>(b.get()), static_cast<TkxCollectionItem_*>(c.get())})
        ASSERT_TRUE(lIndex->Add(static_cast<void*>(r)));
    EXPECT_EQ(Walk(*lIndex), (std::vector<void*>{b.get(), c.get(), a.get(),
                                                 static_cast<TkxCollectionItem_*>(lOther.get())}));

    TRowPtr lDuplicate = NewDeal(3);
    try {
        lIndex->Add(static_cast<void*>(lDuplicate.get()));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(
            e.Message(),
            u"TPrimaryKeyIndex.Add failed: duplicates are not allowed (IndexName=idxPrimaryKey; Key=3)");
    }
    EXPECT_EQ(lIndex->Count(), 4u);

    lIndex->SetSearchKey(Create<TkxPrimaryKey_ADAGENCYDEAL_>());
    static_cast<TkxPrimaryKey_ADAGENCYDEAL_*>(lIndex->SearchKey())->AAD_ID = 3;
    ASSERT_TRUE(lIndex->Locate(static_cast<TkxKey*>(lIndex->SearchKey())));
    EXPECT_EQ(lIndex->CurrentValue(), c.get());
}

TEST(TPrimaryKeyIndex, EntriesSurviveTheRowFreeingItsKey) {
    // The row's ClearData frees its key object; the index must hold keys of its own.
    auto lIndex = NewIndex();
    std::vector<TRowPtr> lRows;
    for (Integer lId : {4, 2, 6})
        lRows.push_back(NewDeal(lId));
    for (auto& r : lRows)
        ASSERT_TRUE(lIndex->Add(static_cast<void*>(static_cast<TkxCollectionItem_*>(r.get()))));
    TPrimaryKey_* lRowKey = lRows[0]->PrimaryKey();
    ASSERT_TRUE(lIndex->First());
    EXPECT_NE(lIndex->CurrentKey(), lRowKey);

    for (auto& r : lRows)
        r->ClearData();
    std::vector<UnicodeString> lTexts;
    for (bool lOk = lIndex->First(); lOk; lOk = lIndex->Next())
        lTexts.push_back(lIndex->CurrentKey()->GetKeyValueAsString());
    EXPECT_EQ(lTexts, (std::vector<UnicodeString>{u"2", u"4", u"6"}));

    // The rows' keys now say 0; their entries are still found and removed.
    for (auto& r : lRows)
        EXPECT_TRUE(lIndex->RemoveValue(static_cast<void*>(static_cast<TkxCollectionItem_*>(r.get()))));
    EXPECT_EQ(lIndex->Count(), 0u);
}

TEST(TPrimaryKeyIndex, RemoveValueKeepsTheRowsOwnKey) {
    auto lIndex = NewIndex();
    TRowPtr lRow = NewDeal(9);
    void* lValue = static_cast<TkxCollectionItem_*>(lRow.get());
    ASSERT_TRUE(lIndex->Add(lValue));
    TPrimaryKey_* lKey = lRow->PrimaryKey();
    EXPECT_TRUE(lIndex->RemoveValue(lValue));
    EXPECT_FALSE(lIndex->RemoveValue(lValue));
    EXPECT_EQ(lRow->PrimaryKey(), lKey);
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"9");
}

TEST(TPrimaryKeyIndex, RowWithoutKeyIsRefused) {
    auto lIndex = NewIndex();
    std::unique_ptr<TKeylessRow, TRowDeleter> lRow(Create<TKeylessRow>());
    try {
        lIndex->Add(static_cast<void*>(static_cast<TkxCollectionItem_*>(lRow.get())));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Primary Key not found");
    }
    EXPECT_EQ(lIndex->Count(), 0u);
}
