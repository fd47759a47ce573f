// Indexed lists: a pointer list whose named key indexes stay in step with it, and the list of
// rows built on it with typed index factories, the primary-key index, change records and the
// stream, dataset and XML save forms. Neither list owns its items.
#pragma once

#include "framework/collections/DeltaItem.h"
#include "framework/collections/GenericIndex.h"
#include "framework/collections/KeyIndex.h"
#include "framework/collections/TypedKeyIndexes.h"
#include "framework/collections/XmlRoutines.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

namespace kx {

class TDataSet;
class TPrimaryKey_;
class TPrimaryKeyIndex;
class TkxCollectionItem_;
class TkxCustomKeyIndex;
class TSearchKeyCollection;

class TkxGenericList : public TList {
public:
    TkxGenericList() = default;
    ~TkxGenericList() override;

    void Add(void* aItem) { AddItem(aItem); }
    // Every key index in index order, then the list. When an index refuses the item, the
    // indexes that took it already let it go again, the list does not hold it, and the index's
    // error passes on.
    virtual void AddItem(void* aItem);
    // AddItem, then the item moves from wherever it stands to aIndex (0 .. Count).
    void Insert(Integer aIndex, void* aItem) { InsertItem(aIndex, aItem); }
    // Takes the item at aIndex out of every key index and the list and gives it; not freed.
    void* Delete(Integer aIndex);
    // The same for an item found by IndexOf; one not in the list is the list's index error.
    void Delete(void* aItem);
    // Empties the list and the entries of every key index; the index objects stay.
    virtual void Clear();

    // The list owns the index from now on and enters every current item into it. When the index
    // refuses one of them it is taken out of the list again, freed, and its error passes on.
    void AddIndex(TkxKeyIndex* aKeyIndex);
    TkxGenericIndex* AddGenericIndex(const UnicodeString& aIndexName, TCompareProc aCompareProc,
                                     const bool aIgnoreDuplicates);
    // Removes every item from the index of that exact name and frees it; an unknown name does
    // nothing.
    void DeleteIndex(const UnicodeString& aIndexName);
    bool Eof(Integer aIndex) const { return aIndex >= Count(); }

    Integer KeyIndexCount() const { return FKeyIndexList ? FKeyIndexList->Count() : 0; }
    TkxKeyIndex* KeyIndexes(Integer aIndex) const;
    // The first index of that exact name, or null.
    TkxKeyIndex* FindKeyIndex(const UnicodeString& aIndexName) const;

protected:
    void InsertItem(Integer aPosition, void* aItem);
    // Takes an index of the list out and frees it.
    void DeleteKeyIndex(TkxKeyIndex* aKeyIndex);
    // Called before an index of the list is freed, so that no reference to it stays behind.
    virtual void IndexDeleting(TkxKeyIndex* aKeyIndex);
    // "%s.%s failed: %s" (class, method, message), or "%s error: %s" without a method name.
    [[noreturn]] void RaiseMethodError(const UnicodeString& aMethod, const UnicodeString& aMessage) const;
    // The message of a caught error of any kind.
    static UnicodeString ErrorMessage(const std::exception& aError);

private:
    // Takes aItem out of the first aCount indexes again (after a refusal by index aCount).
    void RollBackIndexes(void* aItem, Integer aCount) noexcept;

    TkxKeyIndexList* FKeyIndexList = nullptr;
};

class TkxList : public TkxGenericList {
public:
    TkxList() = default;
    ~TkxList() override;

    // Virtual operations added, in their fixed order.
    virtual Integer GetClassID() const { return 0; }
    virtual UnicodeString GetDBTableName() const { return {}; }
    // A dataset that does not exist or is not open: nothing; else each row appended and posted.
    virtual void SaveToDataSet(TDataSet* aDataSet);
    // The row count (32 bits), then each row's stream in list order.
    virtual void SaveToStream(TStream* aStream);
    virtual UnicodeString SaveToXML();
    // "count", then "items" with one "item" per row.
    virtual void SaveToXMLNode(const IDOMNode& aNode);

    void Add(TkxCollectionItem_* aItem) { AddItem(aItem); }
    TkxCollectionItem_* Items(Integer aIndex) const { return static_cast<TkxCollectionItem_*>(Get(aIndex)); }

