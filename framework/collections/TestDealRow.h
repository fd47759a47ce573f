// A hand-written row of the table ADAGENCYDEAL (class id 1, key AAD_ID), shaped as a table's row
// class is: a plain record, tracked setters, the row envelope, change records and datasets. For
// the tests of rows, lists and collections until the generated tables exist.
#pragma once

#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "framework/collections/CollectionItem.h"
#include "framework/collections/DeltaItem.h"
#include "framework/collections/PrimaryKey.h"
#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"

namespace kx::test {

// The row's data as one plain value, so a whole row can be copied, or reset by assigning a fresh
// TDealRecord. A new column has to be added to the stream, XML, delta and by-name code of the row
// class as well.
struct TDealRecord {
    Integer AAD_ID = 0;
    Integer AAD_COM_ID = 0;
    Integer AAD_ISARCHIVED = 0;
    UnicodeString AAD_CODE;
    UnicodeString AAD_DESC;
    TDateTime AAD_DATEFROM = 0;
    TDateTime AAD_DATETO = 0;
    double AAD_AMOUNT = 0;
};

inline constexpr Integer kDealClassID = 1;
inline const UnicodeString kDealTable = u"ADAGENCYDEAL";

// Primary key with a single Integer segment. As there is just one segment, the segment accessors
// ignore the index they are given.
class TkxPrimaryKey_ADAGENCYDEAL_ : public TPrimaryKey_ {
public:
    UnicodeString GetKeyValueAsString() const override { return IntToStr(AAD_ID); }
    Integer GetClassID() const override { return kDealClassID; }
    bool GetIsSingleSegInt() const override { return true; }
    Integer GetSegmentCount() const override { return 1; }
    UnicodeString GetSegmentNames(Integer) const override { return u"AAD_ID"; }
    TFieldType GetSegmentTypes(Integer) const override { return ftInteger; }
    Variant GetSegmentValues(Integer) const override { return Variant(AAD_ID); }
    UnicodeString GetTableName() const override { return kDealTable; }
    // The value goes through the Variant's Integer conversion; if that raises, AAD_ID keeps its
    // old value.
    void SetSegmentValues(Integer, const Variant& Value) override { AAD_ID = Value.AsInteger(); }
    using TPrimaryKey_::Assign;
    void Assign(Integer aKeyValue) override { AAD_ID = aKeyValue; }
    // Asks the row for its field by name instead of casting it, so a row of another class also
    // works if it answers to AAD_ID.
    void Assign(TkxCollectionItem_* aItem) override {
        Variant lValue;
        aItem->GetValueByName(u"AAD_ID", lValue);
        AAD_ID = lValue.AsInteger();
    }
    // The cast is to a reference, so a key of another class raises std::bad_cast and does not
    // quietly give a wrong value.
    void Assign(TPrimaryKey_* aPrimaryKey) override {
        AAD_ID = dynamic_cast<TkxPrimaryKey_ADAGENCYDEAL_&>(*aPrimaryKey).AAD_ID;
    }
    Integer Compare(TPrimaryKey_* aKey) const override {
        Integer lOther = dynamic_cast<TkxPrimaryKey_ADAGENCYDEAL_&>(*aKey).AAD_ID;
        // Gives -1, 0 or 1 without subtracting the ids, which could overflow. For 7 against 12
        // this is 0 - 1 = -1; for 12 against 7 it is 1 - 0 = 1.
        return (AAD_ID > lOther) - (AAD_ID < lOther);
    }
    // Saving and loading handle the bare id, with no table name or class id beside it, so the
    // reader must already know which key class to create.
    void SaveToStream(TStream* aStream) const override { WriteStreamInteger(AAD_ID, aStream); }
    void LoadFromStream(TStream* aStream) override { ReadStreamInteger(AAD_ID, aStream); }

    Integer AAD_ID = 0;
};

// The row keeps its data in R, while the base class supplies the modified state, the original
// object and the envelope. Code that writes R directly bypasses change tracking; code that goes
// through Set takes part in it.
class TkxCollectionItem_ADAGENCYDEAL_ : public TkxCollectionItem_ {
public:
    TDealRecord R;

