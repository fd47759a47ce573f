/*
 * Checks the primary key base class, first through a bare instance and then through a two-segment
 * key defined here. The bare instance shows which queries have plain default answers and which
 * operations raise "Abstract function call". The two-segment key is then built by a row, copied,
 * compared, and sent through a memory stream, which fixes both the byte layout and the segment
 * order shared by saving and loading.
 */
#include "framework/collections/PrimaryKey.h"

#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "framework/collections/TestRow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace kx;
using kx::test::TTestRow;

namespace {

// A key of two segments, ID (integer) and CODE (text), of the table TESTTABLE (class id 7),
// written as a generated key class writes it.
class TTestKey : public TPrimaryKey_ {
public:
    UnicodeString GetKeyValueAsString() const override {
        return StringsToDelimitedText({IntToStr(ID), CODE});
    }
    Integer GetClassID() const override { return 7; }
    Integer GetSegmentCount() const override { return 2; }
    // There is no range check: index 0 means ID and whatever else is passed means CODE. The
    // segment types, values and setter follow the same split, so the four must stay in step.
    UnicodeString GetSegmentNames(Integer Index) const override { return Index == 0 ? u"ID" : u"CODE"; }
    TFieldType GetSegmentTypes(Integer Index) const override { return Index == 0 ? ftInteger : ftString; }
    Variant GetSegmentValues(Integer Index) const override {
        return Index == 0 ? Variant(ID) : Variant(CODE);
    }
    UnicodeString GetTableName() const override { return u"TESTTABLE"; }
    void SetSegmentValues(Integer Index, const Variant& Value) override {
        if (Index == 0)
            ID = Value.AsInteger();
        else
            CODE = Value.AsString();
    }
    void Assign(TkxCollectionItem_* aItem) override {
        // The values are fetched by field name, so the key depends on the row's names and not on
        // its class.
        Variant lId, lCode;
        aItem->GetValueByName(u"ID", lId);
        aItem->GetValueByName(u"CODE", lCode);
        ID = lId.AsInteger();
        CODE = lCode.AsString();
    }
    void Assign(TPrimaryKey_* aPrimaryKey) override {
        // The cast is to a reference, so a key of another class raises std::bad_cast instead of
        // being copied in part. The argument must not be null.
        auto& lOther = dynamic_cast<TTestKey&>(*aPrimaryKey);
        ID = lOther.ID;
        CODE = lOther.CODE;
    }
    using TPrimaryKey_::Assign;
    Integer Compare(TPrimaryKey_* aKey) const override {
        auto& lOther = dynamic_cast<TTestKey&>(*aKey);
        // ID decides first and CODE counts only when the IDs are equal. Comparing instead of
        // subtracting keeps the sign right where a difference would overflow Integer.
        if (ID != lOther.ID) return ID > lOther.ID ? 1 : -1;
        return CompareStrOrdinal(CODE, lOther.CODE);
    }
    void SaveToStream(TStream* aStream) const override {
        // The values carry no names or types, so LoadFromStream must read them in this same order.
        WriteStreamInteger(ID, aStream);
        WriteStreamString(CODE, aStream);
    }
    void LoadFromStream(TStream* aStream) override {
        ReadStreamInteger(ID, aStream);
        ReadStreamString(CODE, aStream);
    }

    Integer ID = 0;
    UnicodeString CODE;
};

class TTestKeyRow : public TTestRow {
public:
    Integer GetClassID() const override { return 7; }
    TPrimaryKey_* NewPrimaryKey() const override { return Create<TTestKey>(); }
};

} // namespace

