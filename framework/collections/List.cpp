/*
 * Keeps a list of items in step with its key indexes, and builds primary-key look-up, deltas and
 * saving to streams, XML and datasets on top. A new item enters the indexes first and the list
 * last, and is taken out of the indexes again if a later step refuses it; deleting and clearing
 * also deal with the indexes before the list. The typed adders create an index and hand it to
 * AddIndex, which fills it from the present items and owns it from then on. Look-up by primary key
 * and ApplyDelta call ReindexByKeyValue before they use the primary key index.
 */
#include "framework/collections/List.h"

#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "framework/collections/CollectionItem.h"
#include "framework/collections/Metadata.h"
#include "framework/collections/PrimaryKey.h"
#include "framework/collections/PrimaryKeyIndex.h"
#include "framework/collections/SearchKeyCollection.h"
#include "rtl/SysUtils.h"
#include "rtl/data/DB.h"

namespace kx {

namespace {

const UnicodeString kPrimaryKeyIndexName = u"idxPrimaryKey";

// The index code turns its void pointers back into TkxKey pointers, as FreeKey does. The
// conversion to TkxKey therefore has to come before the one to void, since the address of the base
// part may differ from that of the whole object.
void* KeySlot(TPrimaryKey_* aKey) {
    return static_cast<TkxKey*>(aKey);
}

} // namespace

// ---- TkxGenericList

TkxGenericList::~TkxGenericList() {
    if (FKeyIndexList) {
        FKeyIndexList->ClearIndexes();
        delete FKeyIndexList;
    }
}

TkxKeyIndex* TkxGenericList::KeyIndexes(Integer aIndex) const {
    // Before the first AddIndex there is no index list that could refuse the number, so the error
    // is raised here.
    if (!FKeyIndexList) TList::Error(u"List index out of bounds (%d)", aIndex);
    return (*FKeyIndexList)[aIndex];
}

TkxKeyIndex* TkxGenericList::FindKeyIndex(const UnicodeString& aIndexName) const {
    return FKeyIndexList ? FKeyIndexList->Find(aIndexName) : nullptr;
}

// Takes aItem back out of the first aCount indexes, last one first. It runs while another
// exception is being handled, so nothing may escape from it and hide the original cause. An index
// that had ignored aItem as a duplicate keeps the other row it holds under that key, because
// removal checks the value itself.
void TkxGenericList::RollBackIndexes(void* aItem, Integer aCount) noexcept {
    for (Integer i = aCount - 1; i >= 0; --i) {
        try {
            (*FKeyIndexList)[i]->RemoveValue(aItem);
        } catch (...) {
            // The entry is found by identity even when the key can no longer be read; nothing
            // else can be done for an index that still refuses.
        }
    }
}

void TkxGenericList::AddItem(void* aItem) {
    const Integer lIndexCount = KeyIndexCount();
    for (Integer i = 0; i < lIndexCount; ++i) {
        try {
            (*FKeyIndexList)[i]->Add(aItem);
        } catch (...) {
            // Index i did not take the item, so only those before it are undone: a refusal at i =
            // 2 undoes 1 and 0.
            RollBackIndexes(aItem, i);
            throw;
        }
    }
    try {
        TList::Add(aItem);
    } catch (...) {
        // The list itself refused the item, so by now all the indexes have to be undone.
        RollBackIndexes(aItem, lIndexCount);
        throw;
    }
}

void TkxGenericList::InsertItem(Integer aPosition, void* aItem) {
    // Checked first, so that a bad position changes nothing.
    if (aPosition < 0 || aPosition > Count()) TList::Error(u"List index out of bounds (%d)", aPosition);
    AddItem(aItem);
    // AddItem may leave an item that the list already held where it was, so the item itself is
    // moved, not whatever stands last.
    Integer lCurrent = Count() - 1;
    if (lCurrent < 0 || Get(lCurrent) != aItem) lCurrent = IndexOf(aItem);
    // The item is not in the list even after AddItem, so there is nothing to move.
    if (lCurrent < 0) return;
    // The limit matters when the item was already held and the count did not grow: with 3 items,
    // position 3 passes the check above, but the last valid target is 2. After a real add the
    // count is 4 and position 3 stands.
    TList::Move(lCurrent, std::min(aPosition, Count() - 1));
}

void* TkxGenericList::Delete(Integer aIndex) {
    // Read first, both because a bad position must fail before an index is touched and because the
    // indexes remove by item. The item is handed back to the caller, not freed here.
    void* lItem = Get(aIndex);
    for (Integer i = 0; i < KeyIndexCount(); ++i)
        (*FKeyIndexList)[i]->RemoveValue(lItem);
    TList::Delete(aIndex);
    return lItem;
}

void TkxGenericList::Delete(void* aItem) {
    // An item that is not in the list gives -1, which the overload above refuses as a bad
    // position.
    Delete(IndexOf(aItem));
}

void TkxGenericList::Clear() {
    if (FKeyIndexList) FKeyIndexList->ClearIndexes();
    TList::Clear();
}

// Takes over aKeyIndex, even on failure. Filling it can raise, for instance when two present items
// have equal keys and the index does not ignore duplicates; the index is then taken off the list
// and freed, so a caller must not use its pointer after an exception. The items themselves are not
// changed.
void TkxGenericList::AddIndex(TkxKeyIndex* aKeyIndex) {
    if (!aKeyIndex) return;
    if (!FKeyIndexList) FKeyIndexList = new TkxKeyIndexList();
    FKeyIndexList->AddItem(aKeyIndex);
    try {
        for (Integer i = 0; i < Count(); ++i)
            aKeyIndex->Add(Get(i));
    } catch (...) {
        FKeyIndexList->Remove(aKeyIndex);
        delete aKeyIndex;
        throw;
    }
}

TkxGenericIndex* TkxGenericList::AddGenericIndex(const UnicodeString& aIndexName, TCompareProc aCompareProc,
                                                 const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxGenericIndex>(aIndexName, aCompareProc, aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

void TkxGenericList::DeleteIndex(const UnicodeString& aIndexName) {
    // A name that no index carries is ignored; where several share it, the first one goes.
    if (TkxKeyIndex* lIndex = FindKeyIndex(aIndexName)) DeleteKeyIndex(lIndex);
}

void TkxGenericList::DeleteKeyIndex(TkxKeyIndex* aKeyIndex) {
    // Called while the index is still alive, so that a subclass can drop its own pointer to it, as
    // TkxList does with FPrimaryKeyIndex.
    IndexDeleting(aKeyIndex);
    // The entries go with the index; removing them one by one first would only cost time.
    aKeyIndex->ClearIndex();
    FKeyIndexList->Delete(aKeyIndex);
}

void TkxGenericList::IndexDeleting(TkxKeyIndex*) {}

// Both paths throw, which is why FindByPK can end its handlers with this call and return no value.
// With a method name the text takes the form ClassName.FindByPK failed: message; without one it is
// ClassName error: message.
void TkxGenericList::RaiseMethodError(const UnicodeString& aMethod, const UnicodeString& aMessage) const {
    if (!aMethod.empty()) throw Exception(Format(u"%s.%s failed: %s", {ClassName(), aMethod, aMessage}));
    throw Exception(Format(u"%s error: %s", {ClassName(), aMessage}));
}

UnicodeString TkxGenericList::ErrorMessage(const std::exception& aError) {
    return ExceptionMessage(aError);
}

// ---- TkxList

TkxList::~TkxList() {
    TObject::Free(FSearchKeyCollection);
}

// The typed adders from here on follow one pattern. The pointer they return is for use only, as
// the list owns the index, and it goes stale once the index is deleted. Names are not checked for
// being unique, and FindKeyIndex gives the first match.
TkxIntegerKeyIndex* TkxList::AddIntegerIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                             const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxIntegerKeyIndex>(aIndexName, aFieldName, aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

TkxIntegerIntegerKeyIndex* TkxList::AddIntegerIntegerIndex(const UnicodeString& aIndexName,
                                                           const UnicodeString& aFieldName1,
                                                           const UnicodeString& aFieldName2,
                                                           const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxIntegerIntegerKeyIndex>(aIndexName, aFieldName1, aFieldName2, aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

TkxIntegerIntegerIntegerKeyIndex* TkxList::AddIntegerIntegerIntegerIndex(const UnicodeString& aIndexName,
                                                                         const UnicodeString& aFieldName1,
                                                                         const UnicodeString& aFieldName2,
                                                                         const UnicodeString& aFieldName3,
                                                                         const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxIntegerIntegerIntegerKeyIndex>(aIndexName, aFieldName1, aFieldName2, aFieldName3,
                                                            aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

TkxStringKeyIndex* TkxList::AddStringIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                           const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxStringKeyIndex>(aIndexName, aFieldName, aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

TkxStrStrKeyIndex* TkxList::AddStrStrIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                           const UnicodeString& aFieldName2, const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxStrStrKeyIndex>(aIndexName, aFieldName1, aFieldName2, aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

TkxIntStrKeyIndex* TkxList::AddIntStrIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName1,
                                           const UnicodeString& aFieldName2, const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxIntStrKeyIndex>(aIndexName, aFieldName1, aFieldName2, aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

TkxIntStrStrKeyIndex* TkxList::AddIntStrStrIndex(const UnicodeString& aIndexName,
                                                 const UnicodeString& aFieldName1,
                                                 const UnicodeString& aFieldName2,
                                                 const UnicodeString& aFieldName3,
                                                 const bool aIgnoreDuplicates) {
    auto* lIndex =
        Create<TkxIntStrStrKeyIndex>(aIndexName, aFieldName1, aFieldName2, aFieldName3, aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

TkxDoubleKeyIndex* TkxList::AddDoubleIndex(const UnicodeString& aIndexName, const UnicodeString& aFieldName,
                                           const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxDoubleKeyIndex>(aIndexName, aFieldName, aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

TkxDoubleIntegerIntegerKeyIndex* TkxList::AddDoubleIntegerIntegerIndex(const UnicodeString& aIndexName,
                                                                       const UnicodeString& aFieldName1,
                                                                       const UnicodeString& aFieldName2,
                                                                       const UnicodeString& aFieldName3,
                                                                       const bool aIgnoreDuplicates) {
    auto* lIndex = Create<TkxDoubleIntegerIntegerKeyIndex>(aIndexName, aFieldName1, aFieldName2, aFieldName3,
                                                           aIgnoreDuplicates);
    AddIndex(lIndex);
    return lIndex;
}

void TkxList::SetIsIndexed(bool aValue) {
    if (aValue == IsIndexed()) return;
    if (aValue) {
        // AddIndex runs over the items at once, so they get their primary keys beforehand.
        for (Integer i = 0; i < Count(); ++i)
            Items(i)->CreatePrimaryKey();
        auto* lIndex = Create<TPrimaryKeyIndex>(kPrimaryKeyIndexName);
        // A refusal frees the index again, so the list stays unindexed.
        AddIndex(lIndex);
        // Set only now, because after a failed AddIndex lIndex points to a freed object.
        FPrimaryKeyIndex = lIndex;
    } else {
        // The index itself, not the first one of its name: another index may carry that name.
        DeleteKeyIndex(FPrimaryKeyIndex);
    }
}

void TkxList::IndexDeleting(TkxKeyIndex* aKeyIndex) {
    // Compared by address, so the pointer is cleared whichever way the index is deleted, by name
    // through DeleteIndex or by SetIsIndexed.
    if (aKeyIndex == FPrimaryKeyIndex) FPrimaryKeyIndex = nullptr;
}

TkxCollectionItem_* TkxList::FindByPK(TPrimaryKey_* aPK) {
    try {
        // FPrimaryKeyIndex is used unchecked below, so it must be set once this call returns.
        // Standing inside the try, a failure here is also reported under this method's name.
        ReindexByKeyValue();
        if (!aPK) return nullptr;
        if (!FPrimaryKeyIndex->Locate(KeySlot(aPK))) return nullptr;
        return static_cast<TkxCollectionItem_*>(FPrimaryKeyIndex->CurrentValue());
    } catch (const std::exception& e) {
        RaiseMethodError(u"FindByPK", ErrorMessage(e));
    }
}

TkxCollectionItem_* TkxList::FindByPK(const UnicodeString& aTableName, TVarRecList aKeyValues) {
    try {
        ReindexByKeyValue();
        if (!FSearchKeyCollection) FSearchKeyCollection = Create<TSearchKeyCollection>();
        // The cache keeps the key for the next look-up in the same table.
        TPrimaryKey_* lKey = FSearchKeyCollection->GetSearchKey(aTableName);
        // Overwrites the values left by an earlier look-up. The key belongs to the cache, so it is
        // neither freed nor kept here.
        lKey->Assign(aKeyValues);
        if (!FPrimaryKeyIndex->Locate(KeySlot(lKey))) return nullptr;
        return static_cast<TkxCollectionItem_*>(FPrimaryKeyIndex->CurrentValue());
    } catch (const std::exception& e) {
        RaiseMethodError(u"FindByPK", ErrorMessage(e));
    }
}

// Adds an index over the named fields unless an existing one already covers them. The index name
// plays no part in that check: the same fields under another name are refused too.
TkxCustomKeyIndex* TkxList::IndexByFields(const UnicodeString& aIndexName, TVarRecList aFieldNames) {
    struct TFree {
        void operator()(TObject* aObject) const { TObject::Free(aObject); }
    };
    std::unique_ptr<TkxMetadataFieldList, TFree> lFields;
    for (Integer i = 0; i < KeyIndexCount(); ++i) {
        auto* lCustom = dynamic_cast<TkxCustomKeyIndex*>(KeyIndexes(i));
        // Only a TkxCustomKeyIndex offers a field list to compare, so others, such as a generic
        // index, are passed over.
        if (!lCustom) continue;
        // Built at the first index that needs comparing and reused for the rest; the smart pointer
        // frees it on the throw below as well.
        if (!lFields) {
            lFields.reset(Create<TkxMetadataFieldList>(false));
            FillFieldList(GetDBTableName(), lFields.get(), aFieldNames);
        }
        if (CompareFieldLists(lCustom->FieldList(), lFields.get()) == 0)
            throw Exception(Format(u"Collection is already indexed by %s", {lFields->FieldListToStr()}));
    }
    auto* lIndex = Create<TkxCustomKeyIndex>(aIndexName, GetDBTableName(), aFieldNames);
    AddIndex(lIndex);
    return lIndex;
}

IntfPtr<IDeltaItemCollection> TkxList::GetDelta() {
    IntfPtr<IDeltaItemCollection> lResult(Create<TDeltaItemCollection>());
    try {
        for (Integer i = 0; i < Count(); ++i) {
            IntfPtr<IDeltaItem> lDelta = Items(i)->GetDelta();
            // An item that gives no delta is left out, so the collection can be shorter than the
            // list.
            if (lDelta) lResult->Add(lDelta);
        }
    } catch (const std::exception& e) {
        lResult = nullptr;
        RaiseMethodError(u"GetDelta", ErrorMessage(e));
    }
    // With nothing collected the result is null, not an empty collection; ApplyDelta accepts
    // either and does nothing.
    if (lResult->GetCount() == 0) return nullptr;
    return lResult;
}

// Merges records by primary key. A record whose row is found is applied to that row; otherwise it
// adds a row if it is marked new and carries an item. aCopyData decides whether the list gets its
// own copy or takes over the record's row. When a record fails, those handled before it stay
// applied.
void TkxList::ApplyDelta(const IntfPtr<IDeltaItemCollection>& aDelta, const bool aCopyData) {
    if (!aDelta || aDelta->GetCount() == 0) return;
    try {
        ReindexByKeyValue();
        const Integer lCount = aDelta->GetCount();
        for (Integer i = 0; i < lCount; ++i) {
            IntfPtr<IDeltaItem> lDelta = aDelta->GetItem(i);
            if (TkxCollectionItem_* lRow = FindByPK(lDelta->GetPrimaryKey())) {
                lRow->ApplyDelta(lDelta.get());
                continue;
            }
            // Without the new mark, or without an item, a record for a row not held here is
            // skipped with no error.
            if (!lDelta->GetIsNew() || !lDelta->GetItem()) continue;
            TkxCollectionItem_* lSource = lDelta->GetItem();
            if (aCopyData) {
                // The copy's class comes from the class ID in the record's primary key, and the
                // record keeps its own row.
                TkxCollectionItem_* lRow =
                    CollectionItemFactoryByClassID(lDelta->GetPrimaryKey()->GetClassID());
                try {
                    lRow->Assign(lSource);
                    AddItem(lRow);
                } catch (...) {
                    // Until AddItem succeeds nothing else holds the copy, so it has to be freed
                    // here.
                    lRow->Free();
                    throw;
                }
            } else {
                // The record gives up the row before the list takes it, so the two do not hold it
                // at once. After a successful hand-over the record has no item left, so the same
                // delta cannot add that row to a second list; with aCopyData it can.
                lDelta->SetItem(nullptr);
                try {
                    AddItem(lSource);
                } catch (...) {
                    // The record keeps the row it could not hand over.
                    lDelta->SetItem(lSource);
                    throw;
                }
            }
        }
    } catch (const std::exception& e) {
        RaiseMethodError(u"ApplyDelta", ErrorMessage(e));
    }
}

void TkxList::SaveToStream(TStream* aStream) {
    // The count goes first, so that a reader knows how many items follow; they are written in list
    // order.
    WriteStreamInteger(Count(), aStream);
    for (Integer i = 0; i < Count(); ++i)
        Items(i)->SaveToStream(aStream);
}

void TkxList::SaveToXMLNode(const IDOMNode& aNode) {
    if (!aNode) return;
    // An empty list still writes a count of 0 and an items element with no children.
    XmlAddChildText(aNode, u"count", IntToStr(Count()));
    const IDOMNode lItems = aNode.AppendElement(u"items");
    for (Integer i = 0; i < Count(); ++i)
        Items(i)->SaveToXMLNode(lItems.AppendElement(u"item"));
}

UnicodeString TkxList::SaveToXML() {
    // The table name goes into the root element as it stands, so it has to be valid as an XML
    // element name.
    return SaveXmlText(Format(u"<%s/>", {GetXMLTableName()}),
                       [this](const IDOMNode& aRoot) { SaveToXMLNode(aRoot); });
}

void TkxList::SaveToDataSet(TDataSet* aDataSet) {
    if (!aDataSet || !aDataSet->Active()) return;
    for (Integer i = 0; i < Count(); ++i) {
        // Each row is posted on its own: if the third of five fails, the first two stay in the
        // dataset and the exception goes on to the caller.
        aDataSet->Append();
        try {
            Items(i)->SaveToDataSet(aDataSet);
        } catch (...) {
            // No half-written record is left behind in the dataset.
            aDataSet->Cancel();
            throw;
        }
        aDataSet->Post();
    }
}

UnicodeString TkxList::GetXMLTableName() const {
    UnicodeString lName = GetDBTableName();
    // A name of blanks alone counts as missing, but a usable name is returned untrimmed.
    if (!Trim(lName).empty()) return lName;
    return ClassName();
}

TBytes TkxList::DataAsString() {
    // Despite the method's name the result is raw bytes, the same that SaveToStream writes: the
    // count, then the items.
    return SaveToBytes([this](TStream* aStream) { SaveToStream(aStream); });
}

} // namespace kx
