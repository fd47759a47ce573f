/*
 * Keeps statistics objects in groups, one manager per database path, and finds, saves and restores
 * them by an integer type. The free routines go through two global registries, which exist only
 * between StatisticsUnit_Initialize and StatisticsUnit_Finalize. A manager lists its top objects
 * in an indexed collection and puts others into a parent object that can hold them. A collection
 * and its members refer to each other, so joining and leaving passes through both sides until a
 * check for being listed ends it. Loading reads a type, asks the class registry for a factory and
 * lets the new object read its own body.
 */
#include "cachetest/StatisticsUnit.h"

#include <cmath>

namespace kx {

namespace {
// Both globals are plain pointers, null outside the Initialize and Finalize pair, so the routines
// at the end of the file can test them and do nothing when they are unset.
IntfPtr<IStatisticsClassCollection>* StatisticsClassRegistry = nullptr;
IntfPtr<IStatisticsManagerCollection>* StatisticsManagers = nullptr;

// aText must contain "%d": without it, find gives npos and replace throws std::out_of_range. Only
// the first one is replaced, so "Class %d not registred" with 7 gives "Class 7 not registred".
UnicodeString Fmt(const char* aText, Integer aValue) {
    std::string lText(aText);
    size_t lPos = lText.find("%d");
    lText.replace(lPos, 2, std::to_string(aValue));
    return U(lText);
}
} // namespace

// Call it only while an exception is being handled, because the bare throw picks up the current
// one and would terminate the program if there were none. The result is always a new Exception, so
// the original type is lost and only its text survives. An operation "Find" on class "A" with the
// text "x" gives "A.Find failed: x", where x also carries the added stack trace.
void RaiseStatisticsError(const UnicodeString& aClassName, const UnicodeString& aOperation) {
    UnicodeString lMessage;
    try {
        throw;
    } catch (const Exception& e) {
        lMessage = e.Message();
    } catch (const std::exception& e) {
        lMessage = FromUtf8(e.what());
    }
    lMessage = ctrt::AddStackTrace(lMessage);
    if (aOperation.empty()) throw Exception(aClassName + u" error: " + lMessage);
    throw Exception(aClassName + u"." + aOperation + u" failed: " + lMessage);
}

// Opens a try block that KX_GUARD_END closes, so the two must stand in the same function. Locals
// that are returned after the guard have to be declared before it.
#define KX_GUARD_BEGIN try {
// Needs ClassName() in scope, so it works in member functions only. Each guard an exception passes
// through puts its own prefix before the message, so nested calls read from the outermost
// operation inwards.
#define KX_GUARD_END(aOperation)                                                                             \
    }                                                                                                        \
    catch (const std::exception&) {                                                                          \
        RaiseStatisticsError(ClassName(), aOperation);                                                       \
    }

// The byte and variant data forms of statistics objects and lists: the object's own stream.
template <class TObj> TBytes StreamedData(TObj& aObject) {
    // The handler always throws, so no value has to be returned after it.
    try {
        ctrt::TBytesStream lStream;
        aObject.SaveToStream(lStream);
        return lStream.Bytes();
    } catch (const std::exception&) {
        RaiseStatisticsError(aObject.ClassName(), u"GetDataAsString");
    }
}

// Wraps the bytes of GetDataAsString, so the variant and the byte form carry the same content.
template <class TObj> Variant StreamedDataAsVariant(TObj& aObject) {
    try {
        return BytesToVariant(aObject.GetDataAsString());
    } catch (const std::exception&) {
        RaiseStatisticsError(aObject.ClassName(), u"GetDataAsOLEVariant");
    }
}

// ---------------------------------------------------------------------------------------------
// TListViewSupport

void TListViewSupport::AddCaption(TListItem* aItem, Integer aValue) {
    KX_GUARD_BEGIN
    AddCaption(aItem, ctrt::IntToStr(aValue));
    KX_GUARD_END(u"AddCaption")
}

void TListViewSupport::AddCaption(TListItem* aItem, const UnicodeString& aValue) {
    KX_GUARD_BEGIN
    if (!aItem) throw EInvalidPointer("Invalid pointer operation");
    aItem->SetCaption(aValue);
    KX_GUARD_END(u"AddCaption")
}

void TListViewSupport::AddCaptionFmt(TListItem* aItem, const UnicodeString& aFormat, TVarRecList aArgs) {
    KX_GUARD_BEGIN
    AddCaption(aItem, Format(aFormat, aArgs));
    KX_GUARD_END(u"AddCaption")
}

