// Connects the schema registry with the tables' registration routines: the table name to class
// id mapping, registration of a table named by class id or by name when the registry lacks it,
// and the tables registered at start-up.
#pragma once

#include "rtl/System.h"
#include "rtl/Units.h"
#include "tables/TableDescriptors.h"

namespace kx {

class TkxMetadataTableItem;

// What every RegisterMetadata_<T> does with its table's data: under the registry's lock, the
// table with its five flags, its columns in field-id order and its key segments in key order.
// A registration that fails part-way takes the table back out, so the registry is as before.
// Raises "kxMetadata not found!" when there is no registry.
TkxMetadataTableItem* RegisterMetadataFromDescriptor(const TkxTableDescriptor& aTable);

// The class id of exactly that name (case included); other names raise
// "TableNameToClassID error: Table "%s" is not supported".
Integer TableNameToClassID(const UnicodeString& aTableName);
// Runs the table's registration routine; the caller has found the registry without the table.
// The name is ASCII upper-cased first; one that names no table raises
// "RegisterTableMetadata error: table "%s" is not supported" with the name as given.
TkxMetadataTableItem* RegisterTableMetadata(const UnicodeString& aTableName);
// "RegisterTableMetadata error: ClassID=%d is not supported" outside 1 to 530.
TkxMetadataTableItem* RegisterTableMetadata(Integer aClassID);
// Registers the tables of the start-up list in class-id order; stops at the first error.
void RegisterStartupTables();

// The unit "kxMetadataRegistrationUnit" at the schema-registration step: installs the drivers
// in the registry's miss path, then registers the start-up tables; its finalization takes the
// drivers out again. Registers the framework's collection units first.
void RegisterUnits_kxMetadataRegistrationUnit(TUnitList& aUnits);

} // namespace kx
