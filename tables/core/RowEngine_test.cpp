/*
 * Exercises the shared row engine through generated row classes: change tracking in the setters,
 * access by name, and the stream, XML, delta, dataset and key-text forms. A test prepares its
 * starting point with SetDataRecord when the row must count as unmodified, and with the typed
 * setters when the change state matters. Storage forms are checked by loading what was saved into
 * a fresh row, errors by comparing their message text. ADAGENCYDEAL serves as the usual table;
 * others step in for byte arrays, untracked columns, compound keys or a record that leaves columns
 * out.
 */
#include "tables/core/RowEngine.h"

#include "framework/UFunctions.h"
#include "framework/collections/Collection.h"
#include "framework/collections/DeltaItem.h"
#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"
#include "tables/TableClassIds.h"
#include "tables/adlines.h"
#include "tables/advertiser-masters-airtime-restrictions.h"
#include "tables/advertising-contracts.h"
#include "tables/channels-languages-lookups.h"
#include "tables/core/RecordOperations.h"
#include "tables/core/RecordTestSupport.h"
#include "tables/core/UDBCollectionClasses.h"
#include "tables/inventory-calendar-house-numbers.h"
#include "tables/playout-automation-asrun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace kx {
namespace {

// Rows come from Create and end through Free, so the smart pointer must not use its default
// delete.
struct TFreeRow {
    void operator()(TkxCollectionItem_* aRow) const { aRow->Free(); }
};
template <class T> using TRow = std::unique_ptr<T, TFreeRow>;
template <class T> TRow<T> NewRow() {
    return TRow<T>(Create<T>());
}

using TDeal = TkxCollectionItem_ADAGENCYDEAL_;
using TAllocation = TkxCollectionItem_ADALLOCATION_;

// Turns the outcome of a call into text. A call that raises nothing gives "(no error)", so a
// missing error shows up as a readable mismatch; anything thrown that is not an Exception passes
// through and fails the test by itself.
template <class TCall> UnicodeString ErrorOf(TCall&& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

// A new row of every table holds the record InitRecord gives, without InitRecord having run.
TEST(TkxTableRow, NewRowsHoldInitialisedRecords) {
    for (Integer lClassID = 1; lClassID <= SchemaTableCount; ++lClassID) {
        // The pointer is used unchecked, so the loop relies on class ids running from 1 to
        // SchemaTableCount without a gap.
        const TkxTableDescriptor& t = *TableDescriptorByClassID(lClassID);
        if (!t.HasClasses) continue;
        std::unique_ptr<TkxCollectionItem_, void (*)(TkxCollectionItem_*)> lRow(
            CreateCollectionItem(lClassID), [](TkxCollectionItem_* r) { r->Free(); });
        // The cast to a reference throws if a created row does not derive from TkxTableRow, which
        // fails the test at that table.
        const auto& lTableRow = dynamic_cast<const TkxTableRow&>(*lRow);
        test::TRecordBuffer lInitialised(t);
        // Records are compared by the bytes they stream to, because a record holds text objects
        // whose raw memory can differ while the values are equal.
        auto lBody = [&](const void* aRecord) {
            return SaveToBytes([&](TStream* s) { SaveRecordToStream(t, aRecord, s); });
        };
        ASSERT_EQ(lBody(lTableRow.RecordData()), lBody(lInitialised.Data())) << ToUtf8(UnicodeString(t.Name));
    }
}

// The column is declared with 6 characters, so ABCDEFGH is stored as ABCDEF. The copy is taken
// before the value is stored, hence the old value is still empty; going from empty to filled
// counts as set, not as cleared. The copy covers the whole row, but changes are answered column by
// column, so AAD_DESC stays unchanged.
TEST(TkxTableRow, TrackedTextSetterCutsAndKeepsTheOriginal) {
    auto lRow = NewRow<TDeal>();
    lRow->SetAAD_CODE(u"ABCDEFGH");
    EXPECT_EQ(lRow->AAD_CODE(), u"ABCDEF");
    EXPECT_TRUE(lRow->IsModified());
    ASSERT_NE(lRow->OriginalObject(), nullptr);
    EXPECT_TRUE(lRow->IsChanged_AAD_CODE());
    EXPECT_TRUE(lRow->IsChanged_Code());
    EXPECT_TRUE(lRow->IsSet_AAD_CODE());
    EXPECT_FALSE(lRow->IsCleared_AAD_CODE());
    EXPECT_EQ(lRow->Old_AAD_CODE(), u"");
    EXPECT_EQ(lRow->Old_Code(), u"");
    EXPECT_FALSE(lRow->IsChanged_AAD_DESC());
}

// An over-long text equal in its first declared characters is the stored value: no change.
TEST(TkxTableRow, TextEqualAfterTheCutChangesNothing) {
    auto lRow = NewRow<TDeal>();
    TkxDBRec_ADAGENCYDEAL_ lRecord;
    lRecord.AAD_CODE = u"ABCDEF";
    // SetDataRecord installs the record without marking the row modified, so a later change state
    // can come only from the setters.
    lRow->SetDataRecord(lRecord);
    lRow->SetAAD_CODE(u"ABCDEFXYZ");
    EXPECT_FALSE(lRow->IsModified());
    EXPECT_EQ(lRow->OriginalObject(), nullptr);
    // Writing the zero that a numeric column already holds is no change either.
    lRow->SetAAD_ID(0);
    lRow->SetAAD_AMOUNT(0.0);
    EXPECT_FALSE(lRow->IsModified());
}

// A never-written column stores its value and leaves the pending changes and their original
// copy in place.
TEST(TkxTableRow, UntrackedSetterLeavesTheChangeStateAlone) {
    auto lRow = NewRow<TkxCollectionItem_ADLINE_>();
    // ADL_ID is tracked: this write marks the row modified and takes the original copy that the
    // untracked writes below must leave alone.
    lRow->SetADL_ID(5);
    TkxCollectionItem_* lOriginal = lRow->OriginalObject();
    ASSERT_NE(lOriginal, nullptr);
    lRow->SetADL_ISINVOICED(1);
    lRow->SetADL_FIRSTAIREDDATE(40000.5);
    EXPECT_TRUE(lRow->IsModified());
    // The pointer is compared, not the contents, so a copy thrown away and taken anew would be
    // noticed.
    EXPECT_EQ(lRow->OriginalObject(), lOriginal);
    EXPECT_EQ(lRow->ADL_ISINVOICED(), 1);
    EXPECT_TRUE(lRow->IsChanged_ADL_ID());
    EXPECT_FALSE(lRow->IsChanged_ADL_ISINVOICED());
    EXPECT_FALSE(lRow->IsSet_ADL_ISINVOICED());
    // The copy was taken while this column was still 0. The old value can therefore be read
    // although the column now holds 1 and the change queries for it answer False.
    EXPECT_EQ(lRow->Old_ADL_ISINVOICED(), 0);

    // On a row without changes an untracked write creates none: no modified mark and no copy.
    auto lFresh = NewRow<TkxCollectionItem_ADLINE_>();
    lFresh->SetADL_ISINVOICED(1);
    EXPECT_FALSE(lFresh->IsModified());
    EXPECT_EQ(lFresh->OriginalObject(), nullptr);
}

// By-name access takes the exact column name. The short form Id and the lower-case aad_id are both
// refused, and the message names the row class, the method and the field as given.
TEST(TkxTableRow, ByNameAccess) {
    auto lRow = NewRow<TDeal>();
    EXPECT_EQ(ErrorOf([&] {
                  Variant v;
                  lRow->GetValueByName(u"Id", v);
              }),
              u"TkxCollectionItem_ADAGENCYDEAL_.GetValueByName error: field \"Id\" not supported");
    EXPECT_EQ(ErrorOf([&] {
                  Variant v;
                  lRow->GetValueByName(u"aad_id", v);
              }),
              u"TkxCollectionItem_ADAGENCYDEAL_.GetValueByName error: field \"aad_id\" not supported");
    EXPECT_EQ(ErrorOf([&] { lRow->SetValueByName(u"AAD_X", Variant(1)); }),
              u"TkxCollectionItem_ADAGENCYDEAL_.SetValueByName error: field \"AAD_X\" not supported");

    // Values given by name are converted to the column's kind and then follow the setter's rules:
    // nine characters are cut to six, and the text 12 becomes the integer 12.
    lRow->SetValueByName(u"AAD_CODE", Variant(UnicodeString(u"XYZXYZXYZ")));
    lRow->SetValueByName(u"AAD_DATEFROM", Variant::FromDateTime(41000.25));
    lRow->SetValueByName(u"AAD_COM_ID", Variant(UnicodeString(u"12")));
    EXPECT_EQ(lRow->AAD_CODE(), u"XYZXYZ");
    EXPECT_EQ(lRow->AAD_DATEFROM(), 41000.25);
    EXPECT_EQ(lRow->AAD_COM_ID(), 12);
    Variant v;
    lRow->GetValueByName(u"AAD_DATEFROM", v);
    // Date-times and floats are both doubles in the record; the variant's type is what tells a
    // caller which one it got.
    EXPECT_EQ(v.VarType(), varDate);
    lRow->GetValueByName(u"AAD_AMOUNT", v);
    EXPECT_EQ(v.VarType(), varDouble);

    // Null stores the empty value of every kind.
    lRow->SetValueByName(u"AAD_COM_ID", Variant::Null());
    lRow->SetValueByName(u"AAD_DATEFROM", Variant::Null());
    lRow->SetValueByName(u"AAD_CODE", Variant::Null());
    EXPECT_EQ(lRow->AAD_COM_ID(), 0);
    EXPECT_EQ(lRow->AAD_DATEFROM(), 0.0);
    EXPECT_EQ(lRow->AAD_CODE(), u"");

    auto lAllocation = NewRow<TAllocation>();
    // Text given to a byte-array column becomes its bytes, so ab is stored as 0x61 0x62. Reading
    // gives an array of bytes back, not a text.
    lAllocation->SetValueByName(u"AALL_COMMENTS", Variant::FromOleStr(u"ab"));
    EXPECT_EQ(lAllocation->AALL_COMMENTS(), (TBytes{0x61, 0x62}));
    lAllocation->GetValueByName(u"AALL_COMMENTS", v);
    EXPECT_EQ(v.VarType(), varArray | varByte);
}

TEST(TkxTableRow, ConstantsAndLengths) {
    auto lRow = NewRow<TDeal>();
    EXPECT_EQ(
        lRow->GetFieldList(),
        u"AAD_ID, AAD_COM_ID, AAD_ISARCHIVED, AAD_CODE, AAD_DESC, AAD_DATEFROM, AAD_DATETO, AAD_AMOUNT");
    EXPECT_EQ(lRow->GetClassID(), 1);
    EXPECT_EQ(lRow->GetDBTableName(), u"ADAGENCYDEAL");
    EXPECT_FALSE(lRow->IsVirtual());
    lRow->SetAAD_CODE(u"AB");
    lRow->SetAAD_DESC(u"Four");
    // AB and Four add up to 2 + 4 = 6; the empty or numeric columns add nothing.
    EXPECT_EQ(lRow->GetTotalStringLength(), 6);
    auto lAllocation = NewRow<TAllocation>();
    lAllocation->SetAALL_COMMENTS(TBytes{1, 2, 3});
    // A byte array counts with its number of bytes.
    EXPECT_EQ(lAllocation->GetTotalStringLength(), 3);
}

TEST(TkxTableRow, AssignRefusesAnotherClass) {
    auto lDeal = NewRow<TDeal>();
    auto lAllocation = NewRow<TAllocation>();
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the braced list could not be looped over.
    for (auto lCall : {+[](TDeal*d, TkxCollectionItem_*s) { d->Assign(s); },
                       +[](TDeal*d, TkxCollectionItem_*s) { d->AssignFieldValues(s); },
                       +[](TDeal*d, TkxCollectionItem_*s) { d->ApplyFieldChanges(s); }}) {
        EXPECT_EQ(ErrorOf([&] { lCall(lDeal.get(), lAllocation.get()); }), u"Invalid class typecast");
        EXPECT_EQ(ErrorOf([&] { lCall(lDeal.get(), nullptr); }), u"Invalid class typecast");
    }
    // The class check comes before a column is stored, so the six refused calls leave the target
    // without changes.
    EXPECT_FALSE(lDeal->IsModified());
}

TEST(TkxTableRow, AssignFieldValuesAndApplyFieldChangesGoThroughTheSetters) {
    auto lSource = NewRow<TDeal>();
    TkxDBRec_ADAGENCYDEAL_ lRecord;
    lRecord.AAD_ID = 3;
    lRecord.AAD_DESC = u"old";
    lSource->SetDataRecord(lRecord);
    // The source now has AAD_ID 3 as part of its starting record and AAD_DESC as its one change,
    // from old to new. The two copying methods below differ in exactly this respect.
    lSource->SetAAD_DESC(u"new");

    auto lTarget = NewRow<TDeal>();
    // Carries over what the source reports as changed: AAD_DESC arrives, while AAD_ID stays 0
    // although the source holds 3.
    lTarget->ApplyFieldChanges(lSource.get());
    EXPECT_EQ(lTarget->AAD_DESC(), u"new");
    EXPECT_EQ(lTarget->AAD_ID(), 0); // unchanged in the source
    EXPECT_TRUE(lTarget->IsModified());

    auto lCopy = NewRow<TDeal>();
    // Takes every column, changed in the source or not. The values go through the setters, so the
    // target records AAD_ID as its own change from 0 to 3.
    lCopy->AssignFieldValues(lSource.get());
    EXPECT_EQ(lCopy->AAD_ID(), 3);
    EXPECT_TRUE(lCopy->IsChanged_AAD_ID());
}

// Only tracked columns are offered to the callback; a row without a copy is critical only when
// new or deleted.
TEST(TkxTableRow, DetectCriticalChangeSkipsUntrackedColumns) {
    using TAdvisory = TkxCollectionItem_ADVISORY_;
    auto lRow = NewRow<TAdvisory>();
    TkxDBRec_ADVISORY_ lRecord;
    lRecord.ADV_ID = 1;
    lRow->SetDataRecord(lRecord);
    lRow->SetADV_CODE(u"X"); // takes the copy
    lRow->SetADV_CODE(u"");  // back to the original value
    // These two columns are untracked. They now differ from the original copy, yet they must not
    // reach the callback.
    lRow->SetADV_ISEXTERNAL_CM(1);
    lRow->SetADV_EXTERNALSOURCE_CM(u"ABC");
    ASSERT_NE(lRow->OriginalObject(), nullptr);
    std::vector<UnicodeString> lAsked;
    auto lAll = [&](const UnicodeString&, const UnicodeString& aField) {
        lAsked.push_back(aField);
        return true;
    };
    // The callback would answer True to any question, so False together with an empty list proves
    // that it was not called.
    EXPECT_FALSE(lRow->DetectCriticalChange(lAll));
    EXPECT_TRUE(lAsked.empty());
    lRow->SetADV_DESC(u"D");
    // AAD_DESC's counterpart here, ADV_DESC, has changed, but without a callback no change counts
    // as critical.
    EXPECT_FALSE(lRow->DetectCriticalChange(nullptr));
    EXPECT_TRUE(lRow->DetectCriticalChange(lAll));
    EXPECT_EQ(lAsked, std::vector<UnicodeString>{u"ADV_DESC"});

    auto lNew = NewRow<TAdvisory>();
    lNew->SetIsNew(true);
    lAsked.clear();
    // A new row is critical by itself, before a column is looked at; the callback stays unasked.
    EXPECT_TRUE(lNew->DetectCriticalChange(lAll));
    EXPECT_TRUE(lAsked.empty());
}

TEST(TkxTableRow, StreamOfAModifiedRowCarriesItsOriginal) {
    auto lRow = NewRow<TDeal>();
    // An untouched row streams one byte followed by its record body, with no original behind it.
    // The size is therefore 1 plus the size of an empty body.
    EXPECT_EQ(SaveToBytes([&](TStream* s) { lRow->SaveToStream(s); }).size(),
              1u + static_cast<size_t>(TableDescriptor_ADAGENCYDEAL.EmptyBodySize));
    lRow->SetAAD_ID(7);
    lRow->SetAAD_CODE(u"AB");
    const TBytes lBytes = SaveToBytes([&](TStream* s) { lRow->SaveToStream(s); });
    EXPECT_EQ(lBytes[0], 3);
    auto lLoaded = NewRow<TDeal>();
    // Loading restores the change state along with the values. The old AAD_ID is 0 because the
    // original came from the stream, and AAD_DESC, equal in both records, is not reported as
    // changed.
    LoadFromBytes(lBytes, [&](TStream* s) { lLoaded->LoadFromStream(s); });
    EXPECT_TRUE(lLoaded->IsModified());
    EXPECT_EQ(lLoaded->AAD_CODE(), u"AB");
    EXPECT_EQ(lLoaded->Old_AAD_ID(), 0);
    EXPECT_TRUE(lLoaded->IsChanged_AAD_ID());
    EXPECT_FALSE(lLoaded->IsChanged_AAD_DESC());
    // Saving the loaded row again must give the same bytes, which also covers the parts that the
    // single checks above do not look at.
    EXPECT_EQ(SaveToBytes([&](TStream* s) { lLoaded->SaveToStream(s); }), lBytes);
}

TEST(TkxTableRow, XmlShape) {
    auto lRow = NewRow<TDeal>();
    lRow->SetAAD_ID(7);
    TXMLDocument lDoc;
    TDOMNode lItem = lDoc.CreateDocumentElement(u"item");
    lRow->SaveToXMLNode(lItem);
    std::vector<UnicodeString> lNames;
    for (const TDOMNode& n : lItem.ChildNodes())
        lNames.push_back(n.NodeName());
    // The order of the children is part of the form. The third one is there because setting AAD_ID
    // has taken an original copy.
    EXPECT_EQ(lNames, (std::vector<UnicodeString>{u"updateStatus", u"dataRecord", u"originalObject"}));
    // Each of the 8 record columns gets an element, also those still empty or 0.
    EXPECT_EQ(XmlSelectNode(lItem, u"dataRecord").ChildNodes().size(), 8u);

    auto lLoaded = NewRow<TDeal>();
    lLoaded->LoadFromXMLNode(lItem);
    EXPECT_EQ(lLoaded->AAD_ID(), 7);
    EXPECT_EQ(lLoaded->Old_AAD_ID(), 0);

    TXMLDocument lEmpty;
    TDOMNode lBare = lEmpty.CreateDocumentElement(u"item");
    // A node without a record does not leave the old values standing: AAD_ID goes from 7 back to
    // 0.
    lLoaded->LoadFromXMLNode(lBare);
    EXPECT_EQ(lLoaded->AAD_ID(), 0);
}

TEST(TkxTableRow, ChangesToDeltaLeaveByteArraysOut) {
    auto lRow = NewRow<TAllocation>();
    // The byte array is changed as well, but a delta has no entry for it. The amount must be the
    // first and last change found.
    lRow->SetAALL_COMMENTS(TBytes{1});
    lRow->SetAALL_AMOUNT(2.5);
    IntfPtr<IDeltaItem> lDelta(Create<TDeltaItem>(lRow->NewPrimaryKey(), kxutModified));
    lRow->AddChangesToDelta(lDelta.get());
    ASSERT_TRUE(lDelta->First());
    // Delta ordinals count record members from 1, unlike the 0-based column indices of the row's
    // own column operations.
    EXPECT_EQ(lDelta->GetCurrentFieldIndex(), 6);
    EXPECT_EQ(lDelta->ReadFloat(), 2.5);
    EXPECT_FALSE(lDelta->Next());
}

// Changes the row does not know, or byte arrays, are passed over; the next ones still apply.
TEST(TkxTableRow, ApplyChangesFromDeltaStaysInStep) {
    auto lRow = NewRow<TDeal>();
    IntfPtr<IDeltaItem> lDelta(Create<TDeltaItem>(lRow->NewPrimaryKey(), kxutModified));
    // Ordinal 2 is AAD_COM_ID and 4 is AAD_CODE; 99 and 0 name no column. The unknown changes
    // stand between known ones and differ in kind, so a reader that lost its place after passing
    // one over would store a wrong value in the next.
    lDelta->AddInteger(2, 12);
    lDelta->AddString(99, u"unknown");
    lDelta->AddInteger(0, 5);
    lDelta->AddString(4, u"CODE1234");
    lRow->ApplyChangesFromDelta(lDelta.get());
    EXPECT_EQ(lRow->AAD_COM_ID(), 12);
    EXPECT_EQ(lRow->AAD_CODE(), u"CODE12");
    EXPECT_TRUE(lRow->IsModified());

    auto lAllocation = NewRow<TAllocation>();
    IntfPtr<IDeltaItem> lBytes(Create<TDeltaItem>(lAllocation->NewPrimaryKey(), kxutModified));
    // Ordinal 7 is the byte array AALL_COMMENTS and comes first on purpose: it must stay empty
    // while the amount behind it, ordinal 6, still arrives.
    lBytes->AddString(7, u"bytes");
    lBytes->AddFloat(6, 1.25);
    lAllocation->ApplyChangesFromDelta(lBytes.get());
    EXPECT_TRUE(lAllocation->AALL_COMMENTS().empty());
    EXPECT_EQ(lAllocation->AALL_AMOUNT(), 1.25);
}

// Gives an empty dataset the columns of ADAGENCYDEAL. The fields are added in record order because
// the loader by position depends on it, and they must be defined before CreateDataSet. The caller
// keeps ownership of the dataset; the returned pointer is the same object.
TClientDataSet* DealDataSet(TClientDataSet& aDataSet) {
    aDataSet.AddFieldDef(u"AAD_ID", ftInteger);
    aDataSet.AddFieldDef(u"AAD_COM_ID", ftInteger);
    aDataSet.AddFieldDef(u"AAD_ISARCHIVED", ftSmallint);
    aDataSet.AddFieldDef(u"AAD_CODE", ftString, 6);
    aDataSet.AddFieldDef(u"AAD_DESC", ftString, 80);
    aDataSet.AddFieldDef(u"AAD_DATEFROM", ftDateTime);
    aDataSet.AddFieldDef(u"AAD_DATETO", ftDateTime);
    aDataSet.AddFieldDef(u"AAD_AMOUNT", ftFloat);
    aDataSet.CreateDataSet();
    return &aDataSet;
}

TEST(TkxTableRow, DataSetsByNameAndByPosition) {
    TClientDataSet lDataSet;
    DealDataSet(lDataSet);
    auto lRow = NewRow<TDeal>();
    TkxDBRec_ADAGENCYDEAL_ lRecord;
    lRecord.AAD_ID = 7;
    lRecord.AAD_CODE = u"AB";
    lRecord.AAD_DATEFROM = 40969;
    lRecord.AAD_AMOUNT = 1.5;
    lRow->SetDataRecord(lRecord);
    // SaveToDataSet fills the fields of the current record only. The caller has to open a record
    // for writing first and post it afterwards.
    lDataSet.Append();
    lRow->SaveToDataSet(&lDataSet);
    lDataSet.Post();
    // Writing the row out does not touch its change state.
    EXPECT_FALSE(lRow->IsModified());

    for (bool lByIndex : {false, true}) {
        // Each loader gets a fresh row, so values left by the first cannot hide a failure of the
        // second.
        auto lRead = NewRow<TDeal>();
        lDataSet.First();
        if (lByIndex)
            lRead->LoadFromDataSet_FieldIndex(&lDataSet);
        else
            lRead->LoadFromDataSet(&lDataSet);
        EXPECT_EQ(lRead->AAD_ID(), 7);
        EXPECT_EQ(lRead->AAD_CODE(), u"AB");
        EXPECT_EQ(lRead->AAD_DATEFROM(), 40969);
        EXPECT_EQ(lRead->AAD_AMOUNT(), 1.5);
        EXPECT_FALSE(lRead->IsModified());
    }
}

// The modified half of a client-dataset delta: only the fields it assigns reach the row, through
// the setters.
TEST(TkxTableRow, ApplyFieldChangesFromADeltaDataSet) {
    TClientDataSet lDataSet;
    DealDataSet(lDataSet);
    lDataSet.Append();
    lDataSet.FieldByName(u"AAD_ID").SetAsInteger(7);
    lDataSet.FieldByName(u"AAD_CODE").SetAsString(u"AB");
    lDataSet.Post();
    // Makes the inserted record the starting point. Without this the edit below would be folded
    // into the pending insert, and the delta would hold no modified record.
    lDataSet.MergeChangeLog();
    lDataSet.Edit();
    lDataSet.FieldByName(u"AAD_CODE").SetAsString(u"CD");
    lDataSet.Post();
    TClientDataSet lDelta;
    lDataSet.GetDelta(lDelta);
    lDelta.First();
    // A modification takes two records in a delta: the original values first, then the changed
    // ones. Next moves on to the second.
    lDelta.Next();
    ASSERT_EQ(lDelta.UpdateStatus(), usModified);

    auto lRow = NewRow<TDeal>();
    // The row's AAD_ID differs from the dataset's 7. As the edit assigned only AAD_CODE, the 9
    // must survive.
    lRow->SetAAD_ID(9);
    lRow->ApplyFieldChanges(&lDelta);
    EXPECT_EQ(lRow->AAD_CODE(), u"CD");
    EXPECT_EQ(lRow->AAD_ID(), 9);
    EXPECT_TRUE(lRow->IsChanged_AAD_CODE());
}

// Supplies fields whose sizes differ from the row's columns, such as 3 characters for a column of
// 6, and a field that the row does not know. The dataset needs no records, since only the field's
// name, type and size matter. The buffer starts filled with 0xEE, so a byte written beyond the
// data size is visible.
class TFieldDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDataSet.AddFieldDef(u"AAD_ISARCHIVED", ftSmallint);
        FDataSet.AddFieldDef(u"AAD_CODE", ftString, 3);
        FDataSet.AddFieldDef(u"AAD_AMOUNT", ftFloat);
        FDataSet.AddFieldDef(u"AAD_OTHER", ftInteger);
        FDataSet.AddFieldDef(u"AALL_COMMENTS", ftBlob, 2);
        FDataSet.CreateDataSet();
        std::memset(FBuffer, 0xEE, sizeof(FBuffer));
    }
    TClientDataSet FDataSet;
    Byte FBuffer[16];
};

