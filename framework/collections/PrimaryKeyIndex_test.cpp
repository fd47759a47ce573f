/*
 * Exercises both indexes with rows of the ADAGENCYDEAL test table: ordering, refused duplicates,
 * nearest search, removal and independence from the rows' own key objects. The small row and key
 * subclasses bend one property at a time, such as the class id or the presence of a key. Rows are
 * owned by the tests through TRowPtr or a similar pointer, while the index holds plain pointers to
 * them. Tests of the custom index open a TTestSchemaScope before creating the index, because its
 * field list comes from the registered metadata.
 */
#include "framework/collections/PrimaryKeyIndex.h"

#include "framework/collections/FieldValueCollection.h"
#include "framework/collections/Metadata.h"
#include "framework/collections/MetadataTestSchema.h"
#include "framework/collections/TestDealRow.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kx;
using kx::test::TkxPrimaryKey_ADAGENCYDEAL_;
using TDeal = kx::test::TkxCollectionItem_ADAGENCYDEAL_;

namespace {

// Rows are released through their own Free, so a unique_ptr with the default deleter would not do.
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
// Behaves like a deal row but hands out TOtherKey, so its entries carry class id 2 whatever the
// field values are.
class TOtherRow : public TDeal {
public:
    TPrimaryKey_* NewPrimaryKey() const override { return Create<TOtherKey>(); }
    TkxCollectionItem_* NewInstance() const override { return Create<TOtherRow>(); }
};

// Its factory gives no key, which drives the index into the "Primary Key not found" path.
class TKeylessRow : public TDeal {
public:
    TPrimaryKey_* NewPrimaryKey() const override { return nullptr; }
};

std::unique_ptr<TPrimaryKeyIndex> NewIndex() {
    return std::unique_ptr<TPrimaryKeyIndex>(Create<TPrimaryKeyIndex>(u"idxPrimaryKey"));
}

// Collects the rows in index order. It moves the index's current position, so a caller must not
// rely on the position it had before.
std::vector<void*> Walk(TPrimaryKeyIndex& aIndex) {
    std::vector<void*> lRows;
    for (bool lOk = aIndex.First(); lOk; lOk = aIndex.Next())
        lRows.push_back(aIndex.CurrentValue());
    return lRows;
}

} // namespace

TEST(TPrimaryKeyIndex, OrdersByClassIdThenKey) {
    auto lIndex = NewIndex();
    // The search key is made without a row, and CreateKey answers null for that.
    EXPECT_EQ(lIndex->SearchKey(), nullptr);
    TRowPtr a = NewDeal(5), b = NewDeal(1), c = NewDeal(3);
    std::unique_ptr<TOtherRow, TRowDeleter> lOther(Create<TOtherRow>());
    // Zero is lower than every other id here, so if the key value were compared before the class
    // id, this row would come first instead of last.
    lOther->R.AAD_ID = 0;
    for (TkxCollectionItem_* r :
         {static_cast<TkxCollectionItem_*>(lOther.get()), static_cast<TkxCollectionItem_*>(a.get()),
          static_cast<TkxCollectionItem_*>(b.get()), static_cast<TkxCollectionItem_*>(c.get())})
        ASSERT_TRUE(lIndex->Add(static_cast<void*>(r)));
    // Added as other 0, then 5, 1, 3; walked as 1, 3, 5 and then the other class.
    EXPECT_EQ(Walk(*lIndex), (std::vector<void*>{b.get(), c.get(), a.get(),
                                                 static_cast<TkxCollectionItem_*>(lOther.get())}));

    // A different row object with the key value of c: equality of keys makes a duplicate, not
    // identity of rows.
    TRowPtr lDuplicate = NewDeal(3);
    try {
        lIndex->Add(static_cast<void*>(lDuplicate.get()));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(
            e.Message(),
            u"TPrimaryKeyIndex.Add failed: duplicates are not allowed (IndexName=idxPrimaryKey; Key=3)");
    }
    // The refused row must leave the four earlier entries in place.
    EXPECT_EQ(lIndex->Count(), 4u);

    // The index takes ownership of this key, so the test neither keeps nor frees it. Its segment
    // is set afterwards, through the index's own pointer.
    lIndex->SetSearchKey(Create<TkxPrimaryKey_ADAGENCYDEAL_>());
    static_cast<TkxPrimaryKey_ADAGENCYDEAL_*>(lIndex->SearchKey())->AAD_ID = 3;
    ASSERT_TRUE(lIndex->Locate(static_cast<TkxKey*>(lIndex->SearchKey())));
    EXPECT_EQ(lIndex->CurrentValue(), c.get());
}

TEST(TPrimaryKeyIndex, EntriesSurviveTheRowFreeingItsKey) {
    // The row's ClearData frees its key object; the index must hold keys of its own.
    auto lIndex = NewIndex();
    std::vector<TRowPtr> lRows;
    // Deliberately out of order, so the expected 2, 4, 6 further down also shows the sorting.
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
    // The texts come from the keys copied at Add time; had the entries shared the rows' keys,
    // ClearData would have left them dangling.
    EXPECT_EQ(lTexts, (std::vector<UnicodeString>{u"2", u"4", u"6"}));

    // The rows' keys now say 0; their entries are still found and removed.
    for (auto& r : lRows)
        EXPECT_TRUE(lIndex->RemoveValue(static_cast<void*>(static_cast<TkxCollectionItem_*>(r.get()))));
    EXPECT_EQ(lIndex->Count(), 0u);
}

// RemoveValue searches with the row's own key object, so it must not free it together with the
// entry. The second call finds no entry and answers false, and afterwards the row still has the
// same key object, reading 9.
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
    // The failed Add must not leave a half-made entry behind.
    EXPECT_EQ(lIndex->Count(), 0u);
}

