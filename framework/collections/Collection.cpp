/*
 * Keeps an owned, ordered list of rows and fills it from cursors, datasets, streams, XML and
 * change logs. Adding and deleting both go through the row's SetkxCollection, which calls back
 * into AttachItem and DetachItem, so the row's link and the list change together. Loaders build
 * one row at a time: created, given the logging switch, loaded, and only then added. A load that
 * fails frees the row in hand, while rows added before it stay. FModified is raised by changes
 * only while FLogChanges is on.
 */
#include "framework/collections/Collection.h"

#include "framework/UFunctions.h"
#include "rtl/data/DB.h"
#include "rtl/ib/IBComponents.h"

namespace kx {

TkxCollection_::~TkxCollection_() {
    Clear();
}

// ---- Rows joining and leaving

void TkxCollection_::AttachItem(TkxCollectionItem_* aItem) {
    // The call must stay qualified: SetkxCollection has already set the row's link, so the AddItem
    // override here would find the row at home, return at once and leave it out of the list.
    TkxGenericList::AddItem(aItem);
    if (FLogChanges && aItem->HasChanges()) Modify();
}

// Tries the cheap places first: the hint left by Delete(Index), then the last row, then a search.
// The hint counts only when the row really stands there, so a stale or out-of-range one merely
// falls through.
Integer TkxCollection_::PositionOf(TkxCollectionItem_* aItem) const {
    void* lItem = aItem;
    if (FDetachHint >= 0 && FDetachHint < Count() && Get(FDetachHint) == lItem) return FDetachHint;
    if (Count() > 0 && Get(Count() - 1) == lItem) return Count() - 1;
    return IndexOf(lItem);
}

void TkxCollection_::DetachItem(TkxCollectionItem_* aItem) {
    if (FReleasing) return;
    TkxGenericList::Delete(PositionOf(aItem));
}

void TkxCollection_::AddItem(void* aItem) {
    if (!aItem) return;
    // The void pointer must have been made from a TkxCollectionItem_ pointer, because the cast
    // adjusts nothing. The list itself grows in AttachItem, which SetkxCollection calls.
    static_cast<TkxCollectionItem_*>(aItem)->SetkxCollection(this);
}

void TkxCollection_::MoveItem(TkxCollectionItem_* aItem, Integer aNewIndex) {
    TList::Move(PositionOf(aItem), aNewIndex);
}

TkxCollectionItem_* TkxCollection_::CreateNewItem() {
    throw EAbstractError(u"Abstract Error");
}

TkxCollectionItem_* TkxCollection_::FindByTemplate(TkxCollectionItem_*) {
    throw Exception(Format(u"%s.FindByTemplate is not implemented", {ClassName()}));
}

void TkxCollection_::Delete(Integer Index) {
    if (Index >= Count()) return;
    TkxCollectionItem_* lItem = Items(Index);
    // Deleting the row leads through SetkxCollection and DetachItem to PositionOf, which finds the
    // index here without a search. It is reset on both ways out, since positions shift once the
    // row is gone.
    FDetachHint = Index;
    try {
        Delete(lItem);
    } catch (...) {
        FDetachHint = -1;
        throw;
    }
    FDetachHint = -1;
}

void TkxCollection_::Delete(TkxCollectionItem_* aItem) {
    if (!aItem) return;
    aItem->SetkxCollection(nullptr);
    aItem->Free();
}

void TkxCollection_::Modify() {
    if (FLogChanges) FModified = true;
}

// FReleasing turns DetachItem into a no-op, so the count holds still during the loop and
// TList::Clear drops the pointers afterwards. The key indexes get no word of the rows leaving,
// which is why Clear empties them first. An error from one row is swallowed so that the others are
// still freed.
void TkxCollection_::FreeRows() noexcept {
    FReleasing = true;
    for (Integer i = Count() - 1; i >= 0; --i) {
        auto* lRow = Items(i);
        try {
            // The row may outlive this collection through a safe reference; it must not point
            // back at it then.
            lRow->SetkxCollection(nullptr);
        } catch (...) {
        }
        lRow->Free();
    }
    FReleasing = false;
    TList::Clear();
}

void TkxCollection_::Clear() {
    // The entries go first, so that no index is left holding a freed row.
    for (Integer i = 0; i < KeyIndexCount(); ++i)
        KeyIndexes(i)->ClearIndex();
    FreeRows();
}

// ---- Making rows

TkxCollectionItem_* TkxCollection_::NewItem() {
    TkxCollectionItem_* lRow = CreateNewItem();
    if (!lRow) throw EInvalidOperation(Format(u"%s.CreateNewItem gives no item", {ClassName()}));
    return lRow;
}

void TkxCollection_::AddOwnRow(TkxCollectionItem_* aRow) {
    try {
        AddItem(aRow);
    } catch (...) {
        aRow->Free();
        throw;
    }
}

template <class TLoad> void TkxCollection_::LoadNewRow(TLoad&& aLoad) {
    TkxCollectionItem_* lRow = NewItem();
    try {
        // The row belongs to no collection yet, so this sets its own switch: the row reads its
        // stream with the collection's logging.
        lRow->SetLogChanges(FLogChanges);
        // Loading comes before joining, so AttachItem sees the row's loaded values and change
        // flags; a row read as changed marks the collection modified there when logging is on.
        aLoad(lRow);
    } catch (...) {
        lRow->Free();
        throw;
    }
    AddOwnRow(lRow);
}

// ---- Loaders

void TkxCollection_::LoadFromCursor_FieldIndex(TIB_Cursor* aCursor) {
    Clear();
    if (!aCursor) return;
    while (!aCursor->Eof()) {
        LoadNewRow([aCursor](TkxCollectionItem_* aRow) { aRow->LoadFromCursor_FieldIndex(aCursor); });
        aCursor->Next();
    }
}

void TkxCollection_::LoadFromDataSet(TDataSet* aDataSet) {
    Clear();
    if (!aDataSet) return;
    aDataSet->First();
    while (!aDataSet->Eof()) {
        LoadNewRow([aDataSet](TkxCollectionItem_* aRow) { aRow->LoadFromDataSet(aDataSet); });
        aDataSet->Next();
    }
}

void TkxCollection_::LoadFromDataSet_FieldIndex(TDataSet* aDataSet) {
    Clear();
    if (!aDataSet) return;
    aDataSet->First();
    while (!aDataSet->Eof()) {
        LoadNewRow([aDataSet](TkxCollectionItem_* aRow) { aRow->LoadFromDataSet_FieldIndex(aDataSet); });
        aDataSet->Next();
    }
}

void TkxCollection_::LoadFromStream(TStream* aStream) {
    Clear();
    Integer lCount = 0;
    ReadStreamInteger(lCount, aStream);
    CheckStreamCount(lCount, u"row count");
    // Every row takes at least one byte, so the stream bounds what an untrusted count may reserve.
    if (lCount > 0) SetCapacity(static_cast<Integer>(std::min<Int64>(lCount, aStream->Remaining())));
    // The loop runs to the full count even when less was reserved: a count of 1000000 with 200
    // bytes left reserves 200 places.
    for (Integer i = 0; i < lCount; ++i)
        LoadNewRow([aStream](TkxCollectionItem_* aRow) { aRow->LoadFromStream(aStream); });
}

void TkxCollection_::LoadFromXML(const UnicodeString& aXMLText) {
    TXMLDocument lDocument;
    lDocument.LoadFromText(aXMLText);
    const IDOMNode lRoot = lDocument.DocumentElement();
    const UnicodeString lRootName = lRoot ? lRoot.NodeName() : UnicodeString();
    if (lRootName != GetXMLTableName())
        throw Exception(
            Format(u"Wrong XML root node (\"%s) for class \"%s\"", {lRootName, GetXMLTableName()}));
    LoadFromXMLNode(lRoot);
}

void TkxCollection_::LoadFromXMLNode(const IDOMNode& aNode) {
    Clear();
    if (!aNode) return;
    // A missing or unreadable count becomes 0 and leaves the collection empty, whatever items
    // follow. With a count of 2 and three items, the third is not read.
    const Integer lCount = StrToIntDef(XmlChildText(aNode, u"count"), 0);
    if (lCount <= 0) return;
    // The "item" children one after the other, as XmlSelectNodes would list them, without the
    // list: rows read their elements and change nothing in the document.
    const IDOMNode lItems = XmlSelectNode(aNode, u"items");
    if (!lItems) return;
    Integer lRead = 0;
    for (pugi::xml_node c = lItems.Native().child("item"); c && lRead < lCount;
         c = c.next_sibling("item"), ++lRead) {
        const IDOMNode lItem(c);
        LoadNewRow([&lItem](TkxCollectionItem_* aRow) { aRow->LoadFromXMLNode(lItem); });
    }
}

void TkxCollection_::LoadFromDelta(TClientDataSet* aDeltaDataSet, const UnicodeString& aKeyFieldName,
                                   const Integer aKeyValue) {
    Clear();
    if (!aDeltaDataSet || aDeltaDataSet->RecordCount() < 1) return;
    SetCapacity(aDeltaDataSet->RecordCount());
    aDeltaDataSet->First();
    // Without a key filter, the records unmodified, modified, inserted, deleted make three rows:
    // the first reads records 1 and 2 and steps back to 1, record 2 is then skipped, and 3 and 4
    // give a row each.
    while (!aDeltaDataSet->Eof()) {
        // A modified record was read together with the record before it.
        if (aDeltaDataSet->UpdateStatus() != usModified) {
            TkxCollectionItem_* lRow = NewItem();
            bool lTaken = false;
            try {
                lRow->SetLogChanges(FLogChanges);
                lTaken = lRow->LoadFromDeltaDataSet(aDeltaDataSet, aKeyFieldName, aKeyValue);
            } catch (...) {
                lRow->Free();
                throw;
            }
            if (lTaken)
                AddOwnRow(lRow);
            else
                lRow->Free();
        }
        aDeltaDataSet->Next();
    }
}

// ---- Changes

void TkxCollection_::CopyFrom(TkxCollection_* aSrc) {
    if (!aSrc) return;
    for (Integer i = 0; i < aSrc->Count(); ++i) {
        TkxCollectionItem_* lRow = NewItem();
        try {
            lRow->Assign(aSrc->Items(i));
        } catch (...) {
            lRow->Free();
            throw;
        }
        AddOwnRow(lRow);
    }
}

bool TkxCollection_::HasChanges() const {
    for (Integer i = 0; i < Count(); ++i)
        if (Items(i)->HasChanges()) return true;
    return false;
}

void TkxCollection_::MergeChanges() {
    Integer i = 0;
    while (i < Count()) {
        TkxCollectionItem_* lRow = Items(i);
        // Read before the row merges, which clears the flag.
        const bool lDeleted = lRow->IsDeleted();
        lRow->MergeChanges();
        // After a removal the next row slides into place i, so i stays: with rows A, B, C and B
        // deleted, C moves from 2 to 1 and is handled next.
        if (lDeleted)
            Delete(i);
        else
            ++i;
    }
    // Reset last, because the rows' flag setters call Modify on the way.
    FModified = false;
}

void TkxCollection_::ApplyUpdatesToDataSet(TClientDataSet* aDataSet, bool aUseIndexToLocateRecord) {
    for (Integer i = 0; i < Count(); ++i)
        Items(i)->ApplyUpdatesToDataSet(aDataSet, aUseIndexToLocateRecord);
    FModified = false;
}

void TkxCollection_::UppendDeltaFromCollection(TkxCollection_* aSourceCollection) {
    if (!aSourceCollection) return;
    for (Integer i = 0; i < aSourceCollection->Count(); ++i) {
        TkxCollectionItem_* lSource = aSourceCollection->Items(i);
        if (!lSource->HasChanges()) continue;
        LoadNewRow([lSource](TkxCollectionItem_* aRow) { aRow->AssignChanges(lSource); });
    }
}

// The first matching flag decides. A changed row with no counterpart here is passed over silently,
// and a deleted one is only marked: it stays in the list until MergeChanges removes it.
void TkxCollection_::UpdateFromDeltaCollection(TkxCollection_* aDeltaCollection) {
    if (!aDeltaCollection) return;
    for (Integer i = 0; i < aDeltaCollection->Count(); ++i) {
        TkxCollectionItem_* lDelta = aDeltaCollection->Items(i);
        if (lDelta->IsNew()) {
            LoadNewRow([lDelta](TkxCollectionItem_* aRow) { aRow->AssignChanges(lDelta); });
        } else if (lDelta->GetIsModified()) {
            if (TkxCollectionItem_* lRow = FindByTemplate(lDelta)) lRow->UpdateFromItem(lDelta);
        } else if (lDelta->IsDeleted()) {
            if (TkxCollectionItem_* lRow = FindByTemplate(lDelta)) lRow->Delete();
        }
    }
}

// ---- Bytes

void TkxCollection_::SetDataAsString(const TBytes& aValue) {
    Clear();
    LoadFromBytes(aValue, [this](TStream* aStream) { LoadFromStream(aStream); });
}

Variant TkxCollection_::DataAsOleVariant() {
    return BytesToVariant(DataAsString());
}

void TkxCollection_::SetDataAsOleVariant(const Variant& aValue) {
    SetDataAsString(OLEVariantTokxDataString(aValue));
}

TBytes TkxCollection_::DeltaAsString() {
    // A plain list, not a collection: adding the rows to a collection would take them out of this
    // one.
    TkxList lChanged;
    for (Integer i = 0; i < Count(); ++i)
        if (Items(i)->HasChanges()) lChanged.Add(Items(i));
    return SaveToBytes([&lChanged](TStream* aStream) { lChanged.SaveToStream(aStream); });
}

Variant TkxCollection_::DeltaAsOleVariant() {
    return BytesToVariant(DeltaAsString());
}

} // namespace kx
