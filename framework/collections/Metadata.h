// The schema registry: every known table with its class id, flags, fields and primary-key
// segments. One registry per process (MetadataInstance); tables join it at start-up or on their
// first look-up, through the registration drivers that the table layer installs.
#pragma once

#include "framework/collections/Collection.h"
#include "framework/collections/CollectionItem.h"
#include "framework/collections/List.h"
#include "framework/collections/TypedKeyIndexes.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"
#include "rtl/Units.h"
#include "rtl/data/FieldTypes.h"

#include <deque>
#include <functional>
#include <vector>

namespace kx {

class TkxMetadata;
class TkxMetadataTableItem;
class TkxMetadataFieldItem;

// A value list that keeps its own texts, so that it can be stored and handed on. Text elements
// have kind vtAnsiString holding UTF-16 text (TVarRec::Utf16AnsiString); the readers of value
// lists take either payload of that kind.
class TVarRecArray {
public:
    TVarRecArray() = default;
    TVarRecArray(const TVarRecArray& aOther) { *this = aOther; }
    TVarRecArray& operator=(const TVarRecArray& aOther);
    TVarRecArray(TVarRecArray&&) noexcept = default;
    TVarRecArray& operator=(TVarRecArray&&) noexcept = default;

    void AddText(const UnicodeString& aText);
    void AddInteger(Integer aValue);
    void AddExtended(double aValue);

    Integer Count() const noexcept { return static_cast<Integer>(FItems.size()); }
    const TVarRec& operator[](Integer aIndex) const { return FItems.at(static_cast<size_t>(aIndex)); }
    TVarRecList List() const noexcept { return TVarRecList(FItems.data(), FItems.size()); }
    operator TVarRecList() const noexcept { return List(); }

private:
    std::vector<TVarRec> FItems;
    std::deque<UnicodeString> FTexts; // a deque keeps the addresses the elements point to
};

// The fields of one table or a selection of them; refers to the registry's field items and
// never owns them.
class TkxMetadataFieldList : public TkxList {
public:
    // Indexed: a case-sensitive index "idxPrimary" on the field name, duplicates refused.
    explicit TkxMetadataFieldList(bool aIndexed);

    void Add(TkxMetadataFieldItem* aItem);
    TkxMetadataFieldItem* Items(Integer aIndex) const;
    TkxMetadataFieldItem* operator[](Integer aIndex) const { return Items(aIndex); }
    // Exact look-up in the list's index; nullptr when absent. A list without index raises.
    TkxMetadataFieldItem* Find(const UnicodeString& aFieldName);
    // The field names joined by "; ".
    UnicodeString FieldListToStr() const;
    TVarRecArray DataAsVarRecArray() const;

private:
    TkxStringKeyIndex* FIndex = nullptr;
};

class TkxMetadataFieldItem : public TkxCollectionItem_ {
public:
    void ClearData() override;
    // "FieldName" and "TableName" as text; any other name raises.
    void GetValueByName(const UnicodeString& aFieldName, Variant& Value) override;
    TkxCollectionItem_* NewInstance() const override;

    Integer FieldID() const noexcept { return FFieldID; }
    void SetFieldID(Integer aValue) noexcept { FFieldID = aValue; }
    const UnicodeString& FieldName() const noexcept { return FFieldName; }
    void SetFieldName(const UnicodeString& aValue) { FFieldName = aValue; }
    TFieldType FieldType() const noexcept { return FFieldType; }
    void SetFieldType(TFieldType aValue) noexcept { FFieldType = aValue; }
    TkxMetadataTableItem* Table() const noexcept { return FTable; }
    void SetTable(TkxMetadataTableItem* aValue) noexcept { FTable = aValue; }
    // The table's; 0 and empty without table.
    Integer ClassID() const;
    UnicodeString TableName() const;

private:
    Integer FFieldID = 0;
    UnicodeString FFieldName;
    TFieldType FFieldType = ftUnknown;
    TkxMetadataTableItem* FTable = nullptr;
};

class TkxMetadataTableItem : public TkxCollectionItem_ {
public:
    TkxMetadataTableItem();
    ~TkxMetadataTableItem() override;

    void ClearData() override;
    // "TableName" as text; every other name gives the class id.
    void GetValueByName(const UnicodeString& aFieldName, Variant& Value) override;
    TkxCollectionItem_* NewInstance() const override;

    // Appends the named field (GetField: an unknown name raises, nothing changes).
    void AddPrimaryKeySegment(const UnicodeString& aFieldName);
    // The table's field of exactly that name; raises "kxMetadata: field "%s.%s" not found".
    TkxMetadataFieldItem* GetField(const UnicodeString& aFieldName);
    bool IsMaintenanceTable() const noexcept { return FIncludeIntoDataLib && FSynchronizationType == 1; }
    // The registry's lock.
    void Lock();
    void Unlock();

