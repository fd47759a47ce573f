#include "rtl/data/DB.h"

#include <gtest/gtest.h>

#include <functional>

namespace kx {
namespace {

class ClientDataSet : public ::testing::Test {
protected:
    void SetUp() override {
        FData.AddFieldDef(u"ID", ftInteger);
        FData.AddFieldDef(u"NAME", ftString, 20);
        FData.AddFieldDef(u"WHEN", ftDateTime);
        FData.AddFieldDef(u"AMOUNT", ftFloat);
        FData.AddFieldDef(u"DATA", ftBlob);
        FData.CreateDataSet();
    }
    void AddRow(Integer aId, const UnicodeString& aName) {
        FData.Append();
        FData.FieldByName(u"ID").SetAsInteger(aId);
        FData.FieldByName(u"NAME").SetAsString(aName);
        FData.Post();
    }
    // Update statuses and IDs of the delta, in order.
    std::vector<std::pair<TUpdateStatus, Integer>> Delta() {
        TClientDataSet lDelta;
        FData.GetDelta(lDelta);
        std::vector<std::pair<TUpdateStatus, Integer>> lOut;
        for (lDelta.First(); !lDelta.Eof(); lDelta.Next())
            lOut.emplace_back(lDelta.UpdateStatus(), lDelta.FieldByName(u"ID").AsInteger());
        return lOut;
    }
    TClientDataSet FData;
};

TEST_F(ClientDataSet, TypedAccessAndNulls) {
    FData.Append();
    FData.FieldByName(u"id").SetAsString(u"42");
    FData.FieldByName(u"WHEN").SetAsDateTime(45000.25);
    FData.FieldByName(u"AMOUNT").SetAsFloat(-0.5);
    FData.FieldByName(u"DATA").SetAsBytes(TBytes{1, 2, 3});
    FData.Post();
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 42);
    EXPECT_TRUE(FData.FieldByName(u"NAME").IsNull());
    EXPECT_EQ(FData.FieldByName(u"NAME").AsString(), u"");
    EXPECT_DOUBLE_EQ(FData.FieldByName(u"WHEN").AsDateTime(), 45000.25);
    EXPECT_DOUBLE_EQ(FData.FieldByName(u"AMOUNT").AsFloat(), -0.5);
    EXPECT_EQ(FData.FieldByName(u"DATA").AsBytes(), (TBytes{1, 2, 3}));
    EXPECT_EQ(FData.Fields(0).FieldName(), u"ID");
    EXPECT_THROW(FData.Fields(5), EListError);
    EXPECT_THROW(FData.FieldByName(u"MISSING"), EDatabaseError);
    EXPECT_THROW(FData.FieldByName(u"ID").SetAsInteger(1), EDatabaseError); // not editing
}

TEST_F(ClientDataSet, DeltaFollowsTheChangeLogRules) {
    AddRow(1, u"one");
    AddRow(2, u"two");
    AddRow(3, u"three");
    FData.MergeChangeLog();
    EXPECT_EQ(FData.ChangeCount(), 0);

    ASSERT_TRUE(FData.Locate(u"ID", Variant(2)));
    FData.Edit();
    FData.FieldByName(u"NAME").SetAsString(u"TWO");
    FData.Post();
    AddRow(4, u"four"); // inserted, then modified: stays inserted
    FData.Edit();
    FData.FieldByName(u"NAME").SetAsString(u"FOUR");
    FData.Post();
    AddRow(5, u"five"); // inserted, then deleted: vanishes
    FData.Delete();
    ASSERT_TRUE(FData.Locate(u"ID", Variant(3)));
    FData.Delete();

    using P = std::pair<TUpdateStatus, Integer>;
    const std::vector<P> lExpected = {P{usUnmodified, 2}, P{usModified, 0}, P{usInserted, 4},
                                      P{usDeleted, 3}};
    EXPECT_EQ(Delta(), lExpected);
    EXPECT_EQ(FData.ChangeCount(), 3);

    // The modified half carries only the changed field.
    TClientDataSet lDelta;
    FData.GetDelta(lDelta);
    lDelta.Next();
    ASSERT_EQ(lDelta.UpdateStatus(), usModified);
    EXPECT_TRUE(lDelta.FieldByName(u"ID").NewValue().IsEmpty());
    EXPECT_EQ(lDelta.FieldByName(u"NAME").NewValue(), Variant(u"TWO"));

    FData.CancelUpdates();
    EXPECT_EQ(FData.RecordCount(), 3);
    EXPECT_TRUE(FData.Locate(u"ID;NAME", VarArrayOf({Variant(2), Variant(u"two")})));
    EXPECT_TRUE(FData.Locate(u"ID", Variant(3)));
    EXPECT_FALSE(FData.Locate(u"ID", Variant(4)));
}

// A record posted as it was is not a change, byte arrays included; a change to either field is.
TEST_F(ClientDataSet, ARecordPostedAsItWasIsNotModified) {
    AddRow(1, u"one");
    FData.Edit();
    FData.FieldByName(u"DATA").SetAsBytes(TBytes{1, 2, 3});
    FData.Post();
    FData.MergeChangeLog();

    FData.Edit();
    FData.Post();
    FData.Edit();
    FData.FieldByName(u"DATA").SetAsBytes(TBytes{1, 2, 3});
    FData.Post();
    EXPECT_EQ(FData.UpdateStatus(), usUnmodified);
    EXPECT_EQ(FData.ChangeCount(), 0);
    EXPECT_TRUE(Delta().empty());

    // The delta's modified half names the changed field only, not the unchanged bytes.
    FData.Edit();
    FData.FieldByName(u"NAME").SetAsString(u"ONE");
    FData.Post();
    EXPECT_EQ(FData.UpdateStatus(), usModified);
    TClientDataSet lDelta;
    FData.GetDelta(lDelta);
    lDelta.Next();
    ASSERT_EQ(lDelta.UpdateStatus(), usModified);
    EXPECT_TRUE(lDelta.FieldByName(u"DATA").NewValue().IsEmpty());

    FData.MergeChangeLog();
    FData.Edit();
    FData.FieldByName(u"DATA").SetAsBytes(TBytes{1, 2, 4});
    FData.Post();
    EXPECT_EQ(FData.UpdateStatus(), usModified);
    FData.GetDelta(lDelta);
    lDelta.Next();
    ASSERT_EQ(lDelta.UpdateStatus(), usModified);
    EXPECT_EQ(lDelta.FieldByName(u"DATA").AsBytes(), (TBytes{1, 2, 4}));
    EXPECT_TRUE(lDelta.FieldByName(u"NAME").NewValue().IsEmpty());
}

TEST_F(ClientDataSet, ChangesWithLoggingOffAreNotLogged) {
    FData.SetLogChanges(false);
    AddRow(1, u"one");
    FData.Edit();
    FData.FieldByName(u"NAME").SetAsString(u"x");
    FData.Post();
    EXPECT_EQ(FData.UpdateStatus(), usUnmodified);
    FData.Delete();
    EXPECT_EQ(FData.ChangeCount(), 0);
    EXPECT_TRUE(Delta().empty());
}

TEST_F(ClientDataSet, NavigationAndEofRules) {
    FData.First();
    EXPECT_TRUE(FData.Eof());
    EXPECT_TRUE(FData.Bof());
    AddRow(1, u"a");
    AddRow(2, u"b");
    FData.First();
    EXPECT_FALSE(FData.Eof());
    FData.Next();
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 2);
    EXPECT_FALSE(FData.Eof());
    FData.Next();
    EXPECT_TRUE(FData.Eof());
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 2);
    FData.Prior();
    EXPECT_EQ(FData.RecNo(), 1);
    FData.Prior();
    EXPECT_TRUE(FData.Bof());
}

