/*
 * Pins down the stream bytes, modes, value assignments, display texts, error messages and sort
 * orders of the field-value lists. Most tests follow one path: fill a list with a table's field
 * names, give it values, then hold its bytes, text or ordering against literals written in the
 * test. The expected bytes are built by hand rather than by a second save, so a change made to
 * both reader and writer still shows. The fixture holds the test schema during each list test; the
 * primary-key test at the end uses its own key class and needs no schema.
 */
#include "framework/collections/FieldValueCollection.h"

#include "framework/UFunctions.h"
#include "framework/collections/MetadataTestSchema.h"
#include "framework/collections/PrimaryKey.h"
#include "framework/collections/TestRow.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using test::TTestSchemaScope;

// Turns the outcome of a call into one string, so a test checks the raise and its wording in a
// single comparison. A call that raises nothing gives "(no exception)", which matches none of the
// expected messages. An exception of a type not derived from Exception passes through and
// googletest fails the test.
template <class F> std::string MessageOf(F&& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return ToUtf8(e.Message());
    }
    return "(no exception)";
}

// Little-endian bytes written by hand, to hold the stream form against.
struct TBytesBuilder {
    TBytes Bytes;
    TBytesBuilder& Int32(int32_t aValue) {
        // Lowest byte first, whatever the byte order of the machine. The cast to unsigned comes
        // before the shift so that negative numbers give their two's complement bytes: -1 becomes
        // FF FF FF FF and 5 becomes 05 00 00 00.
        for (int i = 0; i < 4; ++i)
            Bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(aValue) >> (8 * i)));
        return *this;
    }
    TBytesBuilder& Byte1(uint8_t aValue) {
        Bytes.push_back(aValue);
        return *this;
    }
    TBytesBuilder& Text(const UnicodeString& aText) {
        // The number after the -1 counts UTF-16 units, not bytes or characters. "AAD_ID" takes 4 +
        // 4 + 6 * 2 = 20 bytes; a character outside the basic plane would count as two units.
        Int32(-1).Int32(static_cast<int32_t>(aText.size()));
        for (char16_t c : aText)
            Bytes.push_back(static_cast<uint8_t>(c)), Bytes.push_back(static_cast<uint8_t>(c >> 8));
        return *this;
    }
};

TBytes BytesOf(const TFieldValueCollection& aList) {
    return SaveToBytes([&](TStream* aStream) { aList.SaveToStream(aStream); });
}

class FieldValueCollectionTest : public ::testing::Test {
protected:
    // As a member it lives exactly as long as one test, since googletest builds a new fixture
    // object for each.
    TTestSchemaScope FSchema;
};

TEST_F(FieldValueCollectionTest, SingleSegmentKeyStreamBytes) {
    TFieldValueCollection lList(u"ADAGENCYDEAL");
    // The name is in lower case on purpose: the bytes below hold "AAD_ID", so the stream carries
    // the looked-up field's name and not the caller's spelling.
    lList.FillFieldList(u"ADAGENCYDEAL", {u"aad_id"});
    lList.AssignFieldValues({5});
    // Class id 1, the single-segment flag, then the entry directly, with no entry count in this
    // mode: 4 + 1 + 20 + 4 = 29 bytes.
    TBytes lExpected = TBytesBuilder().Int32(1).Byte1(1).Text(u"AAD_ID").Int32(5).Bytes;
    ASSERT_EQ(lExpected.size(), 29u);
    EXPECT_EQ(BytesOf(lList), lExpected);

    TFieldValueCollection lBack;
    LoadFromBytes(lExpected, [&](TStream* aStream) { lBack.LoadFromStream(aStream); });
    EXPECT_EQ(lBack.TableName(), u"ADAGENCYDEAL");
    EXPECT_TRUE(lBack.IsSingleSeg());
    // The stream has no primary-key flag, so loading has to work this out again from the table and
    // the field it read.
    EXPECT_TRUE(lBack.IsPrimaryKey());
    // Compares pointers: the loaded list must refer to the shared metadata object, not to a copy
    // of it.
    EXPECT_EQ(lBack.SingleSegField(), FindFieldMetadata(1, u"AAD_ID"));
    EXPECT_EQ(lBack.SingleSegIDValue().AsInteger(), 5);
    EXPECT_EQ(lBack.FieldValueListToStr(), u"AAD_ID=5");
}

