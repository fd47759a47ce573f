#include "framework/collections/kxCollectionClassesUnit.h"

#include "framework/collections/TestRow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace kx;
using kx::test::TTestRow;
using kx::test::TTestRows;

namespace {

using TFields = std::map<UnicodeString, Variant>;
using TIndexFactory = std::function<TkxKeyIndex*(bool aIgnoreDuplicates)>;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

struct TIndexKind {
    const char* Name;
    TIndexFactory Make;
};

// Every typed index over the fields A, B and C, named idxTest.
const std::vector<TIndexKind>& Kinds() {
    static const std::vector<TIndexKind> lKinds = {
        {"Integer", [](bool d) { return Create<TkxIntegerKeyIndex>(u"idxTest", u"A", d); }},
        {"IntegerInteger",
         [](bool d) { return Create<TkxIntegerIntegerKeyIndex>(u"idxTest", u"A", u"B", d); }},
        {"IntegerIntegerInteger",
         [](bool d) { return Create<TkxIntegerIntegerIntegerKeyIndex>(u"idxTest", u"A", u"B", u"C", d); }},
        {"IntStrStr", [](bool d) { return Create<TkxIntStrStrKeyIndex>(u"idxTest", u"A", u"B", u"C", d); }},
        {"String", [](bool d) { return Create<TkxStringKeyIndex>(u"idxTest", u"A", d); }},
        {"StrStr", [](bool d) { return Create<TkxStrStrKeyIndex>(u"idxTest", u"A", u"B", d); }},
        {"Double", [](bool d) { return Create<TkxDoubleKeyIndex>(u"idxTest", u"A", d); }},
        {"IntStr", [](bool d) { return Create<TkxIntStrKeyIndex>(u"idxTest", u"A", u"B", d); }},
        {"DoubleIntegerInteger",
         [](bool d) { return Create<TkxDoubleIntegerIntegerKeyIndex>(u"idxTest", u"A", u"B", u"C", d); }},
    };
    return lKinds;
}

const TIndexKind& Kind(const char* aName) {
    for (const TIndexKind& k : Kinds())
        if (std::string(k.Name) == aName) return k;
    throw std::logic_error(aName);
}

std::vector<TTestRow*> Walk(TkxKeyIndex& aIndex) {
    std::vector<TTestRow*> lRows;
    for (void* v = aIndex.GetFirst(); v; v = aIndex.GetNext())
        lRows.push_back(static_cast<TTestRow*>(v));
    return lRows;
}

} // namespace

// A second row with an equal key is refused: the message names the index class, the index and
// the refused key; with IgnoreDuplicates the refusal is a plain false. Either way the key made
// for the refused row is freed (the sanitizer build checks) and Count stays 1.
TEST(TypedKeyIndexes, DuplicateKeyMessages) {
    struct Case {
        const char* Kind;
        TFields First, Second;
        const char* Message;
    };
    const Case lCases[] = {
        {"Integer",
         {{u"A", 5}},
         {{u"A", 5}},
         "TkxIntegerKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=5)"},
        {"IntegerInteger",
         {{u"A", 1}, {u"B", -2}},
         {{u"A", 1}, {u"B", -2}},
         "TkxIntegerIntegerKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=1; -2)"},
        {"IntegerIntegerInteger",
         {{u"A", 1}, {u"B", 2}, {u"C", 3}},
         {{u"A", 1}, {u"B", 2}, {u"C", 3}},
         "TkxIntegerIntegerIntegerKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=1; "
         "2; 3)"},
        {"IntStrStr",
         {{u"A", 1}, {u"B", u"x"}, {u"C", u"y"}},
         {{u"A", 1}, {u"B", u"x"}, {u"C", u"y"}},
         "TkxIntStrStrKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=1; x; y)"},
        {"String",
         {{u"A", u"abc"}},
         {{u"A", u"abc"}},
         "TkxStringKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=abc)"},
        // Letter case does not tell two keys apart here; the text is the refused row's.
        {"StrStr",
         {{u"A", u"ABC"}, {u"B", u"d"}},
         {{u"A", u"abc"}, {u"B", u"D"}},
         "TkxStrStrKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=abc; D)"},
        {"Double",
         {{u"A", 2.5}},
         {{u"A", 2.5}},
         "TkxDoubleKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=2.5)"},
        {"IntStr",
         {{u"A", 4}, {u"B", u"z"}},
         {{u"A", 4}, {u"B", u"z"}},
         "TkxIntStrKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=4; z)"},
        {"DoubleIntegerInteger",
         {{u"A", 1.5}, {u"B", 2}, {u"C", 3}},
         {{u"A", 1.5}, {u"B", 2}, {u"C", 3}},
         "TkxDoubleIntegerIntegerKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; "
         "Key=1.5; 2; 3)"},
        // Two NaNs are one key.
        {"Double",
         {{u"A", NaN}},
         {{u"A", NaN}},
         "TkxDoubleKeyIndex.Add failed: duplicates are not allowed (IndexName=idxTest; Key=NAN)"},
    };
    for (const Case& c : lCases) {
        SCOPED_TRACE(c.Message);
        TTestRows lRows;
        std::unique_ptr<TkxKeyIndex> lStrict(Kind(c.Kind).Make(false));
        ASSERT_TRUE(lStrict->Add(lRows.New(c.First)));
        try {
            lStrict->Add(lRows.New(c.Second));
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(ToUtf8(e.Message()), c.Message);
        }
        EXPECT_EQ(lStrict->Count(), 1u);

        std::unique_ptr<TkxKeyIndex> lLenient(Kind(c.Kind).Make(true));
        ASSERT_TRUE(lLenient->Add(lRows.New(c.First)));
        EXPECT_FALSE(lLenient->Add(lRows.New(c.Second)));
        EXPECT_EQ(lLenient->Count(), 1u);
    }
}

