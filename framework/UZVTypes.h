// Lock-carrying base objects and the owning lists of named objects.
#pragma once

#include "framework/StandardTypeObjectsUnit.h"
#include "rtl/Classes.h"

#include <mutex>

namespace kx {

// A safe-reference object with its own re-entrant lock; callers bracket their work with Lock
// and Unlock and may nest them on one thread.
class TzvCriticalSectionObject : public TSafeRefObject {
public:
    void Lock() { FCriticalSection.lock(); }
    void Unlock() { FCriticalSection.unlock(); }

private:
    std::recursive_mutex FCriticalSection;
};

// An owning list of (name, object) pairs looked up by name: linearly with ASCII letters
// compared without case, or through a hash of the fully upper-cased names. While
// FreeObjectsOnDelete is set it destroys its objects directly (Destroy, not the owner release),
// so a still referenced safe-reference object makes the operation fail at that object.
// Indexes are signed 32-bit; -1 means none.
class TzvObjectList : public TObject {
public:
    explicit TzvObjectList(bool aUseHashedList = false);
    ~TzvObjectList() override;
    // Empties the list first; a refused object destruction stops the destruction.
    void BeforeDestruction() override;

    Integer Add(const UnicodeString& aName, TObject* aObject);
    Integer Insert(Integer aIndex, const UnicodeString& aName, TObject* aObject);
    void Move(Integer aCurIndex, Integer aNewIndex);
    void ClearList();
    void DeleteByIndex(Integer aIndex);
    void DeleteByName(const UnicodeString& aName);
    void DeleteObject(const TObject* aObject);
    Integer FindByName(const UnicodeString& aName) const;
    // The name at aIndex, or the empty text from Count on.
    UnicodeString FindByIndex(Integer aIndex) const;
    const UnicodeString& GetItem(Integer aIndex) const;
    Integer GetObjectIndex(const TObject* aObject) const;
    // Null for -1 and from Count on.
    TObject* ObjectByIndex(Integer aIndex) const;
    // Null from Count on.
    TObject* ObjectAt(Integer aIndex) const;
    TObject* ObjectByName(const UnicodeString& aName) const;
    // Destroys the object at aIndex (whatever FreeObjectsOnDelete says) unless it is aObject
    // itself, and stores aObject there; false for an index outside the list.
    bool ReplaceByIndex(Integer aIndex, TObject* aObject);
    bool ReplaceByName(const UnicodeString& aName, TObject* aObject);
    void Sort();

    Integer Capacity() const { return FList ? FList->Capacity() : 0; }
    void SetCapacity(Integer aValue) {
        if (FList) FList->SetCapacity(aValue);
    }
    Integer Count() const { return FList ? FList->Count() : 0; }
    TStringListSortCompare CustomSortFunction() const noexcept { return FCustomSortFunction; }
    void SetCustomSortFunction(TStringListSortCompare aValue) noexcept { FCustomSortFunction = aValue; }
    bool FreeObjectsOnDelete() const noexcept { return FFreeObjectsOnDelete; }
    void SetFreeObjectsOnDelete(bool aValue) noexcept { FFreeObjectsOnDelete = aValue; }
    // The string list itself; the object list owns whatever list it holds.
    TStringList* List() const noexcept { return FList; }
    void SetList(TStringList* aValue) noexcept { FList = aValue; }

private:
    TStringListSortCompare FCustomSortFunction = nullptr;
    bool FFreeObjectsOnDelete = true;
    TStringList* FList = nullptr;
};

// A linear-look-up object list with a re-entrant lock. Its list operations do not lock:
// callers bracket them with Lock and Unlock.
class TzvCriticalSectionObjectList : public TzvObjectList {
public:
    TzvCriticalSectionObjectList() : TzvObjectList(false) {}
    void Lock() { FCriticalSection.lock(); }
    void Unlock() { FCriticalSection.unlock(); }

private:
    std::recursive_mutex FCriticalSection;
};

} // namespace kx