TEST_F(FieldValueCollectionTest, MultiSegmentStreamBytesAndRoundTrip) {
    // Built without a table; FillFieldList brings it.
    TFieldValueCollection lList;
    lList.FillFieldList(u"ADCONTRACT_ADPLACEMENTRULE", {u"APL_ID", u"ADC_ID"});
    lList.AssignFieldValues({3, 7});
    // With the flag at 0 an entry count follows, then name and value of each field in list order:
    // 4 + 1 + 4 + 2 * (20 + 4) = 57 bytes.
    EXPECT_EQ(
        BytesOf(lList),
        TBytesBuilder().Int32(11).Byte1(0).Int32(2).Text(u"APL_ID").Int32(3).Text(u"ADC_ID").Int32(7).Bytes);
    EXPECT_EQ(lList.FieldValueListToStr(), u"APL_ID=3; ADC_ID=7");

    // Every type with a stream form comes back with its value kind.
    TFieldValueCollection lTypes;
    lTypes.FillFieldList(u"KXTEST_TYPES", {u"T_STR", u"T_INT", u"T_SMALL", u"T_FLOAT", u"T_DT"});
    // Neither character is ASCII, and the second needs both bytes of its unit (4E 2D), so a reader
    // or writer that drops the high byte would be noticed.
    lTypes.GetItem(0)->SetValue(UnicodeString(u"\u00e9\u4e2d"));
    lTypes.GetItem(1)->SetValue(-2);
    lTypes.GetItem(2)->SetValue(7);
    lTypes.GetItem(3)->SetValue(2.5);
    // 45000.25 and 2.5 are exact in binary, which is why the doubles below can be compared for
    // equality.
    lTypes.GetItem(4)->SetValue(Variant::FromDateTime(45000.25));
    TFieldValueCollection lBack;
    LoadFromBytes(BytesOf(lTypes), [&](TStream* aStream) { lBack.LoadFromStream(aStream); });
    ASSERT_EQ(lBack.Count(), 5);
    EXPECT_FALSE(lBack.IsPrimaryKey());
    EXPECT_EQ(lBack.GetItem(0)->Value().AsString(), u"\u00e9\u4e2d");
    EXPECT_EQ(lBack.GetItem(1)->Value().VarType(), varInteger);
    EXPECT_EQ(lBack.GetItem(1)->Value().AsInteger(), -2);
    EXPECT_EQ(lBack.GetItem(3)->Value().AsDouble(), 2.5);
    EXPECT_EQ(lBack.GetItem(4)->Value().VarType(), varDate);
    EXPECT_EQ(lBack.GetItem(4)->Value().AsDateTime(), 45000.25);
    // Saving the loaded list again also covers T_SMALL, which has no check of its own above.
    EXPECT_EQ(BytesOf(lBack), BytesOf(lTypes));
}

// A multi-segment list whose entry count is negative is refused with the count.
TEST_F(FieldValueCollectionTest, NegativeEntryCountIsRefused) {
    // Apart from the count this is the valid two-entry stream of the test above, so only the count
    // can cause the refusal.
    const TBytes lBytes =
        TBytesBuilder().Int32(11).Byte1(0).Int32(-1).Text(u"APL_ID").Int32(3).Text(u"ADC_ID").Int32(7).Bytes;
    TFieldValueCollection lBack;
    EXPECT_EQ(
        MessageOf([&] { LoadFromBytes(lBytes, [&](TStream* aStream) { lBack.LoadFromStream(aStream); }); }),
        "Stream read error: the entry count -1 is negative");
}

TEST_F(FieldValueCollectionTest, FieldTypesWithoutStreamForm) {
    TFieldValueCollection lList;
    lList.FillFieldList(u"KXTEST_TYPES", {u"T_BCD", u"T_INT"});
    // A stream of its own instead of BytesOf, because its size is looked at after the save has
    // raised.
    TkxMemoryStream lStream;
    EXPECT_EQ(MessageOf([&] { lList.SaveToStream(&lStream); }),
              "TFieldValueItem.SaveValueToStream error: field type 8 is not supported");
    // Class id, flag, count, then the name written before the refusal.
    EXPECT_EQ(lStream.Size(), 4 + 1 + 4 + 8 + 2 * 5);

    // The stream names the field but not its type. The type in the message comes from the
    // metadata, so the name must be read and looked up before the value can be refused.
    TBytes lBytes = TBytesBuilder().Int32(600).Byte1(1).Text(u"T_BLOB").Int32(0).Bytes;
    TFieldValueCollection lBack;
    EXPECT_EQ(
        MessageOf([&] { LoadFromBytes(lBytes, [&](TStream* aStream) { lBack.LoadFromStream(aStream); }); }),
        "TFieldValueItem.LoadValueFromStream error: field type 15 is not supported");
}

