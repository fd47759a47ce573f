// The row collection: an indexed list of rows that owns them, creates rows of its own row class,
// keeps one change-logging switch for all its rows, and loads and exchanges rows and changes.
#pragma once

#include "framework/collections/CollectionItem.h"
#include "framework/collections/List.h"

namespace kx {

class TClientDataSet;
class TDataSet;
class TIB_Cursor;

// Made with Create<T>() and freed with Destroy(); every row in the list belongs to it.
class TkxCollection_ : public TkxList, public TkxRowContainer {
public:
    TkxCollection_() = default;
    ~TkxCollection_() override;

    // Rows join and leave through these (the row's collection setter calls them).
    // A row joins every key index, then the list; with logging on a changed row marks the
    // collection modified.
    void AttachItem(TkxCollectionItem_* aItem) override;
    // A row leaves every key index and the list; it is not freed.
    void DetachItem(TkxCollectionItem_* aItem) override;
    // A new, empty row of the collection's row class, in no collection. The base has none.
    virtual TkxCollectionItem_* CreateNewItem();
    // The collection's row matching aItem, or null.
    virtual TkxCollectionItem_* FindByTemplate(TkxCollectionItem_* aItem);
    // An index at or above the count does nothing.
    virtual void Delete(Integer Index);
    // Detaches the row and frees it.
    virtual void Delete(TkxCollectionItem_* aItem);
    // Each loader clears the collection first; see Algorithms of each below.
    // From the cursor's current record to its end.
    virtual void LoadFromCursor_FieldIndex(TIB_Cursor* aCursor);
    virtual void LoadFromDataSet(TDataSet* aDataSet);
    virtual void LoadFromDataSet_FieldIndex(TDataSet* aDataSet);
    // The form SaveToStream writes: a count, then the row streams.
    virtual void LoadFromStream(TStream* aStream);
    // Raises "Wrong XML root node ..." before clearing when the root is not GetXMLTableName.
    virtual void LoadFromXML(const UnicodeString& aXMLText);
    // Reads the "item" elements that exist, at most "count" of them.
    virtual void LoadFromXMLNode(const IDOMNode& aNode);
    void Modify() override;
    // Appends copies of the changed rows of aSourceCollection, with their change state.
    virtual void UppendDeltaFromCollection(TkxCollection_* aSourceCollection);

    TkxCollection_* AsCollection() override { return this; }
    bool GetLogChanges() const override { return FLogChanges; }
    void SetLogChanges(bool aValue) override { FLogChanges = aValue; }
    void MoveItem(TkxCollectionItem_* aItem, Integer aNewIndex) override;

    void Add(TkxCollectionItem_* aItem) { AddItem(aItem); }
    // The row joins this collection (leaving another one first); one already here stays put.
    void AddItem(void* aItem) override;
    // Empties every key index, then frees every row.
    void Clear() override;
    // Appends an unchanged copy of every row of aSrc.
    void CopyFrom(TkxCollection_* aSrc);
    bool HasChanges() const;
    // Accepts every change: deleted rows go, the others lose their change flags.
    void MergeChanges();
    void ApplyUpdatesToDataSet(TClientDataSet* aDataSet, bool aUseIndexToLocateRecord);
    // Applies another collection's changes: new rows join, modified and deleted ones are applied to
    // the rows FindByTemplate gives.
    void UpdateFromDeltaCollection(TkxCollection_* aDeltaCollection);
    // Reads a client dataset's change log into new rows; with aKeyFieldName only the records whose
    // field of that name holds aKeyValue.
    void LoadFromDelta(TClientDataSet* aDeltaDataSet, const UnicodeString& aKeyFieldName,
                       const Integer aKeyValue);

    bool LogChanges() const noexcept { return FLogChanges; }
    bool Modified() const noexcept { return FModified; }
    void SetModified(bool aValue) noexcept { FModified = aValue; }
    TBytes DataAsString() { return TkxList::DataAsString(); }
    // Clears, then loads the bytes when there are any.
    void SetDataAsString(const TBytes& aValue);
    Variant DataAsOleVariant();
    void SetDataAsOleVariant(const Variant& aValue);
    // The changed rows' count and streams.
    TBytes DeltaAsString();
    Variant DeltaAsOleVariant();

private:
    // A new row from CreateNewItem with the collection's logging switch, loaded by aLoad and
    // added; a row that fails to load or to join is freed and the error passes on.
    template <class TLoad> void LoadNewRow(TLoad&& aLoad);
    TkxCollectionItem_* NewItem();
    // Adds a row made here; frees it when it cannot join.
    void AddOwnRow(TkxCollectionItem_* aRow);
    // Frees every row after clearing its link to this collection, and empties the list; the key
    // indexes must already be empty.
    void FreeRows() noexcept;
    Integer PositionOf(TkxCollectionItem_* aItem) const;

    bool FLogChanges = true;
    bool FModified = false;
    // Position of the row Delete(Index) is detaching, so that finding it costs nothing.
    Integer FDetachHint = -1;
    // Set while FreeRows lets go of the rows: their detaching then has nothing left to do.
    bool FReleasing = false;
};

} // namespace kx
