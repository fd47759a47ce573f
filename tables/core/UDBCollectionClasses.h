// The class factory: creates the row or the key object of a table known by class id or by
// name, for the tables that have row and key classes, and fills the framework's four creation
// hooks with these functions at start-up.
#pragma once

#include "rtl/System.h"
#include "rtl/Units.h"

namespace kx {

class TPrimaryKey_;
class TkxCollectionItem_;

// A new, empty row, owned by the caller. Other ids (0, the views known only to the registry,
// anything outside 0 to 530) raise "CreateCollectionItem failed: ClassID=%d is not supported".
TkxCollectionItem_* CreateCollectionItem(Integer aClassID);
// Exactly one of the table names with classes, case included; others raise
// "CreateCollectionItem failed: Table "%s" is not supported" with the name as passed.
TkxCollectionItem_* CreateCollectionItem(const UnicodeString& aTableName);
TkxCollectionItem_* CreateCollectionItemByClassID(Integer aClassID);
TkxCollectionItem_* CreateCollectionItemByTableName(const UnicodeString& aTableName);
// A new key with every segment empty; the same ids and names as above fail with
// "CreatePrimaryKeyByClassID failed: ClassID=%d is not supported" and
// "CreatePrimaryKeyByTableName failed: Table "%s" is not supported".
TPrimaryKey_* CreatePrimaryKeyByClassID(Integer aClassID);
TPrimaryKey_* CreatePrimaryKeyByTableName(const UnicodeString& aTableName);

// The unit "UDBCollectionClasses" at the class-factory step: sets PrimaryKeyFactoryByClassID,
// PrimaryKeyFactoryByTableName, CollectionItemFactoryByClassID and
// CollectionItemFactoryByTableName, in that order; its finalization leaves them set.
void RegisterUnits_UDBCollectionClasses(TUnitList& aUnits);

} // namespace kx
