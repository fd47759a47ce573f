/*
 * Keeps interface references under case-insensitive text keys. FList owns the items; FIndex orders
 * plain pointers to them by key and, for a list with unique items, FObjectIndex orders them by
 * reference. Each item records its own position in FList, so an item found through an index can be
 * deleted without a scan. Changes must keep the list, the indexes and those positions in step,
 * which PlaceItem and DeleteAt do. Searches fill one shared work item that serves as the probe,
 * and the list object is also its own cursor.
 */
#include "framework/collections/StringIndexedInterfaceList.h"

#include "rtl/SysUtils.h"

namespace kx {

// Holds the list's lock for one operation while AutoLock is set.
class TkxStringIndexedInterfaceList::TAutoLock {
public:
    // The decision is taken once and kept in FList, so a change of AutoLock during the operation
    // cannot leave the lock unbalanced.
    explicit TAutoLock(TkxStringIndexedInterfaceList& aList)
        : FList(aList.FAutoLock ? aList.FList.get() : nullptr) {
        if (FList) FList->Lock();
    }
    ~TAutoLock() {
        if (FList) FList->Unlock();
    }
    TAutoLock(const TAutoLock&) = delete;
    TAutoLock& operator=(const TAutoLock&) = delete;

private:
    IInterfaceList* FList;
};

namespace {
// The pointer has to be made from exactly this type, as AsPointer does: the class has several
// bases, and the address of a base may differ from that of the object.
TkxIndexItem_StringInterface* AsItem(void* aItem) {
    return static_cast<TkxIndexItem_StringInterface*>(aItem);
}

void* AsPointer(TkxIndexItem_StringInterface* aItem) {
    return aItem;
}

// Clears the search item's key and reference however the search ends, so that it keeps no
// reference alive between searches.
class TWorkItemScope {
public:
    TWorkItemScope(TCriticalSection& aCS, TkxIndexItem_StringInterface* aItem) : FCS(aCS), FItem(aItem) {
        FCS.Enter();
    }
    ~TWorkItemScope() {
        FItem->SetIndexReference(nullptr);
        FItem->SetIndexValue(UnicodeString());
        FCS.Leave();
    }
    TWorkItemScope(const TWorkItemScope&) = delete;
    TWorkItemScope& operator=(const TWorkItemScope&) = delete;

private:
    TCriticalSection& FCS;
    TkxIndexItem_StringInterface* FItem;
};
} // namespace

// True when the first key sorts after the second. Keys that differ only in case, such as Key and
// KEY, give false both ways round and so count as equal.
bool TkxStringIndexedInterfaceList::CompareIndexValues(void* aItem1, void* aItem2) {
    return CompareText(AsItem(aItem1)->FIndexValue, AsItem(aItem2)->FIndexValue) > 0;
}

bool TkxStringIndexedInterfaceList::CompareReferences(void* aItem1, void* aItem2) {
    // Identity order over the full pointer width.
    return reinterpret_cast<intptr_t>(AsItem(aItem1)->FIndexReference.get()) >
           reinterpret_cast<intptr_t>(AsItem(aItem2)->FIndexReference.get());
}

TkxStringIndexedInterfaceList::TkxStringIndexedInterfaceList(bool aUniqueItems) {
    // One index object serves as both FIndex and FCursor, so the cursor walks the live key order.
    IntfPtr<TkxIndex> lIndex(new TkxIndex(TCompareProc::Of<&CompareIndexValues>(), false));
    FIndex = IntfPtr<IkxIndex>(lIndex.get());
    FCursor = IntfPtr<IkxIndexCursor>(lIndex.get());
    FList = IntfPtr<IInterfaceList>(new TInterfaceList);
    if (aUniqueItems)
        FObjectIndex = IntfPtr<IkxIndex>(new TkxIndex(TCompareProc::Of<&CompareReferences>(), false));
    FWorkItem =
        IntfPtr<TkxIndexItem_StringInterface>(new TkxIndexItem_StringInterface(UnicodeString(), nullptr));
}

TkxStringIndexedInterfaceList::~TkxStringIndexedInterfaceList() {
    // The inner indexes hold plain pointers to the items that the list keeps alive.
    if (FObjectIndex) FObjectIndex->Clear();
    // Members are destroyed in reverse order of declaration, so FList and its items go before
    // FIndex; uncleared, FIndex would still point to freed items.
    FIndex->Clear();
}

TkxIndexItem_StringInterface* TkxStringIndexedInterfaceList::FindByKey(const UnicodeString& aIndexValue) {
    TWorkItemScope lScope(FWorkCS, FWorkItem.get());
    FWorkItem->FIndexValue = aIndexValue;
    return AsItem(FIndex->Find(AsPointer(FWorkItem.get()), true));
}

TkxIndexItem_StringInterface* TkxStringIndexedInterfaceList::ItemAt(Integer aPosition) {
    IntfPtr<IInterface> lItem = FList->Get(aPosition);
    return dynamic_cast<TkxIndexItem_StringInterface*>(lItem.get());
}

void TkxStringIndexedInterfaceList::PlaceItem(const UnicodeString& aIndexValue,
                                              const IntfPtr<IInterface>& aIndexReference) {
    IntfPtr<TkxIndexItem_StringInterface> lItem(
        new TkxIndexItem_StringInterface(aIndexValue, aIndexReference));
    // The list takes the item first, since the indexes keep only a plain pointer to it.
    Integer lPosition = FList->Add(IntfPtr<IInterface>(lItem.get()));
    lItem->FListNdx = lPosition;
    try {
        FIndex->Add(AsPointer(lItem.get()));
        try {
            if (FObjectIndex) FObjectIndex->Add(AsPointer(lItem.get()));
        } catch (...) {
            // The key was indexed already when the reference was refused, so it has to come out
            // before the list drops the item.
            FIndex->RemoveValue(AsPointer(lItem.get()));
            throw;
        }
    } catch (...) {
        // A refused reference leaves the list as it was.
        FList->Delete(lPosition);
        throw;
    }
}

void TkxStringIndexedInterfaceList::DeleteAt(Integer aPosition) {
    IntfPtr<IInterface> lHold = FList->Get(aPosition);
    auto* lItem = dynamic_cast<TkxIndexItem_StringInterface*>(lHold.get());
    // The index entries go while the item still has the key and reference by which they are
    // sorted.
    FIndex->RemoveValue(AsPointer(lItem));
    if (FObjectIndex) FObjectIndex->RemoveValue(AsPointer(lItem));
    Integer lLast = FList->Count() - 1;
    if (aPosition != lLast) {
        // Removal costs no shifting: the last item takes the freed position.
        IntfPtr<IInterface> lMoved = FList->Get(lLast);
        FList->Put(aPosition, lMoved);
        // With three items, deleting position 0 puts the item from 2 there and sets its FListNdx
        // to 0; a stale 2 would make its later removal hit the wrong position.
        dynamic_cast<TkxIndexItem_StringInterface*>(lMoved.get())->FListNdx = aPosition;
    }
    FList->Delete(lLast);
}

bool TkxStringIndexedInterfaceList::Add(const UnicodeString& aIndexValue,
                                        const IntfPtr<IInterface>& aIndexReference) {
    TAutoLock lLock(*this);
    // A held key gives false; in a list with unique items a held reference raises in PlaceItem
    // instead.
    if (FindByKey(aIndexValue)) return false;
    PlaceItem(aIndexValue, aIndexReference);
    return true;
}

void TkxStringIndexedInterfaceList::Clear() {
    TAutoLock lLock(*this);
    FIndex->Clear();
    if (FObjectIndex) FObjectIndex->Clear();
    FList->Clear();
}

bool TkxStringIndexedInterfaceList::Remove(const UnicodeString& aIndexValue) {
    TAutoLock lLock(*this);
    TkxIndexItem_StringInterface* lItem = FindByKey(aIndexValue);
    if (!lItem) return false;
    DeleteAt(lItem->FListNdx);
    return true;
}

IntfPtr<IkxStringIndexedInterfaceListCursor> TkxStringIndexedInterfaceList::GetCursor() {
    // Each call gives this same object, so callers share one cursor position, and a walk by one
    // moves it for the others.
    return IntfPtr<IkxStringIndexedInterfaceListCursor>(this);
}

Integer TkxStringIndexedInterfaceList::GetCount() {
    return FList->Count();
}

UnicodeString TkxStringIndexedInterfaceList::GetIndex(const IntfPtr<IInterface>& aIndexReference) {
    if (!FObjectIndex) throw Exception(u"UniqueItems flag TRUE must be specified to use Index property");
    TAutoLock lLock(*this);
    TkxIndexItem_StringInterface* lFound;
    {
        // Only the reference is set, since FObjectIndex does not compare keys. The block ends
        // before the result is read, but lFound points to the list's item, not to the probe.
        TWorkItemScope lScope(FWorkCS, FWorkItem.get());
        FWorkItem->FIndexReference = aIndexReference;
        lFound = AsItem(FObjectIndex->Find(AsPointer(FWorkItem.get()), true));
    }
    return lFound ? lFound->FIndexValue : UnicodeString();
}

IntfPtr<IInterface> TkxStringIndexedInterfaceList::GetItem(const UnicodeString& aIndexValue) {
    TAutoLock lLock(*this);
    TkxIndexItem_StringInterface* lItem = FindByKey(aIndexValue);
    // The result takes its own count before the lock is released, so it outlives a later removal
    // of the item.
    return lItem ? lItem->FIndexReference : nullptr;
}

UnicodeString TkxStringIndexedInterfaceList::GetIndexValueAt(Integer aPosition) {
    return ItemAt(aPosition)->FIndexValue;
}

IntfPtr<IInterface> TkxStringIndexedInterfaceList::GetIndexReferenceAt(Integer aPosition) {
    return ItemAt(aPosition)->FIndexReference;
}

void TkxStringIndexedInterfaceList::Lock() {
    FList->Lock();
}

void TkxStringIndexedInterfaceList::Unlock() {
    FList->Unlock();
}

void TkxStringIndexedInterfaceList::SetItem(const UnicodeString& aIndexValue,
                                            const IntfPtr<IInterface>& aIndexReference) {
    TAutoLock lLock(*this);
    TkxIndexItem_StringInterface* lItem = FindByKey(aIndexValue);
    if (!lItem) {
        if (aIndexReference) PlaceItem(aIndexValue, aIndexReference);
        return;
    }
    if (!aIndexReference) {
        DeleteAt(lItem->FListNdx);
        return;
    }
    if (!FObjectIndex) {
        lItem->FIndexReference = aIndexReference;
        return;
    }
    // The item leaves FObjectIndex before its reference changes, because that reference is its
    // sort key there. lOld keeps the former one alive for the way back.
    FObjectIndex->RemoveValue(AsPointer(lItem));
    IntfPtr<IInterface> lOld = lItem->FIndexReference;
    lItem->FIndexReference = aIndexReference;
    try {
        FObjectIndex->Add(AsPointer(lItem));
    } catch (...) {
        // Another key holds that reference: the item keeps its old one, back in the index.
        lItem->FIndexReference = lOld;
        FObjectIndex->Add(AsPointer(lItem));
        throw;
    }
}

bool TkxStringIndexedInterfaceList::First() {
    TAutoLock lLock(*this);
    return FCursor->First();
}

IntfPtr<IkxStringIndexedInterfaceList> TkxStringIndexedInterfaceList::GetList() {
    return IntfPtr<IkxStringIndexedInterfaceList>(this);
}

IntfPtr<IInterface> TkxStringIndexedInterfaceList::GetCurrentReference() {
    TAutoLock lLock(*this);
    TkxIndexItem_StringInterface* lItem = AsItem(FCursor->GetCurrentValue());
    return lItem ? lItem->FIndexReference : nullptr;
}

bool TkxStringIndexedInterfaceList::GetEof() {
    TAutoLock lLock(*this);
    return FCursor->GetEof();
}

UnicodeString TkxStringIndexedInterfaceList::GetCurrentIndexValue() {
    TAutoLock lLock(*this);
    TkxIndexItem_StringInterface* lItem = AsItem(FCursor->GetCurrentValue());
    return lItem ? lItem->FIndexValue : UnicodeString();
}

bool TkxStringIndexedInterfaceList::Last() {
    TAutoLock lLock(*this);
    return FCursor->Last();
}

bool TkxStringIndexedInterfaceList::Next() {
    TAutoLock lLock(*this);
    return FCursor->Next();
}

bool TkxStringIndexedInterfaceList::Prev() {
    TAutoLock lLock(*this);
    return FCursor->Prev();
}

bool TkxStringIndexedInterfaceList::RemoveCurrent() {
    TAutoLock lLock(*this);
    TkxIndexItem_StringInterface* lItem = AsItem(FCursor->GetCurrentValue());
    if (!lItem) return false;
    // DeleteAt removes the entry from the index that the cursor walks, and the cursor then stands
    // on the entry that followed.
    DeleteAt(lItem->FListNdx);
    return true;
}

bool TkxStringIndexedInterfaceList::Locate(const UnicodeString& aIndexValue, bool aExact) {
    TAutoLock lLock(*this);
    TWorkItemScope lScope(FWorkCS, FWorkItem.get());
    FWorkItem->FIndexValue = aIndexValue;
    // The probe stays filled and locked while the cursor searches. With only z held, an inexact
    // search for a stops at z.
    return FCursor->Locate(AsPointer(FWorkItem.get()), aExact);
}

} // namespace kx