// The field's data size bounds every write: 2 bytes for a small integer, length + 1 for text,
// whose last byte stays 0.
TEST_F(TFieldDataTest, WritesWithinTheFieldsDataSize) {
    auto lRow = NewRow<TDeal>();
    // Only the low two bytes fit the field. In little-endian order they are 0x04 and 0x03; the
    // upper half of the number is dropped and the third buffer byte stays 0xEE.
    lRow->SetAAD_ISARCHIVED(0x01020304);
    lRow->SetAAD_CODE(u"ABCDE\u00e9");
    lRow->SetAAD_AMOUNT(1.5);

    ASSERT_TRUE(lRow->GetFieldData(&FDataSet.FieldByName(u"AAD_ISARCHIVED"), FBuffer));
    EXPECT_EQ(FBuffer[0], 0x04);
    EXPECT_EQ(FBuffer[1], 0x03);
    EXPECT_EQ(FBuffer[2], 0xEE);

    std::memset(FBuffer, 0xEE, sizeof(FBuffer));
    ASSERT_TRUE(lRow->GetFieldData(&FDataSet.FieldByName(u"AAD_CODE"), FBuffer));
    // Three characters and the closing 0 make the data size of 4. The length is passed explicitly
    // because a std::string built from the plain pointer would stop before the 0 and leave it
    // unchecked.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(FBuffer), 4), std::string("ABC\0", 4));
    EXPECT_EQ(FBuffer[4], 0xEE);

    std::memset(FBuffer, 0xEE, sizeof(FBuffer));
    ASSERT_TRUE(lRow->GetFieldData(&FDataSet.FieldByName(u"AAD_AMOUNT"), FBuffer));
    double lAmount;
    // Copied out bytewise, since a byte buffer has no guaranteed alignment for a double.
    std::memcpy(&lAmount, FBuffer, 8);
    EXPECT_EQ(lAmount, 1.5);

    std::memset(FBuffer, 0xEE, sizeof(FBuffer));
    // A field that matches no column gives False and leaves the buffer as it was.
    EXPECT_FALSE(lRow->GetFieldData(&FDataSet.FieldByName(u"AAD_OTHER"), FBuffer));
    EXPECT_EQ(FBuffer[0], 0xEE);

    auto lAllocation = NewRow<TAllocation>();
    // Four bytes against a field of size 2: the first two are written, and unlike text there is no
    // closing 0.
    lAllocation->SetAALL_COMMENTS(TBytes{1, 2, 3, 4});
    ASSERT_TRUE(lAllocation->GetFieldData(&FDataSet.FieldByName(u"AALL_COMMENTS"), FBuffer));
    EXPECT_EQ(FBuffer[0], 1);
    EXPECT_EQ(FBuffer[1], 2);
    EXPECT_EQ(FBuffer[2], 0xEE);
}