namespace {

// Adds the two fields that the custom index tests sort by; the code stays empty where a test does
// not need it.
TRowPtr NewDeal(Integer aId, Integer aComId, const UnicodeString& aCode = u"") {
    TRowPtr lRow = NewDeal(aId);
    lRow->R.AAD_COM_ID = aComId;
    lRow->R.AAD_CODE = aCode;
    return lRow;
}

// The registry (ADAGENCYDEAL among its tables) must outlive the index: make the scope first.
std::unique_ptr<TkxCustomKeyIndex> NewCustomIndex(std::initializer_list<TVarRec> aFields) {
    return std::unique_ptr<TkxCustomKeyIndex>(
        Create<TkxCustomKeyIndex>(u"idxCustom", kx::test::kDealTable, aFields));
}

// Goes through TkxCollectionItem_* first, because the index casts the void* back to exactly that
// type.
void* V(const TRowPtr& aRow) {
    return static_cast<TkxCollectionItem_*>(aRow.get());
}

} // namespace

TEST(TkxCustomKeyIndex, EqualValuesOrderByPrimaryKeyAndGotoNearest) {
    kx::test::TTestSchemaScope lSchema;
    auto lIndex = NewCustomIndex({u"AAD_COM_ID"});
    EXPECT_EQ(lIndex->TableName(), u"ADAGENCYDEAL");
    ASSERT_EQ(lIndex->FieldList()->Count(), 1);
    std::vector<TRowPtr> lRows;
    // Pairs of id and AAD_COM_ID. Sorting by the second gives 10, 10, 20, 30, and the two tens are
    // ordered by id, hence 2, 3, 1, 4.
    for (auto [lId, lComId] : {std::pair{1, 20}, {3, 10}, {2, 10}, {4, 30}})
        lRows.push_back(NewDeal(lId, lComId));
    for (auto& r : lRows)
        ASSERT_TRUE(lIndex->Add(V(r)));
    std::vector<Integer> lIds;
    for (bool lOk = lIndex->First(); lOk; lOk = lIndex->Next())
        lIds.push_back(
            static_cast<TDeal*>(static_cast<TkxCollectionItem_*>(lIndex->CurrentValue()))->R.AAD_ID);
    EXPECT_EQ(lIds, (std::vector<Integer>{2, 3, 1, 4}));

    struct TCase {
        Integer Value;
        Integer ExpectedId; // 0: none
    };
    // 10 matches two rows and must stop at the first, id 2; 15 falls between 10 and 20 and moves
    // on to id 1; 30 is an exact match; 5 lies before everything and gives the first row; 40 lies
    // after everything, so nothing is found.
    for (TCase c : {TCase{10, 2}, TCase{15, 1}, TCase{30, 4}, TCase{5, 2}, TCase{40, 0}}) {
        SCOPED_TRACE(c.Value);
        bool lFound = lIndex->GotoNearest({c.Value});
        EXPECT_EQ(lFound, c.ExpectedId != 0);
        if (lFound) {
            EXPECT_EQ(static_cast<TDeal*>(static_cast<TkxCollectionItem_*>(lIndex->CurrentValue()))->R.AAD_ID,
                      c.ExpectedId);
        }
    }

    // Only equal values with an equal primary key are duplicates.
    TRowPtr lTwin = NewDeal(3, 10);
    // Field value 10 and id 3 are both taken by one existing entry, whereas ids 2 and 3 could
    // share the value 10.
    EXPECT_THROW(lIndex->Add(V(lTwin)), Exception);
    EXPECT_EQ(lIndex->Count(), 4u);
}

// The same independence for a two-field key: both rows have AAD_COM_ID 10, so AAD_CODE decides and
// A comes before B. After ClearData the entries must still print primary keys 1 and 2, and both
// rows must still be removable although their contents no longer match their entries.
TEST(TkxCustomKeyIndex, EntriesSurviveTheRowFreeingItsKey) {
    kx::test::TTestSchemaScope lSchema;
    auto lIndex = NewCustomIndex({u"AAD_COM_ID", u"AAD_CODE"});
    TRowPtr a = NewDeal(1, 10, u"A"), b = NewDeal(2, 10, u"B");
    ASSERT_TRUE(lIndex->Add(V(a)));
    ASSERT_TRUE(lIndex->Add(V(b)));
    ASSERT_TRUE(lIndex->First());
    EXPECT_NE(lIndex->CurrentKey()->PrimaryKey(), a->PrimaryKey());
    a->ClearData();
    b->ClearData();
    std::vector<UnicodeString> lTexts;
    for (bool lOk = lIndex->First(); lOk; lOk = lIndex->Next())
        lTexts.push_back(lIndex->CurrentKey()->GetKeyValueAsString());
    ASSERT_EQ(lTexts.size(), 2u);
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test.
    EXPECT_EQ(lTexts[0].rfind(u"Fields=", 0), 0u);
    EXPECT_NE(lTexts[0].find(u"; PK=1"), UnicodeString::npos);
    EXPECT_NE(lTexts[1].find(u"; PK=2"), UnicodeString::npos);
    EXPECT_TRUE(lIndex->RemoveValue(V(a)));
    EXPECT_TRUE(lIndex->RemoveValue(V(b)));
    EXPECT_EQ(lIndex->Count(), 0u);
}

// A field name the table does not have must make the constructor throw. The field list already
// exists by then, so its catch block has to free it.
TEST(TkxCustomKeyIndex, UnknownFieldFailsWithoutLeaking) {
    kx::test::TTestSchemaScope lSchema;
    EXPECT_THROW(
        Create<TkxCustomKeyIndex>(u"idx", kx::test::kDealTable, std::initializer_list<TVarRec>{u"NO_SUCH"}),
        Exception);
}
