// Base of every table's primary-key class: segment names, types and values, the Assign
// overloads, the order of two keys of one table and the key's stream form.
#pragma once

#include "framework/collections/KeyIndex.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "rtl/Variants.h"
#include "rtl/data/FieldTypes.h"

namespace kx {

class TkxCollectionItem_;
class TFieldValueCollection;

// A key object starts with every segment empty (0, empty text, date-time 0.0) and is filled by
// Assign, SetSegmentValues or LoadFromStream. Whoever creates a key owns it.
class TPrimaryKey_ : public TkxKey {
public:
    UnicodeString GetKeyValueAsString() const override;
    virtual Integer GetClassID() const;
    virtual bool GetIsMaintenanceTable() const;
    virtual bool GetIsSingleSegInt() const;
    virtual Integer GetSegmentCount() const;
    virtual UnicodeString GetSegmentNames(Integer Index) const;
    virtual TFieldType GetSegmentTypes(Integer Index) const;
    virtual Variant GetSegmentValues(Integer Index) const;
    virtual UnicodeString GetTableName() const;
    virtual void SetSegmentValues(Integer Index, const Variant& Value);
    // Only keys of one integer segment accept a single integer.
    virtual void Assign(Integer aKeyValue);
    // One value per segment in key order.
    virtual void Assign(TVarRecList aKeyValues);
    // The segment values from a row of the key's own table.
    virtual void Assign(TkxCollectionItem_* aItem);
    virtual void Assign(TFieldValueCollection* aKeyValues);
    // Copies another key of the same table; the base does nothing.
    virtual void Assign(TPrimaryKey_* aPrimaryKey);
    // >0 when this key orders after aKey, <0 before, 0 when every segment is equal.
    virtual Integer Compare(TPrimaryKey_* aKey) const;
    // The segment values in key order, nothing else.
    virtual void LoadFromStream(TStream* aStream);
    virtual void SaveToStream(TStream* aStream) const;

    void Assign(std::initializer_list<TVarRec> aKeyValues) {
        Assign(TVarRecList(aKeyValues.begin(), aKeyValues.size()));
    }

    Integer ClassID() const { return GetClassID(); }
    bool IsMaintenanceTable() const { return GetIsMaintenanceTable(); }
    bool IsSingleSegInt() const { return GetIsSingleSegInt(); }
    Integer SegmentCount() const { return GetSegmentCount(); }
    UnicodeString TableName() const { return GetTableName(); }
    UnicodeString SegmentNames(Integer Index) const { return GetSegmentNames(Index); }
    TFieldType SegmentTypes(Integer Index) const { return GetSegmentTypes(Index); }
    Variant SegmentValues(Integer Index) const { return GetSegmentValues(Index); }
};

// The error of the operations a concrete key must supply.
[[noreturn]] void RaiseAbstractFunctionCall();

} // namespace kx
