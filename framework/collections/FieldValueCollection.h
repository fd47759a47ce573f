// Field/value lists of one table (the value part of keys built from arbitrary columns) and the
// framework's orderings of field values, field-value lists and primary keys.
#pragma once

#include "framework/collections/Metadata.h"
#include "rtl/Classes.h"
#include "rtl/Variants.h"

namespace kx {

class TPrimaryKey_;
class TkxCollectionItem_;

class TFieldValueItem : public TObject {
public:
    TFieldValueItem() = default;

    // Copies field and value; an absent source changes nothing.
    void Assign(TFieldValueItem* aSource);
    uint32_t GetSize() const;
    // One field entry of table aClassID: the field name, then the value in its field's form.
    void LoadFromStream(Integer aClassID, TStream* aStream);
    void SaveToStream(TStream* aStream) const;

    TkxMetadataFieldItem* Field() const noexcept { return FField; }
    void SetField(TkxMetadataFieldItem* aValue) noexcept { FField = aValue; }
    const Variant& Value() const noexcept { return FValue; }
    Variant& Value() noexcept { return FValue; }
    void SetValue(const Variant& aValue) { FValue = aValue; }

    // The readers and writers of one field entry, shared with the collection's single segment.
    static void LoadValueFromStream(Integer aClassID, TStream* aStream, TkxMetadataFieldItem*& aField,
                                    Variant& aValue);
    static void SaveValueToStream(TStream* aStream, const TkxMetadataFieldItem* aField,
                                  const Variant& aValue);

private:
    TkxMetadataFieldItem* FField = nullptr;
    Variant FValue;
};

// The fields of one table with a value each. A list of exactly one field keeps it in a field of
// its own (single-segment mode) instead of an item. Owns its items, never the metadata.
class TFieldValueCollection : public TList {
public:
    TFieldValueCollection() = default;
    explicit TFieldValueCollection(const UnicodeString& aTableName);
    // Raises "DEBUG: table metadata must be assigned here" without a table.
    explicit TFieldValueCollection(TkxMetadataTableItem* aTableMetadata);
    ~TFieldValueCollection() override;

    // The collection owns the item from now on.
    Integer Add(TFieldValueItem* Item);
    void Assign(TFieldValueCollection* aSource);
    // One value per field, in order; kinds integer, extended, short string, text (UTF-16 or a
    // caller's 8-bit text) and text literal.
    void AssignFieldValues(TVarRecList aValues);
    void AssignFieldValues(std::initializer_list<TVarRec> aValues) {
        AssignFieldValues(TVarRecList(aValues.begin(), aValues.size()));
    }
    // The row's values of the fields, by name.
    void AssignFieldValues(TkxCollectionItem_* aCollectionItem);
    // The other collection's values position by position.
    void AssignFieldValues(TFieldValueCollection* aFieldValues);
    // Drops table, fields and values; keeps the mode and IsPrimaryKey.
    void Clear();
    TVarRecArray FieldNamesAsVarArray() const;
    TVarRecArray ValuesAsVarArray() const;
    // "NAME=value; NAME=value" for display and diagnostics.
    UnicodeString FieldValueListToStr() const;
    // Exactly one name gives single-segment mode; names are upper-cased before the look-up.
    void FillFieldList(const UnicodeString& aTableName, TVarRecList aFieldNames);
    void FillFieldList(const UnicodeString& aTableName, std::initializer_list<TVarRec> aFieldNames) {
        FillFieldList(aTableName, TVarRecList(aFieldNames.begin(), aFieldNames.size()));
    }
    void FillFieldList(const UnicodeString& aTableName, TkxMetadataFieldList* aFieldList);
    // Raises in single-segment mode.
    TFieldValueItem* GetItem(Integer Index) const;
    uint32_t GetSize() const;
    void LoadFromStream(TStream* aStream);
    void SaveToStream(TStream* aStream) const;

    Integer ClassID() const;
    // Another id clears the collection and takes that table (registered on first use).
    void SetClassID(Integer aValue);
    Integer Count() const noexcept { return FIsSingleSeg ? 1 : TList::Count(); }
    bool IsPrimaryKey() const noexcept { return FIsPrimaryKey; }
    bool IsSingleSeg() const noexcept { return FIsSingleSeg; }
    TkxMetadataFieldItem* SingleSegField() const noexcept { return FSingleSegField; }
    const Variant& SingleSegIDValue() const noexcept { return FSingleSegIDValue; }
    void SetSingleSegIDValue(const Variant& aValue) { FSingleSegIDValue = aValue; }
    TkxMetadataTableItem* TableMetadata() const noexcept { return FTableMetadata; }
    UnicodeString TableName() const;
    // Another name clears the collection and takes that table (registered on first use); the
    // empty name leaves it without table.
    void SetTableName(const UnicodeString& aValue);
    TFieldValueItem* V0() const noexcept { return FV0; }
    void SetV0(TFieldValueItem* aValue) noexcept { FV0 = aValue; }
    TFieldValueItem* V1() const noexcept { return FV1; }
    void SetV1(TFieldValueItem* aValue) noexcept { FV1 = aValue; }

    // The field of single-segment mode; raises a clear error when a change of table dropped it.
    TkxMetadataFieldItem* RequireSingleSegField(const char16_t* aOperation) const;

private:
    void FreeItems();
    void UpdateIsPrimaryKey();
    TkxMetadataTableItem* RequireTable() const;
    void AssignFieldValuesFrom(TVarRecList aValues);
    void AssignFieldValuesFrom(TFieldValueCollection* aFieldValues);

    bool FIsPrimaryKey = false;
    bool FIsSingleSeg = false;
    TkxMetadataFieldItem* FSingleSegField = nullptr;
    Variant FSingleSegIDValue;
    TkxMetadataTableItem* FTableMetadata = nullptr;
    TFieldValueItem* FV0 = nullptr;
    TFieldValueItem* FV1 = nullptr;
};

// Orderings: 1 when the first orders after the second, -1 before, 0 equal (text comparisons
// pass their own result on).
Integer CompareFieldIDs(TFieldValueItem* aItem1, TFieldValueItem* aItem2);
Integer CompareFieldValueItems(TFieldValueItem* aItem1, TFieldValueItem* aItem2);
Integer CompareSingleSegValue(TFieldValueCollection* aList1, TFieldValueCollection* aList2);
Integer CompareFieldValueCollections(TFieldValueCollection* aList1, TFieldValueCollection* aList2);
Integer ComparePrimaryKeys(TPrimaryKey_* aKey1, TPrimaryKey_* aKey2);

} // namespace kx