TEST(TkxTableRow, LocateInDataSet) {
    using TRule = TkxCollectionItem_ADCONTRACT_ADPLACEMENTRULE_;
    TClientDataSet lDataSet;
    lDataSet.AddFieldDef(u"APL_ID", ftInteger);
    lDataSet.AddFieldDef(u"ADC_ID", ftInteger);
    lDataSet.CreateDataSet();
    // The second and third records share APL_ID 2, so a search that used the first key segment
    // alone could not tell them apart. The key 2, 3 sits at record 2.
    for (auto [a, b] : {std::pair{1, 9}, std::pair{2, 3}, std::pair{2, 4}}) {
        lDataSet.Append();
        lDataSet.FieldByName(u"APL_ID").SetAsInteger(a);
        lDataSet.FieldByName(u"ADC_ID").SetAsInteger(b);
        lDataSet.Post();
    }
    // The search through the index hands over the key segments in order, so the index must list
    // the same fields in the same order.
    lDataSet.SetIndexFieldNames(u"APL_ID;ADC_ID");
    auto lRow = NewRow<TRule>();
    lRow->SetAPL_ID(2);
    lRow->SetADC_ID(3);
    for (bool lUseIndex : {false, true}) {
        // Back to the first record before each search; otherwise the second one would start on the
        // record it has to find.
        lDataSet.First();
        EXPECT_TRUE(lRow->LocateInDataSet(&lDataSet, lUseIndex));
        EXPECT_EQ(lDataSet.RecNo(), 2);
    }
    lRow->SetADC_ID(5);
    EXPECT_FALSE(lRow->LocateInDataSet(&lDataSet, false));

    // A plain dataset has no FindKey. Asking for the index there raises an error and does not fall
    // back to Locate.
    TDataSet lOther;
    EXPECT_EQ(ErrorOf([&] { lRow->LocateInDataSet(&lOther, true); }),
              u"Unable to use \"FindKey\" with this DataSet class");
}