TEST_F(FieldValueCollectionTest, ModesAndPrimaryKeyFlag) {
    struct TCase {
        const char16_t* Table;
        std::vector<const char16_t*> Names;
        bool SingleSeg;
        bool PrimaryKey;
    };
    // The number of names alone decides the mode. The primary-key flag needs the table's key
    // fields complete and in key order: APL_ID, ADC_ID qualifies, while the reverse order or
    // APL_ID alone does not, and neither does a key field followed by another field.
    const TCase lCases[] = {
        {u"ADAGENCYDEAL", {u"AAD_ID"}, true, true},
        {u"ADAGENCYDEAL", {u"aad_id"}, true, true},
        {u"ADAGENCYDEAL", {u"AAD_COM_ID"}, true, false},
        {u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID"}, false, false},
        {u"ADCONTRACT_ADPLACEMENTRULE", {u"APL_ID", u"ADC_ID"}, false, true},
        {u"ADCONTRACT_ADPLACEMENTRULE", {u"ADC_ID", u"APL_ID"}, false, false},
        {u"ADCONTRACT_ADPLACEMENTRULE", {u"APL_ID"}, true, false},
        {u"KXTEST_TYPES", {}, false, true}, // a table without key and a list without fields
    };
    for (const TCase& lCase : lCases) {
        // The lengths are known only at run time, so the names go through a vector and not through
        // the initializer-list overload. The last case gives an empty vector and a list without
        // fields.
        std::vector<TVarRec> lNames(lCase.Names.begin(), lCase.Names.end());
        TFieldValueCollection lList;
        lList.FillFieldList(lCase.Table, TVarRecList(lNames.data(), lNames.size()));
        EXPECT_EQ(lList.IsSingleSeg(), lCase.SingleSeg) << ToUtf8(lCase.Table);
        EXPECT_EQ(lList.IsPrimaryKey(), lCase.PrimaryKey) << ToUtf8(lCase.Table);
        // In single-segment mode Count gives 1 from the mode flag, although no item is stored.
        EXPECT_EQ(lList.Count(), static_cast<Integer>(lNames.size()));
        EXPECT_EQ(lList.FieldNamesAsVarArray().Count(), static_cast<Integer>(lNames.size()));

        // The same through a field list.
        TkxMetadataFieldList lFields(false);
        // This is the free function, which fills a plain metadata list; the member called below
        // then takes that list. Both ways in must give the same mode and flag.
        FillFieldList(lCase.Table, &lFields, TVarRecList(lNames.data(), lNames.size()));
        TFieldValueCollection lByList;
        lByList.FillFieldList(lCase.Table, &lFields);
        EXPECT_EQ(lByList.IsSingleSeg(), lCase.SingleSeg);
        EXPECT_EQ(lByList.IsPrimaryKey(), lCase.PrimaryKey);
    }

    TFieldValueCollection lSingle;
    lSingle.FillFieldList(u"ADAGENCYDEAL", {u"AAD_ID"});
    // Index 0 is below Count, yet there is no item behind it. Code that loops up to Count and
    // calls GetItem has to ask IsSingleSeg first.
    EXPECT_EQ(MessageOf([&] { lSingle.GetItem(0); }),
              "DEBUG: GetItem failed: Single Segment Field Value List");
    // The cast selects the constructor taking metadata, as another one-argument constructor takes
    // a table name.
    EXPECT_EQ(MessageOf([] { TFieldValueCollection lNone(static_cast<TkxMetadataTableItem*>(nullptr)); }),
              "DEBUG: table metadata must be assigned here");
    // The message of the metadata look-up is kept and the method's name is put in front of it.
    EXPECT_EQ(
        MessageOf([&] { lSingle.FillFieldList(u"ADAGENCYDEAL", {u"NOPE"}); }),
        "TFieldValueCollection.FillFieldList failed: kxMetadata: field \"ADAGENCYDEAL.NOPE\" not found");
}

TEST_F(FieldValueCollectionTest, TableChangesClearAndTheSameTableKeeps) {
    TFieldValueCollection lList;
    lList.FillFieldList(u"ADCONTRACT_ADPLACEMENTRULE", {u"APL_ID", u"ADC_ID"});
    lList.AssignFieldValues({3, 7});
    // Naming the current table again is no change: fields and values stay. The same holds for its
    // class id, 11, below.
    lList.SetTableName(u"ADCONTRACT_ADPLACEMENTRULE");
    EXPECT_EQ(lList.Count(), 2);
    EXPECT_EQ(lList.GetItem(1)->Value().AsInteger(), 7);
    lList.SetClassID(11);
    EXPECT_EQ(lList.Count(), 2);

    // A different table drops the fields, since they belong to the old one; the list then has a
    // table but no entries until it is filled again.
    lList.SetTableName(u"ADAGENCYDEAL");
    EXPECT_EQ(lList.Count(), 0);
    EXPECT_EQ(lList.ClassID(), 1);
    lList.SetTableName(u"");
    EXPECT_EQ(lList.TableMetadata(), nullptr);
    // Without a table the class id reads as 0 and nothing is raised.
    EXPECT_EQ(lList.ClassID(), 0);
}

// A single-segment collection keeps its mode when a change of table drops its field: what needs
// the field says so instead of reaching through nothing.
TEST_F(FieldValueCollectionTest, DroppedSingleSegmentFieldRaisesAClearError) {
    TFieldValueCollection lList;
    lList.FillFieldList(u"ADAGENCYDEAL", {u"AAD_ID"});
    // Clearing drops the field but not the mode, so the list still reports a Count of 1 while
    // SingleSegField is null. Methods that use the field must get it through
    // RequireSingleSegField.
    lList.SetClassID(151);
    ASSERT_TRUE(lList.IsSingleSeg());
    ASSERT_EQ(lList.SingleSegField(), nullptr);
    // This list has its field, so the error of the comparison below can only come from lList.
    TFieldValueCollection lOther;
    lOther.FillFieldList(u"DATES", {u"DAT_DATE"});
    TkxMemoryStream lStream;
    const std::string lSuffix = " error: the single-segment field is not assigned (the table was changed)";
    EXPECT_EQ(MessageOf([&] { lList.SaveToStream(&lStream); }),
              "TFieldValueCollection.SaveToStream" + lSuffix);
    EXPECT_EQ(MessageOf([&] { lList.FieldValueListToStr(); }),
              "TFieldValueCollection.FieldValueListToStr" + lSuffix);
    EXPECT_EQ(MessageOf([&] { lList.ValuesAsVarArray(); }),
              "TFieldValueCollection.ValuesAsVarArray" + lSuffix);
    // The message names CompareSingleSegValue, the function that CompareFieldValueCollections
    // hands two single-segment lists to.
    EXPECT_EQ(MessageOf([&] { CompareFieldValueCollections(&lList, &lOther); }),
              "TFieldValueCollection.CompareSingleSegValue" + lSuffix);
    test::TTestRows lRows;
    // The method's name appears twice: once from the check for the field, and once from the outer
    // layer that puts its own prefix before any failure.
    EXPECT_EQ(MessageOf([&] { lList.AssignFieldValues(lRows.New({})); }),
              "TFieldValueCollection.AssignFieldValues failed: TFieldValueCollection.AssignFieldValues" +
                  lSuffix);
}

TEST_F(FieldValueCollectionTest, AssignFieldValuesFromListsRowsAndCollections) {
    TFieldValueCollection lSingle;
    lSingle.FillFieldList(u"ADAGENCYDEAL", {u"AAD_ID"});
    lSingle.AssignFieldValues({5});
    EXPECT_EQ(lSingle.SingleSegIDValue().VarType(), varInteger);
    EXPECT_EQ(MessageOf([&] {
                  lSingle.AssignFieldValues({5, 6});
              }),
              "TFieldValueCollection.AssignFieldValues failed: Wrong number of Key parameters: expected 1, "
              "found 2");
    UnicodeString lUnicode = u"x";
    // A UnicodeString variable becomes an element of kind 17 and is refused, whereas a u"" literal
    // is a different kind and is accepted further down.
    EXPECT_EQ(MessageOf([&] { lSingle.AssignFieldValues({lUnicode}); }),
              "TFieldValueCollection.AssignFieldValues failed: Value type 17 is not supported");
    // Both failed calls left the earlier value in place.
    EXPECT_EQ(lSingle.SingleSegIDValue().AsInteger(), 5);

    // Values by kind; a failure keeps what was stored before it.
    TFieldValueCollection lTypes;
    lTypes.FillFieldList(u"KXTEST_TYPES", {u"T_STR", u"T_FLOAT", u"T_INT"});
    AnsiString lText = "abc";
    lTypes.AssignFieldValues({lText, 2.5, 4});
    EXPECT_EQ(lTypes.GetItem(0)->Value().AsString(), u"abc");
    lTypes.AssignFieldValues({u"\u4e2d", 2.5, 4}); // a text literal
    EXPECT_EQ(lTypes.GetItem(0)->Value().AsString(), u"\u4e2d");
    EXPECT_EQ(lTypes.GetItem(1)->Value().VarType(), varDouble);
    // Values are stored one at a time with no way back. The text and 1.5 are already in when the
    // Boolean, kind 1, is refused, so T_FLOAT is now 1.5 while T_INT still has 4 from the call
    // before.
    EXPECT_EQ(MessageOf([&] {
                  lTypes.AssignFieldValues({TVarRec::ShortString(lText), 1.5, true});
              }),
              "TFieldValueCollection.AssignFieldValues failed: Value type 1 is not supported");
    EXPECT_EQ(lTypes.GetItem(1)->Value().AsDouble(), 1.5);
    EXPECT_EQ(lTypes.GetItem(2)->Value().AsInteger(), 4);
    EXPECT_EQ(lTypes.FieldValueListToStr(), u"T_STR=\"abc\"; T_FLOAT=1.50; T_INT=4");

    // The value lists the collection gives read back into another collection.
    TVarRecArray lValues = lTypes.ValuesAsVarArray();
    EXPECT_EQ(lValues[0].VType, vtAnsiString);
    EXPECT_EQ(lValues[1].VType, vtExtended);
    EXPECT_EQ(lValues[2].VType, vtInteger);
    TFieldValueCollection lCopy;
    lCopy.FillFieldList(u"KXTEST_TYPES", lTypes.FieldNamesAsVarArray());
    lCopy.AssignFieldValues(lValues);
    EXPECT_EQ(lCopy.FieldValueListToStr(), lTypes.FieldValueListToStr());

    // From a row, by field name.
    test::TTestRows lRows;
    TFieldValueCollection lKey;
    lKey.FillFieldList(u"ADCONTRACT_ADPLACEMENTRULE", {u"APL_ID", u"ADC_ID"});
    // The row gives its columns in the opposite order, and the values still reach the right fields
    // because they are fetched by name.
    lKey.AssignFieldValues(lRows.New({{u"ADC_ID", Variant(7)}, {u"APL_ID", Variant(3)}}));
    EXPECT_EQ(lKey.FieldValueListToStr(), u"APL_ID=3; ADC_ID=7");
    lSingle.AssignFieldValues(lRows.New({{u"AAD_ID", Variant(9)}}));
    EXPECT_EQ(lSingle.SingleSegIDValue().AsInteger(), 9);

    // From another collection; Assign copies everything.
    TFieldValueCollection lOther;
    lOther.FillFieldList(u"ADCONTRACT_ADPLACEMENTRULE", {u"ADC_ID", u"APL_ID"});
    // Between collections only the position counts and the names are ignored. lKey holds APL_ID=3,
    // ADC_ID=7 and lOther lists ADC_ID first, so the 3 lands in ADC_ID and the 7 in APL_ID.
    lOther.AssignFieldValues(&lKey);
    EXPECT_EQ(lOther.FieldValueListToStr(), u"ADC_ID=3; APL_ID=7");
    EXPECT_EQ(MessageOf([&] { lOther.AssignFieldValues(&lSingle); }),
              "TFieldValueCollection.AssignFieldValues failed: Wrong number of Key parameters: expected 2, "
              "found 1");
    TFieldValueCollection lAssigned;
    lAssigned.Assign(&lKey);
    EXPECT_TRUE(lAssigned.IsPrimaryKey());
    EXPECT_EQ(CompareFieldValueCollections(&lAssigned, &lKey), 0);
    // Assigning over a filled multi-segment list replaces its mode as well as its contents.
    lAssigned.Assign(&lSingle);
    EXPECT_TRUE(lAssigned.IsSingleSeg());
    EXPECT_EQ(lAssigned.FieldValueListToStr(), u"AAD_ID=9");
}

TEST_F(FieldValueCollectionTest, ValueAndNameListsCarryUtf16Text) {
    // The euro sign exists in code page 1252, the omega does not, and the third text holds a
    // surrogate pair. A conversion through that code page would lose two of the three.
    const UnicodeString lTexts[] = {u"\u03a9", u"\u20ac", u"a\U0001F600b"};
    TFieldValueCollection lList;
    lList.FillFieldList(u"KXTEST_TEXTS", {u"T_\u03a9", u"T_\u20ac", u"T_\U0001F600"});
    for (Integer i = 0; i < 3; ++i)
        lList.GetItem(i)->SetValue(lTexts[i]);
    TFieldValueCollection lSingle;
    lSingle.FillFieldList(u"KXTEST_TEXTS", {u"T_\U0001F600"});
    lSingle.SetSingleSegIDValue(lTexts[2]);

    // Runs the same round trip in both modes, as single-segment lists keep their value outside the
    // items.
    for (TFieldValueCollection* lSource : {&lList, &lSingle}) {
        TVarRecArray lValues = lSource->ValuesAsVarArray();
        for (Integer i = 0; i < lValues.Count(); ++i)
            EXPECT_EQ(lValues[i].VType, vtAnsiString);
        TFieldValueCollection lCopy;
        lCopy.FillFieldList(u"KXTEST_TEXTS", lSource->FieldNamesAsVarArray());
        lCopy.AssignFieldValues(lValues);
        EXPECT_EQ(lCopy.FieldValueListToStr(), lSource->FieldValueListToStr());
        EXPECT_EQ(CompareFieldValueCollections(&lCopy, lSource), 0);
    }
    EXPECT_EQ(lSingle.FieldValueListToStr(), u"T_\U0001F600=\"a\U0001F600b\"");

    // A caller's 8-bit text is read in code page 1252; a Unicode-string element stays refused.
    const AnsiString lAnsi = "\x80\xe9";
    lList.AssignFieldValues({lAnsi, TVarRec::ShortString(lAnsi), u"x"});
    EXPECT_EQ(lList.GetItem(0)->Value().AsString(), u"\u20ac\u00e9");
    EXPECT_EQ(lList.GetItem(1)->Value().AsString(), u"\u20ac\u00e9");
    EXPECT_EQ(MessageOf([&] { lSingle.AssignFieldValues({lTexts[0]}); }),
              "TFieldValueCollection.AssignFieldValues failed: Value type 17 is not supported");
}

TEST_F(FieldValueCollectionTest, ValueTextsByFieldType) {
    TFieldValueCollection lList;
    lList.FillFieldList(u"KXTEST_TYPES", {u"T_STR", u"T_BCD", u"T_BLOB", u"T_MEMO", u"T_SMALL"});
    lList.GetItem(0)->SetValue(UnicodeString(u"abc"));
    // T_BCD has a value and is still shown as n/a, so here the field's type decides and not the
    // value. T_BLOB and T_MEMO are never given one.
    lList.GetItem(1)->SetValue(1.5);
    lList.GetItem(4)->SetValue(Variant::Null()); // cannot be read as a number
    EXPECT_EQ(lList.FieldValueListToStr(), u"T_STR=\"abc\"; T_BCD=n/a; T_BLOB=n/a; T_MEMO=n/a; T_SMALL=n/a");
    // The display text puts up with fields it cannot show, but the value array raises. The 8 is
    // the field type of T_BCD, the same number as in the SaveToStream error.
    EXPECT_EQ(MessageOf([&] { lList.ValuesAsVarArray(); }), "Value type 8 is not supported");

    TFieldValueCollection lDate;
    lDate.FillFieldList(u"KXTEST_TYPES", {u"T_DT"});
    // The text has a short month name, a day without leading zero, a two-digit year and a 24-hour
    // time.
    lDate.SetSingleSegIDValue(Variant::FromDateTime(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)));
    EXPECT_EQ(lDate.FieldValueListToStr(), u"T_DT=Mar 5, 24 14:07:09");
    // Only compared with an empty list, since the exact size depends on the platform.
    EXPECT_GT(lList.GetSize(), TFieldValueCollection().GetSize());
}