    bool AutoRefresh() const noexcept { return FAutoRefresh; }
    void SetAutoRefresh(bool aValue) noexcept { FAutoRefresh = aValue; }
    TkxMetadata* kxMetadata() const noexcept { return FkxMetadata; }
    void SetkxMetadata(TkxMetadata* aValue) noexcept { FkxMetadata = aValue; }
    Integer ClassID() const noexcept { return FClassID; }
    void SetClassID(Integer aValue) noexcept { FClassID = aValue; }
    TkxMetadataFieldList* Fields() const noexcept { return FFields; }
    bool IncludeIntoDataLib() const noexcept { return FIncludeIntoDataLib; }
    void SetIncludeIntoDataLib(bool aValue) noexcept { FIncludeIntoDataLib = aValue; }
    bool IsPrimaryKeySingleSegInt() const noexcept { return FIsPrimaryKeySingleSegInt; }
    bool IsVirtual() const noexcept { return FIsVirtual; }
    void SetIsVirtual(bool aValue) noexcept { FIsVirtual = aValue; }
    const UnicodeString& PrimaryKeyFieldName() const noexcept { return FPrimaryKeyFieldName; }
    TkxMetadataFieldList* PrimaryKeySegments() const noexcept { return FPrimaryKeySegments; }
    bool StoreInLocalFile() const noexcept { return FStoreInLocalFile; }
    void SetStoreInLocalFile(bool aValue) noexcept { FStoreInLocalFile = aValue; }
    Integer SynchronizationType() const noexcept { return FSynchronizationType; }
    void SetSynchronizationType(Integer aValue) noexcept { FSynchronizationType = aValue; }
    const UnicodeString& TableName() const noexcept { return FTableName; }
    void SetTableName(const UnicodeString& aValue) { FTableName = aValue; }

private:
    bool FAutoRefresh = false;
    TkxMetadata* FkxMetadata = nullptr;
    Integer FClassID = 0;
    TkxMetadataFieldList* FFields = nullptr;
    bool FIncludeIntoDataLib = false;
    bool FIsPrimaryKeySingleSegInt = false;
    bool FIsVirtual = false;
    UnicodeString FPrimaryKeyFieldName;
    TkxMetadataFieldList* FPrimaryKeySegments = nullptr;
    bool FStoreInLocalFile = false;
    Integer FSynchronizationType = 0;
    UnicodeString FTableName;
};

// Every field of every registered table; owns the field items.
class TkxMetadataFieldCollection : public TkxCollection_ {
public:
    TkxMetadataFieldCollection();
    TkxCollectionItem_* CreateNewItem() override;
    // Table and field name, ASCII letters without case; nullptr when absent.
    TkxMetadataFieldItem* Find(const UnicodeString& aTableName, const UnicodeString& aFieldName);

private:
    TkxStrStrKeyIndex* FIndex = nullptr;
};

// Every registered table; owns the table items.
class TkxMetadataTableCollection : public TkxCollection_ {
public:
    TkxMetadataTableCollection();
    TkxCollectionItem_* CreateNewItem() override;
    TkxMetadataTableItem* Find(Integer aClassID);
    // Exact, case-sensitive.
    TkxMetadataTableItem* Find(const UnicodeString& aTableName);
    // Walk in ordinal name order; one walk at a time (the cursor is the index's).
    TkxMetadataTableItem* First();
    TkxMetadataTableItem* Next();

private:
    TkxIntegerKeyIndex* FidxClassID = nullptr;
    TkxStringKeyIndex* FidxTableName = nullptr;
};

using TkxMetadataLockFunction = std::function<void()>;

class TkxMetadata : public TObject {
public:
    TkxMetadata();
    ~TkxMetadata() override;

    // The caller holds the lock. A table whose name or class id is registered already is
    // refused with the index's duplicate error; the registry is then as before.
    TkxMetadataTableItem* AddTable(Integer aClassID, const UnicodeString& aTableName,
                                   bool aIncludeIntoDataLib, Integer aSynchronizationType, bool aAutoRefresh,
                                   bool aStoreInLocalFile, bool aIsVirtual);
    // The caller holds the lock. A second field of the same name in the table (ASCII letters
    // without case) is refused with the duplicate error; the registry is then as before.
    TkxMetadataFieldItem* AddField(TkxMetadataTableItem* aTable, Integer aFieldID,
                                   const UnicodeString& aFieldName, TFieldType aFieldType);
    // Takes a table and every field of it out of the registry and frees them: undoes a
    // registration that failed part-way. The caller holds the lock.
    void RemoveTable(TkxMetadataTableItem* aTable);