void TListViewSupport::AddStringValueFmt(TListItem* aItem, const UnicodeString& aFormat, TVarRecList aArgs) {
    // Formatting errors pass unwrapped.
    AddStringValue(aItem, Format(aFormat, aArgs));
}

void TListViewSupport::AddCardinalValue(TListItem* aItem, Cardinal aValue) {
    KX_GUARD_BEGIN
    AddStringValue(aItem, ctrt::IntToStr(static_cast<Integer>(aValue)));
    KX_GUARD_END(u"AddCardinalValue")
}

void TListViewSupport::AddColumn(TListView* aListView, const UnicodeString& aCaption, TAlignment aAlignment,
                                 Integer aWidth, bool aAutoSize) {
    KX_GUARD_BEGIN
    if (!aListView) throw EInvalidPointer("Invalid pointer operation");
    TListColumn& lColumn = aListView->AddColumn();
    lColumn.Caption = aCaption;
    lColumn.Alignment = aAlignment;
    lColumn.Width = aWidth;
    lColumn.AutoSize = aAutoSize;
    // The four fields are written directly through the reference, so the list view is told of the
    // change once they are set.
    aListView->Changed();
    KX_GUARD_END(u"AddColumn")
}

void TListViewSupport::AddIntegerValue(TListItem* aItem, Integer aValue) {
    KX_GUARD_BEGIN
    AddStringValue(aItem, ctrt::IntToStr(aValue));
    KX_GUARD_END(u"AddIntegerValue")
}

// Going through double loses nothing, since a double holds every 32-bit integer exactly;
// 4294967295 stays 4294967295.
void TListViewSupport::AddNumericValue(TListItem* aItem, Cardinal aValue) {
    KX_GUARD_BEGIN
    AddStringValue(aItem, ctrt::FormatNumber0n(static_cast<double>(aValue)));
    KX_GUARD_END(u"AddNumericValue")
}

void TListViewSupport::AddNumericValue(TListItem* aItem, Integer aValue) {
    KX_GUARD_BEGIN
    AddStringValue(aItem, ctrt::FormatNumber0n(static_cast<double>(aValue)));
    KX_GUARD_END(u"AddNumericValue")
}

void TListViewSupport::AddPercentValue(TListItem* aItem, long double aValue) {
    KX_GUARD_BEGIN
    AddStringValue(aItem, ctrt::FormatFloat2_2(static_cast<double>(aValue)));
    KX_GUARD_END(u"AddPercentValue")
}

void TListViewSupport::AddStringValue(TListItem* aItem, const UnicodeString& aValue) {
    KX_GUARD_BEGIN
    if (!aItem) throw EInvalidPointer("Invalid pointer operation");
    aItem->AddSubItem(aValue);
    KX_GUARD_END(u"AddStringValue")
}

void TListViewSupport::ConfigureListView_Default(TListView* aListView) {
    KX_GUARD_BEGIN
    if (!aListView) throw EInvalidPointer("Invalid pointer operation");
    // The settings are bracketed as one update. Rows are removed here, but columns are left alone,
    // so the caller adds those itself.
    aListView->BeginUpdate();
    aListView->ClearItems();
    aListView->SetViewStyle(vsReport);
    aListView->SetRowSelect(true);
    aListView->SetReadOnly(true);
    aListView->SetHideSelection(false);
    aListView->SetColumnClick(false);
    aListView->EndUpdate();
    KX_GUARD_END(u"ConfigureListView_Default")
}

void TListViewSupport::RepositionCursor(TListView* aListView, Integer aIndex) {
    KX_GUARD_BEGIN
    if (!aListView) throw EInvalidPointer("Invalid pointer operation");
    // -1 stands for no previous selection and becomes the first row. An index past the end is cut
    // to the last row: 7 with 3 items gives 2. For an empty list the cut gives -1, so no row is
    // selected.
    Integer lIndex = aIndex == -1 ? 0 : aIndex;
    if (lIndex > aListView->ItemCount() - 1) lIndex = aListView->ItemCount() - 1;
    aListView->SetItemIndex(lIndex);
    aListView->SetItemFocused(lIndex);
    KX_GUARD_END(u"RepositionCursor")
}

// ---------------------------------------------------------------------------------------------
// TStatistics

TStatistics::TStatistics() : FListViewSupport(new TListViewSupport) {}

TStatistics::~TStatistics() = default;

// Leaves the collection before the object dies, since a collection that lists its entries weakly
// would otherwise keep a dangling pointer. SetCollection makes temporary references to this
// object; lSelf is held around them so that releasing one does not bring the count back to zero in
// the middle of the call.
void TStatistics::BeforeDestruction() {
    IntfPtr<IStatistics> lSelf(this);
    try {
        SetCollection(nullptr);
    } catch (...) {
        // Leaving a collection during destruction has nowhere to report to.
    }
    lSelf.reset();
}

