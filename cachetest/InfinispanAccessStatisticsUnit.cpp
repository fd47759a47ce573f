/*
 * Records accesses, hits and read times for one access object and shows a group of such items as
 * rows of a list view. The owning thread feeds an item through the three recording calls while a
 * display may read the same atomics; relaxed order keeps each value whole but does not make
 * several values belong to one moment. Average, hit ratio and the reported minimum are worked out
 * when asked for. Saving and loading share one field order, and the collection's columns must
 * match the order in which an item fills its row.
 */
#include "cachetest/InfinispanAccessStatisticsUnit.h"

namespace kx {

TInfinispanAccessStatisticsItem::TInfinispanAccessStatisticsItem() {
    SetStatisticsType(InfinispanAccessStatisticsItemType);
}

void TInfinispanAccessStatisticsItem::Clear() {
    TStatistics::Clear();
    // The name goes as well, so an item used again after this needs a new SetDescription.
    FDescription.clear();
    FAccessCount.store(0, std::memory_order_relaxed);
    FHitCount.store(0, std::memory_order_relaxed);
    FMaxAccessTime.store(0, std::memory_order_relaxed);
    FMinAccessTime.store(0, std::memory_order_relaxed);
    // With the flag down, the next recorded time becomes the minimum whatever its size. Otherwise
    // the 0 stored above would beat all later times.
    FMinRecorded.store(false, std::memory_order_relaxed);
    FTotalAccessTime.store(0, std::memory_order_relaxed);
}

// Only the owning thread writes, so load-then-store is enough; atomics keep the GUI
// thread's reads whole and race-free.
int32_t TInfinispanAccessStatisticsItem::IncAccessCount() {
    FAccessCount.store(FAccessCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return ctrt::S_OK;
}

int32_t TInfinispanAccessStatisticsItem::IncHitCount() {
    FHitCount.store(FHitCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return ctrt::S_OK;
}

// Touches neither the access count nor the hit count; the caller reports those separately. Times
// 3, 5 and 1 leave a total of 9, a minimum of 1 and a maximum of 5.
int32_t TInfinispanAccessStatisticsItem::AddAccessTime(Cardinal aMilliseconds) {
    FTotalAccessTime.store(FTotalAccessTime.load(std::memory_order_relaxed) + aMilliseconds,
                           std::memory_order_relaxed);
    // The first time is taken unconditionally, later ones only when smaller. The maximum needs no
    // such flag, since its starting value of 0 cannot exceed a real time.
    if (!FMinRecorded.load(std::memory_order_relaxed) ||
        aMilliseconds < FMinAccessTime.load(std::memory_order_relaxed))
        FMinAccessTime.store(aMilliseconds, std::memory_order_relaxed);
    FMinRecorded.store(true, std::memory_order_relaxed);
    if (aMilliseconds > FMaxAccessTime.load(std::memory_order_relaxed))
        FMaxAccessTime.store(aMilliseconds, std::memory_order_relaxed);
    return ctrt::S_OK;
}

// Divides by accesses, not hits, so misses pull the average down. A total of 33 ms over 10
// accesses gives 3, as the integer division drops the rest.
int32_t TInfinispanAccessStatisticsItem::GetAverageAccessTime(Integer& aResult) {
    // Read once, so that the zero check and the division use the same number even while the owning
    // thread counts on.
    Cardinal lCount = FAccessCount.load(std::memory_order_relaxed);
    aResult =
        lCount == 0 ? 0 : static_cast<Integer>(FTotalAccessTime.load(std::memory_order_relaxed) / lCount);
    return ctrt::S_OK;
}

int32_t TInfinispanAccessStatisticsItem::GetMaxAccessTime(Cardinal& aResult) {
    aResult = FMaxAccessTime.load(std::memory_order_relaxed);
    return ctrt::S_OK;
}

// Reports 0 both for a recorded 0 ms and for nothing recorded; only the private flag tells them
// apart.
int32_t TInfinispanAccessStatisticsItem::GetMinAccessTime(Cardinal& aResult) {
    aResult =
        FMinRecorded.load(std::memory_order_relaxed) ? FMinAccessTime.load(std::memory_order_relaxed) : 0;
    return ctrt::S_OK;
}

double TInfinispanAccessStatisticsItem::HitRatio() const {
    Cardinal lCount = FAccessCount.load(std::memory_order_relaxed);
    if (lCount == 0) return 0;
    // The conversion to double comes before the multiplication. 8 hits in 10 accesses give 80.0, a
    // percentage and not a fraction.
    return static_cast<double>(FHitCount.load(std::memory_order_relaxed)) * 100.0 /
           static_cast<double>(lCount);
}

// The order written here is the format: the base class's part, description, accesses, hits,
// maximum, minimum, total. LoadFromStream reads by position, so a change to one must be made in
// both.
void TInfinispanAccessStatisticsItem::SaveToStream(ctrt::TStream& aStream) {
    TStatistics::SaveToStream(aStream);
    ctrt::WriteStreamString(FDescription, aStream);
    ctrt::WriteStreamCardinal(GetAccessCount(), aStream);
    ctrt::WriteStreamCardinal(GetHitCount(), aStream);
    ctrt::WriteStreamCardinal(FMaxAccessTime.load(std::memory_order_relaxed), aStream);
    Cardinal lMin = 0;
    // Goes through the getter because an item loaded without hits may hold a minimum that does not
    // count; 0 is written for it.
    GetMinAccessTime(lMin);
    ctrt::WriteStreamCardinal(lMin, aStream);
    ctrt::WriteStreamCardinal(GetTotalAccessTime(), aStream);
}

// Replaces the fields one by one, so a read that throws halfway leaves the earlier ones already
// changed. The minimum's flag is not in the stream and is derived at the end, once the hit count
// is known.
void TInfinispanAccessStatisticsItem::LoadFromStream(ctrt::TStream& aStream) {
    TStatistics::LoadFromStream(aStream);
    FDescription = ctrt::ReadStreamString(aStream);
    FAccessCount.store(ctrt::ReadStreamCardinal(aStream), std::memory_order_relaxed);
    FHitCount.store(ctrt::ReadStreamCardinal(aStream), std::memory_order_relaxed);
    FMaxAccessTime.store(ctrt::ReadStreamCardinal(aStream), std::memory_order_relaxed);
    FMinAccessTime.store(ctrt::ReadStreamCardinal(aStream), std::memory_order_relaxed);
    FTotalAccessTime.store(ctrt::ReadStreamCardinal(aStream), std::memory_order_relaxed);
    // Every hit records a time, so hits mean the minimum is a recorded one.
    FMinRecorded.store(GetHitCount() > 0, std::memory_order_relaxed);
}

// Adds one row to the view and leaves columns, selection and update bracketing to the collection.
// A null view is raised inside the try, so it comes out as a statistics error naming this class
// and method.
void TInfinispanAccessStatisticsItem::DisplayStatistics_ListView(TListView* aListView, TStatisticsArgs) {
    try {
        if (!aListView) throw EInvalidPointer("Invalid pointer operation");
        IntfPtr<IListViewSupport> lSupport = ListViewSupport();
        TListItem* lItem = &aListView->AddItem();
        lSupport->AddCaption(lItem, FDescription);
        lSupport->AddNumericValue(lItem, GetAccessCount());
        lSupport->AddPercentValue(lItem, HitRatio());
        Cardinal lMin = 0, lMax = 0;
        Integer lAverage = 0;
        GetMinAccessTime(lMin);
        GetMaxAccessTime(lMax);
        GetAverageAccessTime(lAverage);
        // Sub-items are matched to columns by position alone: minimum, maximum, average, as the
        // collection adds its columns.
        lSupport->AddNumericValue(lItem, lMin);
        lSupport->AddNumericValue(lItem, lMax);
        lSupport->AddNumericValue(lItem, lAverage);
    } catch (const std::exception&) {
        RaiseStatisticsError(ClassName(), u"DisplayStatistics_ListView");
    }
}

IntfPtr<IStatistics> TInfinispanAccessStatisticsItem::CreateNewInstance() {
    return IntfPtr<IStatistics>(new TInfinispanAccessStatisticsItem);
}

TInfinispanAccessStatistics::TInfinispanAccessStatistics() {
    SetStatisticsType(InfinispanAccessStatisticsType);
}

// Rebuilds the table: remembers the selection, prepares the view, adds missing columns, lets each
// item add its row and puts the cursor back. An empty collection returns before the null check and
// leaves the view as it was.
void TInfinispanAccessStatistics::DisplayStatistics_ListView(TListView* aListView, TStatisticsArgs) {
    try {
        if (GetCount() == 0) return;
        if (!aListView) throw EInvalidPointer("Invalid pointer operation");
        // Must be read before the rows are replaced, because the index is all that carries the
        // selection over to the new ones.
        Integer lSelected = aListView->ItemIndex();
        IntfPtr<IListViewSupport> lSupport = ListViewSupport();
        lSupport->ConfigureListView_Default(aListView);
        aListView->BeginUpdate();
        try {
            // Columns are added only to a view that has none; otherwise each refresh would append
            // the same six again.
            if (aListView->ColumnCount() == 0) {
                aListView->ClearColumns();
                lSupport->AddColumn(aListView, u"Description", taLeftJustify, 250, true);
                lSupport->AddColumn(aListView, u"Access Count", taRightJustify, 100, false);
                lSupport->AddColumn(aListView, u"Hit Ratio (%)", taRightJustify, 100, false);
                lSupport->AddColumn(aListView, u"Min Access Time", taRightJustify, 100, false);
                lSupport->AddColumn(aListView, u"Max Access Time", taRightJustify, 100, false);
                lSupport->AddColumn(aListView, u"Avg Access Time", taRightJustify, 100, false);
            }
            for (Integer i = 0; i < GetCount(); ++i)
                GetItem(i)->DisplayStatistics_ListView(aListView, {});
            lSupport->RepositionCursor(aListView, lSelected);
        } catch (...) {
            // Balances BeginUpdate on the failure path too, so that the view does not stay in its
            // update state. The rethrow then reaches the outer handler, which reports the error.
            aListView->EndUpdate();
            throw;
        }
        aListView->EndUpdate();
    } catch (const std::exception&) {
        RaiseStatisticsError(ClassName(), u"DisplayStatistics_ListView");
    }
}

IntfPtr<IStatistics> TInfinispanAccessStatistics::CreateNewInstance() {
    return IntfPtr<IStatistics>(new TInfinispanAccessStatistics);
}

// The type passed is the collection's, 16, and not the item's own, 15, because it selects the
// collection that receives the item.
void AddInfinispanAccessStatistics(const UnicodeString& aDatabasePath, const IntfPtr<IStatistics>& aItem) {
    AddStatistics(aDatabasePath, aItem, InfinispanAccessStatisticsType);
}

// Needs the statistics registries in place, so StatisticsUnit_Initialize has to run first, as
// CacheTestUnits_Initialize arranges.
void InfinispanAccessStatisticsUnit_Initialize() {
    RegisterStatisticsClass(InfinispanAccessStatisticsItemType,
                            &TInfinispanAccessStatisticsItem::CreateNewInstance);
    RegisterStatisticsClass(InfinispanAccessStatisticsType, &TInfinispanAccessStatistics::CreateNewInstance);
}

} // namespace kx
