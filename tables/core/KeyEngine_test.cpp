/*
 * Exercises the shared key code through generated key classes whose tables differ in segment count
 * and column kind, so that integer, text, date-time and mixed keys all pass through it. Keys come
 * from NewKey, which ties them to a smart pointer, and expected failures are turned into message
 * texts by ErrorOf so that they can be compared like values. Several tests read the key again
 * after a refused call to show that its old value is still there.
 */
#include "tables/core/KeyEngine.h"

#include "framework/UFunctions.h"
#include "framework/collections/FieldValueCollection.h"
#include "rtl/SysUtils.h"
#include "tables/advertising-contracts.h"
#include "tables/crtc.h"
#include "tables/inventory-calendar-house-numbers.h"
#include "tables/playout-automation-asrun.h"
#include "tables/system-reports-jobs-events.h"
#include "tables/system-security-registry-sync.h"

#include <gtest/gtest.h>

#include <memory>

namespace kx {
namespace {

// Releases a key through TObject::Free, the counterpart of the Create call in NewKey, instead of
// the plain delete that unique_ptr would use.
struct TFreeKey {
    void operator()(TObject* aKey) const { TObject::Free(aKey); }
};
template <class T> using TKey = std::unique_ptr<T, TFreeKey>;
template <class T> TKey<T> NewKey() {
    return TKey<T>(Create<T>());
}

// Gives the message of the Exception that aCall raises. A call that raises nothing gives a marker
// text, so a missing error shows up as a failed comparison. Exceptions of unrelated types pass
// through to the test runner.
template <class TCall> UnicodeString ErrorOf(TCall&& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

using TDealKey = TkxPrimaryKey_ADAGENCYDEAL_;
using TRuleKey = TkxPrimaryKey_ADCONTRACT_ADPLACEMENTRULE_;
using TControlKey = TkxPrimaryKey_SYSCONTROLNUMBER_;
using TExportKey = TkxPrimaryKey_AUTOMATIONEXPORTS_;

TEST(TkxTableKey, SingleIntegerKey) {
    auto lKey = NewKey<TDealKey>();
    // A key that was never assigned reads as zero.
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"0");
    lKey->Assign(5);
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"5");
    EXPECT_EQ(lKey->SegmentCount(), 1);
    EXPECT_TRUE(lKey->IsSingleSegInt());
    EXPECT_TRUE(lKey->IsMaintenanceTable());
    EXPECT_EQ(lKey->ClassID(), 1);
    EXPECT_EQ(lKey->TableName(), u"ADAGENCYDEAL");
    EXPECT_EQ(lKey->SegmentNames(0), u"AAD_ID");
    EXPECT_EQ(lKey->SegmentTypes(0), ftInteger);
    lKey->SetAAD_ID(42);
    EXPECT_EQ(lKey->SegmentValues(0).VarType(), varInteger);
    EXPECT_EQ(lKey->SegmentValues(0).AsInteger(), 42);
    // 42 is 0x2A, written as four bytes with the lowest first and nothing before or after it.
    EXPECT_EQ(SaveToBytes([&](TStream* s) { lKey->SaveToStream(s); }), (TBytes{0x2A, 0, 0, 0}));
}

TEST(TkxTableKey, SegmentIndexOutOfRange) {
    auto lKey = NewKey<TDealKey>();
    lKey->Assign(3);
    struct TCase {
        const char16_t* Operation;
        std::function<void()> Call;
    };
    // The indexes lie just outside the only valid one, 0, on either side. Each operation text
    // starts with the dot because the class name is put in front of it below.
    const TCase lCases[] = {
        {u".GetSegmentNames", [&] { lKey->GetSegmentNames(1); }},
        {u".GetSegmentTypes", [&] { lKey->GetSegmentTypes(-1); }},
        {u".GetSegmentValues", [&] { lKey->GetSegmentValues(-1); }},
        {u".SetSegmentValues", [&] { lKey->SetSegmentValues(1, Variant(9)); }},
    };
    for (const TCase& c : lCases)
        EXPECT_EQ(ErrorOf(c.Call),
                  UnicodeString(u"TkxPrimaryKey_ADAGENCYDEAL_") + c.Operation + u" : Index out of range");
    // The refused SetSegmentValues call did not store its 9.
    EXPECT_EQ(lKey->AAD_ID(), 3);
}

TEST(TkxTableKey, MultiSegmentIntegerKey) {
    auto a = NewKey<TRuleKey>();
    auto b = NewKey<TRuleKey>();
    struct TCase {
        Integer A1, A2, B1, B2, Result;
    };
    // In the first pair 1 against 2 decides although 9 is greater than 0 in the second segment.
    // The last pair shows that segments compare as signed numbers.
    for (const TCase& c : {TCase{1, 9, 2, 0, -1}, TCase{2, 0, 2, 3, -1}, TCase{2, 3, 2, 0, 1},
                           TCase{2, 3, 2, 3, 0}, TCase{-1, 0, 1, 0, -1}}) {
        a->Assign(c.A1, c.A2);
        b->Assign(c.B1, c.B2);
        EXPECT_EQ(a->Compare(b.get()), c.Result) << c.A1 << "," << c.A2 << " vs " << c.B1 << "," << c.B2;
    }
    EXPECT_FALSE(a->IsSingleSegInt());
    // Both segments are integers, yet a lone integer cannot fill two of them, so the base class's
    // refusal comes through.
    EXPECT_EQ(
        ErrorOf([&] { a->Assign(5); }),
        u"TkxPrimaryKey_ADCONTRACT_ADPLACEMENTRULE_.Assign(aKeyValue: Integer) can not be called with these "
        u"parameters");
    a->Assign(2, 3);
    EXPECT_EQ(a->GetKeyValueAsString(), u"2;3");
}

// Too few values store nothing; surplus values are ignored.
TEST(TkxTableKey, AssignFromValuesNeedsOnePerSegment) {
    auto lKey = NewKey<TRuleKey>();
    lKey->Assign(1, 2);
    const Integer lOne = 7;
    EXPECT_NE(ErrorOf([&] { lKey->Assign({TVarRec(lOne)}); }), u"(no error)");
    // Had the 7 been stored before the count was checked, this would read "7;2".
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"1;2");
    const Integer lTwo = 8, lThree = 9;
    lKey->Assign({TVarRec(lOne), TVarRec(lTwo), TVarRec(lThree)});
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"7;8");
}