// Raises unconditionally; a class that can be displayed has to override it.
void TStatistics::DisplayStatistics_ListView(TListView*, TStatisticsArgs) {
    throw Exception(ClassName() + u".Display_ListView not implemented");
}

TBytes TStatistics::GetDataAsString() {
    return StreamedData(*this);
}

Variant TStatistics::GetDataAsOLEVariant() {
    return StreamedDataAsVariant(*this);
}

void TStatistics::SetDataAsOLEVariant(const Variant& aValue) {
    KX_GUARD_BEGIN
    SetDataAsString(OLEVariantTokxDataString(aValue));
    KX_GUARD_END(u"SetDataAsOLEVariant")
}

// The type is the first integer of a body, and a list's LoadFromStream peeks at it there. An
// override that adds fields must therefore read and write them after this one.
void TStatistics::LoadFromStream(ctrt::TStream& aStream) {
    FStatisticsType = ctrt::ReadStreamInteger(aStream);
}

void TStatistics::SaveToStream(ctrt::TStream& aStream) {
    ctrt::WriteStreamInteger(FStatisticsType, aStream);
}

// Clears first, so empty data leaves a cleared object and is not an error.
void TStatistics::SetDataAsString(const TBytes& aValue) {
    KX_GUARD_BEGIN
    Clear();
    if (!aValue.empty()) {
        ctrt::TBytesStream lStream(aValue);
        LoadFromStream(lStream);
    }
    KX_GUARD_END(u"SetDataAsString")
}

// Moves the object from its present collection to aCollection, or out of any when that is null.
// The collection's Add and Delete call back into this method while FCollection still has its
// former value. The nested call reaches the collection again, finds the work already done there
// and sets FCollection, which ends the recursion.
void TStatistics::SetCollection(const IntfPtr<IStatisticsCollection>& aCollection) {
    KX_GUARD_BEGIN
    IntfPtr<IStatisticsCollection> lNew = aCollection;
    if (FCollection) {
        // The nested call clears FCollection, so lOld keeps the collection alive until its Delete
        // has returned. lNew is a copy for a similar reason: aCollection may be a reference to
        // FCollection itself.
        IntfPtr<IStatisticsCollection> lOld = FCollection;
        lOld->Delete(IntfPtr<IStatistics>(this));
    }
    if (lNew) lNew->Add(IntfPtr<IStatistics>(this));
    FCollection = lNew;
    KX_GUARD_END(u"SetCollection")
}

IntfPtr<IStatistics> TStatistics::CreateNewInstance() {
    return IntfPtr<IStatistics>(new TStatistics);
}

// ---------------------------------------------------------------------------------------------
// TStatisticsList

TStatisticsList::TStatisticsList(bool aIndexed) {
    // Without an index the list still holds and streams its entries, but Find gives null for any
    // type.
    if (aIndexed) FIndex = Create<TkxIntegerKeyIndex>(u"idxStatisticsType", u"", false);
}

TStatisticsList::~TStatisticsList() {
    // The index stores untyped pointers, so the containers are deleted by walking it before the
    // index itself is freed.
    if (FIndex) {
        for (void* lValue = FIndex->GetFirst(); lValue; lValue = FIndex->GetNext())
            delete static_cast<TStatisticsContainer*>(lValue);
        TObject::Free(FIndex);
    }
    // Entries of a counting list are released here when the virtual Clear did not run.
    if (CountsEntries())
        for (IStatistics* lItem : FItems)
            lItem->_Release();
}

// Done here and not in the destructor, because a virtual call from this class's destructor would
// no longer reach a derived Clear.
void TStatisticsList::BeforeDestruction() {
    Clear();
}

// Compares addresses, not types or contents, and scans the whole list, so adding n objects costs
// on the order of n squared comparisons. It takes no lock; Add and Delete call it under the write
// lock.
bool TStatisticsList::IsListed(IStatistics* aStatistics) const {
    for (IStatistics* lItem : FItems)
        if (lItem == aStatistics) return true;
    return false;
}

// FItems holds raw pointers, and a counting list takes its reference by hand. The reference comes
// after push_back, so a failed allocation leaves no count behind.
void TStatisticsList::AppendEntry(IStatistics* aStatistics) {
    FItems.push_back(aStatistics);
    if (CountsEntries()) aStatistics->_AddRef();
}

void TStatisticsList::RemoveEntry(IStatistics* aStatistics) {
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i] == aStatistics) {
            // The slot goes before the reference is released, because the release may destroy the
            // object and the list must not name it by then. One match is enough, since Add keeps
            // entries unique.
            FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
            if (CountsEntries()) aStatistics->_Release();
            return;
        }
    }
}