// A single date-time segment: Locate takes one value on any dataset, FindKey a floating-point one.
TEST(TkxTableRow, LocateInDataSetByADateTimeKey) {
    const TDateTime lDay = EncodeDate(2021, 6, 15);
    // Fills a dataset with the day before, the day itself and the day after, then returns to the
    // first record. The match is thus record 2, and a search that does not move is noticed.
    auto lFill = [&](TDataSet& aDataSet) {
        aDataSet.AddFieldDef(u"DAT_DATE", ftDateTime);
        aDataSet.Open();
        for (int d = -1; d <= 1; ++d) {
            aDataSet.Append();
            aDataSet.FieldByName(u"DAT_DATE").SetAsDateTime(lDay + d);
            aDataSet.Post();
        }
        aDataSet.First();
    };
    auto lRow = NewRow<TkxCollectionItem_DATES_>();
    lRow->SetDAT_DATE(lDay);
    TDataSet lPlain;
    lFill(lPlain);
    EXPECT_TRUE(lRow->LocateInDataSet(&lPlain, false));
    EXPECT_EQ(lPlain.RecNo(), 2);
    TClientDataSet lClient;
    lFill(lClient);
    lClient.SetIndexFieldNames(u"DAT_DATE");
    EXPECT_TRUE(lRow->LocateInDataSet(&lClient, true));
    // Checks the value at the cursor, which shows that FindKey has moved to the right record.
    EXPECT_EQ(lClient.FieldByName(u"DAT_DATE").AsDateTime(), lDay);
    // Five days later lies outside the three filled days, so both ways of searching must report no
    // match.
    lRow->SetDAT_DATE(lDay + 5);
    EXPECT_FALSE(lRow->LocateInDataSet(&lPlain, false));
    EXPECT_FALSE(lRow->LocateInDataSet(&lClient, true));
}