TEST(TkxTableKey, TextSegmentsCompareByCodeUnits) {
    auto a = NewKey<TControlKey>();
    auto b = NewKey<TControlKey>();
    struct TCase {
        const char16_t* A;
        const char16_t* B;
        Integer Result;
    };
    // The results are ordinal differences: B minus C is -1, lengths 2 and 4 give -2 when one text
    // begins the other, and "b" (98) minus "B" (66) is 32.
    for (const TCase& c : {TCase{u"AB", u"AC", -1}, TCase{u"AB", u"ABCD", -2}, TCase{u"b", u"B", 32},
                           TCase{u"AB", u"AB", 0}}) {
        a->Assign(UnicodeString(c.A));
        b->Assign(UnicodeString(c.B));
        EXPECT_EQ(a->Compare(b.get()), c.Result);
    }
    EXPECT_FALSE(a->IsSingleSegInt());
    EXPECT_EQ(a->SegmentTypes(0), ftString);
}

// The four one-segment keys on text or date-time columns are not single-segment integer keys.
TEST(TkxTableKey, OnlyIntegerSingleSegmentsAreSingleSegInt) {
    EXPECT_FALSE(NewKey<TkxPrimaryKey_DATES_>()->IsSingleSegInt());
    EXPECT_FALSE(NewKey<TkxPrimaryKey_SYS_CINEGY_NODES_>()->IsSingleSegInt());
    EXPECT_FALSE(NewKey<TkxPrimaryKey_SYS_DBUPDATE_>()->IsSingleSegInt());
    EXPECT_FALSE(NewKey<TControlKey>()->IsSingleSegInt());
    EXPECT_EQ(ErrorOf([] { NewKey<TkxPrimaryKey_DATES_>()->Assign(5); }),
              u"TkxPrimaryKey_DATES_.Assign(aKeyValue: Integer) can not be called with these parameters");
}

