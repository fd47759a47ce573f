/*
 * Holds what rows of different tables share: change flags with a copy of the earlier values, the
 * link to the owning collection, a key object built on demand, and the exchange of changes with
 * client datasets. While logging is on, the flag setters keep new, modified and deleted apart,
 * manage the original copy and tell the collection. MergeChanges accepts a change, CancelChanges
 * takes back an edit or deletion, and GetDelta, AssignChanges and ApplyUpdatesToDataSet carry
 * changes elsewhere. Operations that depend on a table's columns raise an error here until a row
 * class overrides them.
 */
#include "framework/collections/CollectionItem.h"

#include "framework/FrameworkRoutines.h"
#include "framework/collections/DeltaItem.h"
#include "framework/collections/PrimaryKey.h"
#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"

namespace kx {

namespace {

[[noreturn]] void RaiseNotImplemented(const TObject* aRow, const char16_t* aEnding) {
    throw Exception(aRow->ClassName() + aEnding);
}

[[noreturn]] void RaiseCursorNotImplemented(const TObject* aRow, const char16_t* aEnding) {
    throw Exception(u"DEBUG: method " + aRow->ClassName() + aEnding);
}

} // namespace

// The original copy and the key belong to the row and die with it. The collection link is not
// touched, so a row in a list must be detached before it is freed.
TkxCollectionItem_::~TkxCollectionItem_() {
    FreeOriginalObject();
    DestroyPrimaryKey();
}

void TkxCollectionItem_::AfterConstruction() {
    TSafeRefObject::AfterConstruction();
    // Runs after construction because a constructor cannot reach a derived class's ClearData
    // override.
    ClearData();
}

void TkxCollectionItem_::FreeOriginalObject() {
    TSafeRefObject::Free(std::exchange(FOriginalObject, nullptr));
}

void TkxCollectionItem_::NotifyModify() {
    if (FkxCollection) FkxCollection->Modify();
}

// ---- Change state

void TkxCollectionItem_::SetIsModified(bool Value) {
    if (LogChanges()) {
        // New and deleted outrank modified: edits to such a row leave its flags alone and make no
        // copy.
        if (Value && (FIsNew || FIsDeleted)) return;
        FIsModified = Value;
        if (Value) {
            // The copy takes the values as they are now, so a column setter must call this before
            // it writes. Later edits keep the first copy: going from 5 to 6 to 7 leaves 5 in the
            // original.
            if (!FOriginalObject) FOriginalObject = CreateOriginalCopy();
            NotifyModify();
        } else {
            FreeOriginalObject();
        }
    } else if (!Value && (FIsModified || FOriginalObject)) {
        // Clearing works with logging off too, so a copy made earlier is not left behind; setting
        // does nothing then.
        FIsModified = false;
        FreeOriginalObject();
    }
}

void TkxCollectionItem_::SetIsNew(bool Value) {
    if (!LogChanges()) return;
    FIsNew = Value;
    if (Value) {
        FIsDeleted = false;
        SetIsModified(false);
    }
    NotifyModify();
}

void TkxCollectionItem_::SetIsDeleted(bool Value) {
    if (!LogChanges()) return;
    FIsDeleted = Value;
    if (Value) {
        // Directly, so that the original copy of a modified row survives.
        FIsNew = false;
        FIsModified = false;
    }
    NotifyModify();
}

bool TkxCollectionItem_::LogChanges() const {
    return FkxCollection ? FkxCollection->GetLogChanges() : FLogChanges;
}

void TkxCollectionItem_::SetLogChanges(bool Value) {
    if (FkxCollection)
        FkxCollection->SetLogChanges(Value);
    else
        FLogChanges = Value;
}

void TkxCollectionItem_::SetOriginalObject(TkxCollectionItem_* Value) {
    // Without this test, writing the same object again would free it and then store the dead
    // pointer.
    if (Value == FOriginalObject) return;
    FreeOriginalObject();
    FOriginalObject = Value;
}

bool TkxCollectionItem_::GetIsModified() const {
    return FIsModified;
}

bool TkxCollectionItem_::GetIsVirtual() const {
    return false;
}

bool TkxCollectionItem_::HasChanges() const {
    return FIsNew || FIsDeleted || FIsModified;
}

void TkxCollectionItem_::ClearFlags() {
    FIsNew = false;
    // Goes through the setter to free the original copy as well; the setter does that whether or
    // not logging is on.
    SetIsModified(false);
    FIsDeleted = false;
}

void TkxCollectionItem_::ClearData() {
    ClearFlags();
    DestroyPrimaryKey();
}

void TkxCollectionItem_::AssignFlags(TkxCollectionItem_* aSourceItem) {
    if (!aSourceItem) return;
    FIsNew = aSourceItem->FIsNew;
    FIsDeleted = aSourceItem->FIsDeleted;
    FIsModified = aSourceItem->GetIsModified();
}

void TkxCollectionItem_::Assign(TkxCollectionItem_* aSourceItem) {
    AssignFlags(aSourceItem);
}

void TkxCollectionItem_::AssignChanges(TkxCollectionItem_* aSource) {
    if (!aSource) return;
    Assign(aSource);
    if (!LogChanges()) return;
    if (aSource->IsNew()) {
        SetIsNew(true);
    } else if (aSource->IsDeleted()) {
        // A row edited and then deleted still has its original. Where Assign copies no flags,
        // SetIsModified makes a copy here, which then receives the source's old values: a source
        // changed from 5 to 7 and deleted becomes a deleted row with 7 and an original with 5.
        // SetIsDeleted must come last, since a deleted row refuses SetIsModified.
        if (aSource->FOriginalObject) {
            SetIsModified(true);
            if (FOriginalObject) FOriginalObject->Assign(aSource->FOriginalObject);
        }
        SetIsDeleted(true);
    } else if (aSource->GetIsModified()) {
        SetIsModified(true);
        if (aSource->FOriginalObject && FOriginalObject) FOriginalObject->Assign(aSource->FOriginalObject);
    }
}

void TkxCollectionItem_::UpdateFromItem(TkxCollectionItem_* aItem) {
    AssignChanges(aItem);
}

void TkxCollectionItem_::MergeChanges() {
    if (FIsNew)
        SetIsNew(false);
    else if (GetIsModified())
        SetIsModified(false);
    else if (FIsDeleted)
        SetIsDeleted(false);
}

void TkxCollectionItem_::CancelChanges() {
    if (FIsDeleted) {
        SetIsDeleted(false);
    } else if (GetIsModified()) {
        // The values must be restored before SetIsModified frees the original they come from. A
        // new row matches neither branch and stays as it is.
        if (FOriginalObject) Assign(FOriginalObject);
        SetIsModified(false);
    }
}

TkxCollectionItem_* TkxCollectionItem_::CreateOriginalCopy() {
    TkxCollectionItem_* lCopy = NewInstance();
    try {
        lCopy->Assign(this);
    } catch (...) {
        lCopy->Free();
        throw;
    }
    lCopy->FIsOriginal = true;
    return lCopy;
}

TkxCollectionItem_* TkxCollectionItem_::NewInstance() const {
    // A row class that does not say how to make itself would silently get copies of the wrong
    // class.
    if (typeid(*this) != typeid(TkxCollectionItem_))
        RaiseNotImplemented(this, u".NewInstance is not implemented");
    return Create<TkxCollectionItem_>();
}

bool TkxCollectionItem_::DetectCriticalChange(const TIsChangeImportantFunc&) {
    return FIsNew || FIsDeleted;
}

// ---- Collection

TkxCollection_* TkxCollectionItem_::kxCollection() const {
    return FkxCollection ? FkxCollection->AsCollection() : nullptr;
}

void TkxCollectionItem_::SetkxCollection(TkxRowContainer* aValue) {
    if (aValue == FkxCollection) return;
    // The row must not die while it moves, even when the collection it leaves frees it. A row
    // that joins from no collection has no one to free it meanwhile, so it needs no guard.
    IntfPtr<ISafeRefObject> lGuard;
    if (FkxCollection) {
        lGuard = SafeRef();
        FkxCollection->DetachItem(this);
    }
    FkxCollection = aValue;
    if (!aValue) return;
    try {
        aValue->AttachItem(this);
    } catch (...) {
        FkxCollection = nullptr;
        throw;
    }
}

void TkxCollectionItem_::Move(Integer aNewIndex) {
    if (FkxCollection) FkxCollection->MoveItem(this, aNewIndex);
}

void TkxCollectionItem_::MoveTo(TkxRowContainer* aDestCollection) {
    if (aDestCollection) SetkxCollection(aDestCollection);
}

// ---- Primary key

TPrimaryKey_* TkxCollectionItem_::NewPrimaryKey() const {
    return PrimaryKeyFactoryByClassID(GetClassID());
}

TPrimaryKey_* TkxCollectionItem_::GetPrimaryKey() {
    CreatePrimaryKey();
    return FPrimaryKey;
}

// Once built, the key does not follow later changes to the row; DestroyPrimaryKey or ClearData
// forces a new one at the next request. The field is filled only after Assign has succeeded, and
// when NewPrimaryKey gives none it stays null and is asked for again.
void TkxCollectionItem_::CreatePrimaryKey() {
    if (FPrimaryKey) return;
    TPrimaryKey_* lKey = NewPrimaryKey();
    try {
        if (lKey) lKey->Assign(this);
    } catch (...) {
        TObject::Free(lKey);
        throw;
    }
    FPrimaryKey = lKey;
}

void TkxCollectionItem_::DestroyPrimaryKey() {
    TObject::Free(std::exchange(FPrimaryKey, nullptr));
}

Integer TkxCollectionItem_::GetClassID() const {
    return 0;
}

UnicodeString TkxCollectionItem_::GetDBTableName() const {
    return UnicodeString();
}

UnicodeString TkxCollectionItem_::GetFieldList() const {
    return UnicodeString();
}

Integer TkxCollectionItem_::GetTotalStringLength() {
    return 0;
}

UnicodeString TkxCollectionItem_::GetXMLTableName() const {
    UnicodeString lName = GetDBTableName();
    return Trim(lName).empty() ? ClassName() : lName;
}

// ---- Deltas

IntfPtr<IDeltaItem> TkxCollectionItem_::GetDelta() {
    if (!HasChanges()) return nullptr;
    TkxUpdateType lType = FIsNew ? kxutNew : (GetIsModified() ? kxutModified : kxutDeleted);
    CreatePrimaryKey();
    // A second key, separate from FPrimaryKey, because this one is handed to the delta while the
    // row keeps its own.
    TPrimaryKey_* lKey = NewPrimaryKey();
    try {
        if (lKey) lKey->Assign(this);
    } catch (...) {
        TObject::Free(lKey);
        throw;
    }
    IntfPtr<IDeltaItem> lDelta(Create<TDeltaItem>(lKey, lType));
    if (lType == kxutNew) {
        TkxCollectionItem_* lItem = NewInstance();
        try {
            lItem->Assign(this);
            lItem->SetIsNew(true);
        } catch (...) {
            lItem->Free();
            throw;
        }
        lDelta->SetItem(lItem);
    } else if (lType == kxutModified) {
        AddChangesToDelta(lDelta.get());
    }
    return lDelta;
}

void TkxCollectionItem_::ApplyDelta(IDeltaItem* aDelta) {
    if (!aDelta) return;
    if (aDelta->GetIsDeleted())
        Delete();
    else if (aDelta->GetIsModified())
        ApplyChangesFromDelta(aDelta);
}

void TkxCollectionItem_::AddChangesToDelta(IDeltaItem*) {
    RaiseNotImplemented(this, u".AddChangesToDelta(aDeltaItem: IDeltaItem) is not implemented");
}

void TkxCollectionItem_::ApplyChangesFromDelta(IDeltaItem*) {
    RaiseNotImplemented(this, u".ApplyChangesFromDelta(aDelta: IDeltaItem) is not implemented");
}

// ---- Datasets

bool TkxCollectionItem_::LoadFromDeltaDataSet(TClientDataSet* aDeltaDataSet,
                                              const UnicodeString& aKeyFieldName, Integer aKeyValue) {
    // New and deleted are written straight to the fields further down, so the logging switch does
    // not matter for them and no collection is told; AttachItem looks at the flags when the row
    // joins.
    ClearFlags();
    const Integer lStart = aDeltaDataSet->RecNo();
    auto lKeyMatches = [&] {
        return aKeyFieldName.empty() || aDeltaDataSet->FieldByName(aKeyFieldName).AsInteger() == aKeyValue;
    };
    auto lRefuse = [&] {
        // Back to where the caller stood, so its own walk over the change log stays in step.
        if (lStart >= 1) aDeltaDataSet->SetRecNo(lStart);
        return false;
    };
    switch (aDeltaDataSet->UpdateStatus()) {
    case usUnmodified:
        if (!lKeyMatches()) return false;
        LoadFromDataSet(aDeltaDataSet);
        // An edit takes two records, the old values and then the changed fields. Starting on
        // record 4, this loads 4, applies 5 and returns to 4, so a caller stepping forward meets 5
        // next and can skip it.
        aDeltaDataSet->Next();
        if (!aDeltaDataSet->Eof() && aDeltaDataSet->UpdateStatus() == usModified) {
            try {
                ApplyFieldChanges(aDeltaDataSet);
            } catch (...) {
                aDeltaDataSet->Prior();
                throw;
            }
            aDeltaDataSet->Prior();
            return true;
        }
        // An unmodified record with no modified one behind it is no change. Next may also have
        // reached the end, and lRefuse goes back to the start in either case.
        return lRefuse();
    case usModified:
        // Started on the second half of a pair: the old values stand one record back, and record 1
        // has nothing before it.
        if (aDeltaDataSet->RecNo() <= 1) return false;
        aDeltaDataSet->Prior();
        if (aDeltaDataSet->UpdateStatus() != usUnmodified || !lKeyMatches()) return lRefuse();
        LoadFromDataSet(aDeltaDataSet);
        aDeltaDataSet->Next();
        ApplyFieldChanges(aDeltaDataSet);
        return true;
    case usInserted:
        if (!lKeyMatches()) return false;
        LoadFromDataSet(aDeltaDataSet);
        FIsNew = true;
        return true;
    case usDeleted:
        if (!lKeyMatches()) return false;
        LoadFromDataSet(aDeltaDataSet);
        FIsDeleted = true;
        return true;
    }
    return false;
}

void TkxCollectionItem_::AppendToClientDataSet(TClientDataSet* aDataSet) {
    // With the log off the record enters as if it had been there before, so the edit or deletion
    // that follows is what gets logged. The original values are used where there are some, as
    // those are what the dataset would have held.
    aDataSet->SetLogChanges(false);
    try {
        aDataSet->Append();
        (FOriginalObject ? FOriginalObject : this)->SaveToDataSet(aDataSet);
        aDataSet->Post();
    } catch (...) {
        aDataSet->SetLogChanges(true);
        throw;
    }
    aDataSet->SetLogChanges(true);
}

void TkxCollectionItem_::ApplyUpdatesToDataSet(TClientDataSet* aDataSet, bool aUseIndexToLocateRecord) {
    aDataSet->SetLogChanges(true);
    if (FIsNew) {
        aDataSet->Append();
        SaveToDataSet(aDataSet);
        aDataSet->Post();
        // Flags are cleared after the dataset call has succeeded, so a row whose Post or Delete
        // raises still counts as changed.
        SetIsNew(false);
    } else if (FIsDeleted) {
        // LocateInDataSet must leave the dataset on the row's record; if it finds none, the append
        // puts one there for Delete to act on.
        if (!LocateInDataSet(aDataSet, aUseIndexToLocateRecord)) AppendToClientDataSet(aDataSet);
        aDataSet->Delete();
        SetIsDeleted(false);
    } else if (GetIsModified()) {
        if (!LocateInDataSet(aDataSet, aUseIndexToLocateRecord)) AppendToClientDataSet(aDataSet);
        aDataSet->Edit();
        SaveToDataSet(aDataSet);
        aDataSet->Post();
        SetIsModified(false);
    }
}

// ---- Conversions for row classes

Integer TkxCollectionItem_::VariantToIntegerOrZero(const Variant& aValue) {
    // Only null is turned into 0; other values go through AsInteger.
    return aValue.IsNull() ? 0 : aValue.AsInteger();
}

double TkxCollectionItem_::VariantToDoubleOrZero(const Variant& aValue) {
    return aValue.IsNull() ? 0.0 : aValue.AsDouble();
}

// ---- Operations a row class supplies

void TkxCollectionItem_::GetValueByName(const UnicodeString&, Variant&) {
    // Raising, rather than doing nothing, makes a missing override show at the first call.
    RaiseNotImplemented(this, u".GetValueByName is not implemented");
}

void TkxCollectionItem_::SetValueByName(const UnicodeString&, const Variant&) {
    RaiseNotImplemented(this, u".SetValueByName is not implemented");
}

void TkxCollectionItem_::ApplyFieldChanges(TkxCollectionItem_*) {
    RaiseNotImplemented(this, u".ApplyFieldChanges(aSource: TkxCollectionItem_) is not implemented");
}

void TkxCollectionItem_::ApplyFieldChanges(TClientDataSet*) {
    RaiseNotImplemented(this, u".ApplyFieldChanges(aDeltaDataSet: TCustomClientDataSet) is not implemented");
}

void TkxCollectionItem_::AssignFieldValues(TkxCollectionItem_*) {
    RaiseNotImplemented(this, u".AssignFieldValues is not implemented");
}

bool TkxCollectionItem_::GetFieldData(TField*, void*) {
    throw Exception(u"Method " + ClassName() + u".GetFieldData is not implemented");
}

UnicodeString TkxCollectionItem_::GetKeyValueString() {
    RaiseNotImplemented(this, u".GetKeyValueString is not implemented");
}

void TkxCollectionItem_::LoadFromCursor(TIB_Cursor*) {
    RaiseCursorNotImplemented(this, u".LoadFromCursor not implemented");
}

void TkxCollectionItem_::LoadFromCursorEx(const TFieldRefArray&, TIB_Cursor*) {
    RaiseCursorNotImplemented(this, u".LoadFromCursorEx not implemented");
}

void TkxCollectionItem_::LoadFromCursor_FieldIndex(TIB_Cursor*) {
    RaiseCursorNotImplemented(this, u".LoadFromCursor_FieldIndex not implemented");
}

// The callers do the moving between records, so an override reads the current record and leaves
// the position alone.
void TkxCollectionItem_::LoadFromDataSet(TDataSet*) {
    RaiseNotImplemented(this, u".LoadFromDataSet is not implemented");
}

void TkxCollectionItem_::LoadFromDataSetEx(const TFieldRefArray&, TDataSet*) {
    RaiseNotImplemented(this, u".LoadFromDataSetEx is not implemented");
}

void TkxCollectionItem_::LoadFromDataSet_FieldIndex(TDataSet*) {
    RaiseNotImplemented(this, u".LoadFromDataSet_FieldIndex is not implemented");
}

// True has to mean that the dataset now stands on the row's record, because ApplyUpdatesToDataSet
// edits or deletes the current record straight afterwards.
bool TkxCollectionItem_::LocateInDataSet(TDataSet*, bool) {
    RaiseNotImplemented(this, u".LocateInDataSet is not implemented");
}

void TkxCollectionItem_::SaveToCursor(TIB_Statement*) {
    RaiseCursorNotImplemented(this, u".SaveToCursor not implemented");
}

void TkxCollectionItem_::SaveToCursorEx(const TFieldRefArray&, TIB_Statement*) {
    RaiseCursorNotImplemented(this, u".SaveToCursorEx not implemented");
}

// Callers have put the dataset into append or edit state and post it themselves, so an override
// only writes fields.
void TkxCollectionItem_::SaveToDataSet(TDataSet*) {
    RaiseNotImplemented(this, u".SaveToDataSet is not implemented");
}

void TkxCollectionItem_::SaveToDataSetEx(const TFieldRefArray&, TDataSet*) {
    RaiseNotImplemented(this, u".SaveToDataSetEx is not implemented");
}

void TkxCollectionItem_::SetKeyValuesFromString(const UnicodeString&) {
    RaiseNotImplemented(this, u".SetKeyValuesFromString is not implemented");
}

} // namespace kx