    // The table, registered through the drivers first when the registry lacks it; never nullptr.
    TkxMetadataTableItem* GetTable(Integer aClassID);
    // Exact name first, then its ASCII upper-case form, then the drivers.
    TkxMetadataTableItem* GetTable(const UnicodeString& aTableName);
    // The registered table or nullptr; never registers.
    TkxMetadataTableItem* FindTable(Integer aClassID);
    TkxMetadataTableItem* FindTable(const UnicodeString& aTableName);

    // Walk in ordinal name order, without lock; one walk at a time.
    TkxMetadataTableItem* First();
    TkxMetadataTableItem* Next();

    // Re-entrant: the holding thread may lock again (a miss registers under the lock, and the
    // registration locks again).
    void Lock() { FLockFunc(); }
    void Unlock() { FUnlockFunc(); }

    const TkxMetadataLockFunction& LockFunc() const noexcept { return FLockFunc; }
    void SetLockFunc(TkxMetadataLockFunction aValue) { FLockFunc = std::move(aValue); }
    const TkxMetadataLockFunction& UnlockFunc() const noexcept { return FUnlockFunc; }
    void SetUnlockFunc(TkxMetadataLockFunction aValue) { FUnlockFunc = std::move(aValue); }

    TkxMetadataTableCollection* Tables() const noexcept { return FTables; }
    TkxMetadataFieldCollection* Fields() const noexcept { return FFields; }

private:
    TkxMetadataFieldCollection* FFields = nullptr;
    TCriticalSection* FLock = nullptr;
    TkxMetadataLockFunction FLockFunc;
    TkxMetadataTableCollection* FTables = nullptr;
    TkxMetadataLockFunction FUnlockFunc;
};

// Holds the registry's lock for a scope.
class TkxMetadataLockGuard {
public:
    explicit TkxMetadataLockGuard(TkxMetadata& aMetadata) : FMetadata(aMetadata) { FMetadata.Lock(); }
    ~TkxMetadataLockGuard() { FMetadata.Unlock(); }
    TkxMetadataLockGuard(const TkxMetadataLockGuard&) = delete;
    TkxMetadataLockGuard& operator=(const TkxMetadataLockGuard&) = delete;

private:
    TkxMetadata& FMetadata;
};

// ---- Registration drivers: the table layer's routines that a registry miss runs (with the
// registry's lock held), and its name-to-class-id mapping. Until they are installed a miss
// finds nothing and raises the drivers' own "not supported" texts.

struct TkxMetadataDrivers {
    TkxMetadataTableItem* (*RegisterByClassID)(Integer aClassID) = nullptr;
    TkxMetadataTableItem* (*RegisterByName)(const UnicodeString& aTableName) = nullptr;
    Integer (*TableNameToClassID)(const UnicodeString& aTableName) = nullptr;
};

void SetMetadataDrivers(const TkxMetadataDrivers& aDrivers) noexcept;
TkxMetadataDrivers GetMetadataDrivers() noexcept;
// The installed mapping, or "TableNameToClassID error: Table "%s" is not supported".
Integer MetadataTableNameToClassID(const UnicodeString& aTableName);

// ---- Routines on the registry

// The process-wide registry, made on the first call.
TkxMetadata* MetadataInstance();
// Frees the registry; a later MetadataInstance makes a new, empty one.
void FreeMetadataInstance();
// The start-up list entry of this unit: its finalization frees the registry. Also registers
// the units this library builds on.
void RegisterUnits_kxCollectionClassesUnit(TUnitList& aUnits);

TkxMetadataTableItem* FindTableMetadata(const UnicodeString& aTableName);
TkxMetadataTableItem* FindTableMetadata(Integer aClassID);
TkxMetadataFieldItem* FindFieldMetadata(Integer aClassID, const UnicodeString& aFieldName);

// The text of one value-list element, ASCII letters upper-cased.
UnicodeString GetStringFromVarRec(const TVarRec& aElement);
// Fills aFieldList with the named fields of the table (names upper-cased first).
void FillFieldList(const UnicodeString& aTableName, TkxMetadataFieldList* aFieldList,
                   TVarRecList aFieldNames);
inline void FillFieldList(const UnicodeString& aTableName, TkxMetadataFieldList* aFieldList,
                          std::initializer_list<TVarRec> aFieldNames) {
    FillFieldList(aTableName, aFieldList, TVarRecList(aFieldNames.begin(), aFieldNames.size()));
}
// Absent lists first, then fewer fields first, then the names ordinally position by position.
Integer CompareFieldLists(TkxMetadataFieldList* aList1, TkxMetadataFieldList* aList2);

} // namespace kx