// Null and objects already listed are ignored. The lock is released by hand on both paths, and the
// inner handler rethrows so that the guard can wrap the error after the lock is free.
void TStatisticsList::Add(const IntfPtr<IStatistics>& aStatistics) {
    KX_GUARD_BEGIN
    if (!aStatistics) return;
    FLock.BeginWrite();
    try {
        if (!IsListed(aStatistics.get())) {
            AppendEntry(aStatistics.get());
            AddToIndexes(aStatistics.get());
        }
    } catch (...) {
        FLock.EndWrite();
        throw;
    }
    FLock.EndWrite();
    KX_GUARD_END(u"Add")
}

// The key is the type at the time of adding. RemoveFromIndexes looks up the type the object has
// then, so a type must not change while the object is in an indexed list, or its entry would not
// be found.
void TStatisticsList::AddToIndexes(IStatistics* aStatistics) {
    KX_GUARD_BEGIN
    if (!FIndex) return;
    Integer lType = aStatistics->GetStatisticsType();
    // One entry per type: the first object added of it.
    if (FIndex->Find(lType)) return;
    // The container passes to the index only if Add accepts it; on refusal or an exception it is
    // deleted here.
    auto* lContainer = new TStatisticsContainer(aStatistics);
    try {
        if (!FIndex->Add(lType, lContainer)) delete lContainer;
    } catch (...) {
        delete lContainer;
        throw;
    }
    KX_GUARD_END(u"AddToIndexes")
}

void TStatisticsList::Delete(const IntfPtr<IStatistics>& aStatistics) {
    KX_GUARD_BEGIN
    if (!aStatistics) return;
    FLock.BeginWrite();
    try {
        if (IsListed(aStatistics.get())) {
            // The index entry goes first, so if that step fails the object is still listed.
            RemoveFromIndexes(aStatistics.get());
            RemoveEntry(aStatistics.get());
        }
    } catch (...) {
        FLock.EndWrite();
        throw;
    }
    FLock.EndWrite();
    KX_GUARD_END(u"Delete")
}

void TStatisticsList::RemoveFromIndexes(IStatistics* aStatistics) {
    KX_GUARD_BEGIN
    if (!FIndex) return;
    // Locate places the index's cursor, and CurrentValue and Remove act on that position, so no
    // other look-up may come between them. With objects A and B of type 5, added in that order,
    // the entry names A, and deleting B leaves it alone.
    if (!FIndex->Locate(aStatistics->GetStatisticsType())) return;
    auto* lContainer = static_cast<TStatisticsContainer*>(FIndex->CurrentValue());
    // Another object of the same type may own the entry; it stays.
    if (lContainer->FStatistics != aStatistics) return;
    FIndex->Remove();
    delete lContainer;
    KX_GUARD_END(u"RemoveFromIndexes")
}

void TStatisticsList::ClearIndexes() {
    KX_GUARD_BEGIN
    if (!FIndex) return;
    // The containers are deleted before ClearIndex, which would otherwise drop the last pointers
    // to them.
    for (void* lValue = FIndex->GetFirst(); lValue; lValue = FIndex->GetNext())
        delete static_cast<TStatisticsContainer*>(lValue);
    FIndex->ClearIndex();
    KX_GUARD_END(u"ClearIndexes")
}

// Takes no lock itself; the load methods call it with the write lock held. Errors are swallowed
// because it also runs from BeforeDestruction.
void TStatisticsList::Clear() {
    try {
        ClearIndexes();
        std::vector<IStatistics*> lItems;
        // The list is emptied before anything is released, so an object destroyed by its release
        // finds no trace of itself here.
        lItems.swap(FItems);
        if (CountsEntries())
            for (IStatistics* lItem : lItems)
                lItem->_Release();
    } catch (...) {
    }
}

IntfPtr<IStatistics> TStatisticsList::Find(Integer aStatisticsType) {
    IntfPtr<IStatistics> lResult;
    KX_GUARD_BEGIN
    // A look-up moves the index's cursor, so readers take turns.
    FLock.BeginWrite();
    try {
        // The result takes its reference while the lock is still held, so another thread cannot
        // remove the entry between the look-up and the copy.
        if (FIndex)
            if (auto* lContainer = static_cast<TStatisticsContainer*>(FIndex->Find(aStatisticsType)))
                lResult = lContainer->FStatistics;
    } catch (...) {
        FLock.EndWrite();
        throw;
    }
    FLock.EndWrite();
    KX_GUARD_END(u"Find")
    return lResult;
}