TEST(TkxTableKey, SegmentTypesOfASmallintKey) {
    auto lKey = NewKey<TkxPrimaryKey_CRTCLOG_>();
    // The exact column type comes back here, which is finer than the kind that governs storage.
    EXPECT_EQ(lKey->SegmentTypes(2), ftSmallint);
    EXPECT_EQ(lKey->SegmentTypes(1), ftDateTime);
    // The text goes through the Variant's conversion to a number: day 40000 and half a day, which
    // is noon. Reading the segment back gives a date and not the text that was put in.
    lKey->SetSegmentValues(1, Variant(UnicodeString(u"40000.5")));
    EXPECT_EQ(lKey->CLO_DATE(), 40000.5);
    EXPECT_EQ(lKey->SegmentValues(1).VarType(), varDate);
}

TEST(TkxTableKey, ThreeSegmentStreamRoundTrip) {
    auto lKey = NewKey<TExportKey>();
    lKey->Assign(u"SEQ", 41000.75, 12);
    const TBytes lBytes = SaveToBytes([&](TStream* s) { lKey->SaveToStream(s); });
    // The text takes two four-byte numbers and three UTF-16 units of two bytes, the date-time
    // eight bytes and the integer four: 26 in all.
    EXPECT_EQ(lBytes.size(), 4u + 4u + 6u + 8u + 4u);
    auto lLoaded = NewKey<TExportKey>();
    LoadFromBytes(lBytes, [&](TStream* s) { lLoaded->LoadFromStream(s); });
    EXPECT_EQ(lLoaded->Compare(lKey.get()), 0);
    EXPECT_EQ(lLoaded->AMX_SEQUENCENUMBER(), u"SEQ");
    EXPECT_EQ(lLoaded->AMX_CHA_ID(), 12);

    auto lCopy = NewKey<TExportKey>();
    // The cast makes the overload for primary keys the one that is called.
    lCopy->Assign(static_cast<TPrimaryKey_*>(lKey.get()));
    EXPECT_EQ(lCopy->GetKeyValueAsString(), lKey->GetKeyValueAsString());
}

TEST(TkxTableKey, CastsRefuseAnotherClass) {
    auto lDeal = NewKey<TDealKey>();
    auto lRule = NewKey<TRuleKey>();
    lDeal->Assign(4);
    // Both objects are table keys, so the dynamic_cast succeeds and it is the differing descriptor
    // that raises.
    EXPECT_EQ(ErrorOf([&] { lDeal->Compare(lRule.get()); }), u"Invalid class typecast");
    EXPECT_EQ(ErrorOf([&] { lDeal->Assign(static_cast<TPrimaryKey_*>(lRule.get())); }),
              u"Invalid class typecast");
    auto lRow = std::unique_ptr<TkxCollectionItem_, void (*)(TkxCollectionItem_*)>(
        Create<TkxCollectionItem_ADALLOCATION_>(), [](TkxCollectionItem_* r) { r->Free(); });
    // A row is refused by the same rule, because its descriptor is that of another table.
    EXPECT_EQ(ErrorOf([&] { lDeal->Assign(lRow.get()); }), u"Invalid class typecast");
    // All three refusals came before any segment was written.
    EXPECT_EQ(lDeal->AAD_ID(), 4);
}

TEST(TkxTableKey, AssignFromFieldValues) {
    TFieldValueCollection lValues;
    // A text is given on purpose: the one-segment path takes this single value and converts it to
    // the column's integer.
    lValues.SetSingleSegIDValue(Variant(UnicodeString(u"31")));
    auto lKey = NewKey<TDealKey>();
    lKey->Assign(&lValues);
    EXPECT_EQ(lKey->AAD_ID(), 31);
}

} // namespace
} // namespace kx
