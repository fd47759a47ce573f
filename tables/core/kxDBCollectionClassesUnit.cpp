/*
 * Moves single values between variables and database columns or dataset fields, for both cursors
 * and datasets. The functions at the core work on one bound column or field; the ones by name look
 * it up in a TFieldRefArray and skip a missing name, and the ones by position take it straight
 * from the cursor or dataset. Writers of scalar values share one rule for storing an empty value
 * as NULL, while binary values follow their own. Cursor text is converted between Windows-1252 and
 * Unicode here, whereas dataset text passes as it is.
 */
#include "tables/core/kxDBCollectionClassesUnit.h"

#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"
#include "rtl/ib/IBComponents.h"

namespace kx {
namespace {

// A name that is not in the array gives null instead of an error. The functions by name rely on
// this: a read then leaves the caller's variable as it was, and a write does nothing.
TIB_Column* Column(const TFieldRefArray& aArray, const UnicodeString& aName) {
    const Integer i = aArray.IndexOf(aName);
    return i < 0 ? nullptr : aArray.Column(i);
}

TField* Field(const TFieldRefArray& aArray, const UnicodeString& aName) {
    const Integer i = aArray.IndexOf(aName);
    return i < 0 ? nullptr : aArray.Field(i);
}

// A column or field is cleared when aClear holds, else takes the value.
template <class TRef, class TStore> void WriteOrClear(TRef& aRef, bool aClear, TStore aStore) {
    // Exactly one of the two happens. Since aStore runs only when nothing is cleared, any
    // conversion inside it, such as the one to Windows-1252, is skipped for a value that becomes
    // NULL.
    if (aClear)
        aRef.Clear();
    else
        aStore(aRef);
}

} // namespace

// The output is assigned in either case, so after a false result aField is null and not a pointer
// left from an earlier search. The dataset itself is not consulted, only the array.
bool FindFieldRef(const TFieldRefArray& aArray, TDataSet&, const UnicodeString& aName, TField*& aField) {
    aField = Field(aArray, aName);
    return aField != nullptr;
}

// Works as FindFieldRef does, for cursor columns. A column found this way can be passed directly
// to the functions on one bound column, which saves a search by name for each value.
bool FindColumnRef(const TFieldRefArray& aArray, TIB_Statement&, const UnicodeString& aName,
                   TIB_Column*& aColumn) {
    aColumn = Column(aArray, aName);
    return aColumn != nullptr;
}

void ReadColumnBlob(TIB_Column& aColumn, TIB_Statement&, TBytes& aValue) {
    // The size test also covers a blob that is present but has no content, and no stream is opened
    // in either case.
    if (aColumn.BlobSize() <= 0) {
        // A NULL blob reads as no bytes, as it does from a dataset.
        aValue.clear();
        return;
    }
    std::unique_ptr<TStream> lStream = aColumn.CreateBlobStream(bsmRead);
    lStream->SetPosition(0);
    // The stream is read into a local buffer and moved to the caller only at the end, so if
    // reading throws, aValue keeps its former content. The buffer gets the stream's full size,
    // which is why the position is first set to the start.
    TBytes lBytes(static_cast<size_t>(lStream->Size()));
    if (!lBytes.empty()) lStream->ReadBuffer(lBytes.data(), static_cast<Int64>(lBytes.size()));
    aValue = std::move(lBytes);
}

void WriteColumnBlob(const TBytes& aValue, TIB_Column& aColumn, TIB_Statement&) {
    // No bytes are stored as NULL whatever the caller wants, since this function has no flag to
    // say otherwise. Together with ReadColumnBlob this means an empty array written to a cursor
    // comes back as an empty array.
    if (aValue.empty()) {
        aColumn.Clear();
        return;
    }
    std::unique_ptr<TStream> lStream = aColumn.CreateBlobStream(bsmWrite);
    lStream->WriteBuffer(aValue.data(), static_cast<Int64>(aValue.size()));
}

void ReadFieldBytes(TField& aField, TDataSet&, TBytes& aValue) {
    aValue = aField.AsBytes();
}

// Unlike WriteColumnBlob, this makes no special case of an empty array: SetAsBytes receives it
// like any other value.
void WriteFieldBytes(TField& aField, const TBytes& aValue) {
    aField.SetAsBytes(aValue);
}

// --- one bound column or field ---------------------------------------------------------------

void ReadColumnInteger(TIB_Column& aColumn, Integer& aValue) {
    aValue = aColumn.AsInteger();
}
void ReadColumnString(TIB_Column& aColumn, UnicodeString& aValue) {
    // Text columns decode straight from the row buffer into the target's own buffer.
    std::string_view lBytes;
    // TextBytes reports whether the column could give its raw bytes. If it could not, the value is
    // fetched as a string and decoded from the same code page, so both branches yield Unicode
    // text.
    if (aColumn.TextBytes(lBytes))
        Cp1252ToText(lBytes, aValue);
    else
        aValue = Cp1252ToText(aColumn.AsString());
}
void ReadColumnDateTime(TIB_Column& aColumn, TDateTime& aValue) {
    aValue = aColumn.AsDateTime();
}
void ReadColumnFloat(TIB_Column& aColumn, double& aValue) {
    aValue = aColumn.AsFloat();
}
void WriteColumnInteger(TIB_Column& aColumn, Integer aValue, bool aNullIfEmpty) {
    // Zero becomes NULL only on request: 0 with the flag set clears the column, 0 without it is
    // stored as 0, and 7 is stored either way. The other scalar writers follow the same pattern
    // with their own empty value.
    WriteOrClear(aColumn, aNullIfEmpty && aValue == 0, [&](TIB_Column& c) { c.SetAsInteger(aValue); });
}
void WriteColumnString(TIB_Column& aColumn, const UnicodeString& aValue, bool aNullIfEmpty) {
    // Only a text of length zero counts as empty; a single space is stored. The conversion to
    // Windows-1252 mirrors the decoding in ReadColumnString, so the two must change together.
    WriteOrClear(aColumn, aNullIfEmpty && aValue.empty(),
                 [&](TIB_Column& c) { c.SetAsString(TextToCp1252(aValue)); });
}
void WriteColumnDateTime(TIB_Column& aColumn, TDateTime aValue, bool aNullIfEmpty) {
    // A date and time of exactly 0.0 stands for no date here, so with the flag set that one moment
    // cannot be stored.
    WriteOrClear(aColumn, aNullIfEmpty && aValue == 0.0, [&](TIB_Column& c) { c.SetAsDateTime(aValue); });
}
void WriteColumnFloat(TIB_Column& aColumn, double aValue, bool aNullIfEmpty) {
    // The comparison is exact, without a tolerance: 0.0001 is stored as a value even when the flag
    // is set.
    WriteOrClear(aColumn, aNullIfEmpty && aValue == 0.0, [&](TIB_Column& c) { c.SetAsFloat(aValue); });
}

void ReadFieldInteger(TField& aField, Integer& aValue) {
    aValue = aField.AsInteger();
}
void ReadFieldString(TField& aField, UnicodeString& aValue) {
    // No code page is involved here, in contrast to ReadColumnString, because the field's text is
    // taken over as it comes.
    aValue = aField.AsString();
}
void ReadFieldDateTime(TField& aField, TDateTime& aValue) {
    aValue = aField.AsDateTime();
}
void ReadFieldFloat(TField& aField, double& aValue) {
    aValue = aField.AsFloat();
}
void WriteFieldInteger(TField& aField, Integer aValue, bool aNullIfEmpty) {
    WriteOrClear(aField, aNullIfEmpty && aValue == 0, [&](TField& f) { f.SetAsInteger(aValue); });
}
void WriteFieldString(TField& aField, const UnicodeString& aValue, bool aNullIfEmpty) {
    // The same empty rule as for columns, but the text goes to the field unconverted.
    WriteOrClear(aField, aNullIfEmpty && aValue.empty(), [&](TField& f) { f.SetAsString(aValue); });
}
void WriteFieldDateTime(TField& aField, TDateTime aValue, bool aNullIfEmpty) {
    WriteOrClear(aField, aNullIfEmpty && aValue == 0.0, [&](TField& f) { f.SetAsDateTime(aValue); });
}
void WriteFieldFloat(TField& aField, double aValue, bool aNullIfEmpty) {
    WriteOrClear(aField, aNullIfEmpty && aValue == 0.0, [&](TField& f) { f.SetAsFloat(aValue); });
}

// --- cursor, by name -------------------------------------------------------------------------

void ReadCursorInteger(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName, Integer& aValue) {
    // The statement parameter is unused, as the column comes from the array alone. When the name
    // is missing, aValue keeps what the caller put there, so a default set beforehand survives.
    if (TIB_Column* c = Column(a, aName)) ReadColumnInteger(*c, aValue);
}
void ReadCursorString(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName,
                      UnicodeString& aValue) {
    if (TIB_Column* c = Column(a, aName)) ReadColumnString(*c, aValue);
}
void ReadCursorDateTime(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName,
                        TDateTime& aValue) {
    if (TIB_Column* c = Column(a, aName)) ReadColumnDateTime(*c, aValue);
}
void ReadCursorFloat(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName, double& aValue) {
    if (TIB_Column* c = Column(a, aName)) ReadColumnFloat(*c, aValue);
}
void ReadCursorBytes(const TFieldRefArray& a, TIB_Statement& aCursor, const UnicodeString& aName,
                     TBytes& aValue) {
    // Byte columns take the same path as blobs, so a NULL or empty column reads as an empty array
    // here too.
    ReadCursorBlob(a, aCursor, aName, aValue);
}
void ReadCursorBlob(const TFieldRefArray& a, TIB_Statement& aCursor, const UnicodeString& aName,
                    TBytes& aValue) {
    if (TIB_Column* c = Column(a, aName)) ReadColumnBlob(*c, aCursor, aValue);
}

void WriteCursorInteger(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName, Integer aValue,
                        bool aNullIfEmpty) {
    // A missing column is passed over without a sign to the caller, which allows one set of writes
    // to serve statements that carry only some of the columns.
    if (TIB_Column* c = Column(a, aName)) WriteColumnInteger(*c, aValue, aNullIfEmpty);
}
void WriteCursorString(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName,
                       const UnicodeString& aValue, bool aNullIfEmpty) {
    if (TIB_Column* c = Column(a, aName)) WriteColumnString(*c, aValue, aNullIfEmpty);
}
void WriteCursorDateTime(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName,
                         TDateTime aValue, bool aNullIfEmpty) {
    if (TIB_Column* c = Column(a, aName)) WriteColumnDateTime(*c, aValue, aNullIfEmpty);
}
void WriteCursorFloat(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName, double aValue,
                      bool aNullIfEmpty) {
    if (TIB_Column* c = Column(a, aName)) WriteColumnFloat(*c, aValue, aNullIfEmpty);
}
void WriteCursorBytes(const TFieldRefArray& a, TIB_Statement& aCursor, const UnicodeString& aName,
                      const TBytes& aValue, bool aNullIfEmpty) {
    // The flag is handed on but has no effect, because the blob writer ignores it.
    WriteCursorBlob(a, aCursor, aName, aValue, aNullIfEmpty);
}
void WriteCursorBlob(const TFieldRefArray& a, TIB_Statement& aCursor, const UnicodeString& aName,
                     const TBytes& aValue, bool) {
    // The unnamed last parameter keeps the signature in line with the other writers. An empty
    // array clears the column even when the caller passes false.
    if (TIB_Column* c = Column(a, aName)) WriteColumnBlob(aValue, *c, aCursor);
}

// --- dataset, by name ------------------------------------------------------------------------

void ReadDataSetInteger(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, Integer& aValue) {
    // The dataset functions by name mirror the cursor ones: the field comes from the array, and a
    // missing name leaves aValue alone.
    if (TField* f = Field(a, aName)) ReadFieldInteger(*f, aValue);
}
void ReadDataSetString(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName,
                       UnicodeString& aValue) {
    if (TField* f = Field(a, aName)) ReadFieldString(*f, aValue);
}
void ReadDataSetDateTime(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, TDateTime& aValue) {
    if (TField* f = Field(a, aName)) ReadFieldDateTime(*f, aValue);
}
void ReadDataSetFloat(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, double& aValue) {
    if (TField* f = Field(a, aName)) ReadFieldFloat(*f, aValue);
}
void ReadDataSetBytes(const TFieldRefArray& a, TDataSet& aDataSet, const UnicodeString& aName,
                      TBytes& aValue) {
    ReadDataSetBlob(a, aDataSet, aName, aValue);
}
void ReadDataSetBlob(const TFieldRefArray& a, TDataSet& aDataSet, const UnicodeString& aName,
                     TBytes& aValue) {
    // There is no size test or stream as on the cursor side; the field delivers its content as one
    // array.
    if (TField* f = Field(a, aName)) ReadFieldBytes(*f, aDataSet, aValue);
}

void WriteDataSetInteger(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, Integer aValue,
                         bool aNullIfEmpty) {
    if (TField* f = Field(a, aName)) WriteFieldInteger(*f, aValue, aNullIfEmpty);
}
void WriteDataSetString(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName,
                        const UnicodeString& aValue, bool aNullIfEmpty) {
    if (TField* f = Field(a, aName)) WriteFieldString(*f, aValue, aNullIfEmpty);
}
void WriteDataSetDateTime(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, TDateTime aValue,
                          bool aNullIfEmpty) {
    if (TField* f = Field(a, aName)) WriteFieldDateTime(*f, aValue, aNullIfEmpty);
}
void WriteDataSetFloat(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, double aValue,
                       bool aNullIfEmpty) {
    if (TField* f = Field(a, aName)) WriteFieldFloat(*f, aValue, aNullIfEmpty);
}
void WriteDataSetBytes(const TFieldRefArray& a, TDataSet& aDataSet, const UnicodeString& aName,
                       const TBytes& aValue, bool aNullIfEmpty) {
    WriteDataSetBlob(a, aDataSet, aName, aValue, aNullIfEmpty);
}
void WriteDataSetBlob(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, const TBytes& aValue,
                      bool) {
    // Again the flag is ignored, but with a different result from the cursor side: an empty array
    // goes to SetAsBytes, and this code does not call Clear.
    if (TField* f = Field(a, aName)) WriteFieldBytes(*f, aValue);
}

// --- by position -----------------------------------------------------------------------------

void ReadCursorIntegerByIndex(TIB_Statement& aCursor, Integer aIndex, Integer& aValue) {
    // The position goes straight to Fields, with no lookup and no quiet skip as in the functions
    // by name. The caller must therefore know the order of the columns in the statement and pass a
    // position that exists.
    ReadColumnInteger(aCursor.Fields(aIndex), aValue);
}
void ReadCursorStringByIndex(TIB_Statement& aCursor, Integer aIndex, UnicodeString& aValue) {
    ReadColumnString(aCursor.Fields(aIndex), aValue);
}
void ReadCursorDateTimeByIndex(TIB_Statement& aCursor, Integer aIndex, TDateTime& aValue) {
    ReadColumnDateTime(aCursor.Fields(aIndex), aValue);
}
void ReadCursorFloatByIndex(TIB_Statement& aCursor, Integer aIndex, double& aValue) {
    ReadColumnFloat(aCursor.Fields(aIndex), aValue);
}
void ReadCursorBytesByIndex(TIB_Statement& aCursor, Integer aIndex, TBytes& aValue) {
    ReadCursorBlobByIndex(aCursor, aIndex, aValue);
}
void ReadCursorBlobByIndex(TIB_Statement& aCursor, Integer aIndex, TBytes& aValue) {
    // The cursor is used twice: to fetch the column and as the statement argument that
    // ReadColumnBlob's signature asks for.
    ReadColumnBlob(aCursor.Fields(aIndex), aCursor, aValue);
}
void ReadDataSetIntegerByIndex(TDataSet& aDataSet, Integer aIndex, Integer& aValue) {
    // The dataset functions by position count on the field order of the dataset in the same way; a
    // change in that order would move values into the wrong variables without any check here.
    ReadFieldInteger(aDataSet.Fields(aIndex), aValue);
}
void ReadDataSetStringByIndex(TDataSet& aDataSet, Integer aIndex, UnicodeString& aValue) {
    ReadFieldString(aDataSet.Fields(aIndex), aValue);
}
void ReadDataSetDateTimeByIndex(TDataSet& aDataSet, Integer aIndex, TDateTime& aValue) {
    ReadFieldDateTime(aDataSet.Fields(aIndex), aValue);
}
void ReadDataSetFloatByIndex(TDataSet& aDataSet, Integer aIndex, double& aValue) {
    ReadFieldFloat(aDataSet.Fields(aIndex), aValue);
}
void ReadDataSetBytesByIndex(TDataSet& aDataSet, Integer aIndex, TBytes& aValue) {
    // Bytes and blobs share one path by position as well, so a change to ReadFieldBytes reaches
    // both kinds, by name and by position.
    ReadDataSetBlobByIndex(aDataSet, aIndex, aValue);
}
void ReadDataSetBlobByIndex(TDataSet& aDataSet, Integer aIndex, TBytes& aValue) {
    ReadFieldBytes(aDataSet.Fields(aIndex), aDataSet, aValue);
}

} // namespace kx