TEST(TkxTableRow, KeyTextThroughTheSetters) {
    using TExport = TkxCollectionItem_AUTOMATIONEXPORTS_;
    auto lRow = NewRow<TExport>();
    // The first segment contains the separator and a quote character, so joining the segments
    // without quoting would break it into two.
    lRow->SetAMX_SEQUENCENUMBER(u"A;B'C");
    lRow->SetAMX_EXPORTDATE(EncodeDate(2012, 3, 1) + EncodeTime(10, 20, 30, 400));
    lRow->SetAMX_CHA_ID(17);
    const UnicodeString lText = lRow->GetKeyValueString();
    // Splitting gives the three segments back in key order, with the date written down to the
    // millisecond.
    EXPECT_EQ(DelimitedTextToStrings(lText),
              (std::vector<UnicodeString>{u"A;B'C", u"2012-03-01 10:20:30.400", u"17"}));
    std::unique_ptr<TPrimaryKey_, void (*)(TPrimaryKey_*)> lKey(lRow->NewPrimaryKey(),
                                                                [](TPrimaryKey_* k) { TObject::Free(k); });
    // The key class builds its text by itself; it must agree with the row's text so that either
    // can be used to look up the other.
    lKey->Assign(lRow.get());
    EXPECT_EQ(lKey->GetKeyValueAsString(), lText);

    auto lOther = NewRow<TExport>();
    lOther->SetKeyValuesFromString(lText);
    EXPECT_EQ(lOther->GetKeyValueString(), lText);
    EXPECT_TRUE(lOther->IsModified());
    // The segments overwrite what the row held. A date that cannot be read becomes 0, and the
    // missing third segment turns AMX_CHA_ID from 17 into 0.
    lOther->SetKeyValuesFromString(u"x;not a date");
    EXPECT_EQ(lOther->AMX_SEQUENCENUMBER(), u"x");
    EXPECT_EQ(lOther->AMX_EXPORTDATE(), 0.0);
    EXPECT_EQ(lOther->AMX_CHA_ID(), 0);
}