// A date-time at the calendar's ends: inside it the text of its fields, and where the rounding to
// the millisecond leaves it the conversion error, which the multi-segment list shows as n/a.
TEST_F(FieldValueCollectionTest, DateTimeTextsAtTheEndsOfTheCalendar) {
    struct TCase {
        TDateTime Value;
        // Narrow text, because it is held against either the display text or an exception message,
        // both turned into UTF-8.
        const char* Single; // the text, or the message raised
        const char16_t* Multi;
    };
    // Below zero the whole part counts the day and the fraction still runs forward in time:
    // -693594 + 1e-9 is day -693593, Jan 1, at 0.999999999 of the day. The missing 1e-9 day is
    // 0.0864 ms, so rounding carries it to Jan 2. The last value is about 0.04 ms short of the end
    // of Dec 31, 9999, and rounding takes it past the last valid date. The 999 ms case needs no
    // rounding and keeps its day.
    const TCase lCases[] = {
        {EncodeDateTime(1, 1, 1, 0, 0, 0, 0), "T_DT=Jan 1, 01 00:00:00", u"T_DT=Jan 1, 01 00:00:00; T_INT=1"},
        {EncodeDateTime(9999, 12, 31, 23, 59, 59, 999), "T_DT=Dec 31, 99 23:59:59",
         u"T_DT=Dec 31, 99 23:59:59; T_INT=1"},
        // The first day's last instant rounds to the midnight after it.
        {-693594.0 + 1e-9, "T_DT=Jan 2, 01 00:00:00", u"T_DT=Jan 2, 01 00:00:00; T_INT=1"},
        {2958465.9999999995, "Invalid argument to date decode", u"T_DT=n/a; T_INT=1"},
    };
    for (const TCase& c : lCases) {
        TFieldValueCollection lSingle;
        lSingle.FillFieldList(u"KXTEST_TYPES", {u"T_DT"});
        lSingle.SetSingleSegIDValue(Variant::FromDateTime(c.Value));
        std::string lText;
        // Only the conversion error counts as a result here; any other exception fails the test.
        try {
            lText = ToUtf8(lSingle.FieldValueListToStr());
        } catch (const EConvertError& e) {
            lText = ToUtf8(e.Message());
        }
        EXPECT_EQ(lText, c.Single) << c.Value;
        TFieldValueCollection lMulti;
        // The second field forces multi-segment mode. Its "T_INT=1" after the n/a shows that a
        // failed date costs only its own text.
        lMulti.FillFieldList(u"KXTEST_TYPES", {u"T_DT", u"T_INT"});
        lMulti.GetItem(0)->SetValue(Variant::FromDateTime(c.Value));
        lMulti.GetItem(1)->SetValue(1);
        EXPECT_EQ(lMulti.FieldValueListToStr(), c.Multi) << c.Value;
    }
}

