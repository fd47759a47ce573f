/*
 * Checks the class factory against the schema's table descriptors and metadata, then uses it to
 * exercise each row class. The first tests cover creation, refusal texts, the four hooks and the
 * keys' segments. The later ones send rows through change records, binary streams and XML, with
 * FillValue and EdgeValue supplying column values by kind. Tests that rebuild a key from a stream
 * need the hooks filled first, which InstallHooks does.
 */
#include "tables/core/UDBCollectionClasses.h"

#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "framework/collections/DeltaItem.h"
#include "framework/collections/Metadata.h"
#include "framework/collections/PrimaryKey.h"
#include "rtl/SysUtils.h"
#include "tables/AllTables.h"
#include "tables/core/KeyEngine.h"
#include "tables/core/RowEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kx {
namespace {

// One deleter serves both smart pointer types: overload resolution picks the row's own Free member
// for rows and the static TObject::Free for keys.
struct TFree {
    void operator()(TkxCollectionItem_* aRow) const { aRow->Free(); }
    void operator()(TPrimaryKey_* aKey) const { TObject::Free(aKey); }
};
using TRowPtr = std::unique_ptr<TkxCollectionItem_, TFree>;
using TKeyPtr = std::unique_ptr<TPrimaryKey_, TFree>;

// Turns the outcome of a call into text. A call that does not throw gives "(no error)", so a
// missing exception shows up as a readable mismatch in EXPECT_EQ instead of passing unnoticed.
template <class TCall> UnicodeString ErrorOf(TCall&& aCall) {
    try {
        aCall();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(no error)";
}

// The expected class name has the table name between a fixed prefix and a closing underscore:
// MEDIALOCATION_VIEW gives TkxCollectionItem_MEDIALOCATION_VIEW_ here and
// TkxPrimaryKey_MEDIALOCATION_VIEW_ below.
UnicodeString RowClassName(std::u16string_view aTable) {
    return u"TkxCollectionItem_" + UnicodeString(aTable) + u"_";
}
UnicodeString KeyClassName(std::u16string_view aTable) {
    return u"TkxPrimaryKey_" + UnicodeString(aTable) + u"_";
}

// Exactly the tables with classes get a row and a key, by class id and by name; the others
// are refused with the factory's texts.
TEST(UDBCollectionClasses, CreatesTheClassesOfEveryTableThatHasThem) {
    int lCreated = 0;
    // The loop starts one below zero and ends one past the last id, so both range limits of the
    // lookup by id are crossed as well as id 0.
    for (Integer id = -1; id <= SchemaTableCount + 1; ++id) {
        const TkxTableDescriptor* t = TableDescriptorByClassID(id);
        if (!t || !t->HasClasses) {
            const UnicodeString lId = IntToStr(id);
            EXPECT_EQ(ErrorOf([&] { CreateCollectionItem(id); }),
                      u"CreateCollectionItem failed: ClassID=" + lId + u" is not supported");
            EXPECT_EQ(ErrorOf([&] { CreatePrimaryKeyByClassID(id); }),
                      u"CreatePrimaryKeyByClassID failed: ClassID=" + lId + u" is not supported");
            // Ids without a descriptor have no name to try, so the refusal by name is checked only
            // for known tables that lack classes.
            if (t) {
                const UnicodeString n(t->Name);
                EXPECT_EQ(ErrorOf([&] { CreateCollectionItem(n); }),
                          u"CreateCollectionItem failed: Table \"" + n + u"\" is not supported");
                EXPECT_EQ(ErrorOf([&] { CreatePrimaryKeyByTableName(n); }),
                          u"CreatePrimaryKeyByTableName failed: Table \"" + n + u"\" is not supported");
            }
            continue;
        }
        ++lCreated;
        const UnicodeString n(t->Name);
        TRowPtr lRow(CreateCollectionItem(id));
        TKeyPtr lKey(CreatePrimaryKeyByClassID(id));
        TRowPtr lRowByName(CreateCollectionItem(n));
        TKeyPtr lKeyByName(CreatePrimaryKeyByTableName(n));
        ASSERT_EQ(lRow->ClassName(), RowClassName(t->Name));
        EXPECT_EQ(lRowByName->ClassName(), lRow->ClassName());
        ASSERT_EQ(lKey->ClassName(), KeyClassName(t->Name));
        EXPECT_EQ(lKeyByName->ClassName(), lKey->ClassName());
        EXPECT_EQ(lRow->GetClassID(), id);
        EXPECT_EQ(lKey->GetClassID(), id);
        EXPECT_EQ(lRow->GetDBTableName(), n);
        EXPECT_EQ(lKey->GetTableName(), n);
        EXPECT_EQ(lRow->kxCollection(), nullptr);
        EXPECT_EQ(lRow->OriginalObject(), nullptr);
        EXPECT_EQ(lRow->IsVirtual(), t->IsVirtual);
        EXPECT_EQ(lKey->GetSegmentCount(), t->KeySegmentCount);
        // The flag is expected only for a key of exactly one segment whose column is an integer.
        // Two integer segments, or one text segment, must give false.
        EXPECT_EQ(lKey->GetIsSingleSegInt(),
                  t->KeySegmentCount == 1 && KeyColumn(*t, 0).Kind == TkxColumnKind::Integer);
        // A row makes its own key without the factory call used above, so the two paths must agree
        // on the class. The next check compares the key text of an empty row with that of an empty
        // key.
        TKeyPtr lNewKey(lRow->NewPrimaryKey());
        EXPECT_EQ(lNewKey->ClassName(), lKey->ClassName());
        EXPECT_EQ(lRow->GetKeyValueString(), lKey->GetKeyValueAsString());
    }
    // The fixed count keeps the loop from passing for the wrong reason: if HasClasses were false
    // everywhere, each table would go down the refusal branch and nothing would be created.
    EXPECT_EQ(lCreated, 519);
    // Names are compared with their case, so this lower-case spelling is refused and comes back
    // unchanged in the message.
    EXPECT_EQ(ErrorOf([] { CreateCollectionItem(UnicodeString(u"adagencydeal")); }),
              u"CreateCollectionItem failed: Table \"adagencydeal\" is not supported");
    EXPECT_EQ(ErrorOf([] { CreatePrimaryKeyByTableName(u"adagencydeal"); }),
              u"CreatePrimaryKeyByTableName failed: Table \"adagencydeal\" is not supported");
}

TEST(UDBCollectionClasses, UnitFillsTheFourHooks) {
    {
        // The inner block ends the list's life before the hooks are inspected, so the checks also
        // show that the hooks stay set after the list is gone.
        TUnitList lUnits;
        RegisterUnits_UDBCollectionClasses(lUnits);
        lUnits.Initialize();
    }
    EXPECT_EQ(PrimaryKeyFactoryByClassID.Get(), &CreatePrimaryKeyByClassID);
    EXPECT_EQ(PrimaryKeyFactoryByTableName.Get(), &CreatePrimaryKeyByTableName);
    EXPECT_EQ(CollectionItemFactoryByClassID.Get(), &CreateCollectionItemByClassID);
    EXPECT_EQ(CollectionItemFactoryByTableName.Get(), &CreateCollectionItemByTableName);
    // Calls through two of the hooks, one by name and one by id, to show that they can be used and
    // not just compared.
    TRowPtr lRow(CollectionItemFactoryByTableName(u"VT_ADLINE_ROTATIONTIME"));
    EXPECT_EQ(lRow->ClassName(), u"TkxCollectionItem_VT_ADLINE_ROTATIONTIME_");
    TKeyPtr lKey(PrimaryKeyFactoryByClassID(498));
    EXPECT_EQ(lKey->ClassName(), u"TkxPrimaryKey_MEDIALOCATION_VIEW_");
}

// The key classes agree with the schema registry on every table: name, segments in key order,
// the single-segment integer flag and the maintenance flag.
TEST(UDBCollectionClasses, KeysAgreeWithTheRegistry) {
    int lChecked = 0;
    for (Integer id = 1; id <= SchemaTableCount; ++id) {
        // The metadata must know each id from 1 up, including tables without classes, so this
        // check stands before the HasClasses filter.
        TkxMetadataTableItem* lTable = MetadataInstance()->GetTable(id);
        ASSERT_NE(lTable, nullptr);
        if (!TableDescriptorByClassID(id)->HasClasses) continue;
        ++lChecked;
        // The key is created by name and then asked for its class id, which ties the name lookup
        // back to the id the loop started from.
        TKeyPtr lKey(CreatePrimaryKeyByTableName(lTable->TableName()));
        EXPECT_EQ(lKey->GetClassID(), id);
        const TkxMetadataFieldList& lSegments = *lTable->PrimaryKeySegments();
        // Stops the test on a mismatch, because the loop below uses the same index on both segment
        // lists.
        ASSERT_EQ(lKey->GetSegmentCount(), lSegments.Count()) << ToUtf8(lTable->TableName());
        for (Integer s = 0; s < lSegments.Count(); ++s) {
            EXPECT_EQ(lKey->GetSegmentNames(s), lSegments.Items(s)->FieldName());
            EXPECT_EQ(lKey->GetSegmentTypes(s), lSegments.Items(s)->FieldType());
        }
        EXPECT_EQ(lKey->GetIsSingleSegInt(), lTable->IsPrimaryKeySingleSegInt())
            << ToUtf8(lTable->TableName());
        EXPECT_EQ(lKey->GetIsMaintenanceTable(), lTable->IsMaintenanceTable()) << ToUtf8(lTable->TableName());
    }
    EXPECT_EQ(lChecked, 519);
}

// Lets a test fill the hooks for itself, since GoogleTest can run tests filtered or shuffled and
// the hook test above may not have run.
void InstallHooks() {
    TUnitList lUnits;
    RegisterUnits_UDBCollectionClasses(lUnits);
    lUnits.Initialize();
}

// A modified row's change record crosses a stream (its key made again through the hook) and
// applies to another row of the table.
TEST(UDBCollectionClasses, ChangeRecordsTravelThroughTheHooks) {
    InstallHooks();
    TRowPtr lRow(CreateCollectionItem(u"AUTOMATIONEXPORTS"));
    lRow->SetValueByName(u"AMX_SEQUENCENUMBER", Variant(UnicodeString(u"S1")));
    // Makes the sequence number part of the unchanged state, so that the change record taken below
    // holds only the two values set after this call. The last check of the test depends on it.
    lRow->MergeChanges();
    lRow->SetValueByName(u"AMX_DURATION", Variant(25));
    lRow->SetValueByName(u"AMX_OBJECTCLASS", Variant(UnicodeString(u"ABCD")));
    IntfPtr<IDeltaItem> lDelta = lRow->GetDelta();
    const TBytes lBytes = SaveToBytes([&](TStream* s) { lDelta->SaveToStream(s); });

    // The receiving record starts without a source row, so the key and values checked below have
    // to come from the stream.
    IntfPtr<IDeltaItem> lRead(Create<TDeltaItem>(nullptr, kxutNone));
    LoadFromBytes(lBytes, [&](TStream* s) { lRead->LoadFromStream(s); });
    EXPECT_EQ(lRead->GetPrimaryKey()->ClassName(), u"TkxPrimaryKey_AUTOMATIONEXPORTS_");
    EXPECT_EQ(lRead->GetPrimaryKey()->GetKeyValueAsString(), lRow->GetKeyValueString());

    // The target is a fresh row, so a value it shows after ApplyDelta was brought by the record,
    // and an untouched column still reads as empty.
    TRowPtr lTarget(CreateCollectionItem(u"AUTOMATIONEXPORTS"));
    lTarget->ApplyDelta(lRead.get());
    Variant v;
    lTarget->GetValueByName(u"AMX_DURATION", v);
    EXPECT_EQ(v.AsInteger(), 25);
    lTarget->GetValueByName(u"AMX_OBJECTCLASS", v);
    // ABCD was set on the source and ABC arrives, so the text was cut to three characters on the
    // way.
    EXPECT_EQ(v.AsString(), u"ABC");
    lTarget->GetValueByName(u"AMX_SEQUENCENUMBER", v);
    EXPECT_EQ(v.AsString(), u""); // unchanged in the source, so not in the change record
}

// A value of each kind that differs from the empty one and survives a declared-length cut.
Variant FillValue(const TkxColumnDescriptor& c, int aSeed) {
    // The seed is the column's position, which gives neighbouring numeric columns different
    // values: integer columns at positions 2 and 3 get 1002 and 1003. A round trip that swapped
    // them would then fail.
    switch (c.Kind) {
    case TkxColumnKind::Integer:
        return Variant(Integer(1000 + aSeed));
    case TkxColumnKind::Text:
        // The text is cut here to the column's length, so the row has nothing left to cut and the
        // value read back can equal the one set. With seed 12 the full text is eight characters,
        // and a length of 3 leaves the first three.
        return Variant(
            UnicodeString(u"T\u00e9xt;'" + IntToStr(aSeed)).substr(0, static_cast<size_t>(c.Length)));
    case TkxColumnKind::DateTime:
        // The quarter adds a time of day to the date, so a path that kept only whole days would be
        // noticed.
        return Variant::FromDateTime(40000.0 + aSeed + 0.25);
    case TkxColumnKind::Float:
        // Halves are exact in binary floating point, so equality after a round trip is a fair
        // test. Seed 0 gives 0.5, which still differs from an empty zero.
        return Variant(aSeed + 0.5);
    case TkxColumnKind::Bytes:
        return BytesToVariant(TBytes{1, 2, static_cast<Byte>(aSeed)});
    }
    return Variant();
}

void ExpectSameValues(const TkxTableDescriptor& t, TkxCollectionItem_& a, TkxCollectionItem_& b) {
    for (int i = 0; i < t.RecordColumnCount; ++i) {
        const UnicodeString n(RecordColumn(t, i).Name);
        Variant x, y;
        a.GetValueByName(n, x);
        b.GetValueByName(n, y);
        // Binary columns are compared by their content as byte arrays, the other kinds by Variant
        // equality.
        if (RecordColumn(t, i).Kind == TkxColumnKind::Bytes)
            EXPECT_EQ(VariantToBytes(x), VariantToBytes(y)) << ToUtf8(t.Name) << "." << ToUtf8(n);
        else
            EXPECT_TRUE(x == y) << ToUtf8(t.Name) << "." << ToUtf8(n);
    }
}

// Every row class streams a fresh row and a row with every column set by name, and reads
// each back equal; the filled row also through XML.
TEST(UDBCollectionClasses, EveryRowClassRoundTrips) {
    for (Integer id = 1; id <= SchemaTableCount; ++id) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(id);
        if (!t.HasClasses) continue;
        TRowPtr lFresh(CreateCollectionItem(id));
        const TBytes lFreshBytes = SaveToBytes([&](TStream* s) { lFresh->SaveToStream(s); });
        // A fresh row's stream is one byte longer than the descriptor's EmptyBodySize. The check
        // ties that precomputed size to what the row really writes.
        ASSERT_EQ(lFreshBytes.size(), 1u + static_cast<size_t>(t.EmptyBodySize)) << ToUtf8(t.Name);
        TRowPtr lReadFresh(CreateCollectionItem(id));
        // Loading goes into a separate new row, so the comparison cannot succeed merely because
        // the source object still holds its values.
        LoadFromBytes(lFreshBytes, [&](TStream* s) { lReadFresh->LoadFromStream(s); });
        ExpectSameValues(t, *lFresh, *lReadFresh);

        TRowPtr lFilled(CreateCollectionItem(id));
        for (int i = 0; i < t.RecordColumnCount; ++i)
            lFilled->SetValueByName(UnicodeString(RecordColumn(t, i).Name), FillValue(RecordColumn(t, i), i));
        const TBytes lBytes = SaveToBytes([&](TStream* s) { lFilled->SaveToStream(s); });
        TRowPtr lRead(CreateCollectionItem(id));
        LoadFromBytes(lBytes, [&](TStream* s) { lRead->LoadFromStream(s); });
        ExpectSameValues(t, *lFilled, *lRead);
        // The modified state has to travel with the values, which ExpectSameValues would not
        // notice.
        EXPECT_EQ(lRead->GetIsModified(), lFilled->GetIsModified()) << ToUtf8(t.Name);
        // Saving the row just read must give the same bytes again. This also covers anything in
        // the stream that the comparison by column does not look at.
        EXPECT_EQ(SaveToBytes([&](TStream* s) { lRead->SaveToStream(s); }), lBytes) << ToUtf8(t.Name);

        TXMLDocument lDoc;
        TDOMNode lItem = lDoc.CreateDocumentElement(u"item");
        lFilled->SaveToXMLNode(lItem);
        TRowPtr lFromXml(CreateCollectionItem(id));
        lFromXml->LoadFromXMLNode(lItem);
        ExpectSameValues(t, *lFilled, *lFromXml);
    }
}

// Values at the edges of each column kind, for the XML texts below.
Variant EdgeValue(const TkxColumnDescriptor& c, int aVariant) {
    // An aVariant of 0 picks the first edge value of the kind and any other number the second.
    switch (c.Kind) {
    case TkxColumnKind::Integer:
        return Variant(Integer(aVariant == 0 ? INT32_MIN : INT32_MAX));
    case TkxColumnKind::Text:
        // The row cuts each at its column's declared length, never within the pair.
        return Variant(
            UnicodeString(aVariant == 0 ? u"<&\">\r\n\u00e9\U0001F600 " : u" \t'x;\uFFFD\U0001F600"));
    case TkxColumnKind::DateTime:
        // One value is negative with a fraction; the other lies one second, 1/86400 of a day,
        // short of the next whole number, where careless rounding would move it to the following
        // day.
        return Variant::FromDateTime(aVariant == 0 ? -1.25 : 2958465.999988426);
    case TkxColumnKind::Float:
        // These lie near the two ends of a double's range: 1e308 is close to the largest, and
        // 5e-324 is the smallest magnitude above zero.
        return Variant(aVariant == 0 ? 1e308 : -5e-324);
    case TkxColumnKind::Bytes:
        // The first array has no bytes at all; the second mixes a zero byte and 0xFF with
        // characters that are special in XML.
        return BytesToVariant(aVariant == 0 ? TBytes{} : TBytes{0, 0xFF, '<', '&'});
    }
    return Variant();
}

// The text the document gives for what aSave appends to the root, written as UTF-8 and
// converted, as a save into the document has always read.
template <class TSave> UnicodeString DocumentXml(const UnicodeString& aRoot, TSave&& aSave) {
    TXMLDocument lDoc;
    // The root element exists under the wanted name before aSave runs, so the callback only has to
    // fill it.
    lDoc.LoadFromText(u"<" + aRoot + u"/>");
    aSave(lDoc.DocumentElement());
    return FromUtf8(lDoc.SaveToUtf8());
}

// Every row class's XML text, and a list's of rows in every change state, holding edge values,
// Nulls and the values of a filled row, is the text the document gives.
TEST(UDBCollectionClasses, EveryRowClassWritesTheDocumentsXmlText) {
    for (Integer id = 1; id <= SchemaTableCount; ++id) {
        const TkxTableDescriptor& t = *TableDescriptorByClassID(id);
        if (!t.HasClasses) continue;
        TkxList lList;
        // These pointers own the rows; the list is handed raw pointers to the same objects.
        std::vector<TRowPtr> lRows;
        // Builds a row and sets each column by name to what aValue returns for its descriptor and
        // position, so the same loop serves filled, edge and Null rows.
        const auto lFilled = [&](auto aValue) {
            TRowPtr lRow(CreateCollectionItem(id));
            for (int i = 0; i < t.RecordColumnCount; ++i)
                lRow->SetValueByName(UnicodeString(RecordColumn(t, i).Name), aValue(RecordColumn(t, i), i));
            return lRow;
        };
        // The order matters to the calls below, which pick rows by index: 0 is fresh, 1 filled, 2
        // and 3 hold the edge values and 4 holds Nulls.
        lRows.push_back(TRowPtr(CreateCollectionItem(id)));
        lRows.push_back(lFilled([](const TkxColumnDescriptor& c, int i) { return FillValue(c, i); }));
        lRows.push_back(lFilled([](const TkxColumnDescriptor& c, int) { return EdgeValue(c, 0); }));
        lRows.push_back(lFilled([](const TkxColumnDescriptor& c, int) { return EdgeValue(c, 1); }));
        lRows.push_back(lFilled([](const TkxColumnDescriptor&, int) { return Variant::Null(); }));
        // Row 0 becomes new and row 3 deleted, so the texts also cover rows whose state differs
        // from that of a merely edited one.
        lRows[0]->SetIsNew(true);
        lRows[3]->Delete();
        // Two ways of writing are compared: SaveToXML gives the text itself, while SaveToXMLNode
        // fills a document that is then saved. Each row is checked alone before it joins the list.
        for (const TRowPtr& lRow : lRows) {
            EXPECT_EQ(lRow->SaveToXML(),
                      DocumentXml(lRow->GetXMLTableName(),
                                  [&](const TDOMNode& aRoot) { lRow->SaveToXMLNode(aRoot); }))
                << ToUtf8(t.Name);
            lList.Add(lRow.get());
        }
        // Repeats the comparison for the whole list, where rows in different states stand side by
        // side under one root.
        EXPECT_EQ(lList.SaveToXML(), DocumentXml(lList.GetXMLTableName(),
                                                 [&](const TDOMNode& aRoot) { lList.SaveToXMLNode(aRoot); }))
            << ToUtf8(t.Name);
    }
}

} // namespace
} // namespace kx