    // Typed index factories: the list owns the index made and enters every row into it.
    TkxIntegerKeyIndex* AddIntegerIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                        const bool aIgnoreDuplicates);
    TkxIntegerIntegerKeyIndex* AddIntegerIntegerIndex(const UnicodeString& aIndexName,
                                                      const UnicodeString& aFieldName1,
                                                      const UnicodeString& aFieldName2,
                                                      const bool aIgnoreDuplicates);
    TkxIntegerIntegerIntegerKeyIndex* AddIntegerIntegerIntegerIndex(const UnicodeString& aIndexName,
                                                                    const UnicodeString& aFieldName1,
                                                                    const UnicodeString& aFieldName2,
                                                                    const UnicodeString& aFieldName3,
                                                                    const bool aIgnoreDuplicates);
    TkxStringKeyIndex* AddStringIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                      const bool aIgnoreDuplicates);
    TkxStrStrKeyIndex* AddStrStrIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                      const UnicodeString& aFieldName2, const bool aIgnoreDuplicates);
    TkxIntStrKeyIndex* AddIntStrIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                      const UnicodeString& aFieldName2, const bool aIgnoreDuplicates);
    TkxIntStrStrKeyIndex* AddIntStrStrIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                            const UnicodeString& aFieldName2,
                                            const UnicodeString& aFieldName3, const bool aIgnoreDuplicates);
    TkxDoubleKeyIndex* AddDoubleIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                      const bool aIgnoreDuplicates);
    TkxDoubleIntegerIntegerKeyIndex* AddDoubleIntegerIntegerIndex(const UnicodeString& aIndexName,
                                                                  const UnicodeString& aFieldName1,
                                                                  const UnicodeString& aFieldName2,
                                                                  const UnicodeString& aFieldName3,
                                                                  const bool aIgnoreDuplicates);

    // A custom index over the named fields of the list's table (then by primary key); a custom
    // index over the same fields in the same order raises "Collection is already indexed by %s".
    TkxCustomKeyIndex* IndexByFields(const UnicodeString& aIndexName, TVarRecList aFieldNames);
    TkxCustomKeyIndex* IndexByFields(const UnicodeString& aIndexName,
                                     std::initializer_list<TVarRec> aFieldNames) {
        return IndexByFields(aIndexName, TVarRecList(aFieldNames.begin(), aFieldNames.size()));
    }

    // The primary-key index "idxPrimaryKey": writing True builds it over every row (a duplicate
    // key raises and leaves the list unindexed); False drops it, the rows keep their keys.
    bool IsIndexed() const noexcept { return FPrimaryKeyIndex != nullptr; }
    void SetIsIndexed(bool aValue);
    void ReindexByKeyValue() { SetIsIndexed(true); }
    TPrimaryKeyIndex* PrimaryKeyIndex() const noexcept { return FPrimaryKeyIndex; }

    // The row with that key, or null; builds the primary-key index first.
    TkxCollectionItem_* FindByPK(TPrimaryKey_* aPK);
    // One value per key segment, in key order.
    TkxCollectionItem_* FindByPK(const UnicodeString& aTableName, TVarRecList aKeyValues);
    TkxCollectionItem_* FindByPK(const UnicodeString& aTableName, std::initializer_list<TVarRec> aKeyValues) {
        return FindByPK(aTableName, TVarRecList(aKeyValues.begin(), aKeyValues.size()));
    }
    TkxCollectionItem_* DSS_Locate(const UnicodeString& aTableName, TVarRecList aKeyValues) {
        return FindByPK(aTableName, aKeyValues);
    }
    TkxCollectionItem_* DSS_Locate(const UnicodeString& aTableName,
                                   std::initializer_list<TVarRec> aKeyValues) {
        return FindByPK(aTableName, aKeyValues);
    }

    // The change records of the changed rows in list order; null when no row changed.
    IntfPtr<IDeltaItemCollection> GetDelta();
    // Applies each record to the row of its key; a new-row record without a row of its key adds
    // a copy of its row (aCopyData) or the record's row itself, which the record then lets go.
    void ApplyDelta(const IntfPtr<IDeltaItemCollection>& aDelta, const bool aCopyData);

    // GetDBTableName when it is not blank, else the class name.
    UnicodeString GetXMLTableName() const;
    TBytes DataAsString();

protected:
    void IndexDeleting(TkxKeyIndex* aKeyIndex) override;

    TPrimaryKeyIndex* FPrimaryKeyIndex = nullptr;
    TSearchKeyCollection* FSearchKeyCollection = nullptr;
};

} // namespace kx