TEST_F(FieldValueCollectionTest, StreamWithoutTable) {
    TFieldValueCollection lEmpty;
    // Class id 0, flag 0 and count 0: a list without table still takes 9 bytes and can be loaded
    // again.
    EXPECT_EQ(BytesOf(lEmpty), TBytesBuilder().Int32(0).Byte1(0).Int32(0).Bytes);
    TFieldValueCollection lBack;
    LoadFromBytes(BytesOf(lEmpty), [&](TStream* aStream) { lBack.LoadFromStream(aStream); });
    EXPECT_EQ(lBack.TableMetadata(), nullptr);
    // With an entry present, class id 0 no longer works: the field name needs a table to be looked
    // up in.
    TBytes lSingle = TBytesBuilder().Int32(0).Byte1(1).Text(u"AAD_ID").Int32(5).Bytes;
    EXPECT_EQ(
        MessageOf([&] { LoadFromBytes(lSingle, [&](TStream* aStream) { lBack.LoadFromStream(aStream); }); }),
        "RegisterTableMetadata error: ClassID=0 is not supported");
}

// The orders the key indexes use, as a table of pairs.
TEST_F(FieldValueCollectionTest, Orderings) {
    // Sets the Variant directly, as the value lists of AssignFieldValues have no kind for the
    // date-times used below.
    auto Single = [](const char16_t* aTable, const char16_t* aField, Variant aValue) {
        auto lList = std::make_unique<TFieldValueCollection>();
        lList->FillFieldList(aTable, {aField});
        lList->SetSingleSegIDValue(aValue);
        return lList;
    };
    auto Multi = [](const char16_t* aTable, std::vector<const char16_t*> aFields,
                    std::vector<Variant> aValues) {
        auto lList = std::make_unique<TFieldValueCollection>();
        std::vector<TVarRec> lNames(aFields.begin(), aFields.end());
        lList->FillFieldList(aTable, TVarRecList(lNames.data(), lNames.size()));
        for (size_t i = 0; i < aValues.size(); ++i)
            lList->GetItem(static_cast<Integer>(i))->SetValue(aValues[i]);
        return lList;
    };
    struct TCase {
        std::unique_ptr<TFieldValueCollection> A, B;
        Integer Expected;
    };
    // Values decide last. AAD_ID=9 comes before AAD_COM_ID=1 because of the field ids, and two
    // fields come before three whatever they hold. The last case shows that the field ids of all
    // positions go before any value: the first values, 9 against 1, would give 1, but the second
    // field's id gives -1. With equal fields the first differing value decides, so {1, 3} follows
    // {1, 2}.
    TCase lCases[] = {
        {Single(u"ADAGENCYDEAL", u"AAD_ID", 5), Single(u"ADAGENCYDEAL", u"AAD_ID", 5), 0},
        {Single(u"ADAGENCYDEAL", u"AAD_ID", 6), Single(u"ADAGENCYDEAL", u"AAD_ID", 5), 1},
        {Single(u"ADAGENCYDEAL", u"AAD_ID", 9), Single(u"ADAGENCYDEAL", u"AAD_COM_ID", 1),
         -1},                                                                               // field ids first
        {Single(u"ADAGENCYDEAL", u"AAD_ID", 9), Single(u"ADALLOCATION", u"ADA_ID", 1), -1}, // class ids first
        {Single(u"ADAGENCYDEAL", u"AAD_CODE", UnicodeString(u"b")),
         Single(u"ADAGENCYDEAL", u"AAD_CODE", UnicodeString(u"ab")), 1},
        {Single(u"DATES", u"DAT_DATE", Variant::FromDateTime(2.0)),
         Single(u"DATES", u"DAT_DATE", Variant::FromDateTime(2.5)), -1},
        {Single(u"ADAGENCYDEAL", u"AAD_ID", 9), Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID"}, {1, 1}),
         -1},
        {Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID"}, {1, 1}), Single(u"ADAGENCYDEAL", u"AAD_ID", 0),
         1},
        {Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID"}, {9, 9}),
         Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID", u"AAD_CODE"}, {1, 1, UnicodeString()}), -1},
        {Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID", u"AAD_CODE"}, {1, 2, UnicodeString(u"z")}),
         Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID", u"AAD_CODE"}, {1, 2, UnicodeString(u"a")}), 1},
        {Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID"}, {1, 3}),
         Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID"}, {1, 2}), 1},
        {Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_COM_ID"}, {9, 9}),
         Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_CODE"}, {1, UnicodeString()}),
         -1}, // field ids before values
    };
    for (size_t i = 0; i < std::size(lCases); ++i) {
        Integer lResult = CompareFieldValueCollections(lCases[i].A.get(), lCases[i].B.get());
        // Reduced to its sign, because text comparisons may return numbers other than 1 and -1.
        EXPECT_EQ((lResult > 0) - (lResult < 0), lCases[i].Expected) << "case " << i;
        // Swapping the sides must flip the sign, or an index sorted with this function would have
        // no consistent order.
        lResult = CompareFieldValueCollections(lCases[i].B.get(), lCases[i].A.get());
        EXPECT_EQ((lResult > 0) - (lResult < 0), -lCases[i].Expected) << "case " << i << " reversed";
    }
    EXPECT_EQ(CompareFieldValueCollections(nullptr, nullptr), 0);
    EXPECT_EQ(CompareFieldValueCollections(nullptr, lCases[0].A.get()), -1);
    EXPECT_EQ(CompareFieldValueCollections(lCases[0].A.get(), nullptr), 1);

    // Float fields can be stored and displayed but have no ordering, so comparing two different
    // amounts raises.
    auto lFloat1 = Single(u"ADAGENCYDEAL", u"AAD_AMOUNT", 1.0),
         lFloat2 = Single(u"ADAGENCYDEAL", u"AAD_AMOUNT", 2.0);
    EXPECT_EQ(MessageOf([&] { CompareFieldValueCollections(lFloat1.get(), lFloat2.get()); }),
              "CacheClassesUnit.CompareSingleSegValue error: unsupported field type ftFloat");
    // The first values are equal, so the comparison has to go on to the float field. The message
    // names another function than above, as multi-segment lists are compared item by item.
    auto lMulti1 = Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_AMOUNT"}, {1, 1.0});
    auto lMulti2 = Multi(u"ADAGENCYDEAL", {u"AAD_ID", u"AAD_AMOUNT"}, {1, 2.0});
    EXPECT_EQ(MessageOf([&] { CompareFieldValueCollections(lMulti1.get(), lMulti2.get()); }),
              "CacheClassesUnit.CompareFieldValueItems error: unsupported field type ftFloat");
}

// The smallest key that ComparePrimaryKeys can work with: a class id and one number to order by.
class TTestKey : public TPrimaryKey_ {
public:
    TTestKey(Integer aClassID, Integer aValue) : FClassID(aClassID), FValue(aValue) {}
    Integer GetClassID() const override { return FClassID; }
    Integer Compare(TPrimaryKey_* aKey) const override {
        // The cast is unchecked and the pointer is used at once, so the caller must have dealt
        // with null and foreign keys before; in this test all keys are of this class.
        Integer lOther = static_cast<TTestKey*>(aKey)->FValue;
        // Gives 1, 0 or -1 without a subtraction, which could overflow for values far apart.
        return (FValue > lOther) - (FValue < lOther);
    }

private:
    Integer FClassID;
    Integer FValue;
};

TEST(ComparePrimaryKeysTest, AbsentKeysThenClassIDsThenTheKeysOwnOrder) {
    // b has the higher class id but the lowest value, so a2 ordering before b proves that the
    // class id is looked at before the key's own Compare.
    TTestKey a1(1, 5), a2(1, 7), b(2, 0);
    EXPECT_EQ(ComparePrimaryKeys(nullptr, nullptr), 0);
    EXPECT_EQ(ComparePrimaryKeys(nullptr, &a1), -1);
    EXPECT_EQ(ComparePrimaryKeys(&a1, nullptr), 1);
    EXPECT_EQ(ComparePrimaryKeys(&a2, &b), -1);
    EXPECT_EQ(ComparePrimaryKeys(&b, &a2), 1);
    // Only the sign is checked, because within one class the result is the key's own.
    EXPECT_LT(ComparePrimaryKeys(&a1, &a2), 0);
    EXPECT_EQ(ComparePrimaryKeys(&a1, &a1), 0);
}

} // namespace
} // namespace kx