// Walking visits rows in key order whatever the order of insertion.
TEST(TypedKeyIndexes, WalkOrder) {
    struct Case {
        const char* Kind;
        std::vector<TFields> Rows; // inserted in this order
        std::vector<int> Order;    // positions in Rows, in key order
    };
    const Case lCases[] = {
        {"Integer", {{{u"A", 3}}, {{u"A", -5}}, {{u"A", 0}}}, {1, 2, 0}},
        // By UTF-16 code units: "B" (66) before "a" (97), a proper prefix first.
        {"String", {{{u"A", u"abc"}}, {{u"A", u"a"}}, {{u"A", u"B"}}, {{u"A", u"ab"}}}, {2, 1, 3, 0}},
        {"StrStr",
         {{{u"A", u"b"}, {u"B", u"x"}}, {{u"A", u"A"}, {u"B", u"z"}}, {{u"A", u"a"}, {u"B", u"Y"}}},
         {2, 1, 0}},
        {"IntegerInteger",
         {{{u"A", 1}, {u"B", 2}}, {{u"A", 1}, {u"B", -2}}, {{u"A", 0}, {u"B", 9}}},
         {2, 1, 0}},
        {"IntegerIntegerInteger",
         {{{u"A", 1}, {u"B", 1}, {u"C", 2}},
          {{u"A", 1}, {u"B", 1}, {u"C", 1}},
          {{u"A", 1}, {u"B", 0}, {u"C", 9}}},
         {2, 1, 0}},
        {"IntStrStr",
         {{{u"A", 1}, {u"B", u"b"}, {u"C", u"a"}},
          {{u"A", 1}, {u"B", u"a"}, {u"C", u"z"}},
          {{u"A", 0}, {u"B", u"z"}, {u"C", u"z"}},
          {{u"A", 1}, {u"B", u"a"}, {u"C", u"Z"}}},
         {2, 3, 1, 0}},
        {"IntStr",
         {{{u"A", 2}, {u"B", u"a"}}, {{u"A", 1}, {u"B", u"b"}}, {{u"A", 1}, {u"B", u"B"}}},
         {2, 1, 0}},
        // A NaN sorts after every number, infinity included.
        {"Double",
         {{{u"A", NaN}}, {{u"A", 1.0}}, {{u"A", -Inf}}, {{u"A", Inf}}, {{u"A", 0.5}}},
         {2, 4, 1, 3, 0}},
        {"DoubleIntegerInteger",
         {{{u"A", NaN}, {u"B", 1}, {u"C", 1}},
          {{u"A", NaN}, {u"B", 0}, {u"C", 5}},
          {{u"A", 2.0}, {u"B", 0}, {u"C", 0}}},
         {2, 1, 0}},
    };
    for (const Case& c : lCases) {
        SCOPED_TRACE(c.Kind);
        TTestRows lRows;
        std::vector<TTestRow*> lAdded;
        std::unique_ptr<TkxKeyIndex> lIndex(Kind(c.Kind).Make(false));
        for (const TFields& f : c.Rows) {
            lAdded.push_back(lRows.New(f));
            ASSERT_TRUE(lIndex->Add(lAdded.back()));
        }
        std::vector<TTestRow*> lExpected;
        for (int i : c.Order)
            lExpected.push_back(lAdded[i]);
        EXPECT_EQ(Walk(*lIndex), lExpected);
        EXPECT_TRUE(lIndex->Eof());
    }
}