Integer TStatisticsList::GetCount() {
    FLock.BeginRead();
    Integer lCount = static_cast<Integer>(FItems.size());
    FLock.EndRead();
    return lCount;
}

// Takes no lock, so a caller that loops up to GetCount has to hold BeginRead around the whole
// loop. The negative test comes before the cast, which would turn -1 into a huge index.
IntfPtr<IStatistics> TStatisticsList::GetItem(Integer aIndex) {
    if (aIndex < 0 || static_cast<size_t>(aIndex) >= FItems.size())
        throw EListError(Fmt("List index out of bounds (%d)", aIndex));
    return FItems[static_cast<size_t>(aIndex)];
}

TBytes TStatisticsList::GetDataAsString() {
    return StreamedData(*this);
}

Variant TStatisticsList::GetDataAsOLEVariant() {
    return StreamedDataAsVariant(*this);
}

void TStatisticsList::SetDataAsOLEVariant(const Variant& aValue) {
    KX_GUARD_BEGIN
    SetDataAsString(OLEVariantTokxDataString(aValue));
    KX_GUARD_END(u"SetDataAsOLEVariant")
}

// Reads a count and then, for each entry, a type followed by the object's body, which begins with
// its type again. Two objects of types 5 and 6 are stored as 2, 5, 5 and fields, 6, 6 and fields.
// The old entries are dropped first, and an error midway leaves those loaded so far. The write
// lock is held throughout while Clear and Add run, so it must allow nesting in one thread.
void TStatisticsList::LoadFromStream(ctrt::TStream& aStream) {
    KX_GUARD_BEGIN
    FLock.BeginWrite();
    try {
        Clear();
        Integer lCount = ctrt::ReadStreamInteger(aStream);
        if (lCount < 0) throw EReadError(u"Stream read error");
        for (Integer i = 0; i < lCount; ++i) {
            Integer lType = ctrt::ReadStreamInteger(aStream);
            TStatisticsClass lClass = GetStatisticsClass(lType);
            if (!lClass) throw Exception(Fmt("Class not registered for StatisticsType=%d", lType));
            IntfPtr<IStatistics> lItem = lClass();
            // A body of another type than the class the header chose would load as a mislabelled
            // object whose saved form reads back as something else. Objects made without a type
            // take the one they read.
            if (Integer lOwnType = lItem->GetStatisticsType()) {
                Int64 lBodyStart = aStream.Position();
                Integer lBodyType = ctrt::ReadStreamInteger(aStream);
                // The body's type is only peeked at, and the position goes back because the object
                // reads it again itself. The stream therefore has to be seekable. A header of 5
                // before a body of 6 is rejected when the class made an object of type 5.
                aStream.SetPosition(lBodyStart);
                if (lBodyType != lOwnType) throw EReadError(u"Stream read error");
            }
            lItem->LoadFromStream(aStream);
            // lItem is released at the end of each turn, so the loaded object survives only if
            // this list counts its entries or something else refers to it.
            Add(lItem);
        }
    } catch (...) {
        FLock.EndWrite();
        throw;
    }
    FLock.EndWrite();
    KX_GUARD_END(u"LoadFromStream")
}

// Writes the layout LoadFromStream reads. The read lock covers the count and the entries, so the
// two always agree.
void TStatisticsList::SaveToStream(ctrt::TStream& aStream) {
    KX_GUARD_BEGIN
    FLock.BeginRead();
    try {
        ctrt::WriteStreamInteger(static_cast<Integer>(FItems.size()), aStream);
        for (IStatistics* lItem : FItems) {
            ctrt::WriteStreamInteger(lItem->GetStatisticsType(), aStream);
            lItem->SaveToStream(aStream);
        }
    } catch (...) {
        FLock.EndRead();
        throw;
    }
    FLock.EndRead();
    KX_GUARD_END(u"SaveToStream")
}

void TStatisticsList::SetDataAsString(const TBytes& aValue) {
    KX_GUARD_BEGIN
    FLock.BeginWrite();
    // The lock spans clearing and loading, so other threads that take it never see the list empty
    // in between.
    try {
        Clear();
        if (!aValue.empty()) {
            ctrt::TBytesStream lStream(aValue);
            LoadFromStream(lStream);
        }
    } catch (...) {
        FLock.EndWrite();
        throw;
    }
    FLock.EndWrite();
    KX_GUARD_END(u"SetDataAsString")
}

// Takes no lock, so callers bracket it with BeginWrite and EndWrite. The index needs no update, as
// it refers to objects and not to positions. Lists of fewer than two entries are skipped.
void TStatisticsList::Sort(TStatisticsCompare aCompare) {
    if (FItems.size() > 1) QuickSort(0, static_cast<Integer>(FItems.size()) - 1, aCompare);
}