// CHANNEL's record leaves 15 registered columns out: they have no by-name access, and change
// ordinals count record members.
// The cut to the declared length goes before a surrogate pair that it would split.
TEST(TkxTableRow, TextCutNeverSplitsASurrogatePair) {
    // Lengths count UTF-16 units, of which an emoji takes two. Four emoji are 8 units, so three of
    // them fill the 6 allowed exactly.
    const struct {
        const char16_t* Given;
        const char16_t* Kept;
    } lCases[] = {
        {u"abcde\U0001F600", u"abcde"},          // 7 units: the pair would be cut in half
        {u"abcd\U0001F600x", u"abcd\U0001F600"}, // the pair ends at the length
        {u"\U0001F600\U0001F600\U0001F600\U0001F600", u"\U0001F600\U0001F600\U0001F600"},
        {u"abcdef\U0001F600", u"abcdef"},
    };
    for (const auto& c : lCases) {
        auto lRow = NewRow<TDeal>();
        lRow->SetAAD_CODE(c.Given);
        EXPECT_EQ(lRow->AAD_CODE(), c.Kept) << ToUtf8(c.Given);
        // The kept text must also pass through the XML writer, which refuses half a surrogate
        // pair.
        EXPECT_EQ(lRow->SaveToXML().find(c.Kept) != UnicodeString::npos, true) << ToUtf8(c.Given);
    }
}

// The rows of one table as a collection of their own.
template <class TItem, const TkxTableDescriptor& kTable> class TRowsOf : public TkxCollection_ {
public:
    // The tests below cast the collection's items to TItem without a check, so the rows made here
    // must be of that class.
    TkxCollectionItem_* CreateNewItem() override { return Create<TItem>(); }
    UnicodeString GetDBTableName() const override { return UnicodeString(kTable.Name); }
    Integer GetClassID() const override { return kTable.ClassID; }
};
// The deleter is a function pointer and has to be given when the pointer is made; NewRows passes
// TObject's Free.
template <class TRows> using TRowsPtr = std::unique_ptr<TRows, void (*)(TObject*)>;
template <class TRows> TRowsPtr<TRows> NewRows() {
    return TRowsPtr<TRows>(Create<TRows>(), &TObject::Free);
}
using TDealRows = TRowsOf<TDeal, TableDescriptor_ADAGENCYDEAL>;
TRowsPtr<TDealRows> NewDealRows() {
    return NewRows<TDealRows>();
}

