/*
 * Keeps a process-wide registry of table and field descriptions, filled on demand. A look-up by
 * class ID or name takes the registry lock, searches the indexed collections and, on a miss, calls
 * an installed driver that registers the table. The registry's two collections hold the table and
 * field items, while each table keeps its own lists that only refer to its fields, so adding and
 * removing must keep both sides in step. The routines at the end turn field names into field lists
 * and compare such lists.
 */
#include "framework/collections/Metadata.h"

#include "framework/FrameworkUnits.h"
#include "framework/UFunctions.h"
#include "framework/collections/kxPoolUnit.h"
#include "rtl/SysUtils.h"

#include <atomic>

namespace kx {

namespace {

// Null until MetadataInstance first needs the registry, and null again after FreeMetadataInstance.
constinit std::atomic<TkxMetadata*> gMetadata{nullptr};

// The three drivers are null until SetMetadataDrivers installs them. Each is published on its own,
// not as a set, so install them before other threads start looking up tables.
constinit std::atomic<TkxMetadataTableItem* (*)(Integer)> gRegisterByClassID{nullptr};
constinit std::atomic<TkxMetadataTableItem* (*)(const UnicodeString&)> gRegisterByName{nullptr};
constinit std::atomic<Integer (*)(const UnicodeString&)> gTableNameToClassID{nullptr};

// Raised both when no driver is installed and when the driver gives null, so the message alone
// does not tell the two apart.
[[noreturn]] void RaiseClassIDNotSupported(Integer aClassID) {
    throw Exception(Format(u"RegisterTableMetadata error: ClassID=%d is not supported", {aClassID}));
}

[[noreturn]] void RaiseTableNotSupported(const UnicodeString& aTableName) {
    throw Exception(Format(u"RegisterTableMetadata error: table \"%s\" is not supported", {aTableName}));
}

} // namespace

// ---- TVarRecArray

TVarRecArray& TVarRecArray::operator=(const TVarRecArray& aOther) {
    // Without this test, assigning an array to itself would clear the very items about to be
    // copied.
    if (this == &aOther) return *this;
    FItems.clear();
    FTexts.clear();
    for (const TVarRec& lItem : aOther.FItems) {
        // Text goes through AddText, so the new entry is built on this array's own copy. Copying
        // the record as it stands would tie it to the text held by the other array.
        if (lItem.VType == vtAnsiString)
            AddText(lItem.AnsiText());
        else
            FItems.push_back(lItem);
    }
    return *this;
}

void TVarRecArray::AddText(const UnicodeString& aText) {
    FTexts.push_back(aText);
    // The entry is built from the stored string, not from aText, so it does not depend on the
    // caller's argument staying alive.
    FItems.push_back(TVarRec::Utf16AnsiString(FTexts.back()));
}

void TVarRecArray::AddInteger(Integer aValue) {
    FItems.emplace_back(aValue);
}

void TVarRecArray::AddExtended(double aValue) {
    FItems.emplace_back(aValue);
}

// ---- TkxMetadataFieldList

TkxMetadataFieldList::TkxMetadataFieldList(bool aIndexed) {
    // Only an indexed list can serve Find. The index refuses a second field of the same name, so a
    // table cannot list one name twice.
    if (aIndexed) FIndex = AddStringIndex(u"idxPrimary", u"FieldName", false);
}

void TkxMetadataFieldList::Add(TkxMetadataFieldItem* aItem) {
    TkxList::Add(aItem);
}

TkxMetadataFieldItem* TkxMetadataFieldList::Items(Integer aIndex) const {
    return static_cast<TkxMetadataFieldItem*>(TkxList::Items(aIndex));
}

TkxMetadataFieldItem* TkxMetadataFieldList::Find(const UnicodeString& aFieldName) {
    if (!FIndex) throw Exception(ClassName() + u".FindByFieldName failed: list is not indexed");
    // The index hands back an untyped pointer that was stored as a TkxCollectionItem_ pointer. It
    // must return to that type before the cast down to the field item; a direct cast could give a
    // wrong address. An absent name gives null.
    return static_cast<TkxMetadataFieldItem*>(static_cast<TkxCollectionItem_*>(FIndex->Find(aFieldName)));
}

// Joins the names in list order, so fields AAD_COM_ID and AAD_CODE give "AAD_COM_ID; AAD_CODE". An
// empty list gives empty text.
UnicodeString TkxMetadataFieldList::FieldListToStr() const {
    UnicodeString lResult;
    for (Integer i = 0; i < Count(); ++i) {
        if (!lResult.empty()) lResult += u"; ";
        lResult += Items(i)->FieldName();
    }
    return lResult;
}

TVarRecArray TkxMetadataFieldList::DataAsVarRecArray() const {
    TVarRecArray lResult;
    for (Integer i = 0; i < Count(); ++i)
        lResult.AddText(Items(i)->FieldName());
    return lResult;
}

// ---- TkxMetadataFieldItem

void TkxMetadataFieldItem::ClearData() {
    TkxCollectionItem_::ClearData();
    FFieldID = 0;
    FFieldName.clear();
    FFieldType = ftUnknown;
    FTable = nullptr;
}

// Answers just the two names that the field indexes read, matched in exact letter case. An index
// over another property needs a branch here, or adding an item to it raises.
void TkxMetadataFieldItem::GetValueByName(const UnicodeString& aFieldName, Variant& Value) {
    if (aFieldName == u"FieldName")
        Value = FFieldName;
    else if (aFieldName == u"TableName")
        Value = TableName();
    else
        throw Exception(
            Format(u"%s.GetValueByName: Field \"%s\" is not supported", {ClassName(), aFieldName}));
}

TkxCollectionItem_* TkxMetadataFieldItem::NewInstance() const {
    return Create<TkxMetadataFieldItem>();
}

// Class ID and table name are read through the table and not stored, so a field without a table
// gives 0 and an empty name.
Integer TkxMetadataFieldItem::ClassID() const {
    return FTable ? FTable->ClassID() : 0;
}

UnicodeString TkxMetadataFieldItem::TableName() const {
    return FTable ? FTable->TableName() : UnicodeString();
}

// ---- TkxMetadataTableItem

TkxMetadataTableItem::TkxMetadataTableItem() {
    // The first list holds all the table's fields and finds them by name; the second holds the key
    // segments in the order they were added and cannot be searched by name.
    FFields = new TkxMetadataFieldList(true);
    try {
        FPrimaryKeySegments = new TkxMetadataFieldList(false);
        FPrimaryKeySegments->SetCapacity(1);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the first list is
        // freed by hand.
        delete FFields;
        throw;
    }
}

TkxMetadataTableItem::~TkxMetadataTableItem() {
    // Frees the two lists only. The field items they point at belong to the registry's field
    // collection.
    delete FPrimaryKeySegments;
    delete FFields;
}

void TkxMetadataTableItem::ClearData() {
    TkxCollectionItem_::ClearData();
    FClassID = 0;
    FTableName.clear();
    FIncludeIntoDataLib = false;
    FSynchronizationType = 0;
    FAutoRefresh = false;
    FStoreInLocalFile = false;
    FIsVirtual = false;
    FIsPrimaryKeySingleSegInt = false;
    FPrimaryKeyFieldName.clear();
}

// Serves the name and class ID indexes of the table collection. Any name other than "TableName"
// gives the class ID; nothing is raised for an unknown one.
void TkxMetadataTableItem::GetValueByName(const UnicodeString& aFieldName, Variant& Value) {
    if (aFieldName == u"TableName")
        Value = FTableName;
    else
        Value = FClassID;
}

TkxCollectionItem_* TkxMetadataTableItem::NewInstance() const {
    return Create<TkxMetadataTableItem>();
}

// The field must already be in the table, or GetField raises. The single-integer-key flag is
// worked out anew at each call: a first segment AAD_ID of type ftInteger sets the flag and the key
// field name, and a second segment makes the count 2, which clears both.
void TkxMetadataTableItem::AddPrimaryKeySegment(const UnicodeString& aFieldName) {
    TkxMetadataFieldItem* lField = GetField(aFieldName);
    FPrimaryKeySegments->Add(lField);
    FIsPrimaryKeySingleSegInt = FPrimaryKeySegments->Count() == 1 &&
                                (lField->FieldType() == ftSmallint || lField->FieldType() == ftInteger);
    if (FIsPrimaryKeySingleSegInt)
        FPrimaryKeyFieldName = lField->FieldName();
    else
        FPrimaryKeyFieldName.clear();
}

// Gives the field or raises, never null. The lock covers the search alone and is let go on both
// paths before any error about a missing field is built.
TkxMetadataFieldItem* TkxMetadataTableItem::GetField(const UnicodeString& aFieldName) {
    TkxMetadataFieldItem* lField;
    {
        Lock();
        try {
            lField = FFields->Find(aFieldName);
        } catch (...) {
            Unlock();
            throw;
        }
        Unlock();
    }
    if (!lField) throw Exception(Format(u"kxMetadata: field \"%s.%s\" not found", {FTableName, aFieldName}));
    return lField;
}

void TkxMetadataTableItem::Lock() {
    // A table not yet attached to a registry has no lock to take, so its look-ups run unguarded.
    if (FkxMetadata) FkxMetadata->Lock();
}

void TkxMetadataTableItem::Unlock() {
    if (FkxMetadata) FkxMetadata->Unlock();
}

// ---- TkxMetadataFieldCollection

TkxMetadataFieldCollection::TkxMetadataFieldCollection() {
    // Keyed by table and field name together: two tables may each have a field of the same name,
    // but one table may not have it twice.
    FIndex = AddStrStrIndex(u"idxPrimary", u"TableName", u"FieldName", false);
    SetLogChanges(false);
}

TkxCollectionItem_* TkxMetadataFieldCollection::CreateNewItem() {
    return Create<TkxMetadataFieldItem>();
}

TkxMetadataFieldItem* TkxMetadataFieldCollection::Find(const UnicodeString& aTableName,
                                                       const UnicodeString& aFieldName) {
    return static_cast<TkxMetadataFieldItem*>(
        static_cast<TkxCollectionItem_*>(FIndex->Find(aTableName, aFieldName)));
}

// ---- TkxMetadataTableCollection

TkxMetadataTableCollection::TkxMetadataTableCollection() {
    // Both indexes refuse duplicates, so a table whose name or class ID is already taken is not
    // added.
    FidxTableName = AddStringIndex(u"idxTableName", u"TableName", false);
    FidxClassID = AddIntegerIndex(u"idxClassID", u"ClassID", false);
    SetLogChanges(false);
}

TkxCollectionItem_* TkxMetadataTableCollection::CreateNewItem() {
    return Create<TkxMetadataTableItem>();
}

TkxMetadataTableItem* TkxMetadataTableCollection::Find(Integer aClassID) {
    return static_cast<TkxMetadataTableItem*>(static_cast<TkxCollectionItem_*>(FidxClassID->Find(aClassID)));
}

TkxMetadataTableItem* TkxMetadataTableCollection::Find(const UnicodeString& aTableName) {
    return static_cast<TkxMetadataTableItem*>(
        static_cast<TkxCollectionItem_*>(FidxTableName->Find(aTableName)));
}

// First and Next move a position kept inside the name index itself. Two walks at the same time
// would disturb each other, and a walk gives tables in name order.
TkxMetadataTableItem* TkxMetadataTableCollection::First() {
    return static_cast<TkxMetadataTableItem*>(static_cast<TkxCollectionItem_*>(FidxTableName->GetFirst()));
}

TkxMetadataTableItem* TkxMetadataTableCollection::Next() {
    return static_cast<TkxMetadataTableItem*>(static_cast<TkxCollectionItem_*>(FidxTableName->GetNext()));
}

// ---- TkxMetadata

TkxMetadata::TkxMetadata() {
    FTables = Create<TkxMetadataTableCollection>();
    try {
        FFields = Create<TkxMetadataFieldCollection>();
        FLock = new TCriticalSection();
    } catch (...) {
        TObject::Free(FFields);
        TObject::Free(FTables);
        throw;
    }
    FLockFunc = [this] { FLock->Enter(); };
    FUnlockFunc = [this] { FLock->Leave(); };
}

TkxMetadata::~TkxMetadata() {
    // The tables' field lists only refer to field items: empty them before the items go.
    for (Integer i = 0; i < FTables->Count(); ++i) {
        auto* lTable = static_cast<TkxMetadataTableItem*>(FTables->Items(i));
        lTable->PrimaryKeySegments()->Clear();
        lTable->Fields()->Clear();
    }
    // Fields go before tables because a field item reads its table name through the table it
    // points at.
    TObject::Free(FFields);
    TObject::Free(FTables);
    delete FLock;
}

// The item is filled in before it is added, because both table indexes read its name and class ID
// on entry. The name is stored as given; only an upper-case one is found from other letter cases.
// No lock is taken here: a driver called by GetTable already runs under it.
TkxMetadataTableItem* TkxMetadata::AddTable(Integer aClassID, const UnicodeString& aTableName,
                                            bool aIncludeIntoDataLib, Integer aSynchronizationType,
                                            bool aAutoRefresh, bool aStoreInLocalFile, bool aIsVirtual) {
    TkxMetadataTableItem* lItem = Create<TkxMetadataTableItem>();
    lItem->SetkxMetadata(this);
    lItem->SetClassID(aClassID);
    lItem->SetTableName(aTableName);
    lItem->SetIncludeIntoDataLib(aIncludeIntoDataLib);
    lItem->SetSynchronizationType(aSynchronizationType);
    lItem->SetAutoRefresh(aAutoRefresh);
    lItem->SetStoreInLocalFile(aStoreInLocalFile);
    lItem->SetIsVirtual(aIsVirtual);
    try {
        FTables->Add(lItem);
    } catch (...) {
        // The collection let the refused item go from every index; it is nobody's now.
        lItem->Free();
        throw;
    }
    return lItem;
}

TkxMetadataFieldItem* TkxMetadata::AddField(TkxMetadataTableItem* aTable, Integer aFieldID,
                                            const UnicodeString& aFieldName, TFieldType aFieldType) {
    if (!aTable) throw Exception(u"TkxMetadata.AddField failed: table is not assigned");
    TkxMetadataFieldItem* lItem = Create<TkxMetadataFieldItem>();
    // The field collection's index reads the table name, so the table comes first.
    lItem->SetTable(aTable);
    lItem->SetFieldID(aFieldID);
    lItem->SetFieldName(aFieldName);
    lItem->SetFieldType(aFieldType);
    try {
        FFields->Add(lItem);
    } catch (...) {
        lItem->Free();
        throw;
    }
    try {
        // The field must be in both places or in neither, so a refusal by the table's own list
        // takes it out of the field collection again.
        aTable->Fields()->Add(lItem);
    } catch (...) {
        FFields->Delete(lItem);
        throw;
    }
    return lItem;
}

void TkxMetadata::RemoveTable(TkxMetadataTableItem* aTable) {
    if (!aTable) return;
    TkxMetadataLockGuard lGuard(*this);
    // Looks for the pointer itself before anything is read through it, so a table that is not in
    // this registry is left alone.
    if (FTables->IndexOf(aTable) < 0) return;
    std::vector<TkxMetadataFieldItem*> lFields;
    lFields.reserve(static_cast<size_t>(aTable->Fields()->Count()));
    // The pointers are copied out first, since clearing the table's list below would lose the way
    // to its fields.
    for (Integer i = 0; i < aTable->Fields()->Count(); ++i)
        lFields.push_back(aTable->Fields()->Items(i));
    aTable->PrimaryKeySegments()->Clear();
    aTable->Fields()->Clear();
    // The fields leave the collection while the table still exists, because their index entries
    // are keyed by its name. The table goes last.
    for (TkxMetadataFieldItem* lField : lFields)
        FFields->Delete(lField);
    FTables->Delete(aTable);
}

TkxMetadataTableItem* TkxMetadata::GetTable(Integer aClassID) {
    TkxMetadataLockGuard lGuard(*this);
    if (TkxMetadataTableItem* lTable = FTables->Find(aClassID)) return lTable;
    // Still under the lock: a second thread missing the same table waits here and then finds it.
    auto lRegister = gRegisterByClassID.load(std::memory_order_acquire);
    if (!lRegister) RaiseClassIDNotSupported(aClassID);
    // The driver has to add the table to the registry itself. Its result is only passed on here,
    // so a table that was not added would miss again at the next look-up.
    TkxMetadataTableItem* lTable = lRegister(aClassID);
    if (!lTable) RaiseClassIDNotSupported(aClassID);
    return lTable;
}

TkxMetadataTableItem* TkxMetadata::GetTable(const UnicodeString& aTableName) {
    TkxMetadataLockGuard lGuard(*this);
    // FindTable takes the same lock a second time on this thread, which the critical section
    // allows. The driver's own field look-ups rely on this too.
    if (TkxMetadataTableItem* lTable = FindTable(aTableName)) return lTable;
    auto lRegister = gRegisterByName.load(std::memory_order_acquire);
    if (!lRegister) RaiseTableNotSupported(aTableName);
    TkxMetadataTableItem* lTable = lRegister(aTableName);
    if (!lTable) RaiseTableNotSupported(aTableName);
    return lTable;
}

TkxMetadataTableItem* TkxMetadata::FindTable(Integer aClassID) {
    TkxMetadataLockGuard lGuard(*this);
    return FTables->Find(aClassID);
}

TkxMetadataTableItem* TkxMetadata::FindTable(const UnicodeString& aTableName) {
    TkxMetadataLockGuard lGuard(*this);
    if (TkxMetadataTableItem* lTable = FTables->Find(aTableName)) return lTable;
    // Registration keys the tables by their upper-case names: another letter case of a
    // registered name is that table, not a new one.
    UnicodeString lUpper = UpperCase(aTableName);
    // The exact name is tried first. "Deals" then gets a second search as "DEALS", while "DEALS"
    // itself does not, as it would only repeat the first.
    if (lUpper != aTableName) return FTables->Find(lUpper);
    return nullptr;
}

// Neither First nor Next takes the lock, unlike the look-ups. A caller walking the tables while
// others may register some must hold it for the whole walk.
TkxMetadataTableItem* TkxMetadata::First() {
    return FTables->First();
}

TkxMetadataTableItem* TkxMetadata::Next() {
    return FTables->Next();
}

// ---- Drivers

void SetMetadataDrivers(const TkxMetadataDrivers& aDrivers) noexcept {
    gRegisterByClassID.store(aDrivers.RegisterByClassID, std::memory_order_release);
    gRegisterByName.store(aDrivers.RegisterByName, std::memory_order_release);
    gTableNameToClassID.store(aDrivers.TableNameToClassID, std::memory_order_release);
}

// Gives the drivers in the form SetMetadataDrivers takes, so a caller can keep them and put them
// back later.
TkxMetadataDrivers GetMetadataDrivers() noexcept {
    TkxMetadataDrivers lResult;
    lResult.RegisterByClassID = gRegisterByClassID.load(std::memory_order_acquire);
    lResult.RegisterByName = gRegisterByName.load(std::memory_order_acquire);
    lResult.TableNameToClassID = gTableNameToClassID.load(std::memory_order_acquire);
    return lResult;
}

Integer MetadataTableNameToClassID(const UnicodeString& aTableName) {
    auto lMap = gTableNameToClassID.load(std::memory_order_acquire);
    if (!lMap)
        throw Exception(Format(u"TableNameToClassID error: Table \"%s\" is not supported", {aTableName}));
    return lMap(aTableName);
}

// ---- Routines

TkxMetadata* MetadataInstance() {
    TkxMetadata* lMetadata = gMetadata.load(std::memory_order_acquire);
    if (lMetadata) return lMetadata;
    // Normally made once on the main thread at start-up; should two threads race here, one
    // registry wins and the other is dropped before anybody saw it.
    TkxMetadata* lNew = Create<TkxMetadata>();
    // When another thread got there first, the failed exchange writes that thread's registry into
    // lMetadata, which is what the last line returns.
    if (gMetadata.compare_exchange_strong(lMetadata, lNew, std::memory_order_acq_rel)) return lNew;
    TObject::Free(lNew);
    return lMetadata;
}

void FreeMetadataInstance() {
    // The pointer is cleared before the registry is freed, so no new caller can pick up a dying
    // one. Tables and fields obtained earlier are gone after this, and a later MetadataInstance
    // starts an empty registry.
    TObject::Free(gMetadata.exchange(nullptr, std::memory_order_acq_rel));
}

void RegisterUnits_kxCollectionClassesUnit(TUnitList& aUnits) {
    RegisterUnits_Framework(aUnits);
    RegisterUnits_kxPoolUnit(aUnits);
    // After the pool unit: the registry is freed before the pool cleaner stops.
    aUnits.Add("kxCollectionClassesUnit", TUnitStep::Pool, nullptr, &FreeMetadataInstance);
}

TkxMetadataTableItem* FindTableMetadata(const UnicodeString& aTableName) {
    return MetadataInstance()->GetTable(aTableName);
}

TkxMetadataTableItem* FindTableMetadata(Integer aClassID) {
    return MetadataInstance()->GetTable(aClassID);
}

// An unknown class ID and an unknown field both raise, so callers need no null check.
TkxMetadataFieldItem* FindFieldMetadata(Integer aClassID, const UnicodeString& aFieldName) {
    return FindTableMetadata(aClassID)->GetField(aFieldName);
}

UnicodeString GetStringFromVarRec(const TVarRec& aElement) {
    try {
        UnicodeString lText;
        switch (aElement.VType) {
        case vtString:
        case vtAnsiString:
            lText = aElement.AnsiText();
            break;
        case vtPWideChar: // a text literal
            // A null text pointer counts as empty text rather than an error.
            if (aElement.VPWideChar) lText = aElement.VPWideChar;
            break;
        case vtWideString:
        case vtUnicodeString:
            if (aElement.VUnicodeString) lText = *aElement.VUnicodeString;
            break;
        default:
            throw Exception(Format(u"Param type %d not supported", {Integer(aElement.VType)}));
        }
        // Upper case lets a caller write aad_id for a field registered as AAD_ID, since the field
        // search itself is given one spelling only.
        return UpperCase(lText);
    } catch (const std::exception& e) {
        throw Exception(Format(u"Function %s failed: %s", {u"GetStringFromVarRec", ExceptionMessage(e)}));
    }
}

void FillFieldList(const UnicodeString& aTableName, TkxMetadataFieldList* aFieldList,
                   TVarRecList aFieldNames) {
    try {
        if (!aFieldList) throw Exception(u"field list is not assigned");
        // Cleared before the look-ups, so earlier content is lost even when the call fails. If the
        // third name is unknown, the first two fields stay in the list.
        aFieldList->Clear();
        TkxMetadataTableItem* lTable = FindTableMetadata(aTableName);
        for (const TVarRec& lName : aFieldNames)
            aFieldList->Add(lTable->GetField(GetStringFromVarRec(lName)));
    } catch (const std::exception& e) {
        // Messages nest: a number given as a name yields "Function FillFieldList failed: Function
        // GetStringFromVarRec failed: Param type ...".
        throw Exception(Format(u"Function %s failed: %s", {u"FillFieldList", ExceptionMessage(e)}));
    }
}

// A null list sorts before any other, even an empty one. Length decides next, so two fields sort
// after one whatever their names, and only lists of equal length are compared name by name. Order
// counts: A, B and B, A are different lists.
Integer CompareFieldLists(TkxMetadataFieldList* aList1, TkxMetadataFieldList* aList2) {
    if (!aList1 && !aList2) return 0;
    if (!aList1) return -1;
    if (!aList2) return 1;
    if (aList1->Count() != aList2->Count()) return aList1->Count() > aList2->Count() ? 1 : -1;
    for (Integer i = 0; i < aList1->Count(); ++i) {
        Integer lResult = CompareStrOrdinal(aList1->Items(i)->FieldName(), aList2->Items(i)->FieldName());
        if (lResult != 0) return lResult;
    }
    return 0;
}

} // namespace kx
