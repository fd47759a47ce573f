/*
 * Keeps names and their objects paired in one string list and destroys the objects as pairs leave
 * it. Calls by name or by object first resolve to an index, with -1 for no match, and then go
 * through the index methods, which turn that -1 into a no-op, null or false. Other bad indexes
 * mostly reach the string list, which raises its own error. Destruction runs ClearList before the
 * base step, while a failure can still stop it.
 */
#include "framework/UZVTypes.h"

#include "rtl/IniFiles.h"

namespace kx {

TzvObjectList::TzvObjectList(bool aUseHashedList) {
    if (aUseHashedList)
        FList = new THashedStringList();
    else
        FList = new TFastStringList();
}

TzvObjectList::~TzvObjectList() {
    // Normally emptied by BeforeDestruction; a list destroyed without it still frees what it can.
    try {
        ClearList();
    } catch (...) {
    }
    delete FList;
}

void TzvObjectList::BeforeDestruction() {
    ClearList();
    TObject::BeforeDestruction();
}

Integer TzvObjectList::Add(const UnicodeString& aName, TObject* aObject) {
    return FList->AddObject(aName, aObject);
}

Integer TzvObjectList::Insert(Integer aIndex, const UnicodeString& aName, TObject* aObject) {
    FList->InsertObject(aIndex, aName, aObject);
    return aIndex;
}

void TzvObjectList::Move(Integer aCurIndex, Integer aNewIndex) {
    FList->Move(aCurIndex, aNewIndex);
}

void TzvObjectList::ClearList() {
    if (!FList) return;
    if (FFreeObjectsOnDelete) {
        for (Integer i = 0; i < FList->Count(); ++i) {
            if (TObject* lObject = FList->GetObject(i)) {
                lObject->Destroy();
                // The slot is nulled at once, so if a later Destroy throws, the list holds no
                // pointer to a destroyed object and ClearList can be repeated.
                FList->PutObject(i, nullptr);
            }
        }
    }
    FList->Clear();
}

void TzvObjectList::DeleteByIndex(Integer aIndex) {
    if (aIndex == -1) return;
    TObject* lObject = FList->GetObject(aIndex); // the string list's index error
    // Destroyed before the pair is removed: if Destroy throws, name and object both stay in the
    // list.
    if (FFreeObjectsOnDelete && lObject) lObject->Destroy();
    FList->Delete(aIndex);
}

void TzvObjectList::DeleteByName(const UnicodeString& aName) {
    DeleteByIndex(FindByName(aName));
}

void TzvObjectList::DeleteObject(const TObject* aObject) {
    DeleteByIndex(GetObjectIndex(aObject));
}

Integer TzvObjectList::FindByName(const UnicodeString& aName) const {
    return FList->IndexOf(aName);
}

UnicodeString TzvObjectList::FindByIndex(Integer aIndex) const {
    // Only the upper end is answered here; a negative index goes on to Get, which throws.
    if (aIndex >= Count()) return UnicodeString();
    return FList->Get(aIndex);
}

const UnicodeString& TzvObjectList::GetItem(Integer aIndex) const {
    return FList->Get(aIndex);
}

Integer TzvObjectList::GetObjectIndex(const TObject* aObject) const {
    // Compares pointers and gives the first match, so null finds the first pair stored without an
    // object.
    for (Integer i = 0; i < Count(); ++i)
        if (FList->GetObject(i) == aObject) return i;
    return -1;
}

TObject* TzvObjectList::ObjectByIndex(Integer aIndex) const {
    if (aIndex == -1 || aIndex >= Count()) return nullptr;
    return FList->GetObject(aIndex);
}

TObject* TzvObjectList::ObjectAt(Integer aIndex) const {
    if (aIndex >= Count()) return nullptr;
    return FList->GetObject(aIndex);
}

TObject* TzvObjectList::ObjectByName(const UnicodeString& aName) const {
    return ObjectByIndex(FindByName(aName));
}

bool TzvObjectList::ReplaceByIndex(Integer aIndex, TObject* aObject) {
    if (aIndex < 0 || aIndex >= Count()) return false;
    TObject* lOld = FList->GetObject(aIndex);
    // Replacing an object by itself must not destroy what stays in the list.
    if (lOld && lOld != aObject) lOld->Destroy();
    // The name stays as it was; only the object changes.
    FList->PutObject(aIndex, aObject);
    return true;
}

bool TzvObjectList::ReplaceByName(const UnicodeString& aName, TObject* aObject) {
    return ReplaceByIndex(FindByName(aName), aObject);
}

void TzvObjectList::Sort() {
    if (FCustomSortFunction && FList) FList->CustomSort(FCustomSortFunction);
}

} // namespace kx