TEST_F(ClientDataSet, LocateAndFindKey) {
    AddRow(1, u"Alpha");
    AddRow(2, u"beta");
    EXPECT_TRUE(FData.Locate(u"NAME", Variant(u"BETA"), loCaseInsensitive));
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 2);
    EXPECT_FALSE(FData.Locate(u"NAME", Variant(u"BETA")));
    EXPECT_TRUE(FData.Locate(u"NAME", Variant(u"Al"), loPartialKey));
    EXPECT_EQ(FData.FieldByName(u"ID").AsInteger(), 1);

    EXPECT_THROW(FData.FindKey({Variant(1)}), EDatabaseError); // no index
    FData.SetIndexFieldNames(u"NAME; ID");
    EXPECT_TRUE(FData.FindKey({Variant(u"beta"), Variant(2)}));
    EXPECT_EQ(FData.RecNo(), 2);
    EXPECT_FALSE(FData.FindKey({Variant(u"beta"), Variant(3)}));
    EXPECT_EQ(FData.RecNo(), 2);
    EXPECT_THROW(FData.Locate(u"ID;NAME", Variant(1)), EDatabaseError);
}

// A dataset of the given fields (name, type; a size of 100), with a record being appended.
struct TAppendedSet {
    explicit TAppendedSet(std::initializer_list<std::pair<const char16_t*, TFieldType>> aFields) {
        for (const auto& [lName, lType] : aFields)
            Data.AddFieldDef(lName, lType, 100);
        Data.CreateDataSet();
        Data.Append();
    }
    TClientDataSet Data;
    TField& operator[](const char16_t* aName) { return Data.FieldByName(aName); }
    // Fills the record being appended, or a new one, with one value per field and posts it.
    void Post(std::initializer_list<Variant> aValues) {
        if (Data.State() != dsInsert) Data.Append();
        Integer i = 0;
        for (const Variant& v : aValues)
            Data.Fields(i++).SetValue(v);
        Data.Post();
    }
};

