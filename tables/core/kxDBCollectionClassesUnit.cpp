#include "tables/core/kxDBCollectionClassesUnit.h"

#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"
#include "rtl/ib/IBComponents.h"

namespace kx {
namespace {

// Index of the first entry named aName (ASCII letters without case), or -1.
Integer FindRef(const TFieldRefArray& aArray, const UnicodeString& aName) {
    const std::vector<UnicodeString>& lNames = aArray.NameArray();
    const Integer lCount = aArray.Count();
    for (Integer i = 0; i < lCount; ++i)
        if (CompareText(lNames[static_cast<size_t>(i)], aName) == 0) return i;
    return -1;
}

TIB_Column* Column(const TFieldRefArray& aArray, const UnicodeString& aName) {
    const Integer i = FindRef(aArray, aName);
    return i < 0 ? nullptr : aArray.Column(i);
}

TField* Field(const TFieldRefArray& aArray, const UnicodeString& aName) {
    const Integer i = FindRef(aArray, aName);
    return i < 0 ? nullptr : aArray.Field(i);
}

// Single-value readers and writers of one column or field; the by-name and by-position
// routines share them.
void Get(TIB_Column& c, Integer& v) {
    v = c.AsInteger();
}
void Get(TIB_Column& c, UnicodeString& v) {
    v = Cp1252ToText(c.AsString());
}
void Get(TIB_Column& c, double& v) {
    v = c.AsFloat();
}
void GetDateTime(TIB_Column& c, TDateTime& v) {
    v = c.AsDateTime();
}
void Get(TField& f, Integer& v) {
    v = f.AsInteger();
}
void Get(TField& f, UnicodeString& v) {
    v = f.AsString();
}
void Get(TField& f, double& v) {
    v = f.AsFloat();
}
void GetDateTime(TField& f, TDateTime& v) {
    v = f.AsDateTime();
}

// A bound column or field is cleared when aClear holds, else takes the value; an unbound name
// (null) is skipped.
template <class TRef, class TStore> void WriteOrClear(TRef* aRef, bool aClear, TStore aStore) {
    if (!aRef) return;
    if (aClear)
        aRef->Clear();
    else
        aStore(*aRef);
}

} // namespace

bool FindFieldRef(const TFieldRefArray& aArray, TDataSet&, const UnicodeString& aName, TField*& aField) {
    aField = Field(aArray, aName);
    return aField != nullptr;
}

bool FindColumnRef(const TFieldRefArray& aArray, TIB_Statement&, const UnicodeString& aName,
                   TIB_Column*& aColumn) {
    aColumn = Column(aArray, aName);
    return aColumn != nullptr;
}

void ReadColumnBlob(TIB_Column& aColumn, TIB_Statement&, TBytes& aValue) {
    if (aColumn.BlobSize() <= 0) {
        // A NULL blob reads as no bytes, as it does from a dataset.
        aValue.clear();
        return;
    }
    std::unique_ptr<TStream> lStream = aColumn.CreateBlobStream(bsmRead);
    lStream->SetPosition(0);
    TBytes lBytes(static_cast<size_t>(lStream->Size()));
    if (!lBytes.empty()) lStream->ReadBuffer(lBytes.data(), static_cast<Int64>(lBytes.size()));
    aValue = std::move(lBytes);
}

void WriteColumnBlob(const TBytes& aValue, TIB_Column& aColumn, TIB_Statement&) {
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

void WriteFieldBytes(TField& aField, const TBytes& aValue) {
    aField.SetAsBytes(aValue);
}

// --- cursor, by name -------------------------------------------------------------------------

void ReadCursorInteger(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName, Integer& aValue) {
    if (TIB_Column* c = Column(a, aName)) Get(*c, aValue);
}
void ReadCursorString(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName,
                      UnicodeString& aValue) {
    if (TIB_Column* c = Column(a, aName)) Get(*c, aValue);
}
void ReadCursorDateTime(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName,
                        TDateTime& aValue) {
    if (TIB_Column* c = Column(a, aName)) GetDateTime(*c, aValue);
}
void ReadCursorFloat(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName, double& aValue) {
    if (TIB_Column* c = Column(a, aName)) Get(*c, aValue);
}
void ReadCursorBytes(const TFieldRefArray& a, TIB_Statement& aCursor, const UnicodeString& aName,
                     TBytes& aValue) {
    ReadCursorBlob(a, aCursor, aName, aValue);
}
void ReadCursorBlob(const TFieldRefArray& a, TIB_Statement& aCursor, const UnicodeString& aName,
                    TBytes& aValue) {
    if (TIB_Column* c = Column(a, aName)) ReadColumnBlob(*c, aCursor, aValue);
}

void WriteCursorInteger(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName, Integer aValue,
                        bool aNullIfEmpty) {
    WriteOrClear(Column(a, aName), aNullIfEmpty && aValue == 0,
                 [&](TIB_Column& c) { c.SetAsInteger(aValue); });
}
void WriteCursorString(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName,
                       const UnicodeString& aValue, bool aNullIfEmpty) {
    WriteOrClear(Column(a, aName), aNullIfEmpty && aValue.empty(),
                 [&](TIB_Column& c) { c.SetAsString(TextToCp1252(aValue)); });
}
void WriteCursorDateTime(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName,
                         TDateTime aValue, bool aNullIfEmpty) {
    WriteOrClear(Column(a, aName), aNullIfEmpty && aValue == 0.0,
                 [&](TIB_Column& c) { c.SetAsDateTime(aValue); });
}
void WriteCursorFloat(const TFieldRefArray& a, TIB_Statement&, const UnicodeString& aName, double aValue,
                      bool aNullIfEmpty) {
    WriteOrClear(Column(a, aName), aNullIfEmpty && aValue == 0.0,
                 [&](TIB_Column& c) { c.SetAsFloat(aValue); });
}
void WriteCursorBytes(const TFieldRefArray& a, TIB_Statement& aCursor, const UnicodeString& aName,
                      const TBytes& aValue, bool aNullIfEmpty) {
    WriteCursorBlob(a, aCursor, aName, aValue, aNullIfEmpty);
}
void WriteCursorBlob(const TFieldRefArray& a, TIB_Statement& aCursor, const UnicodeString& aName,
                     const TBytes& aValue, bool) {
    if (TIB_Column* c = Column(a, aName)) WriteColumnBlob(aValue, *c, aCursor);
}

// --- dataset, by name ------------------------------------------------------------------------

void ReadDataSetInteger(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, Integer& aValue) {
    if (TField* f = Field(a, aName)) Get(*f, aValue);
}
void ReadDataSetString(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName,
                       UnicodeString& aValue) {
    if (TField* f = Field(a, aName)) Get(*f, aValue);
}
void ReadDataSetDateTime(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, TDateTime& aValue) {
    if (TField* f = Field(a, aName)) GetDateTime(*f, aValue);
}
void ReadDataSetFloat(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, double& aValue) {
    if (TField* f = Field(a, aName)) Get(*f, aValue);
}
void ReadDataSetBytes(const TFieldRefArray& a, TDataSet& aDataSet, const UnicodeString& aName,
                      TBytes& aValue) {
    ReadDataSetBlob(a, aDataSet, aName, aValue);
}
void ReadDataSetBlob(const TFieldRefArray& a, TDataSet& aDataSet, const UnicodeString& aName,
                     TBytes& aValue) {
    if (TField* f = Field(a, aName)) ReadFieldBytes(*f, aDataSet, aValue);
}

void WriteDataSetInteger(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, Integer aValue,
                         bool aNullIfEmpty) {
    WriteOrClear(Field(a, aName), aNullIfEmpty && aValue == 0, [&](TField& f) { f.SetAsInteger(aValue); });
}
void WriteDataSetString(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName,
                        const UnicodeString& aValue, bool aNullIfEmpty) {
    WriteOrClear(Field(a, aName), aNullIfEmpty && aValue.empty(), [&](TField& f) { f.SetAsString(aValue); });
}
void WriteDataSetDateTime(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, TDateTime aValue,
                          bool aNullIfEmpty) {
    WriteOrClear(Field(a, aName), aNullIfEmpty && aValue == 0.0, [&](TField& f) { f.SetAsDateTime(aValue); });
}
void WriteDataSetFloat(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, double aValue,
                       bool aNullIfEmpty) {
    WriteOrClear(Field(a, aName), aNullIfEmpty && aValue == 0.0, [&](TField& f) { f.SetAsFloat(aValue); });
}
void WriteDataSetBytes(const TFieldRefArray& a, TDataSet& aDataSet, const UnicodeString& aName,
                       const TBytes& aValue, bool aNullIfEmpty) {
    WriteDataSetBlob(a, aDataSet, aName, aValue, aNullIfEmpty);
}
void WriteDataSetBlob(const TFieldRefArray& a, TDataSet&, const UnicodeString& aName, const TBytes& aValue,
                      bool) {
    if (TField* f = Field(a, aName)) WriteFieldBytes(*f, aValue);
}

// --- by position -----------------------------------------------------------------------------

void ReadCursorIntegerByIndex(TIB_Statement& aCursor, Integer aIndex, Integer& aValue) {
    Get(aCursor.Fields(aIndex), aValue);
}
void ReadCursorStringByIndex(TIB_Statement& aCursor, Integer aIndex, UnicodeString& aValue) {
    Get(aCursor.Fields(aIndex), aValue);
}
void ReadCursorDateTimeByIndex(TIB_Statement& aCursor, Integer aIndex, TDateTime& aValue) {
    GetDateTime(aCursor.Fields(aIndex), aValue);
}
void ReadCursorFloatByIndex(TIB_Statement& aCursor, Integer aIndex, double& aValue) {
    Get(aCursor.Fields(aIndex), aValue);
}
void ReadCursorBytesByIndex(TIB_Statement& aCursor, Integer aIndex, TBytes& aValue) {
    ReadCursorBlobByIndex(aCursor, aIndex, aValue);
}
void ReadCursorBlobByIndex(TIB_Statement& aCursor, Integer aIndex, TBytes& aValue) {
    ReadColumnBlob(aCursor.Fields(aIndex), aCursor, aValue);
}
void ReadDataSetIntegerByIndex(TDataSet& aDataSet, Integer aIndex, Integer& aValue) {
    Get(aDataSet.Fields(aIndex), aValue);
}
void ReadDataSetStringByIndex(TDataSet& aDataSet, Integer aIndex, UnicodeString& aValue) {
    Get(aDataSet.Fields(aIndex), aValue);
}
void ReadDataSetDateTimeByIndex(TDataSet& aDataSet, Integer aIndex, TDateTime& aValue) {
    GetDateTime(aDataSet.Fields(aIndex), aValue);
}
void ReadDataSetFloatByIndex(TDataSet& aDataSet, Integer aIndex, double& aValue) {
    Get(aDataSet.Fields(aIndex), aValue);
}
void ReadDataSetBytesByIndex(TDataSet& aDataSet, Integer aIndex, TBytes& aValue) {
    ReadDataSetBlobByIndex(aDataSet, aIndex, aValue);
}
void ReadDataSetBlobByIndex(TDataSet& aDataSet, Integer aIndex, TBytes& aValue) {
    ReadFieldBytes(aDataSet.Fields(aIndex), aDataSet, aValue);
}

} // namespace kx