// Every value a row can hold comes back through the XML of a row and of a collection: texts of
// blanks alone, controls XML can hold, numbers that are none and the largest ones.
TEST(TkxTableRow, EveryValueComesBackThroughTheXmlOfARowAndACollection) {
    const double lMax = std::numeric_limits<double>::max();
    const struct {
        const char16_t* Desc;
        double Amount;
    } lCases[] = {
        {u" ", std::numeric_limits<double>::quiet_NaN()},
        {u"   ", std::numeric_limits<double>::infinity()},
        {u"\t", -std::numeric_limits<double>::infinity()},
        {u"\n", lMax},
        {u" \t\n ", -lMax},
        {u"\r", 1e308},
        {u" a\r\n b ", std::numeric_limits<double>::denorm_min()},
        {u"\u00e9\U0001F600\uFFFD", -1.5},
        {u"", 0.0},
    };
    auto lRows = NewDealRows();
    for (const auto& c : lCases) {
        auto lRow = NewRow<TDeal>();
        lRow->SetAAD_DESC(c.Desc);
        // The same text goes into the 6-character column, where the longest case with 7 characters
        // loses its last blank. The check further down therefore compares with the row's stored
        // value, not with the given text.
        lRow->SetAAD_CODE(c.Desc);
        lRow->SetAAD_AMOUNT(c.Amount);
        auto lBack = NewRow<TDeal>();
        lBack->LoadFromXML(lRow->SaveToXML());
        EXPECT_EQ(lBack->AAD_DESC(), c.Desc) << ToUtf8(c.Desc);
        EXPECT_EQ(lBack->AAD_CODE(), lRow->AAD_CODE()) << ToUtf8(c.Desc);
        // NaN is unequal to itself, so it needs a test of its own.
        if (std::isnan(c.Amount)) {
            EXPECT_TRUE(std::isnan(lBack->AAD_AMOUNT()));
        } else {
            EXPECT_EQ(lBack->AAD_AMOUNT(), c.Amount) << c.Amount;
        }
        // The collection takes the row over, so the smart pointer must let go of it.
        lRows->Add(lRow.release());
    }
    // The collection's text indented, as a person would keep it, reads the same.
    auto lBack = NewDealRows();
    lBack->LoadFromXML(lRows->SaveToXML());
    ASSERT_EQ(lBack->Count(), lRows->Count());
    for (Integer i = 0; i < lRows->Count(); ++i) {
        const auto& lRow = static_cast<const TDeal&>(*lRows->Items(i));
        const auto& lRead = static_cast<const TDeal&>(*lBack->Items(i));
        EXPECT_EQ(lRead.AAD_DESC(), lRow.AAD_DESC()) << i;
        EXPECT_EQ(std::isnan(lRead.AAD_AMOUNT()), std::isnan(lRow.AAD_AMOUNT())) << i;
        if (!std::isnan(lRow.AAD_AMOUNT())) {
            EXPECT_EQ(lRead.AAD_AMOUNT(), lRow.AAD_AMOUNT()) << i;
        }
    }
    TXMLDocument lDoc;
    lDoc.LoadFromText(lRows->SaveToXML());
    auto lIndented = NewDealRows();
    // Indenting puts blanks and line breaks between the elements. These must not be taken for
    // values, while texts made of nothing but blanks must still be kept.
    lIndented->LoadFromXML(lDoc.SaveToText(true));
    ASSERT_EQ(lIndented->Count(), lRows->Count());
    for (Integer i = 0; i < lRows->Count(); ++i)
        EXPECT_EQ(static_cast<const TDeal&>(*lIndented->Items(i)).AAD_DESC(),
                  static_cast<const TDeal&>(*lRows->Items(i)).AAD_DESC())
            << i;
}

// A text that XML cannot hold is refused by the XML of the row, of a collection and of a list,
// naming the table, the column and the character; no text is handed back.
TEST(TkxTableRow, TextsXmlCannotHoldAreRefusedByEveryXmlForm) {
    // Positions count from 1. The first text is built with an explicit length because it contains
    // a zero character, and the last one appends its lone surrogate as a number because a
    // character escape cannot express it.
    const struct {
        UnicodeString Text;
        const char* Character;
    } lCases[] = {
        {std::u16string(u"a\0b", 3), "U+0000 at position 2, a character that XML cannot hold"},
        {u"\x01", "U+0001 at position 1, a character that XML cannot hold"},
        {u"x\x1B[0m", "U+001B at position 2, a character that XML cannot hold"},
        {u"\uFFFF", "U+FFFF at position 1, a character that XML cannot hold"},
        {u"abc" + UnicodeString(1, char16_t(0xDC01)),
         "U+DC01 at position 4, half of a surrogate pair without the other half"},
    };
    for (const auto& c : lCases) {
        const std::string lExpected =
            std::string("Cannot write ADAGENCYDEAL.AAD_DESC as XML: its text holds ") + c.Character;
        auto lRows = NewDealRows();
        // A plain pointer is enough here: the collection takes the row over, and it lives as long
        // as the three writers need it.
        TDeal* lRow = Create<TDeal>();
        lRow->SetAAD_DESC(c.Text);
        lRows->Add(lRow);
        TkxList lList;
        lList.Add(lRow);
        // A marker that must survive the refused calls; it would be replaced if one of them
        // returned a text.
        UnicodeString lText = u"(not written)";
        for (const auto& lSave : std::vector<std::function<UnicodeString()>>{
                 [&] { return lRow->SaveToXML(); }, [&] { return lRows->SaveToXML(); },
                 [&] { return lList.SaveToXML(); }}) {
            try {
                lText = lSave();
                // Reports the failure without ending the test, so the remaining forms are still
                // tried.
                ADD_FAILURE() << "written: " << ToUtf8(lText);
            } catch (const Exception& e) {
                // Looks for the expected words inside the message, so a form may add words of its
                // own around them.
                EXPECT_NE(ToUtf8(e.Message()).find(lExpected), std::string::npos) << ToUtf8(e.Message());
            }
        }
        EXPECT_EQ(lText, u"(not written)");
    }
}