    // Gives a blank row of the same class, not a copy; Assign copies the data.
    TkxCollectionItem_* NewInstance() const override { return Create<TkxCollectionItem_ADAGENCYDEAL_>(); }
    TPrimaryKey_* NewPrimaryKey() const override { return Create<TkxPrimaryKey_ADAGENCYDEAL_>(); }
    Integer GetClassID() const override { return kDealClassID; }
    UnicodeString GetDBTableName() const override { return kDealTable; }
    // The base clears its own state first, then R returns to the defaults of TDealRecord: zeros
    // and empty texts.
    void ClearData() override {
        TkxCollectionItem_::ClearData();
        R = TDealRecord();
    }
    // Copies the whole record in one step and bypasses the setters, so this row is not marked
    // modified here. A source of another class raises std::bad_cast.
    void Assign(TkxCollectionItem_* aSourceItem) override {
        R = dynamic_cast<TkxCollectionItem_ADAGENCYDEAL_&>(*aSourceItem).R;
    }

    // Tracked setters: a differing value marks the row modified before it is stored.
    template <class T> void Set(T TDealRecord::*aField, const T& aValue) {
        // Storing an equal value leaves the row unmodified. A NaN differs even from itself, so
        // setting one marks the row each time.
        if (R.*aField == aValue) return;
        // Must come before the store: at this point R still holds the old value, and after the
        // swap SetIsModified would run on a row that has already changed.
        SetIsModified(true);
        R.*aField = aValue;
    }
    void SetAAD_ID(Integer v) { Set(&TDealRecord::AAD_ID, v); }
    void SetAAD_COM_ID(Integer v) { Set(&TDealRecord::AAD_COM_ID, v); }
    // The text is cut to 6 code units before it is compared, so setting ABCDEFGH over ABCDEF
    // counts as no change. Loads write R directly and do not apply this cut.
    void SetAAD_CODE(const UnicodeString& v) { Set(&TDealRecord::AAD_CODE, v.substr(0, 6)); }
    // Cut to 80 code units, again ahead of the comparison.
    void SetAAD_DESC(const UnicodeString& v) { Set(&TDealRecord::AAD_DESC, v.substr(0, 80)); }
    void SetAAD_AMOUNT(double v) { Set(&TDealRecord::AAD_AMOUNT, v); }

    // A null original stays null through the cast, which AddChangesToDelta relies on. The cast
    // itself is unchecked: the original must be a row of this class.
    const TkxCollectionItem_ADAGENCYDEAL_* Original() const {
        return static_cast<const TkxCollectionItem_ADAGENCYDEAL_*>(OriginalObject());
    }

    // Finds the field by a chain of name comparisons. The two dates are wrapped by FromDateTime so
    // that the Variant carries a date and not a bare number. An unknown name throws and leaves
    // Value untouched. Keys and key indexes read rows through this method, so a column missing
    // here cannot be indexed.
    void GetValueByName(const UnicodeString& aFieldName, Variant& Value) override {
        if (aFieldName == u"AAD_ID")
            Value = R.AAD_ID;
        else if (aFieldName == u"AAD_COM_ID")
            Value = R.AAD_COM_ID;
        else if (aFieldName == u"AAD_ISARCHIVED")
            Value = R.AAD_ISARCHIVED;
        else if (aFieldName == u"AAD_CODE")
            Value = R.AAD_CODE;
        else if (aFieldName == u"AAD_DESC")
            Value = R.AAD_DESC;
        else if (aFieldName == u"AAD_DATEFROM")
            Value = Variant::FromDateTime(R.AAD_DATEFROM);
        else if (aFieldName == u"AAD_DATETO")
            Value = Variant::FromDateTime(R.AAD_DATETO);
        else if (aFieldName == u"AAD_AMOUNT")
            Value = R.AAD_AMOUNT;
        else
            throw Exception(u"TkxCollectionItem_ADAGENCYDEAL_.GetValueByName error: field \"" + aFieldName +
                            u"\" not supported");
    }

