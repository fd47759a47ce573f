// The key contract of every table, written once over the table's descriptor. A generated key
// class derives from TkxTableKey, holds one field per key segment and says which table it is
// and where each segment lives.
#pragma once

#include "framework/collections/PrimaryKey.h"
#include "rtl/System.h"
#include "tables/TableDescriptors.h"

namespace kx {

// A key segment's text in key texts: integers in decimal, texts unchanged, date-times as the
// date-time key text.
UnicodeString KeySegmentText(TkxColumnKind aKind, const void* aValue);

class TkxTableKey : public TPrimaryKey_ {
public:
    virtual const TkxTableDescriptor& Table() const = 0;

    UnicodeString GetKeyValueAsString() const override;
    Integer GetClassID() const override;
    bool GetIsMaintenanceTable() const override;
    // True only for one segment on an integer column.
    bool GetIsSingleSegInt() const override;
    Integer GetSegmentCount() const override;
    UnicodeString GetSegmentNames(Integer Index) const override;
    TFieldType GetSegmentTypes(Integer Index) const override;
    Variant GetSegmentValues(Integer Index) const override;
    UnicodeString GetTableName() const override;
    void SetSegmentValues(Integer Index, const Variant& Value) override;
    // Keys of one integer segment only; the others keep the base's refusal.
    void Assign(Integer aKeyValue) override;
    // Fewer values than segments raise before anything is stored; surplus values are ignored.
    void Assign(TVarRecList aKeyValues) override;
    void Assign(TkxCollectionItem_* aItem) override;
    void Assign(TFieldValueCollection* aKeyValues) override;
    void Assign(TPrimaryKey_* aPrimaryKey) override;
    using TPrimaryKey_::Assign;
    // Text segments give the ordinal difference unchanged, so any non-zero value may come back.
    Integer Compare(TPrimaryKey_* aKey) const override;
    void LoadFromStream(TStream* aStream) override;
    void SaveToStream(TStream* aStream) const override;

protected:
    // Address of segment aIndex's field (0 .. SegmentCount - 1, unchecked).
    virtual void* SegmentPtr(Integer aIndex) = 0;
    const void* SegmentPtr(Integer aIndex) const {
        return const_cast<TkxTableKey*>(this)->SegmentPtr(aIndex);
    }

private:
    void CheckIndex(Integer aIndex, const char16_t* aOperation) const;
    void StoreSegment(Integer aIndex, const Variant& aValue);
    const TkxTableKey& SameTableKey(TPrimaryKey_* aKey) const;
};

} // namespace kx