// What the earlier writer put down raw, controls that XML cannot hold, still reads.
TEST(TkxTableRow, RawControlsOfEarlierDocumentsStillRead) {
    auto lRow = NewRow<TDeal>();
    // The document is spelled out by hand because the writer refuses such characters, so no saved
    // row could provide it.
    lRow->LoadFromXML(u"<ADAGENCYDEAL><updateStatus>0</updateStatus><dataRecord><AAD_ID>3</AAD_ID>"
                      u"<AAD_DESC>a\x01b\x1F</AAD_DESC></dataRecord></ADAGENCYDEAL>");
    EXPECT_EQ(lRow->AAD_ID(), 3);
    EXPECT_EQ(lRow->AAD_DESC(), u"a\x01b\x1F");
}

TEST(TkxTableRow, ChannelRecordColumnsOnly) {
    auto lRow = NewRow<TkxCollectionItem_CHANNEL_>();
    EXPECT_EQ(TableDescriptor_CHANNEL.RecordColumnCount, 32);
    EXPECT_EQ(ErrorOf([&] {
                  Variant v;
                  // CHA_NOTE is registered for the table but is no member of the record, and so
                  // gets the same error as an unknown name.
                  lRow->GetValueByName(u"CHA_NOTE", v);
              }),
              u"TkxCollectionItem_CHANNEL_.GetValueByName error: field \"CHA_NOTE\" not supported");
    lRow->SetCHA_CODE(u"C");
    lRow->SetCHA_TIZ_ID(4);
    IntfPtr<IDeltaItem> lDelta(Create<TDeltaItem>(lRow->NewPrimaryKey(), kxutModified));
    lRow->AddChangesToDelta(lDelta.get());
    ASSERT_TRUE(lDelta->First());
    // The ordinals are positions among the 32 record members, counted from 1. Counting the
    // registered columns that were left out would shift them.
    EXPECT_EQ(lDelta->GetCurrentFieldIndex(), 12);
    ASSERT_TRUE(lDelta->Next());
    EXPECT_EQ(lDelta->GetCurrentFieldIndex(), 16);
}

// A byte array comes back byte for byte from every field type a dataset can give a memo column
// (the schema's ftMemo among them), through every dataset loader, also after a second round.
TEST(TkxTableRow, ByteArraysComeBackFromEveryDataSetLoader) {
    using TAllocationRows = TRowsOf<TAllocation, TableDescriptor_ADALLOCATION>;
    // Plain letters, a zero byte and values of 0x80 and above: a conversion through text could end
    // at the zero or change the high bytes.
    const TBytes lBytes{0x68, 0x69, 0xE9, 0x00, 0x80, 0x9D, 0xFF, 0xD8};
    using TLoad = std::function<TBytes(TClientDataSet&)>;
    // Wraps a loader of single rows: each call reads the first record into a fresh row and gives
    // back its byte array, so rows and collections can share one table of cases.
    const auto lFromRow = [](auto aLoad) {
        return TLoad([aLoad](TClientDataSet& aData) {
            auto lRow = NewRow<TAllocation>();
            aData.First();
            aLoad(*lRow, aData);
            return lRow->AALL_COMMENTS();
        });
    };
    // The same for collections. Anything other than exactly one loaded row gives an empty array,
    // which then fails the comparison with the expected bytes.
    const auto lFromRows = [](auto aLoad) {
        return TLoad([aLoad](TClientDataSet& aData) {
            auto lRows = NewRows<TAllocationRows>();
            aLoad(*lRows, aData);
            return lRows->Count() == 1 ? static_cast<const TAllocation&>(*lRows->Items(0)).AALL_COMMENTS()
                                       : TBytes{};
        });
    };
    const std::pair<const char*, TLoad> lLoaders[] = {
        {"row by name", lFromRow([](TAllocation& r, TClientDataSet& d) { r.LoadFromDataSet(&d); })},
        {"row by position",
         lFromRow([](TAllocation& r, TClientDataSet& d) { r.LoadFromDataSet_FieldIndex(&d); })},
        {"row from delta", lFromRow([](TAllocation& r, TClientDataSet& d) {
             // The dataset's change log is not merged beforehand, so the record just posted is
             // still in its delta.
             TClientDataSet lDelta;
             d.GetDelta(lDelta);
             lDelta.First();
             r.ApplyFieldChanges(&lDelta);
         })},
        {"collection by name",
         lFromRows([](TAllocationRows& r, TClientDataSet& d) { r.LoadFromDataSet(&d); })},
        {"collection by position",
         lFromRows([](TAllocationRows& r, TClientDataSet& d) { r.LoadFromDataSet_FieldIndex(&d); })},
        {"collection from delta", lFromRows([](TAllocationRows& r, TClientDataSet& d) {
             TClientDataSet lDelta;
             d.GetDelta(lDelta);
             r.LoadFromDelta(&lDelta, u"", 0);
         })},
    };
    for (const TFieldType lType : {ftMemo, ftFmtMemo, ftString, ftWideMemo, ftWideString, ftBlob}) {
        for (const auto& [lName, lLoad] : lLoaders) {
            const std::string lCase = ToUtf8(FieldTypeName(lType)) + ", " + lName;
            TBytes lValue = lBytes;
            // The second round saves what the first one loaded, so damage that shows only after
            // another conversion is caught too.
            for (int lRound = 0; lRound < 2; ++lRound) {
                TClientDataSet lData;
                // The fields follow the descriptor's record order, as the loaders by position
                // require. Only the byte-array column has its type replaced by the one under test.
                for (int i = 0; i < TableDescriptor_ADALLOCATION.RecordColumnCount; ++i) {
                    const TkxColumnDescriptor& c = RecordColumn(TableDescriptor_ADALLOCATION, i);
                    const bool lMemo = c.Name == u"AALL_COMMENTS";
                    lData.AddFieldDef(UnicodeString(c.Name),
                                      lMemo ? lType : static_cast<TFieldType>(c.FieldType), lMemo ? 100 : 0);
                }
                lData.CreateDataSet();
                auto lRow = NewRow<TAllocation>();
                lRow->SetAALL_ID(1);
                lRow->SetAALL_COMMENTS(lValue);
                lData.Append();
                lRow->SaveToDataSet(&lData);
                lData.Post();
                // The result feeds the next round as well as the check, while the comparison stays
                // with the original bytes.
                lValue = lLoad(lData);
                EXPECT_EQ(lValue, lBytes) << lCase << ", round " << lRound + 1;
            }
        }
    }
}

} // namespace
} // namespace kx
