// The row contract of every table, written once over the table's descriptor. A generated row
// class derives from TkxTableRow, holds its record and says which table it is; its typed
// getters, setters and change queries are one-line forwarders to the column operations here.
#pragma once

#include "framework/collections/CollectionItem.h"
#include "rtl/System.h"
#include "tables/TableDescriptors.h"

namespace kx {

// The row and key classes of the table with class id ClassID (members Row and Key): specialised
// by the generated code for every table with classes, empty for the others.
template <int32_t ClassID> struct TkxTableClasses {};

// The run time's error for a cast to a class the object does not have.
[[noreturn]] void RaiseInvalidCast();

class TkxTableRow : public TkxCollectionItem_ {
public:
    // The row's table and its record (the generated class's FDataRecord).
    virtual const TkxTableDescriptor& Table() const = 0;
    const void* RecordData() const { return const_cast<TkxTableRow*>(this)->RecordPtr(); }
    // aRow as a row of this row's table; anything else (none included) raises the invalid-cast
    // error.
    const TkxTableRow& SameTableRow(TkxCollectionItem_* aRow) const;

    void AfterConstruction() override;
    void AddChangesToDelta(IDeltaItem* aDeltaItem) override;
    // Changes of columns the row does not know, and of byte arrays, are passed over.
    void ApplyChangesFromDelta(IDeltaItem* aDelta) override;
    void ClearData() override;
    bool GetIsVirtual() const override;
    void GetValueByName(const UnicodeString& aFieldName, Variant& Value) override;
    void SetValueByName(const UnicodeString& aFieldName, const Variant& Value) override;
    void ApplyFieldChanges(TkxCollectionItem_* aSource) override;
    void ApplyFieldChanges(TClientDataSet* aDeltaDataSet) override;
    void Assign(TkxCollectionItem_* aSourceItem) override;
    void AssignFieldValues(TkxCollectionItem_* aSource) override;
    bool DetectCriticalChange(const TIsChangeImportantFunc& aIsChangeImportantFunc) override;
    Integer GetClassID() const override;
    UnicodeString GetDBTableName() const override;
    // Never writes more than the field's data size.
    bool GetFieldData(TField* aField, void* aBuffer) override;
    UnicodeString GetFieldList() const override;
    UnicodeString GetKeyValueString() override;
    Integer GetTotalStringLength() override;
    void LoadFromCursor(TIB_Cursor* aCursor) override;
    void LoadFromCursorEx(const TFieldRefArray& aFieldRefArray, TIB_Cursor* aCursor) override;
    void LoadFromCursor_FieldIndex(TIB_Cursor* aCursor) override;
    void LoadFromDataSet(TDataSet* aDataSet) override;
    void LoadFromDataSetEx(const TFieldRefArray& aFieldRefArray, TDataSet* aDataSet) override;
    void LoadFromDataSet_FieldIndex(TDataSet* aDataSet) override;
    void LoadFromStream(TStream* aStream) override;
    void LoadFromXMLNode(const IDOMNode& aNode) override;
    bool LocateInDataSet(TDataSet* aDataSet, bool aUseIndex) override;
    void SaveToCursor(TIB_Statement* aCursor) override;
    void SaveToCursorEx(const TFieldRefArray& aFieldRefArray, TIB_Statement* aCursor) override;
    void SaveToDataSet(TDataSet* aDataSet) override;
    void SaveToDataSetEx(const TFieldRefArray& aFieldRefArray, TDataSet* aDataSet) override;
    void SaveToStream(TStream* aStream) override;
    void SaveToXMLNode(const IDOMNode& aNode) override;
    void SetKeyValuesFromString(const UnicodeString& aValueString) override;

    // ---- Column operations by record index (0-based, record order)

    // A tracked column compares the value (a text after its cut to the declared length) with
    // the stored one and, only when they differ, marks the row modified before storing. An
    // untracked column stores the value and leaves the row's change state alone.
    void SetIntegerColumn(int aColumn, Integer aValue);
    void SetTextColumn(int aColumn, const UnicodeString& aValue);
    void SetDateTimeColumn(int aColumn, TDateTime aValue);
    void SetFloatColumn(int aColumn, double aValue);
    void SetBytesColumn(int aColumn, const TBytes& aValue);
    // Against the original copy; always False for an untracked column or without a copy.
    bool IsColumnChanged(int aColumn) const;
    bool IsColumnCleared(int aColumn) const;
    bool IsColumnSet(int aColumn) const;
    // The original copy's record, or the row's own without one.
    const void* OldRecordPtr() const;

protected:
    virtual void* RecordPtr() = 0;

    void SaveRecordBodyToStream(TStream* aStream) override;
    void LoadRecordBodyFromStream(TStream* aStream) override;
    void SaveRecordBodyToXML(const IDOMNode& aNode) override;
    void LoadRecordBodyFromXML(const IDOMNode& aNode) override;

private:
    // Column aColumn := aSource's value of it, through the setter.
    void SetColumnFrom(int aColumn, const void* aSource);
    const TkxTableRow* OriginalRow() const;

    // True while the row is being made: its record is as its member initialisers left it.
    bool FRecordFresh = false;
};

} // namespace kx
