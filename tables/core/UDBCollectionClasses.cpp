/*
 * Builds a constant table of creation functions indexed by class id and finds a table's entry by
 * id or by name. Both lookups give null for a table without row and key classes, and the public
 * functions turn that null into an exception before they call through the entry.
 * CreateCollectionItemByClassID and CreateCollectionItemByTableName forward to the overloads, so a
 * failure through them still reports the name CreateCollectionItem.
 */
#include "tables/core/UDBCollectionClasses.h"

#include "framework/FrameworkRoutines.h"
#include "rtl/SysUtils.h"
#include "tables/AllTables.h"
#include "tables/core/RowEngine.h"

#include <array>
#include <utility>

namespace kx {
namespace {

// Both pointers are set together or both stay null, so a test of CreateRow alone also tells
// whether CreateKey can be called.
struct TTableClassEntry {
    TkxCollectionItem_* (*CreateRow)() = nullptr;
    TPrimaryKey_* (*CreateKey)() = nullptr;
};

template <int32_t ClassID> constexpr TTableClassEntry EntryOf() {
    // The branch not taken is discarded at compile time, so an id whose TkxTableClasses has no Row
    // type needs no creation functions to compile.
    if constexpr (requires { typename TkxTableClasses<ClassID>::Row; }) {
        return {&TkxTableClasses<ClassID>::CreateRow, &TkxTableClasses<ClassID>::CreateKey};
    } else {
        return {};
    }
}

template <int32_t... Ids> constexpr auto MakeEntries(std::integer_sequence<int32_t, Ids...>) {
    return std::array<TTableClassEntry, sizeof...(Ids)>{EntryOf<Ids>()...};
}

// One entry per class id; entry 0 and the tables without classes hold no functions.
constexpr auto kEntries = MakeEntries(std::make_integer_sequence<int32_t, SchemaTableCount + 1>());

const TTableClassEntry* EntryByClassID(Integer aClassID) {
    // The upper bound is itself a valid id, because the table has SchemaTableCount + 1 entries. A
    // negative id must be refused before the cast to size_t, which would turn -1 into a huge
    // index.
    if (aClassID < 0 || aClassID > SchemaTableCount) return nullptr;
    const TTableClassEntry& e = kEntries[static_cast<size_t>(aClassID)];
    return e.CreateRow ? &e : nullptr;
}

// Exact comparison in class-id order; the first equal name decides.
const TTableClassEntry* EntryByName(const UnicodeString& aTableName) {
    for (Integer id = 1; id <= SchemaTableCount; ++id) {
        const TTableClassEntry& e = kEntries[static_cast<size_t>(id)];
        // The CreateRow test comes first, so a table without classes is not found even when its
        // name matches.
        if (e.CreateRow && TableDescriptorsByClassID[id]->Name == std::u16string_view(aTableName)) return &e;
    }
    return nullptr;
}

[[noreturn]] void RaiseClassID(const char16_t* aFunction, Integer aClassID) {
    throw Exception(Format(UnicodeString(aFunction) + u" failed: ClassID=%d is not supported", {aClassID}));
}

[[noreturn]] void RaiseTable(const char16_t* aFunction, const UnicodeString& aTableName) {
    throw Exception(UnicodeString(aFunction) + u" failed: Table \"" + aTableName + u"\" is not supported");
}

} // namespace

TkxCollectionItem_* CreateCollectionItem(Integer aClassID) {
    const TTableClassEntry* e = EntryByClassID(aClassID);
    if (!e) RaiseClassID(u"CreateCollectionItem", aClassID);
    return e->CreateRow();
}

TkxCollectionItem_* CreateCollectionItem(const UnicodeString& aTableName) {
    const TTableClassEntry* e = EntryByName(aTableName);
    if (!e) RaiseTable(u"CreateCollectionItem", aTableName);
    return e->CreateRow();
}

TkxCollectionItem_* CreateCollectionItemByClassID(Integer aClassID) {
    return CreateCollectionItem(aClassID);
}

TkxCollectionItem_* CreateCollectionItemByTableName(const UnicodeString& aTableName) {
    return CreateCollectionItem(aTableName);
}

TPrimaryKey_* CreatePrimaryKeyByClassID(Integer aClassID) {
    const TTableClassEntry* e = EntryByClassID(aClassID);
    if (!e) RaiseClassID(u"CreatePrimaryKeyByClassID", aClassID);
    return e->CreateKey();
}

TPrimaryKey_* CreatePrimaryKeyByTableName(const UnicodeString& aTableName) {
    const TTableClassEntry* e = EntryByName(aTableName);
    if (!e) RaiseTable(u"CreatePrimaryKeyByTableName", aTableName);
    return e->CreateKey();
}

void RegisterUnits_UDBCollectionClasses(TUnitList& aUnits) {
    // The hooks are assigned inside the function handed to the list, so registering alone changes
    // none of them.
    aUnits.Add("UDBCollectionClasses", TUnitStep::ClassFactory,
               [] {
                   PrimaryKeyFactoryByClassID = &CreatePrimaryKeyByClassID;
                   PrimaryKeyFactoryByTableName = &CreatePrimaryKeyByTableName;
                   CollectionItemFactoryByClassID = &CreateCollectionItemByClassID;
                   CollectionItemFactoryByTableName = &CreateCollectionItemByTableName;
               },
               {});
}

} // namespace kx
