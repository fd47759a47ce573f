/*
 * Turns the constant table descriptors into registry entries and gives the registry drivers
 * through which it can register a missing table on demand. Registration by class id, by name and
 * from the start-up list all end in RegisterMetadataFromDescriptor, which adds the table, then its
 * columns, then its key. Initialization installs the drivers before it registers the start-up
 * tables; finalization puts an empty driver set back.
 */
#include "tables/core/kxMetadataRegistrationUnit.h"

#include "framework/collections/Metadata.h"
#include "rtl/SysUtils.h"
#include "tables/TableClassIds.h"

namespace kx {
namespace {

// The class id of exactly that name, or 0. The names are the class-id list's, in its order.
Integer FindClassID(const UnicodeString& aTableName) {
    // The array is indexed by class id itself, starting at 1, which leaves 0 free to mean "no such
    // table".
    for (Integer lClassID = 1; lClassID <= SchemaTableCount; ++lClassID)
        if (TableDescriptorsByClassID[lClassID]->Name == aTableName) return lClassID;
    return 0;
}

TkxMetadataTableItem* RegisterByClassID(Integer aClassID) {
    return RegisterTableMetadata(aClassID);
}
TkxMetadataTableItem* RegisterByName(const UnicodeString& aTableName) {
    return RegisterTableMetadata(aTableName);
}

void InitializeRegistration() {
    TkxMetadataDrivers lDrivers;
    lDrivers.RegisterByClassID = &RegisterByClassID;
    lDrivers.RegisterByName = &RegisterByName;
    lDrivers.TableNameToClassID = &TableNameToClassID;
    SetMetadataDrivers(lDrivers);
    // An error here must not leave the drivers installed. Start-up tables registered before the
    // failing one stay in the registry.
    try {
        RegisterStartupTables();
    } catch (...) {
        SetMetadataDrivers(TkxMetadataDrivers());
        throw;
    }
}

void FinalizeRegistration() {
    SetMetadataDrivers(TkxMetadataDrivers());
}

} // namespace

TkxMetadataTableItem* RegisterMetadataFromDescriptor(const TkxTableDescriptor& aTable) {
    TkxMetadata* lMetadata = MetadataInstance();
    if (!lMetadata) throw Exception(u"kxMetadata not found!");
    // Declared outside the try block, so the lock is still held while the catch block removes the
    // table.
    TkxMetadataLockGuard lGuard(*lMetadata);
    // Stands before the try block: if AddTable itself raises, there is no new table to take back.
    TkxMetadataTableItem* lTable = lMetadata->AddTable(
        aTable.ClassID, UnicodeString(aTable.Name), aTable.IncludeIntoDataLib, aTable.SynchronizationType,
        aTable.AutoRefresh, aTable.StoreInLocalFile, aTable.IsVirtual);
    try {
        for (int i = 0; i < aTable.ColumnCount; ++i) {
            const TkxColumnDescriptor& c = aTable.Columns[i];
            lMetadata->AddField(lTable, c.FieldID, UnicodeString(c.Name),
                                static_cast<TFieldType>(c.FieldType));
        }
        // Segments follow the columns because they refer to them by name; KeyColumn finds the
        // column of segment i.
        for (int i = 0; i < aTable.KeySegmentCount; ++i)
            lTable->AddPrimaryKeySegment(UnicodeString(KeyColumn(aTable, i).Name));
    } catch (...) {
        // No half-registered table: a later look-up registers it afresh.
        lMetadata->RemoveTable(lTable);
        throw;
    }
    return lTable;
}

Integer TableNameToClassID(const UnicodeString& aTableName) {
    const Integer lClassID = FindClassID(aTableName);
    if (lClassID == 0)
        throw Exception(Format(u"TableNameToClassID error: Table \"%s\" is not supported", {aTableName}));
    return lClassID;
}

TkxMetadataTableItem* RegisterTableMetadata(const UnicodeString& aTableName) {
    // More lenient than TableNameToClassID: "adagencydeal" registers class 1 here but raises
    // there.
    const Integer lClassID = FindClassID(UpperCase(aTableName));
    if (lClassID == 0)
        throw Exception(Format(u"RegisterTableMetadata error: table \"%s\" is not supported", {aTableName}));
    return RegisterMetadataFromDescriptor(*TableDescriptorsByClassID[lClassID]);
}

TkxMetadataTableItem* RegisterTableMetadata(Integer aClassID) {
    // An id from a caller may be out of range, so it goes through the checked function; the array
    // is indexed directly only with ids from the loops or from FindClassID.
    const TkxTableDescriptor* lTable = TableDescriptorByClassID(aClassID);
    if (!lTable)
        throw Exception(Format(u"RegisterTableMetadata error: ClassID=%d is not supported", {aClassID}));
    return RegisterMetadataFromDescriptor(*lTable);
}

void RegisterStartupTables() {
    // There is no test for tables already present, and registering one twice raises, so the
    // registry must hold none of the start-up tables yet.
    for (Integer lClassID = 1; lClassID <= SchemaTableCount; ++lClassID)
        if (TableDescriptorsByClassID[lClassID]->Startup)
            RegisterMetadataFromDescriptor(*TableDescriptorsByClassID[lClassID]);
}

void RegisterUnits_kxMetadataRegistrationUnit(TUnitList& aUnits) {
    RegisterUnits_kxCollectionClassesUnit(aUnits);
    aUnits.Add("kxMetadataRegistrationUnit", TUnitStep::SchemaRegistration, &InitializeRegistration,
               &FinalizeRegistration);
}

} // namespace kx