    // Row envelope over the record body.
    void SaveToStream(TStream* aStream) override { SaveRowToStream(aStream); }
    // The envelope routine of the base reads the frame and reaches the columns through
    // LoadRecordBodyFromStream below.
    void LoadFromStream(TStream* aStream) override { LoadRowFromStream(aStream); }
    void SaveToXMLNode(const IDOMNode& aNode) override { SaveRowToXMLNode(aNode); }
    void LoadFromXMLNode(const IDOMNode& aNode) override { LoadRowFromXMLNode(aNode); }

    // Change records: ordinal = one-based column position.
    void AddChangesToDelta(IDeltaItem* aDeltaItem) override {
        // Without an original there is nothing to compare with, so no change is written, whatever
        // R holds.
        const TDealRecord* o = Original() ? &Original()->R : nullptr;
        if (!o) return;
        // Each column is compared with the original and written when it differs, under its
        // ordinal. If AAD_AMOUNT alone went from 1.5 to 2, the delta gets a single entry: ordinal
        // 8 with the value 2. The ordinals and value types must match the cases in
        // ApplyChangesFromDelta.
        if (R.AAD_ID != o->AAD_ID) aDeltaItem->AddInteger(1, R.AAD_ID);
        if (R.AAD_COM_ID != o->AAD_COM_ID) aDeltaItem->AddInteger(2, R.AAD_COM_ID);
        if (R.AAD_ISARCHIVED != o->AAD_ISARCHIVED) aDeltaItem->AddInteger(3, R.AAD_ISARCHIVED);
        if (R.AAD_CODE != o->AAD_CODE) aDeltaItem->AddString(4, R.AAD_CODE);
        if (R.AAD_DESC != o->AAD_DESC) aDeltaItem->AddString(5, R.AAD_DESC);
        if (R.AAD_DATEFROM != o->AAD_DATEFROM) aDeltaItem->AddDateTime(6, R.AAD_DATEFROM);
        if (R.AAD_DATETO != o->AAD_DATETO) aDeltaItem->AddDateTime(7, R.AAD_DATETO);
        if (R.AAD_AMOUNT != o->AAD_AMOUNT) aDeltaItem->AddFloat(8, R.AAD_AMOUNT);
    }
    void ApplyChangesFromDelta(IDeltaItem* aDelta) override {
        // First and Next return false when no entry is left, so an empty delta leaves the row as
        // it is.
        for (bool lOk = aDelta->First(); lOk; lOk = aDelta->Next()) {
            switch (aDelta->GetCurrentFieldIndex()) {
            case 1:
                // Changes go through the tracked setters: an entry that really alters the row
                // marks it modified, and one with the present value does nothing. Text entries are
                // also cut to their column length.
                SetAAD_ID(aDelta->ReadInteger());
                break;
            case 2:
                SetAAD_COM_ID(aDelta->ReadInteger());
                break;
            case 3:
                // This column has no setter of its own, nor do the two dates, so Set is called
                // directly to keep the tracking.
                Set(&TDealRecord::AAD_ISARCHIVED, aDelta->ReadInteger());
                break;
            case 4:
                SetAAD_CODE(aDelta->ReadString());
                break;
            case 5:
                SetAAD_DESC(aDelta->ReadString());
                break;
            case 6:
                Set(&TDealRecord::AAD_DATEFROM, aDelta->ReadDateTime());
                break;
            case 7:
                Set(&TDealRecord::AAD_DATETO, aDelta->ReadDateTime());
                break;
            case 8:
                SetAAD_AMOUNT(aDelta->ReadFloat());
                break;
            // An ordinal unknown to this class is passed over without reading its value, and the
            // loop goes on with the next entry.
            default:
                break;
            }
        }
    }

