// The generated tables the row, key, collection and delta targets load, and what those targets
// share: owning handles, a collection of one table's rows, and the comparison of two rows.
// KX_FUZZ_TABLE picks the table of a target built for one table: 1 a small table, 2 the widest,
// 3 one keyed by a text, 4 one with a three-segment key.
#pragma once

#include "framework/collections/Collection.h"
#include "fuzz/FuzzSupport.h"
#include "tables/core/KeyEngine.h"
#include "tables/core/RowEngine.h"

#include "tables/advertising-contracts.h"
#include "tables/assets-talent.h"
#include "tables/system-security-registry-sync.h"

#include <memory>

namespace kx::fuzz {

struct TFreeObject {
    void operator()(TObject* aObject) const { TObject::Free(aObject); }
};
struct TFreeRow {
    void operator()(TkxCollectionItem_* aRow) const { aRow->Free(); }
};
template <class T> using TOwned = std::unique_ptr<T, TFreeObject>;
template <class T> using TOwnedRow = std::unique_ptr<T, TFreeRow>;

// Same update status, same record, and the same original copy's record. Floating-point members
// compare bit for bit when aExact, else by value (NaN equal to NaN).
bool SameRow(TkxCollectionItem_* aRow1, TkxCollectionItem_* aRow2, bool aExact);
// Each row of one matches the row at the same position of the other.
bool SameRows(TkxCollection_* aList1, TkxCollection_* aList2, bool aExact);

// The four tables of the per-table targets, by KX_FUZZ_TABLE.
template <int N> struct TFuzzTable;
#define KX_FUZZ_TABLE_CLASSES(N, T)                                                                          \
    template <> struct TFuzzTable<N> {                                                                       \
        using Row = TkxCollectionItem_##T##_;                                                                \
        using Key = TkxPrimaryKey_##T##_;                                                                    \
        static const TkxTableDescriptor& Table() { return TableDescriptor_##T; }                             \
    }
KX_FUZZ_TABLE_CLASSES(1, ADAGENCYDEAL);
KX_FUZZ_TABLE_CLASSES(2, ASSET);
KX_FUZZ_TABLE_CLASSES(3, SYS_DBUPDATE);
KX_FUZZ_TABLE_CLASSES(4, SYSSYNCMEDIACUT);
#undef KX_FUZZ_TABLE_CLASSES
constexpr int kFuzzTableCount = 4;

// aCall.template operator()<N>() for every table N, in order.
template <class F> void ForEachFuzzTable(F&& aCall) {
    aCall.template operator()<1>();
    aCall.template operator()<2>();
    aCall.template operator()<3>();
    aCall.template operator()<4>();
}

// The rows of one of the tables above, found by primary key.
template <int N> class TTableCollection : public TkxCollection_ {
public:
    TkxCollectionItem_* CreateNewItem() override { return Create<typename TFuzzTable<N>::Row>(); }
    UnicodeString GetDBTableName() const override { return UnicodeString(TFuzzTable<N>::Table().Name); }
    Integer GetClassID() const override { return TFuzzTable<N>::Table().ClassID; }
    TkxCollectionItem_* FindByTemplate(TkxCollectionItem_* aItem) override {
        return FindByPK(aItem->PrimaryKey());
    }
};

// A new row of table aTable (1 .. kFuzzTableCount).
TkxCollectionItem_* NewFuzzRow(int aTable);
TPrimaryKey_* NewFuzzKey(int aTable);

// Every unit the table targets need: the schema registry, the class factory.
void StartTableUnits();

// Rows of a table filled from the descriptors for seeds: row aVariant of a small family of
// values (empty, typical, texts at their declared length with characters beyond ASCII, extreme
// numbers), unchanged and in no collection.
void FillSeedRow(TkxCollectionItem_* aRow, int aVariant);
constexpr int kSeedRowVariants = 4;

} // namespace kx::fuzz
