// Base row class: change tracking with its original copy, the owning collection, the lazily built
// primary-key object, and the virtual contract that every table's row class fills in.
#pragma once

#include "framework/StandardTypeObjectsUnit.h"
#include "framework/collections/RowEnvelope.h"
#include "framework/collections/XmlRoutines.h"
#include "rtl/Classes.h"
#include "rtl/Variants.h"

#include <functional>

namespace kx {

class TPrimaryKey_;
class TkxCollectionItem_;
class TkxCollection_;
class IDeltaItem;
class TDataSet;
class TClientDataSet;
class TField;
class TIB_Cursor;
class TIB_Statement;
class TFieldRefArray;

// What a row asks of the collection that holds it. The row collection implements it; keeping it
// apart lets the row and the collection be built without including each other.
class TkxRowContainer {
public:
    virtual TkxCollection_* AsCollection() = 0;
    // A row joins: every key index, then the list (raises when an index refuses the row).
    virtual void AttachItem(TkxCollectionItem_* aItem) = 0;
    // A row leaves every key index and the list; it is not freed.
    virtual void DetachItem(TkxCollectionItem_* aItem) = 0;
    // A row of the collection changed its flags.
    virtual void Modify() = 0;
    virtual bool GetLogChanges() const = 0;
    virtual void SetLogChanges(bool aValue) = 0;
    // Moves the row within the list only; key indexes are unaffected.
    virtual void MoveItem(TkxCollectionItem_* aItem, Integer aNewIndex) = 0;

protected:
    ~TkxRowContainer() = default;
};

// Asked per changed column by DetectCriticalChange.
using TIsChangeImportantFunc =
    std::function<bool(const UnicodeString& aTable, const UnicodeString& aFieldName)>;

// Rows are made with Create<T>() (its AfterConstruction runs the virtual ClearData) and released
// by their owner with Free().
class TkxCollectionItem_ : public TSafeRefObject {
public:
    TkxCollectionItem_() = default;
    ~TkxCollectionItem_() override;
    void AfterConstruction() override;

    // Virtual operations, in their fixed order.
    virtual void SetIsModified(bool Value);
    virtual void AddChangesToDelta(IDeltaItem* aDeltaItem);
    virtual void ApplyChangesFromDelta(IDeltaItem* aDelta);
    virtual void ClearData();
    // A new, empty key of the row's table, owned by the caller; the base asks the creation hook
    // by class id.
    virtual TPrimaryKey_* NewPrimaryKey() const;
    virtual bool GetIsModified() const;
    virtual bool GetIsVirtual() const;
    virtual TPrimaryKey_* GetPrimaryKey();
    virtual void GetValueByName(const UnicodeString& aFieldName, Variant& Value);
    virtual void SetValueByName(const UnicodeString& aFieldName, const Variant& Value);
    virtual void UpdateFromItem(TkxCollectionItem_* aItem);
    // The virtual constructor: a new row of this object's own class (Create<T>()). Every row
    // class overrides it; the base makes only bare base rows.
    virtual TkxCollectionItem_* NewInstance() const;
    virtual void ApplyFieldChanges(TkxCollectionItem_* aSource);
    virtual void ApplyFieldChanges(TClientDataSet* aDeltaDataSet);
    // The base copies the flags; table rows copy their data only.
    virtual void Assign(TkxCollectionItem_* aSourceItem);
    virtual void AssignChanges(TkxCollectionItem_* aSource);
    virtual void AssignFieldValues(TkxCollectionItem_* aSource);
    // Builds the row's key object once, from the row's key values at that moment.
    virtual void CreatePrimaryKey();
    virtual bool DetectCriticalChange(const TIsChangeImportantFunc& aIsChangeImportantFunc);
    virtual Integer GetClassID() const;
    virtual UnicodeString GetDBTableName() const;
    virtual IntfPtr<IDeltaItem> GetDelta();
    virtual bool GetFieldData(TField* aField, void* aBuffer);
    virtual UnicodeString GetFieldList() const;
    virtual UnicodeString GetKeyValueString();
    virtual Integer GetTotalStringLength();
    virtual bool HasChanges() const;
    virtual void LoadFromCursor(TIB_Cursor* aCursor);
    virtual void LoadFromCursorEx(const TFieldRefArray& aFieldRefArray, TIB_Cursor* aCursor);
    virtual void LoadFromCursor_FieldIndex(TIB_Cursor* aCursor);
    virtual void LoadFromDataSet(TDataSet* aDataSet);
    virtual void LoadFromDataSetEx(const TFieldRefArray& aFieldRefArray, TDataSet* aDataSet);
    virtual void LoadFromDataSet_FieldIndex(TDataSet* aDataSet);
    // Reads one change of a client dataset's change log; False leaves the dataset on the record
    // it started from.
    virtual bool LoadFromDeltaDataSet(TClientDataSet* aDeltaDataSet, const UnicodeString& aKeyFieldName,
                                      Integer aKeyValue);
    virtual void LoadFromStream(TStream* aStream);
    virtual void LoadFromXML(const UnicodeString& aXMLText);
    virtual void LoadFromXMLNode(const IDOMNode& aNode);
    virtual bool LocateInDataSet(TDataSet* aDataSet, bool aUseIndex);
    virtual void MergeChanges();
    virtual void SaveToCursor(TIB_Statement* aCursor);
    virtual void SaveToCursorEx(const TFieldRefArray& aFieldRefArray, TIB_Statement* aCursor);
    virtual void SaveToDataSet(TDataSet* aDataSet);
    virtual void SaveToDataSetEx(const TFieldRefArray& aFieldRefArray, TDataSet* aDataSet);
    virtual void SaveToStream(TStream* aStream);
    virtual UnicodeString SaveToXML();
    virtual void SaveToXMLNode(const IDOMNode& aNode);
    virtual void SetKeyValuesFromString(const UnicodeString& aValueString);