// Eof: true from the start; First and Last clear it on success; Next sets it to the opposite of
// its result; Prev and Locate leave it alone; ClearIndex sets it again.
TEST(TypedKeyIndexes, EofRules) {
    TTestRows lRows;
    std::unique_ptr<TkxIntegerKeyIndex> lIndex(Create<TkxIntegerKeyIndex>(u"idx", u"A", false));
    EXPECT_TRUE(lIndex->Eof());
    EXPECT_FALSE(lIndex->First());
    EXPECT_FALSE(lIndex->Last());
    EXPECT_FALSE(lIndex->Next());
    EXPECT_TRUE(lIndex->Eof());
    for (int v : {1, 2})
        lIndex->Add(lRows.New({{u"A", v}}));

    ASSERT_TRUE(lIndex->Last());
    EXPECT_FALSE(lIndex->Eof());
    EXPECT_FALSE(lIndex->Next());
    EXPECT_TRUE(lIndex->Eof());
    EXPECT_TRUE(lIndex->Prev());
    EXPECT_TRUE(lIndex->Eof());
    EXPECT_TRUE(lIndex->Locate(1));
    EXPECT_TRUE(lIndex->Eof());
    ASSERT_TRUE(lIndex->First());
    EXPECT_FALSE(lIndex->Prev());
    EXPECT_FALSE(lIndex->Eof());
    EXPECT_EQ(lIndex->CurrentKey()->Seg, 1); // stays on the first entry
    lIndex->ClearIndex();
    EXPECT_TRUE(lIndex->Eof());
    EXPECT_EQ(lIndex->Count(), 0u);
    EXPECT_FALSE(lIndex->Remove());
}

TEST(TypedKeyIndexes, LocateFindAndNearest) {
    TTestRows lRows;
    std::unique_ptr<TkxIntegerKeyIndex> lIndex(Create<TkxIntegerKeyIndex>(u"idx", u"A", false));
    TTestRow* r10 = lRows.New({{u"A", 10}});
    TTestRow* r20 = lRows.New({{u"A", 20}});
    lIndex->Add(r20);
    lIndex->Add(r10);
    EXPECT_EQ(lIndex->Find(20), r20);
    EXPECT_EQ(lIndex->Find(15), nullptr);
    EXPECT_FALSE(lIndex->Locate(15));

    TkxIntegerKey lKey;
    struct Case {
        Integer Key;
        bool Nearest; // GotoNearest, else Locate with the mode
        TLocType Mode;
        TTestRow* Lands;
    };
    const Case lCases[] = {
        {10, true, ltEqual, r20}, // an equal key lands on the next greater one
        {15, true, ltEqual, r20},      {20, true, ltEqual, nullptr},   {15, false, ltLess, r10},
        {10, false, ltLess, nullptr},  {15, false, ltGreatEqual, r20}, {20, false, ltLessEqual, r20},
        {25, false, ltLessEqual, r20},
    };
    for (const Case& c : lCases) {
        SCOPED_TRACE(testing::Message() << c.Key << " " << c.Nearest << " " << int(c.Mode));
        lKey.Seg = c.Key;
        bool lFound = c.Nearest ? lIndex->GotoNearest(&lKey) : lIndex->Locate(c.Mode, &lKey);
        EXPECT_EQ(lFound, c.Lands != nullptr);
        if (lFound) {
            EXPECT_EQ(lIndex->CurrentValue(), c.Lands);
        }
    }
}

TEST(TypedKeyIndexes, IntegerAddWithoutRow) {
    int lRow = 0;
    std::unique_ptr<TkxIntegerKeyIndex> lIndex(Create<TkxIntegerKeyIndex>(u"idx", u"A", false));
    EXPECT_TRUE(lIndex->Add(7, &lRow));
    EXPECT_FALSE(lIndex->Add(7, &lRow)); // no exception; the new key is freed
    EXPECT_EQ(lIndex->Count(), 1u);
    EXPECT_EQ(lIndex->Find(7), &lRow);
}

