// Key base class, key index base class and the list of named key indexes of an indexed list.
#pragma once

#include "framework/KXClasses.h"
#include "rtl/Classes.h"
#include "rtl/System.h"

#include <memory>
#include <unordered_map>

namespace kx {

// Base of every key object.
class TkxKey : public TObject {
public:
    // Abstract: raises the abstract-call error here.
    virtual UnicodeString GetKeyValueAsString() const;
    // Instance size of the object's class.
    virtual uint32_t GetSize() const;
};

// Ordered index of values (as a rule rows) by key objects, kept in one pointer map.
// Keys made by Add(aValue) belong to the index while IsKeyOwner is set; values never do.
class TkxKeyIndex : public TObject {
public:
    TkxKeyIndex(const UnicodeString& aIndexName, TCompareProc aCompareProc, bool aIgnoreDuplicates);
    ~TkxKeyIndex() override;
    void AfterConstruction() override;

    // Virtual operations, in their fixed order.
    virtual void* CreateSearchKey();
    // Sets the key's segments from a value; may replace the key itself.
    virtual void FillKey(void*& aKey, void* aValue);
    virtual UnicodeString GetKeyText(void* aKey);
    virtual void KeyAdded(void* aKey, void* aValue);
    virtual void KeyRemoving(void* aKey, void* aValue);
    // Inserts aValue under a key made from it; a duplicate raises unless IgnoreDuplicates.
    virtual bool Add(void* aValue);
    virtual void* CreateKey(void* aValue);
    virtual uint32_t GetSize();
    // Removes the entry that holds exactly aValue; true when it was removed.
    virtual bool RemoveValue(void* aValue);

    // Inserts the pair as given; false for an equal key, with no exception and no change.
    bool Add(void* aKey, void* aValue);
    void ClearIndex();
    bool First();
    bool Last();
    bool Next();
    bool Prev();
    void* GetFirst() { return First() ? CurrentValue() : nullptr; }
    void* GetLast() { return Last() ? CurrentValue() : nullptr; }
    void* GetNext() { return Next() ? CurrentValue() : nullptr; }
    void* GetPrev() { return Prev() ? CurrentValue() : nullptr; }
    bool Locate(void* aKey) { return FPointerMap->Locate(ltEqual, aKey); }
    bool Locate(TLocType Lt, void* aKey) { return FPointerMap->Locate(Lt, aKey); }
    // The first entry whose key orders after aKey.
    bool GotoNearest(void* aKey) { return FPointerMap->Locate(ltGreat, aKey); }
    // Removes the entry at the cursor; true when the cursor then stands on the following entry.
    bool Remove();

    static uint32_t CalculateSize(uint32_t aCount);

    uint32_t Count() const noexcept { return FCount; }
    bool Eof() const noexcept { return FEof; }
    bool IgnoreDuplicates() const noexcept { return FIgnoreDuplicates; }
    void SetIgnoreDuplicates(bool aValue) noexcept { FIgnoreDuplicates = aValue; }
    bool IsKeyOwner() const noexcept { return FIsKeyOwner; }
    void SetIsKeyOwner(bool aValue) noexcept { FIsKeyOwner = aValue; }
    const UnicodeString& Name() const noexcept { return FName; }
    void SetName(const UnicodeString& aValue) { FName = aValue; }
    // The reusable key that typed Locate and Find calls fill; made on first use.
    void* SearchKey();
    void* CurrentKey() { return FPointerMap->CurrentKey(); }
    void* CurrentValue() { return FPointerMap->CurrentValue(); }

protected:
    // Locates aKey; when the entry found holds another value or none, finds aValue's entry by
    // identity instead. Removes it and gives true, or gives false when aValue is not held.
    bool RemoveValueFrom(void* aKey, void* aValue);
    // Replaces the search key, freeing the previous one.
    void SetSearchKey(void* aKey);
    static void FreeKey(void* aKey);

    uint32_t FCount = 0;
    bool FEof = true;
    bool FIgnoreDuplicates = false;
    bool FIsKeyOwner = true;
    UnicodeString FName;
    TPointerMap* FPointerMap = nullptr;
    void* FSearchKey = nullptr;
    bool FSearchKeyMade = false;

private:
    bool RemoveByIdentity(void* aValue);
    void FreeKeys();
    // Value -> key of every entry, built on the first removal whose key search misses and kept
    // in step from then on, so that removing rows whose fields changed stays O(log n) each.
    std::unique_ptr<std::unordered_multimap<void*, void*>> FValueKeys;
};

// The named key indexes of one indexed list; owns them.
class TkxKeyIndexList : public TList {
public:
    TkxKeyIndexList() = default;
    ~TkxKeyIndexList() override;

    TkxKeyIndex* operator[](Integer aIndex) const { return static_cast<TkxKeyIndex*>(Get(aIndex)); }
    void AddItem(TkxKeyIndex* aItem) { TList::Add(aItem); }
    void ClearIndexes();
    // Takes the index out of the list and frees it; one not in the list is the list's index error.
    void Delete(TkxKeyIndex* aItem);
    // First index whose Name equals aName exactly, or null.
    TkxKeyIndex* Find(const UnicodeString& aName) const;
};

} // namespace kx