    // Deletion marks the row deleted; a modification applies the field changes; a new-row
    // change changes nothing here.
    void ApplyDelta(IDeltaItem* aDelta);
    // Writes the row's change into the client dataset so that its own change log records it.
    void ApplyUpdatesToDataSet(TClientDataSet* aDataSet, bool aUseIndexToLocateRecord);
    // Copies the source's flags directly: no setter, no original copy.
    void AssignFlags(TkxCollectionItem_* aSourceItem);
    void CancelChanges();
    void ClearFlags();
    void Delete() { SetIsDeleted(true); }
    void DestroyPrimaryKey();
    UnicodeString GetXMLTableName() const;
    // Moves the row within its collection's list.
    void Move(Integer aNewIndex);
    // Joins the target collection (leaving the current one); none does nothing.
    void MoveTo(TkxRowContainer* aDestCollection);

    // Properties.
    TkxCollection_* kxCollection() const;
    TkxRowContainer* Container() const noexcept { return FkxCollection; }
    // Leaves the current collection and joins the new one; when the new one refuses the row
    // (a duplicate key) the row is left in no collection and the error passes on.
    void SetkxCollection(TkxRowContainer* aValue);
    bool IsNew() const noexcept { return FIsNew; }
    void SetIsNew(bool Value);
    bool IsDeleted() const noexcept { return FIsDeleted; }
    void SetIsDeleted(bool Value);
    bool IsModified() const { return GetIsModified(); }
    bool IsVirtual() const { return GetIsVirtual(); }
    bool IsOriginal() const noexcept { return FIsOriginal; }
    // The collection's switch while the row belongs to one, else the row's own.
    bool LogChanges() const;
    void SetLogChanges(bool Value);
    TkxCollectionItem_* OriginalObject() const noexcept { return FOriginalObject; }
    // The row owns the object written; a previous copy is freed.
    void SetOriginalObject(TkxCollectionItem_* Value);
    TPrimaryKey_* PrimaryKey() { return GetPrimaryKey(); }
    // The row's stream form as bytes; writing clears the row first.
    TBytes DataAsString();
    void SetDataAsString(const TBytes& Value);
    Variant DataAsOleVariant();
    void SetDataAsOleVariant(const Variant& Value);

    // The update status as the row stream and XML carry it.
    Byte UpdateStatusCode() const;

protected:
    static Integer VariantToIntegerOrZero(const Variant& aValue);
    static double VariantToDoubleOrZero(const Variant& aValue);
    // A new row of the own class holding this row's values, flagged as an original copy; not
    // stored.
    TkxCollectionItem_* CreateOriginalCopy();
    // Appends the original copy (or the row) to the dataset with its change log off.
    void AppendToClientDataSet(TClientDataSet* aDataSet);

    void WriteUpdateStatus(TStream* aStream) const;
    // Reads one status byte and applies it; gives the byte.
    Byte ReadUpdateStatus(TStream* aStream);
    void WriteUpdateStatusXml(const IDOMNode& aNode) const;
    // Applies the element "updateStatus" (0 when missing or not a number, low 8 bits); gives it.
    Byte ReadUpdateStatusXml(const IDOMNode& aNode);
    // The same for the element's text in UTF-8.
    Byte ApplyUpdateStatusText(const char* aUtf8);
    // Through the setters, so nothing changes while change logging is off.
    void ApplyUpdateStatus(Byte aStatus);

    // The envelope of a table's row: status byte, record body, then for status 3 and 5 the
    // original copy's status byte (2) and body. A row class's stream and XML operations call
    // these and supply the record body through the four hooks below.
    void SaveRowToStream(TStream* aStream);
    // A status 3 or 5 that cannot keep its original copy (change logging off) still reads the
    // copy's part and drops it, so the stream stays in step.
    void LoadRowFromStream(TStream* aStream);
    void SaveRowToXMLNode(const IDOMNode& aNode);
    void LoadRowFromXMLNode(const IDOMNode& aNode);
    virtual void SaveRecordBodyToStream(TStream* aStream);
    virtual void LoadRecordBodyFromStream(TStream* aStream);
    virtual void SaveRecordBodyToXML(const IDOMNode& aNode);
    // An empty node reads every column as its empty value.
    virtual void LoadRecordBodyFromXML(const IDOMNode& aNode);

    TkxRowContainer* FkxCollection = nullptr;
    bool FIsDeleted = false;
    bool FIsModified = false;
    bool FIsNew = false;
    bool FIsOriginal = false;
    bool FLogChanges = true;
    TkxCollectionItem_* FOriginalObject = nullptr;
    TPrimaryKey_* FPrimaryKey = nullptr;

private:
    void FreeOriginalObject();
    void NotifyModify();
};

} // namespace kx