// RemoveValue takes out exactly the entry that holds the row, even when the row's fields have
// changed since it was added, when another row now has the key the row had, or when a field
// no longer converts.
TEST(TypedKeyIndexes, RemoveValueByIdentity) {
    TTestRows lRows;
    std::unique_ptr<TkxIntegerKeyIndex> lIndex(Create<TkxIntegerKeyIndex>(u"idx", u"A", false));
    EXPECT_FALSE(lIndex->RemoveValue(nullptr));
    TTestRow* a = lRows.New({{u"A", 1}});
    TTestRow* b = lRows.New({{u"A", 2}});
    TTestRow* c = lRows.New({{u"A", 3}});
    for (TTestRow* r : {a, b, c})
        lIndex->Add(r);

    a->Fields[u"A"] = 2; // a now reads like b
    EXPECT_TRUE(lIndex->RemoveValue(a));
    EXPECT_EQ(Walk(*lIndex), (std::vector<TTestRow*>{b, c}));
    EXPECT_FALSE(lIndex->RemoveValue(a)); // gone already
    c->Fields[u"A"] = Variant::Null();    // no longer makes a key
    EXPECT_TRUE(lIndex->RemoveValue(c));
    EXPECT_EQ(Walk(*lIndex), (std::vector<TTestRow*>{b}));
    // The last entry: removed, and said so.
    EXPECT_TRUE(lIndex->RemoveValue(b));
    EXPECT_EQ(lIndex->Count(), 0u);
    // A row that never was in the index makes no change.
    EXPECT_FALSE(lIndex->RemoveValue(lRows.New({{u"A", 9}})));
}

// Many rows whose fields all changed leave the index one by one.
TEST(TypedKeyIndexes, RemoveValueAfterBulkChange) {
    TTestRows lRows;
    std::unique_ptr<TkxStringKeyIndex> lIndex(Create<TkxStringKeyIndex>(u"idx", u"A", false));
    std::vector<TTestRow*> lAll;
    for (int i = 0; i < 5000; ++i) {
        lAll.push_back(lRows.New({{u"A", IntToStr(i)}}));
        lIndex->Add(lAll.back());
    }
    for (TTestRow* r : lAll)
        r->Fields[u"A"] = u"changed";
    for (TTestRow* r : lAll)
        ASSERT_TRUE(lIndex->RemoveValue(r));
    EXPECT_EQ(lIndex->Count(), 0u);
    EXPECT_FALSE(lIndex->First());
}

// Instance size, plus the name's length, plus 8 x 1.3 bytes an entry.
TEST(TypedKeyIndexes, SizeEstimate) {
    std::unique_ptr<TkxIntegerKeyIndex> lIndex(Create<TkxIntegerKeyIndex>(u"idxTwelveChr", u"A", false));
    int lValue = 0;
    for (int i = 0; i < 10; ++i)
        lIndex->Add(i, &lValue);
    EXPECT_EQ(lIndex->GetSize(), sizeof(TkxIntegerKeyIndex) + 12 + 104);
    EXPECT_EQ(TkxKeyIndex::CalculateSize(0), 0u);
    EXPECT_EQ(TkxKeyIndex::CalculateSize(5), 52u);
    TkxStringKey* lKey = Create<TkxStringKey>();
    lKey->Seg = u"abcd";
    EXPECT_EQ(lKey->GetSize(), sizeof(TkxStringKey) + 4);
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"abcd");
    delete lKey;
}

TEST(TkxKeyIndexList, FindIsCaseSensitiveAndDeleteChecksMembership) {
    TkxKeyIndexList lList;
    TkxKeyIndex* lIndex = Create<TkxIntegerKeyIndex>(u"idxName", u"A", false);
    lList.AddItem(lIndex);
    EXPECT_EQ(lList.Find(u"idxName"), lIndex);
    EXPECT_EQ(lList.Find(u"IDXNAME"), nullptr);
    std::unique_ptr<TkxKeyIndex> lStranger(Create<TkxStringKeyIndex>(u"other", u"A", false));
    EXPECT_THROW(lList.Delete(lStranger.get()), EListError);
    lList.Delete(lIndex);
    EXPECT_EQ(lList.Count(), 0);
}

TEST(TkxKeyIndex, AbstractOperationsRaise) {
    TkxKeyIndex lIndex(u"plain", TCompareProc(), false);
    EXPECT_THROW(lIndex.CreateKey(nullptr), EAbstractError);
    int lValue = 0;
    EXPECT_THROW(lIndex.Add(&lValue), EAbstractError);
    TkxKey lKey;
    EXPECT_THROW(lKey.GetKeyValueAsString(), EAbstractError);
}