Variant ByteArray(const TBytes& aBytes) {
    Variant lValue = Variant::CreateArray(0, static_cast<Integer>(aBytes.size()) - 1, varByte);
    std::copy(aBytes.begin(), aBytes.end(), lValue.ArrayBytes());
    return lValue;
}

// A dataset of one field, F, of a type, with a record being appended.
struct TOneFieldSet : TAppendedSet {
    explicit TOneFieldSet(TFieldType aType) : TAppendedSet{{u"F", aType}} {}
    TField& Field() { return (*this)[u"F"]; }
};

constexpr TFieldType cBinaryTypes[] = {ftBytes, ftVarBytes, ftBlob, ftGraphic, ftTypedBinary, ftOraBlob};

// Bytes written into any field come back as written: text fields hold them as their characters
// (code page 1252, or UTF-16LE for the wide types), binary fields as they are.
TEST(DataSetBytes, ComeBackAsWrittenThroughEveryFieldType) {
    const TBytes lBytes{0x68, 0x69, 0xE9, 0x00, 0x80, 0x81, 0x00, 0xD8};
    const UnicodeString lNarrow(std::u16string_view(u"hi\u00e9\0\u20ac\u0081\0\u00d8", 8));
    const UnicodeString lWide = u"\u6968\u00e9\u8180\xd800";
    struct TCase {
        TFieldType Type;
        UnicodeString Text; // AsString after SetAsBytes
    };
    const TCase lCases[] = {{ftString, lNarrow},      {ftFixedChar, lNarrow}, {ftMemo, lNarrow},
                            {ftFmtMemo, lNarrow},     {ftGuid, lNarrow},      {ftWideString, lWide},
                            {ftFixedWideChar, lWide}, {ftWideMemo, lWide},    {ftBlob, lNarrow},
                            {ftBytes, lNarrow},       {ftVarBytes, lNarrow},  {ftGraphic, lNarrow},
                            {ftTypedBinary, lNarrow}, {ftOraBlob, lNarrow}};
    for (const TCase& c : lCases) {
        TOneFieldSet lSet(c.Type);
        TClientDataSet& lData = lSet.Data;
        TField& lField = lSet.Field();
        lField.SetAsBytes(lBytes);
        lData.Post();
        EXPECT_EQ(lField.AsBytes(), lBytes) << ToUtf8(FieldTypeName(c.Type));
        EXPECT_EQ(lField.AsString(), c.Text) << ToUtf8(FieldTypeName(c.Type));
        // Through a copy of the value and a delta, as the loaders read it.
        TClientDataSet lDelta;
        lData.GetDelta(lDelta);
        lDelta.First();
        EXPECT_EQ(lDelta.FieldByName(u"F").AsBytes(), lBytes) << ToUtf8(FieldTypeName(c.Type));
        lData.Edit();
        lField.SetValue(lField.Value());
        EXPECT_EQ(lField.AsBytes(), lBytes) << ToUtf8(FieldTypeName(c.Type));
        lData.Cancel();
        lData.Edit();
        lField.SetAsBytes({});
        EXPECT_EQ(lField.AsBytes(), TBytes{}) << ToUtf8(FieldTypeName(c.Type));
    }
}