TEST(TPrimaryKey_, BareBaseAnswers) {
    std::unique_ptr<TPrimaryKey_> lKey(Create<TPrimaryKey_>());
    EXPECT_EQ(lKey->ClassID(), 0);
    EXPECT_EQ(lKey->TableName(), u"");
    EXPECT_EQ(lKey->SegmentCount(), 0);
    EXPECT_FALSE(lKey->IsMaintenanceTable());
    EXPECT_FALSE(lKey->IsSingleSegInt());
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"");
    // This key has no segments, so 5 and -1 are both out of range; the answers are defaults, not
    // exceptions.
    EXPECT_EQ(lKey->SegmentNames(5), u"");
    EXPECT_EQ(lKey->SegmentTypes(-1), ftInteger);
    EXPECT_EQ(lKey->GetSize(), sizeof(TPrimaryKey_));
    lKey->Assign(static_cast<TPrimaryKey_*>(nullptr)); // does nothing

    TMemoryStream lStream;
    // Each call sits in its own lambda so that one failure does not hide the others. The casts on
    // the null pointers choose the Assign overload.
    const std::vector<std::function<void()>> lAbstract = {
        [&] { lKey->SegmentValues(0); },
        [&] { lKey->SetSegmentValues(0, Variant(1)); },
        [&] {
            lKey->Assign({1, 2});
        },
        [&] { lKey->Assign(static_cast<TkxCollectionItem_*>(nullptr)); },
        [&] { lKey->Assign(static_cast<TFieldValueCollection*>(nullptr)); },
        [&] { lKey->Compare(lKey.get()); },
        [&] { lKey->LoadFromStream(&lStream); },
        [&] { lKey->SaveToStream(&lStream); },
    };
    for (size_t i = 0; i < lAbstract.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            lAbstract[i]();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Abstract function call");
        }
    }
}

TEST(TPrimaryKey_, SingleIntegerAssignIsRefusedByOtherKeys) {
    TTestKey lKey;
    try {
        // This integer overload is reachable only through the using-declaration in TTestKey,
        // because the overrides there would otherwise hide it.
        lKey.Assign(5);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"TTestKey.Assign(aKeyValue: Integer) can not be called with these parameters");
    }
}

// A row builds its key once from its key fields; keys of one table compare segment by segment;
// a key copies another; the stream holds the segment values only.
TEST(TPrimaryKey_, RowKeyCompareAssignAndStream) {
    auto* lRow = Create<TTestKeyRow>();
    lRow->Fields = {{u"ID", 12}, {u"CODE", u"ab"}};
    auto* lKey = static_cast<TTestKey*>(lRow->PrimaryKey());
    ASSERT_NE(lKey, nullptr);
    EXPECT_EQ(lRow->PrimaryKey(), lKey);
    EXPECT_EQ(lKey->GetKeyValueAsString(), u"12;ab");
    lRow->Fields[u"ID"] = 13; // not refreshed
    EXPECT_EQ(lKey->ID, 12);

    TTestKey lOther;
    lOther.Assign(lKey);
    EXPECT_EQ(lOther.Compare(lKey), 0);
    struct Case {
        Integer ID;
        const char16_t* CODE;
        int Sign;
    };
    // The key under test is 12, "ab". Against 11, "zz" it is greater although "ab" sorts before
    // "zz", because ID settles the order first.
    for (const Case& c : {Case{12, u"ab", 0}, Case{11, u"zz", 1}, Case{12, u"b", -1}, Case{12, u"a", 1}}) {
        lOther.ID = c.ID;
        lOther.CODE = c.CODE;
        Integer lCmp = lKey->Compare(&lOther);
        // This reduces the result to -1, 0 or 1, so the test relies on the sign alone and not on
        // the size of what the text comparison returns.
        EXPECT_EQ((lCmp > 0) - (lCmp < 0), c.Sign) << c.ID;
    }

    TMemoryStream lStream;
    lKey->SaveToStream(&lStream);
    // ID 12 comes first as four bytes, low byte first. The text ends with its length 2 and two
    // bytes for each character, giving 16 bytes in all.
    const std::vector<uint8_t> lExpected = {12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'a', 0, 'b', 0};
    ASSERT_EQ(lStream.Size(), Int64(lExpected.size()));
    EXPECT_EQ(0, std::memcmp(lStream.Memory(), lExpected.data(), lExpected.size()));
    TTestKey lLoaded;
    lStream.SetPosition(0);
    lLoaded.LoadFromStream(&lStream);
    EXPECT_EQ(lLoaded.Compare(lKey), 0);
    EXPECT_EQ(lLoaded.GetKeyValueAsString(), lKey->GetKeyValueAsString());
    lRow->Free();
}