// Recurses into the left part and loops on the right one. For 3, 1, 2 the pivot is 1: the first
// swap gives 1, 3, 2 with i at 1 and j at 0, and the next round over positions 1 and 2 gives 1, 2,
// 3. Equal entries may change order. The scans have no bounds check and rely on the pivot to stop
// them, so aCompare must be consistent.
void TStatisticsList::QuickSort(Integer aLeft, Integer aRight, TStatisticsCompare aCompare) {
    Integer l = aLeft;
    do {
        Integer i = l;
        Integer j = aRight;
        // Kept as a pointer, not a position, because the swaps may move the pivot.
        IStatistics* lPivot = FItems[static_cast<size_t>((l + aRight) / 2)];
        do {
            while (aCompare(FItems[static_cast<size_t>(i)], lPivot) < 0)
                ++i;
            while (aCompare(FItems[static_cast<size_t>(j)], lPivot) > 0)
                --j;
            if (i <= j) {
                std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j) QuickSort(l, j, aCompare);
        l = i;
    } while (l < aRight);
}

// ---------------------------------------------------------------------------------------------
// TStatisticsCollection

void TStatisticsCollection::Add(const IntfPtr<IStatistics>& aStatistics) {
    if (!aStatistics) return;
    FLock.BeginWrite();
    try {
        // The object is listed before SetCollection is called. That call comes back into Add,
        // finds the object listed and returns, so the object can store its collection without
        // endless recursion.
        if (!IsListed(aStatistics.get())) {
            AppendEntry(aStatistics.get());
            AddToIndexes(aStatistics.get());
            IntfPtr<IStatisticsManagement> lManagement;
            if (Supports(aStatistics, lManagement))
                lManagement->SetCollection(IntfPtr<IStatisticsCollection>(this));
        }
    } catch (...) {
        FLock.EndWrite();
        throw;
    }
    FLock.EndWrite();
}

void TStatisticsCollection::Delete(const IntfPtr<IStatistics>& aStatistics) {
    if (!aStatistics) return;
    FLock.BeginWrite();
    try {
        if (IsListed(aStatistics.get())) {
            // Keeps the object alive through the steps below, whichever reference the caller's
            // argument belongs to.
            IntfPtr<IStatistics> lHold = aStatistics;
            RemoveFromIndexes(aStatistics.get());
            RemoveEntry(aStatistics.get());
            IntfPtr<IStatisticsManagement> lManagement;
            if (Supports(aStatistics, lManagement)) lManagement->SetCollection(nullptr);
        }
    } catch (...) {
        FLock.EndWrite();
        throw;
    }
    FLock.EndWrite();
}

// Asks the first entry to leave, which normally removes it through Delete, and goes on until the
// list is empty. Working from the front each time is needed because the list shrinks during the
// call.
void TStatisticsCollection::Clear() {
    try {
        while (!FItems.empty()) {
            IntfPtr<IStatistics> lFirst(FItems.front());
            IntfPtr<IStatisticsManagement> lManagement;
            if (Supports(lFirst, lManagement)) lManagement->SetCollection(nullptr);
            // An entry that believes it belongs elsewhere still has to go.
            if (!FItems.empty() && FItems.front() == lFirst.get()) Delete(lFirst);
            // If even Delete left the entry in place, the loop would never end, so it stops here.
            if (!FItems.empty() && FItems.front() == lFirst.get()) break;
        }
        ClearIndexes();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// TTransportableStatisticsCollection

TTransportableStatisticsCollection::TTransportableStatisticsCollection()
    : FItems(new TStatisticsCollection(false)) {}

// Detaches the entries, which could otherwise still refer to the collection after this object is
// gone.
TTransportableStatisticsCollection::~TTransportableStatisticsCollection() {
    if (FItems) FItems->Clear();
}

// The list follows the object's own type, so the stream holds the type, the count and then the
// entries.
void TTransportableStatisticsCollection::SaveToStream(ctrt::TStream& aStream) {
    TStatistics::SaveToStream(aStream);
    FItems->SaveToStream(aStream);
}

void TTransportableStatisticsCollection::LoadFromStream(ctrt::TStream& aStream) {
    TStatistics::LoadFromStream(aStream);
    // The list made by the constructor is a weak collection, and objects created by loading have
    // no other owner. It is therefore swapped for a counting list before the load. A later load
    // finds that list already in place and reuses it.
    IntfPtr<IStatisticsCollection> lWeak;
    if (Supports(FItems, lWeak)) {
        FItems->Clear();
        FItems = IntfPtr<IStatisticsList>(new TStatisticsList(false));
    }
    FItems->LoadFromStream(aStream);
}

IntfPtr<IStatistics> TTransportableStatisticsCollection::CreateNewInstance() {
    return IntfPtr<IStatistics>(new TTransportableStatisticsCollection);
}

// ---------------------------------------------------------------------------------------------
// TStatisticsManager

TStatisticsManager::TStatisticsManager(const UnicodeString& aDatabasePath)
    : FDatabasePath(aDatabasePath), FItems(new TStatisticsCollection(true)) {}

TStatisticsManager::~TStatisticsManager() {
    // The parents' references are dropped while FItems still exists, because a parent that dies
    // here has to leave that collection. Clear then detaches whatever is left.
    FParentStorage.clear();
    if (FItems) FItems->Clear();
}

// Type 0 puts the object directly into the group. Any other value names a parent: adding under 7
// to an empty group makes an object of class 7, lists it and puts the new object into it, and a
// second add under 7 finds the same parent.
void TStatisticsManager::Add(const IntfPtr<IStatistics>& aStatistics, Integer aParentStatisticsType) {
    KX_GUARD_BEGIN
    if (aParentStatisticsType == 0) {
        FItems->Add(aStatistics);
        return;
    }
    IntfPtr<IStatistics> lParent;
    // The lock covers both look-up and creation, so two threads cannot each make a parent of the
    // same type. Find and Add take it again inside.
    FItems->BeginWrite();
    try {
        lParent = FItems->Find(aParentStatisticsType);
        if (!lParent) {
            TStatisticsClass lClass = GetStatisticsClass(aParentStatisticsType);
            if (!lClass) throw Exception(Fmt("Class %d not registred", aParentStatisticsType));
            lParent = lClass();
            FItems->Add(lParent);
        }
    } catch (...) {
        FItems->EndWrite();
        throw;
    }
    FItems->EndWrite();
    IntfPtr<ITransportableStatisticsCollection> lCollection;
    if (!Supports(lParent, lCollection))
        throw Exception(Fmt("Statistics of type %d hold no other statistics", aParentStatisticsType));
    // Runs after the group's lock is released. lParent keeps a newly made parent alive until
    // FParentStorage has its reference.
    lCollection->Add(aStatistics);
    // One reference per parent keeps it alive as long as the manager.
    bool lStored = false;
    for (const auto& lEntry : FParentStorage)
        if (lEntry.get() == static_cast<IInterface*>(lParent.get())) lStored = true;
    if (!lStored) FParentStorage.emplace_back(lParent.get());
    KX_GUARD_END(u"Add")
}

Variant TStatisticsManager::GetByType(Integer aStatisticsType) {
    Variant lResult;
    KX_GUARD_BEGIN
    IntfPtr<IStatistics> lStatistics = GetStatistics(aStatisticsType);
    if (lStatistics) lResult = lStatistics->GetDataAsOLEVariant();
    KX_GUARD_END(u"GetByType")
    return lResult;
}

// Finds only objects listed directly in the group, not those held inside a parent.
IntfPtr<IStatistics> TStatisticsManager::GetStatistics(Integer aStatisticsType) {
    IntfPtr<IStatistics> lResult;
    KX_GUARD_BEGIN
    lResult = FItems->Find(aStatisticsType);
    KX_GUARD_END(u"GetStatistics")
    return lResult;
}

// ---------------------------------------------------------------------------------------------
// TStatisticsManagerCollection

TStatisticsManagerCollection::TStatisticsManagerCollection()
    : FIndex(Create<TkxStringKeyIndex>(u"", u"", false)) {}

TStatisticsManagerCollection::~TStatisticsManagerCollection() {
    // The index points to the containers in FItems, so it is freed before them.
    TObject::Free(FIndex);
    FItems.clear();
}

IntfPtr<IStatisticsManager> TStatisticsManagerCollection::Get(const UnicodeString& aDatabasePath) {
    // Held over look-up and creation, so a path gets one manager even when two threads ask for it
    // first at the same time.
    std::lock_guard lLock(FLock);
    IntfPtr<IStatisticsManager> lResult;
    KX_GUARD_BEGIN
    if (auto* lFound = static_cast<TStatisticsManagerContainer*>(FIndex->Find(aDatabasePath)))
        return lFound->FItem;
    IntfPtr<IStatisticsManager> lManager(new TStatisticsManager(aDatabasePath));
    // The index keeps the bare address of the container. Owning it through a unique_ptr keeps that
    // address fixed when the vector grows.
    FItems.push_back(std::make_unique<TStatisticsManagerContainer>(aDatabasePath, lManager));
    void* lKey = FIndex->CreateKey(nullptr);
    // The untyped pointer is cast to the base key first and then down to the string key, the same
    // base through which it is freed below.
    static_cast<TkxStringKey*>(static_cast<TkxKey*>(lKey))->Seg = aDatabasePath;
    if (!FIndex->Add(lKey, FItems.back().get())) {
        // A refused key still belongs to this method, so it is freed, and the container is removed
        // to leave no manager that cannot be found.
        TObject::Free(static_cast<TkxKey*>(lKey));
        FItems.pop_back();
        throw Exception(u"Statistics group not indexed: " + aDatabasePath);
    }
    lResult = lManager;
    KX_GUARD_END(u"Get")
    return lResult;
}

// ---------------------------------------------------------------------------------------------
// TStatisticsClassCollection

TStatisticsClassCollection::TStatisticsClassCollection()
    : FIndex(Create<TkxIntegerKeyIndex>(u"idxStatisticsType", u"", false)) {}

TStatisticsClassCollection::~TStatisticsClassCollection() {
    TObject::Free(FIndex);
}

// A null class is ignored, but a second class for the same type is an error, so registering twice
// does not silently replace the first.
void TStatisticsClassCollection::Add(Integer aStatisticsType, TStatisticsClass aClass) {
    KX_GUARD_BEGIN
    if (!aClass) return;
    if (FIndex->Find(aStatisticsType))
        throw Exception(Fmt("Statistics class with Type=%d already registered", aStatisticsType));
    // The index holds object pointers, so the function pointer is put in a heap cell whose address
    // can be stored and stays fixed as the vector grows.
    FClasses.push_back(std::make_unique<TStatisticsClass>(aClass));
    if (!FIndex->Add(aStatisticsType, FClasses.back().get())) FClasses.pop_back();
    KX_GUARD_END(u"Add")
}

TStatisticsClass TStatisticsClassCollection::Get(Integer aStatisticsType) {
    auto* lFound = static_cast<TStatisticsClass*>(FIndex->Find(aStatisticsType));
    return lFound ? *lFound : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Routines

void RegisterStatisticsClass(Integer aStatisticsType, TStatisticsClass aClass) {
    // Before StatisticsUnit_Initialize this does nothing and reports nothing, so initialization
    // has to come before the registrations.
    if (StatisticsClassRegistry && *StatisticsClassRegistry)
        (*StatisticsClassRegistry)->Add(aStatisticsType, aClass);
}

TStatisticsClass GetStatisticsClass(Integer aStatisticsType) {
    if (StatisticsClassRegistry && *StatisticsClassRegistry)
        return (*StatisticsClassRegistry)->Get(aStatisticsType);
    return nullptr;
}

IntfPtr<IStatisticsManager> GetStatisticsManager(const UnicodeString& aDatabasePath) {
    if (StatisticsManagers && *StatisticsManagers) return (*StatisticsManagers)->Get(aDatabasePath);
    return nullptr;
}

void AddStatistics(const UnicodeString& aDatabasePath, const IntfPtr<IStatistics>& aStatistics,
                   Integer aParentStatisticsType) {
    IntfPtr<IStatisticsManager> lManager = GetStatisticsManager(aDatabasePath);
    // Without a manager the object is not added and no error is raised.
    if (lManager) lManager->Add(aStatistics, aParentStatisticsType);
}

void FindStatistics(const UnicodeString& aDatabasePath, Integer aStatisticsType,
                    IntfPtr<IStatistics>& aStatistics) {
    // Cleared first, so the caller sees null and not an old value when the group or the type is
    // missing.
    aStatistics = nullptr;
    IntfPtr<IStatisticsManager> lManager = GetStatisticsManager(aDatabasePath);
    if (lManager) aStatistics = lManager->GetStatistics(aStatisticsType);
}

void StatisticsUnit_Initialize() {
    // Each registry is created only if absent, so a repeated call keeps the existing contents.
    if (!StatisticsClassRegistry)
        StatisticsClassRegistry = new IntfPtr<IStatisticsClassCollection>(new TStatisticsClassCollection);
    if (!StatisticsManagers)
        StatisticsManagers = new IntfPtr<IStatisticsManagerCollection>(new TStatisticsManagerCollection);
}

void StatisticsUnit_Finalize() {
    // exchange sets the global to null before the delete runs, so routines called by objects being
    // destroyed find no registry and do nothing. The class registry goes first, as releasing the
    // managers creates no objects.
    delete std::exchange(StatisticsClassRegistry, nullptr);
    delete std::exchange(StatisticsManagers, nullptr);
}

} // namespace kx
