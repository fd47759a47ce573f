// A small schema and stand-in registration drivers for the tests of the registry and of what
// builds on it, until the table layer's drivers exist. Install with TTestSchemaScope: it starts
// from an empty registry and leaves one behind.
#pragma once

#include "framework/collections/Metadata.h"

#include <atomic>
#include <map>
#include <stdexcept>
#include <vector>

namespace kx::test {

struct TTestColumn {
    Integer FieldID;
    const char16_t* Name;
    TFieldType Type;
};

struct TTestTable {
    Integer ClassID;
    const char16_t* Name;
    bool IncludeIntoDataLib;
    Integer SynchronizationType;
    bool AutoRefresh;
    bool StoreInLocalFile;
    bool IsVirtual;
    std::vector<TTestColumn> Columns;
    std::vector<const char16_t*> Key;
};

// ADAGENCYDEAL as registered by its routine; the others reduced to what the tests need. KXTEST_TYPES
// carries one column of every field type that occurs; KXTEST_BADKEY names a key segment it lacks;
// KXTEST_TEXTS has text columns whose names lie outside code page 1252 (one a surrogate pair).
inline const std::vector<TTestTable>& TestTables() {
    static const std::vector<TTestTable> lTables = {
        {1,
         u"ADAGENCYDEAL",
         true,
         1,
         false,
         true,
         false,
         {{1, u"AAD_ID", ftInteger},
          {2, u"AAD_COM_ID", ftInteger},
          {3, u"AAD_ISARCHIVED", ftSmallint},
          {4, u"AAD_CODE", ftString},
          {5, u"AAD_DESC", ftString},
          {6, u"AAD_DATEFROM", ftDateTime},
          {7, u"AAD_DATETO", ftDateTime},
          {8, u"AAD_AMOUNT", ftFloat}},
         {u"AAD_ID"}},
        {2, u"ADALLOCATION", false, 0, false, false, false, {{9, u"ADA_ID", ftInteger}}, {u"ADA_ID"}},
        {11,
         u"ADCONTRACT_ADPLACEMENTRULE",
         false,
         0,
         false,
         false,
         false,
         {{143, u"ADC_ID", ftInteger}, {144, u"APL_ID", ftInteger}},
         {u"APL_ID", u"ADC_ID"}},
        {151, u"DATES", false, 0, false, false, false, {{2013, u"DAT_DATE", ftDateTime}}, {u"DAT_DATE"}},
        {453,
         u"SYS_DBUPDATE",
         false,
         0,
         false,
         false,
         false,
         {{6300, u"SDU_VERSION", ftString}},
         {u"SDU_VERSION"}},
        {600,
         u"KXTEST_TYPES",
         false,
         2,
         false,
         false,
         false,
         {{7001, u"T_STR", ftString},
          {7002, u"T_INT", ftInteger},
          {7003, u"T_SMALL", ftSmallint},
          {7004, u"T_FLOAT", ftFloat},
          {7005, u"T_DT", ftDateTime},
          {7006, u"T_BCD", ftBCD},
          {7007, u"T_BLOB", ftBlob},
          {7008, u"T_MEMO", ftMemo}},
         {}},
        {601, u"KXTEST_BADKEY", false, 0, false, false, false, {{7101, u"B_ID", ftInteger}}, {u"B_NONE"}},
        {602,
         u"KXTEST_TEXTS",
         false,
         0,
         false,
         false,
         false,
         {{7201, u"T_\u03a9", ftString}, {7202, u"T_\u20ac", ftString}, {7203, u"T_\U0001F600", ftString}},
         {u"T_\u03a9"}},
    };
    return lTables;
}

// Registrations per class id, counted by the stand-in routine.
inline std::map<Integer, std::atomic<int>>& TestRegistrations() {
    static std::map<Integer, std::atomic<int>> lCounts = [] {
        std::map<Integer, std::atomic<int>> lResult;
        for (const TTestTable& lTable : TestTables())
            lResult[lTable.ClassID] = 0;
        return lResult;
    }();
    return lCounts;
}

// Called inside the routine after AddTable, with the lock held (tests widen races with it).
inline std::atomic<void (*)()>& TestRegistrationPause() {
    static std::atomic<void (*)()> lPause{nullptr};
    return lPause;
}

// What a table's registration routine does: lock, the table, its columns, its key, unlock;
// a failure after AddTable takes the table back.
inline TkxMetadataTableItem* RegisterTestTable(const TTestTable& aTable) {
    TkxMetadata* lMetadata = MetadataInstance();
    TkxMetadataLockGuard lGuard(*lMetadata);
    TkxMetadataTableItem* lItem = lMetadata->AddTable(aTable.ClassID, aTable.Name, aTable.IncludeIntoDataLib,
                                                      aTable.SynchronizationType, aTable.AutoRefresh,
                                                      aTable.StoreInLocalFile, aTable.IsVirtual);
    ++TestRegistrations()[aTable.ClassID];
    if (auto lPause = TestRegistrationPause().load()) lPause();
    try {
        for (const TTestColumn& lColumn : aTable.Columns)
            lMetadata->AddField(lItem, lColumn.FieldID, lColumn.Name, lColumn.Type);
        for (const char16_t* lSegment : aTable.Key)
            lItem->AddPrimaryKeySegment(lSegment);
    } catch (...) {
        lMetadata->RemoveTable(lItem);
        throw;
    }
    return lItem;
}

inline TkxMetadataTableItem* TestRegisterByClassID(Integer aClassID) {
    for (const TTestTable& lTable : TestTables())
        if (lTable.ClassID == aClassID) return RegisterTestTable(lTable);
    throw Exception(Format(u"RegisterTableMetadata error: ClassID=%d is not supported", {aClassID}));
}

inline TkxMetadataTableItem* TestRegisterByName(const UnicodeString& aTableName) {
    UnicodeString lUpper = UpperCase(aTableName);
    for (const TTestTable& lTable : TestTables())
        if (lUpper == lTable.Name) return RegisterTestTable(lTable);
    throw Exception(Format(u"RegisterTableMetadata error: table \"%s\" is not supported", {aTableName}));
}

inline Integer TestTableNameToClassID(const UnicodeString& aTableName) {
    for (const TTestTable& lTable : TestTables())
        if (aTableName == lTable.Name) return lTable.ClassID;
    throw Exception(Format(u"TableNameToClassID error: Table \"%s\" is not supported", {aTableName}));
}

// Installs the stand-in drivers on an empty registry for one test; restores the previous
// drivers and frees the registry afterwards.
class TTestSchemaScope {
public:
    explicit TTestSchemaScope(bool aInstallDrivers = true) : FPrevious(GetMetadataDrivers()) {
        FreeMetadataInstance();
        for (auto& [lClassID, lCount] : TestRegistrations())
            lCount = 0;
        TestRegistrationPause() = nullptr;
        TkxMetadataDrivers lDrivers;
        if (aInstallDrivers) {
            lDrivers.RegisterByClassID = &TestRegisterByClassID;
            lDrivers.RegisterByName = &TestRegisterByName;
            lDrivers.TableNameToClassID = &TestTableNameToClassID;
        }
        SetMetadataDrivers(lDrivers);
    }
    ~TTestSchemaScope() {
        FreeMetadataInstance();
        TestRegistrationPause() = nullptr;
        SetMetadataDrivers(FPrevious);
    }
    TTestSchemaScope(const TTestSchemaScope&) = delete;
    TTestSchemaScope& operator=(const TTestSchemaScope&) = delete;

    static int Registrations(Integer aClassID) { return TestRegistrations()[aClassID].load(); }

private:
    TkxMetadataDrivers FPrevious;
};

} // namespace kx::test
