/*
 * Checks that the search-key cache makes one key per table, whether asked by class id or by name,
 * and that the last key is forgotten together with its entry. The fixture points the two
 * key-creation hooks at local functions that count the keys they make, so a cache hit shows as an
 * unchanged count. Those functions build a test key for the class ids of the test schema. The
 * former hooks are put back after each test.
 */
#include "framework/collections/SearchKeyCollection.h"

#include "framework/FrameworkRoutines.h"
#include "framework/collections/MetadataTestSchema.h"
#include "framework/collections/PrimaryKey.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::TTestSchemaScope;

// Returns the text of the exception that the call raises; a call that returns normally gives a
// fixed text, so a missing exception fails the comparison.
template <class F> std::string MessageOf(F&& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return ToUtf8(e.Message());
    }
    return "(no exception)";
}

// A key of one of the test schema's tables.
class TSearchTestKey : public TPrimaryKey_ {
public:
    explicit TSearchTestKey(Integer aClassID) : FClassID(aClassID) {}
    Integer GetClassID() const override { return FClassID; }
    UnicodeString GetTableName() const override {
        for (const test::TTestTable& lTable : test::TestTables())
            if (lTable.ClassID == FClassID) return lTable.Name;
        return UnicodeString();
    }

private:
    Integer FClassID;
};

int gKeysMade = 0;

TPrimaryKey_* KeyByClassID(Integer aClassID) {
    // Class id 2 plays a table whose key cannot be made. The throw comes before the count, so a
    // failed creation leaves gKeysMade alone.
    if (aClassID == 2) throw Exception(u"no key class for ADALLOCATION");
    ++gKeysMade;
    return Create<TSearchTestKey>(aClassID);
}

// Both hooks end in KeyByClassID, so gKeysMade counts a key once whichever hook made it.
TPrimaryKey_* KeyByTableName(const UnicodeString& aTableName) {
    return KeyByClassID(test::TestTableNameToClassID(aTableName));
}

class SearchKeyCollectionTest : public ::testing::Test {
protected:
    SearchKeyCollectionTest()
        : FPreviousByID(PrimaryKeyFactoryByClassID.Get()),
          FPreviousByName(PrimaryKeyFactoryByTableName.Get()) {
        PrimaryKeyFactoryByClassID = &KeyByClassID;
        PrimaryKeyFactoryByTableName = &KeyByTableName;
        gKeysMade = 0;
        FCache = Create<TSearchKeyCollection>();
    }
    ~SearchKeyCollectionTest() override {
        // The cache goes first, while the schema scope is still in place: FSchema is a member and
        // is destroyed only after this body.
        TObject::Free(FCache);
        PrimaryKeyFactoryByClassID = FPreviousByID;
        PrimaryKeyFactoryByTableName = FPreviousByName;
    }

    TTestSchemaScope FSchema;
    TPrimaryKeyFactoryByClassID::TFunction FPreviousByID;
    TPrimaryKeyFactoryByTableName::TFunction FPreviousByName;
    TSearchKeyCollection* FCache = nullptr;
};

TEST_F(SearchKeyCollectionTest, OneKeyPerTableByClassIDAndByName) {
    EXPECT_EQ(FCache->FindSearchKey(1), nullptr);
    EXPECT_EQ(FCache->FindSearchKey(u"ADAGENCYDEAL"), nullptr);
    EXPECT_EQ(gKeysMade, 0);

    TPrimaryKey_* lDeal = FCache->GetSearchKey(u"ADAGENCYDEAL");
    EXPECT_EQ(lDeal->GetClassID(), 1);
    EXPECT_EQ(FCache->LastSearchKey(), nullptr); // a new key is the last one only once found
    EXPECT_EQ(FCache->GetSearchKey(u"ADAGENCYDEAL"), lDeal);
    EXPECT_EQ(FCache->LastSearchKey(), lDeal);
    EXPECT_EQ(FCache->GetSearchKey(1), lDeal);
    EXPECT_EQ(gKeysMade, 1);

    // A, B, A: no third key, and A's key is the last one.
    TPrimaryKey_* lRule = FCache->GetSearchKey(11);
    EXPECT_EQ(FCache->GetSearchKey(u"ADCONTRACT_ADPLACEMENTRULE"), lRule);
    EXPECT_EQ(FCache->GetSearchKey(u"ADAGENCYDEAL"), lDeal);
    EXPECT_EQ(FCache->LastSearchKey(), lDeal);
    EXPECT_EQ(gKeysMade, 2);
    EXPECT_EQ(FCache->Count(), 2);
}

TEST_F(SearchKeyCollectionTest, NamesMustMatchExactly) {
    TPrimaryKey_* lDeal = FCache->GetSearchKey(u"ADAGENCYDEAL");
    ASSERT_EQ(FCache->FindSearchKey(u"ADAGENCYDEAL"), lDeal);
    // The lower-case name fails in the name mapping, so neither an entry nor a key is added.
    EXPECT_EQ(MessageOf([&] { FCache->GetSearchKey(u"adagencydeal"); }),
              "TableNameToClassID error: Table \"adagencydeal\" is not supported");
    EXPECT_EQ(FCache->Count(), 1);
    EXPECT_EQ(gKeysMade, 1);
}

TEST_F(SearchKeyCollectionTest, HookAndIndexRefusalsLeaveTheCacheUnchanged) {
    EXPECT_EQ(MessageOf([&] { FCache->GetSearchKey(2); }), "no key class for ADALLOCATION");
    EXPECT_EQ(FCache->Count(), 0);

    TPrimaryKey_* lDeal = FCache->GetSearchKey(1);
    // Made directly, not through a hook, and with the class id that lDeal already holds in the
    // index.
    TPrimaryKey_* lSecond = Create<TSearchTestKey>(1);
    EXPECT_EQ(MessageOf([&] { FCache->AddSearchKey(lSecond); }),
              "TkxIntegerKeyIndex.Add failed: duplicates are not allowed (IndexName=idxClassID; Key=1)");
    TObject::Free(lSecond); // refused: still ours
    EXPECT_EQ(FCache->Count(), 1);
    EXPECT_EQ(FCache->FindSearchKey(1), lDeal);
}

// The last key belongs to an entry; once the entries are gone it must not be handed out.
TEST_F(SearchKeyCollectionTest, ClearingForgetsTheLastKey) {
    FCache->GetSearchKey(1);
    // The look-up that finds the key makes it the last one; without it LastSearchKey would be null
    // even before Clear and prove nothing.
    ASSERT_NE(FCache->FindSearchKey(1), nullptr);
    FCache->Clear();
    EXPECT_EQ(FCache->LastSearchKey(), nullptr);
    EXPECT_EQ(FCache->FindSearchKey(1), nullptr);
    EXPECT_EQ(FCache->FindSearchKey(u"ADAGENCYDEAL"), nullptr);

    TPrimaryKey_* lKey = FCache->GetSearchKey(1);
    ASSERT_EQ(FCache->FindSearchKey(1), lKey);
    // Deleting the only entry, at position 0, has to forget the last key just as Clear does.
    FCache->Delete(Integer(0));
    EXPECT_EQ(FCache->LastSearchKey(), nullptr);
    EXPECT_EQ(FCache->FindSearchKey(1), nullptr);
}

} // namespace
} // namespace kx