// What a text field cannot take or give as bytes is refused, and the field keeps its value.
TEST(DataSetBytes, WhatTheFieldsFormCannotHoldIsRefused) {
    TClientDataSet lData;
    lData.AddFieldDef(u"MEMO", ftMemo);
    lData.AddFieldDef(u"WIDE", ftWideMemo);
    lData.CreateDataSet();
    lData.Append();
    const auto lError = [](auto&& aCall) -> UnicodeString {
        try {
            aCall();
        } catch (const EDatabaseError& e) {
            return e.Message();
        }
        return u"(no error)";
    };
    TField& lMemo = lData.FieldByName(u"MEMO");
    lMemo.SetAsString(u"\u00e9\U0001F600");
    EXPECT_EQ(lError([&] { lMemo.AsBytes(); }),
              u"Field 'MEMO' of type ftMemo cannot give its text as bytes: it holds U+1F600 at position 2, a "
              u"character that code page 1252 cannot hold");
    lMemo.SetAsString(u"\u20ac\xdc00");
    EXPECT_NE(lError([&] { lMemo.AsBytes(); }).find(u"holds U+DC00 at position 2"), UnicodeString::npos);
    // The wide form of the same text gives its UTF-16LE bytes.
    TField& lWide = lData.FieldByName(u"WIDE");
    lWide.SetAsString(u"\U0001F600");
    EXPECT_EQ(lWide.AsBytes(), (TBytes{0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(
        lError([&] {
            lWide.SetAsBytes(TBytes{1, 2, 3});
        }),
        u"Field 'WIDE' of type ftWideMemo cannot take 3 bytes: its characters are UTF-16, two bytes each");
    EXPECT_EQ(lWide.AsString(), u"\U0001F600");
}

// An empty byte array is a value like any other: it reads as empty text, and copies into text
// fields as empty text.
TEST(DataSetBytes, AnEmptyByteArrayReadsAsEmptyText) {
    for (TFieldType lType : cBinaryTypes) {
        TAppendedSet lData{{u"BIN", lType}, {u"TEXT", ftString}, {u"WIDE", ftWideMemo}};
        TField& lBinary = lData[u"BIN"];
        const std::string lName = ToUtf8(FieldTypeName(lType));
        for (const auto& lWrite : std::vector<std::function<void()>>{[&] { lBinary.SetAsBytes({}); },
                                                                     [&] { lBinary.SetAsString(u""); }}) {
            lWrite();
            EXPECT_FALSE(lBinary.IsNull()) << lName;
            EXPECT_EQ(lBinary.AsString(), u"") << lName;
            EXPECT_EQ(lBinary.AsBytes(), TBytes{}) << lName;
            for (const char16_t* lText : {u"TEXT", u"WIDE"}) {
                TField& lTarget = lData[lText];
                lTarget.SetAsString(u"x");
                lTarget.SetValue(lBinary.Value());
                EXPECT_EQ(lTarget.AsString(), u"") << lName << " into " << ToUtf8(lText);
            }
        }
    }
}

// A byte-array value reads into a text field as SetAsBytes reads it: UTF-16LE for the wide
// types, which refuse an odd count, and code page 1252 for the narrow ones.
TEST(DataSetBytes, AByteArrayValueReadsAsTheFieldsOwnForm) {
    const Variant lEven = ByteArray({0x41, 0x00, 0xAC, 0x20});
    const Variant lOdd = ByteArray({0x41, 0x00, 0xAC});
    struct TCase {
        TFieldType Type;
        UnicodeString Text;    // AsString after SetValue of the four bytes
        UnicodeString OddText; // after SetValue of the first three; empty where refused
    };
    const TCase lCases[] = {
        {ftWideString, u"A\u20ac", u""},
        {ftFixedWideChar, u"A\u20ac", u""},
        {ftWideMemo, u"A\u20ac", u""},
        {ftString, UnicodeString(std::u16string_view(u"A\0\u00ac ", 4)),
         UnicodeString(std::u16string_view(u"A\0\u00ac", 3))},
        {ftMemo, UnicodeString(std::u16string_view(u"A\0\u00ac ", 4)),
         UnicodeString(std::u16string_view(u"A\0\u00ac", 3))},
    };
    for (const TCase& c : lCases) {
        const std::string lName = ToUtf8(FieldTypeName(c.Type));
        TOneFieldSet lSet(c.Type);
        TField& lField = lSet.Field();
        lField.SetValue(lEven);
        EXPECT_EQ(lField.AsString(), c.Text) << lName;
        EXPECT_EQ(lField.AsBytes(), (TBytes{0x41, 0x00, 0xAC, 0x20})) << lName;
        if (!c.OddText.empty()) {
            lField.SetValue(lOdd);
            EXPECT_EQ(lField.AsString(), c.OddText) << lName;
            continue;
        }
        try {
            lField.SetValue(lOdd);
            ADD_FAILURE() << lName << ": three bytes taken";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), UnicodeString(u"Field 'F' of type ") + FieldTypeName(c.Type) +
                                       u" cannot take 3 bytes: its characters are UTF-16, two bytes each");
        }
        EXPECT_EQ(lField.AsString(), c.Text) << lName << ": the refused value changed the field";
    }
}

// A binary field takes a text as its code-page-1252 bytes whichever way the text comes, and
// gives them back as the same text, so a text copied into it and out again comes back whole.
TEST(DataSetBytes, ATextCopiedThroughABinaryFieldComesBackWhole) {
    struct TCase {
        UnicodeString Text;
        TBytes Bytes;
    };
    const TCase lCases[] = {
        {u"AB\u00e9", {0x41, 0x42, 0xE9}}, {u"\u20ac 5\u0081", {0x80, 0x20, 0x35, 0x81}}, {u"", {}}};
    struct TWay {
        const char* Name;
        std::function<void(TField& aFrom, TField& aTo)> Copy;
    };
    const TWay lWays[] = {
        {"Value", [](TField& aFrom, TField& aTo) { aTo.SetValue(aFrom.Value()); }},
        {"AsString", [](TField& aFrom, TField& aTo) { aTo.SetAsString(aFrom.AsString()); }}};
    for (TFieldType lType : cBinaryTypes) {
        for (const TWay& w : lWays) {
            for (const TCase& c : lCases) {
                TAppendedSet lData{{u"TEXT", ftString}, {u"BIN", lType}, {u"BACK", ftMemo}};
                const std::string lName =
                    ToUtf8(FieldTypeName(lType)) + " by " + w.Name + ": " + ToUtf8(c.Text);
                lData[u"TEXT"].SetAsString(c.Text);
                w.Copy(lData[u"TEXT"], lData[u"BIN"]);
                EXPECT_EQ(lData[u"BIN"].AsBytes(), c.Bytes) << lName;
                w.Copy(lData[u"BIN"], lData[u"BACK"]);
                EXPECT_EQ(lData[u"BACK"].AsString(), c.Text) << lName;
            }
        }
    }
}

// With one key field, a byte array is the bytes to find, for a binary field and for a text
// field that holds them as its characters: the record holding exactly those bytes is found, or
// none is. A variant array stays the list of key values.
TEST(DataSetBytes, LocateFindsAByteArrayKeyByItsBytes) {
    struct TCase {
        const char* Name;
        Variant Key;
        Integer RecNo; // 0 where no record matches
    };
    const TCase lCases[] = {
        {"{0x41}", ByteArray({0x41}), 2},
        {"{0x36,0x35}", ByteArray({0x36, 0x35}), 1},
        {"{1,2,3}", ByteArray({1, 2, 3}), 3},
        {"{}", ByteArray({}), 5},
        {"{1,2}", ByteArray({1, 2}), 0},
        {"{0x42}", ByteArray({0x42}), 0},
        {"text A", Variant(u"A"), 2},
        {"text 65", Variant(u"65"), 1},
        {"Null", Null(), 4},
        {"VarArrayOf({0x41})", VarArrayOf({ByteArray({0x41})}), 2},
        {"VarArrayOf({{1,2}})", VarArrayOf({ByteArray({1, 2})}), 0},
    };
    for (TFieldType lType : cBinaryTypes) {
        TAppendedSet lData{{u"ID", ftInteger}, {u"BIN", lType}, {u"TEXT", ftString}};
        const TBytes lRecords[] = {{0x36, 0x35}, {0x41}, {1, 2, 3}};
        for (Integer i = 0; i < 3; ++i)
            lData.Post({i + 1, ByteArray(lRecords[i]), ByteArray(lRecords[i])});
        lData.Post({4, Null(), Null()});
        lData.Post({5, ByteArray({}), ByteArray({})});
        for (const char16_t* lField : {u"BIN", u"TEXT"}) {
            for (TLocateOptions lOptions : {TLocateOptions(0), TLocateOptions(loCaseInsensitive)}) {
                for (const TCase& c : lCases) {
                    const std::string lName = ToUtf8(FieldTypeName(lType)) + ", " + ToUtf8(lField) +
                                              (lOptions ? " ignoring case" : "") + ": " + c.Name;
                    lData.Data.SetRecNo(3);
                    bool lFound = false;
                    EXPECT_NO_THROW(lFound = lData.Data.Locate(lField, c.Key, lOptions)) << lName;
                    EXPECT_EQ(lFound, c.RecNo != 0) << lName;
                    EXPECT_EQ(lData.Data.RecNo(), c.RecNo ? c.RecNo : 3) << lName;
                }
            }
        }
        // A record's own value finds it, alone and among several key fields.
        for (Integer r = 1; r <= 5; ++r) {
            lData.Data.SetRecNo(r);
            const Variant lValue = lData[u"BIN"].Value();
            lData.Data.SetRecNo(r == 1 ? 2 : 1);
            EXPECT_TRUE(lData.Data.Locate(u"BIN", lValue)) << r;
            EXPECT_EQ(lData.Data.RecNo(), r);
            lData.Data.SetRecNo(r == 1 ? 2 : 1);
            EXPECT_TRUE(lData.Data.Locate(u"BIN;ID", VarArrayOf({lValue, r}))) << r;
            EXPECT_EQ(lData.Data.RecNo(), r);
            EXPECT_FALSE(lData.Data.Locate(u"BIN;ID", VarArrayOf({lValue, r + 1}))) << r;
        }
    }
}

// A character without a code-page-1252 byte is refused by name, whichever way the text comes,
// and the binary field keeps its value.
TEST(DataSetBytes, ABinaryFieldRefusesACharacterWithoutA1252Byte) {
    const std::function<void(TField&, const UnicodeString&)> lWays[] = {
        [](TField& aField, const UnicodeString& aText) { aField.SetValue(Variant(aText)); },
        [](TField& aField, const UnicodeString& aText) { aField.SetAsString(aText); }};
    struct TCase {
        UnicodeString Text;
        UnicodeString Code; // the character refused, at position 3
    };
    const TCase lCases[] = {{u"\u00e9\u20ac\u0100", u"U+0100"}, {u"ab\U0001F600", u"U+1F600"}};
    for (const auto& lWrite : lWays) {
        for (const TCase& c : lCases) {
            TOneFieldSet lSet(ftBlob);
            TField& lField = lSet.Field();
            lField.SetAsBytes(TBytes{7});
            try {
                lWrite(lField, c.Text);
                ADD_FAILURE() << ToUtf8(c.Text) << " taken";
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.Message(), u"Field 'F' of type ftBlob cannot take the text as bytes: it holds " +
                                           c.Code +
                                           u" at position 3, a character that code page 1252 cannot hold");
            }
            EXPECT_EQ(lField.AsBytes(), TBytes{7}) << ToUtf8(c.Text);
        }
    }
}

} // namespace
} // namespace kx