    // Datasets: fields by name; a missing field is skipped.
    void LoadFromDataSet(TDataSet* aDataSet) override {
        // Loaded values go straight into R, so reading a dataset does not mark the row modified. A
        // column that is not read here keeps the value it had.
        if (TField* f = aDataSet->FindField(u"AAD_ID")) R.AAD_ID = f->AsInteger();
        if (TField* f = aDataSet->FindField(u"AAD_CODE")) R.AAD_CODE = f->AsString();
        if (TField* f = aDataSet->FindField(u"AAD_AMOUNT")) R.AAD_AMOUNT = f->AsFloat();
    }
    void SaveToDataSet(TDataSet* aDataSet) override {
        if (TField* f = aDataSet->FindField(u"AAD_ID")) f->SetAsInteger(R.AAD_ID);
        if (TField* f = aDataSet->FindField(u"AAD_CODE")) f->SetAsString(R.AAD_CODE);
        if (TField* f = aDataSet->FindField(u"AAD_AMOUNT")) f->SetAsFloat(R.AAD_AMOUNT);
    }
    void ApplyFieldChanges(TClientDataSet* aDeltaDataSet) override {
        // Gives the field if the dataset has it and its new value is not empty, else null. An
        // empty new value thus means the column was not changed, and the row keeps its own value.
        auto lNew = [&](const char16_t* aName) -> TField* {
            TField* f = aDeltaDataSet->FindField(aName);
            return f && !f->NewValue().IsEmpty() ? f : nullptr;
        };
        // Uses the setters, unlike LoadFromDataSet, because these are edits: they must mark the
        // row modified.
        if (TField* f = lNew(u"AAD_ID")) SetAAD_ID(f->AsInteger());
        if (TField* f = lNew(u"AAD_CODE")) SetAAD_CODE(f->AsString());
        if (TField* f = lNew(u"AAD_AMOUNT")) SetAAD_AMOUNT(f->AsFloat());
    }
    // Searches by the key column alone; the flag in the second parameter has no effect here.
    bool LocateInDataSet(TDataSet* aDataSet, bool) override {
        return aDataSet->Locate(u"AAD_ID", Variant(R.AAD_ID));
    }
    using TkxCollectionItem_::ApplyFieldChanges;

protected:
    // The order of these writes is the stream format: no column names go in between.
    // LoadRecordBodyFromStream must read the same types in the same order, and the bytes in
    // WorkedDealBody depend on it too.
    void SaveRecordBodyToStream(TStream* s) override {
        WriteStreamInteger(R.AAD_ID, s);
        WriteStreamInteger(R.AAD_COM_ID, s);
        WriteStreamInteger(R.AAD_ISARCHIVED, s);
        WriteStreamString(R.AAD_CODE, s);
        WriteStreamString(R.AAD_DESC, s);
        WriteStreamDateTime(R.AAD_DATEFROM, s);
        WriteStreamDateTime(R.AAD_DATETO, s);
        WriteStreamDouble(R.AAD_AMOUNT, s);
    }
    // Mirrors SaveRecordBodyToStream call by call. A swapped or left-out read would shift every
    // column after it. R is written directly, so loading does not mark the row modified.
    void LoadRecordBodyFromStream(TStream* s) override {
        ReadStreamInteger(R.AAD_ID, s);
        ReadStreamInteger(R.AAD_COM_ID, s);
        ReadStreamInteger(R.AAD_ISARCHIVED, s);
        ReadStreamString(R.AAD_CODE, s);
        ReadStreamString(R.AAD_DESC, s);
        ReadStreamDateTime(R.AAD_DATEFROM, s);
        ReadStreamDateTime(R.AAD_DATETO, s);
        ReadStreamDouble(R.AAD_AMOUNT, s);
    }
    // Numbers as plain decimal text: enough for the envelope, which is what these rows test.
    void SaveRecordBodyToXML(const IDOMNode& n) override {
        // Here columns are found by element name, so the names have to agree with
        // LoadRecordBodyFromXML.
        XmlAddChildText(n, u"AAD_ID", IntToStr(R.AAD_ID));
        XmlAddChildText(n, u"AAD_COM_ID", IntToStr(R.AAD_COM_ID));
        XmlAddChildText(n, u"AAD_ISARCHIVED", IntToStr(R.AAD_ISARCHIVED));
        XmlAddChildText(n, u"AAD_CODE", R.AAD_CODE);
        XmlAddChildText(n, u"AAD_DESC", R.AAD_DESC);
        // Dates are written as their day number, not as calendar text: 1 March 2012 becomes 40969.
        XmlAddChildText(n, u"AAD_DATEFROM", FloatToStr(R.AAD_DATEFROM));
        XmlAddChildText(n, u"AAD_DATETO", FloatToStr(R.AAD_DATETO));
        XmlAddChildText(n, u"AAD_AMOUNT", FloatToStr(R.AAD_AMOUNT));
    }
    void LoadRecordBodyFromXML(const IDOMNode& n) override {
        TXmlChildReader r(n);
        // A text that is not a valid number gives 0 instead of an exception, so a damaged number
        // reads like a stored zero.
        R.AAD_ID = StrToIntDef(r.TextUtf8(u"AAD_ID"), 0);
        R.AAD_COM_ID = StrToIntDef(r.TextUtf8(u"AAD_COM_ID"), 0);
        R.AAD_ISARCHIVED = StrToIntDef(r.TextUtf8(u"AAD_ISARCHIVED"), 0);
        R.AAD_CODE = r.Text(u"AAD_CODE");
        R.AAD_DESC = r.Text(u"AAD_DESC");
        R.AAD_DATEFROM = StrToFloatDef(r.TextUtf8(u"AAD_DATEFROM"), 0);
        R.AAD_DATETO = StrToFloatDef(r.TextUtf8(u"AAD_DATETO"), 0);
        R.AAD_AMOUNT = StrToFloatDef(r.TextUtf8(u"AAD_AMOUNT"), 0);
    }
};

// The creation hooks for class id 1 (other ids are not served).
inline TPrimaryKey_* DealKeyByClassID(Integer aClassID) {
    // Any id but 1 throws: for 2 the message reads "Class ID 2 is not supported".
    if (aClassID != kDealClassID) throw Exception(Format(u"Class ID %d is not supported", {aClassID}));
    return Create<TkxPrimaryKey_ADAGENCYDEAL_>();
}
inline TkxCollectionItem_* DealRowByClassID(Integer aClassID) {
    if (aClassID != kDealClassID) throw Exception(Format(u"Class ID %d is not supported", {aClassID}));
    return Create<TkxCollectionItem_ADAGENCYDEAL_>();
}
// The hooks are shared variables, so this has to run before anything asks for a key or row by
// class id, and it replaces whatever was installed before.
inline void InstallDealFactories() {
    PrimaryKeyFactoryByClassID = &DealKeyByClassID;
    CollectionItemFactoryByClassID = &DealRowByClassID;
}

// The worked record: AAD_ID 7, AAD_COM_ID 12, AAD_CODE AB, AAD_DATEFROM 1 March 2012,
// AAD_AMOUNT 1.5.
inline TDealRecord WorkedDealRecord() {
    // Fields not set below keep their defaults, so the record also covers empty and zero columns:
    // AAD_ISARCHIVED, AAD_DESC and AAD_DATETO.
    TDealRecord r;
    r.AAD_ID = 7;
    r.AAD_COM_ID = 12;
    r.AAD_CODE = u"AB";
    // Days are counted from 30 December 1899. 1 January 2012 is day 40909; adding 31 days for
    // January and 29 for the leap February gives 40969.
    r.AAD_DATEFROM = 40969;
    r.AAD_AMOUNT = 1.5;
    return r;
}

// Its 56-byte stream body.
inline TBytes WorkedDealBody() {
    // Must stay in step with WorkedDealRecord and with the write order in SaveRecordBodyToStream;
    // a change to either calls for new bytes here.
    return {0x07, 0,    0,    0, 0x0C, 0, 0,    0, 0,    0,    0,    0,    0xFF, 0xFF,
            0xFF, 0xFF, 0x02, 0, 0,    0, 0x41, 0, 0x42, 0,    0xFF, 0xFF, 0xFF, 0xFF,
            0,    0,    0,    0, 0,    0, 0,    0, 0x20, 0x01, 0xE4, 0x40, 0,    0,
            0,    0,    0,    0, 0,    0, 0,    0, 0,    0,    0,    0,    0xF8, 0x3F};
}

} // namespace kx::test
