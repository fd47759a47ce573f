// Access statistics of the cache access objects: one item per access object (statistics
// type 15) counting accesses, hits and access times, and the per-group collection of those
// items (type 16) that displays them as a table.
#pragma once

#include <atomic>

#include "cachetest/StatisticsUnit.h"

namespace kx {

constexpr Integer InfinispanAccessStatisticsItemType = 15;
constexpr Integer InfinispanAccessStatisticsType = 16;

// Writing side of an item; status-reporting calls (0 on success, negative on failure).
class IInfinispanAccessCollector : public virtual IInterface {
public:
    virtual int32_t IncAccessCount() = 0;
    virtual int32_t IncHitCount() = 0;
    virtual int32_t AddAccessTime(Cardinal aMilliseconds) = 0;
};

// Reading side of an item; the three time getters are status-reporting.
class IInfinispanAccessStatisticsItem : public virtual IInterface {
public:
    virtual Cardinal GetAccessCount() = 0;
    virtual int32_t GetAverageAccessTime(Integer& aResult) = 0;
    virtual UnicodeString GetDescription() = 0;
    virtual Cardinal GetHitCount() = 0;
    virtual int32_t GetMaxAccessTime(Cardinal& aResult) = 0;
    virtual int32_t GetMinAccessTime(Cardinal& aResult) = 0;
    virtual void SetDescription(const UnicodeString& aValue) = 0;
};

// Marks the collection of access statistics.
class IInfinispanAccessStatistics : public virtual IInterface {};

class TInfinispanAccessStatisticsItem : public TStatistics,
                                        public IInfinispanAccessCollector,
                                        public IInfinispanAccessStatisticsItem {
public:
    TInfinispanAccessStatisticsItem();

    void Clear() override;
    void DisplayStatistics_ListView(TListView* aListView, TStatisticsArgs aArgs) override;
    void LoadFromStream(ctrt::TStream& aStream) override;
    void SaveToStream(ctrt::TStream& aStream) override;

    int32_t IncAccessCount() override;
    int32_t IncHitCount() override;
    int32_t AddAccessTime(Cardinal aMilliseconds) override;

    Cardinal GetAccessCount() override { return FAccessCount.load(std::memory_order_relaxed); }
    int32_t GetAverageAccessTime(Integer& aResult) override;
    UnicodeString GetDescription() override { return FDescription; }
    Cardinal GetHitCount() override { return FHitCount.load(std::memory_order_relaxed); }
    int32_t GetMaxAccessTime(Cardinal& aResult) override;
    int32_t GetMinAccessTime(Cardinal& aResult) override;
    void SetDescription(const UnicodeString& aValue) override { FDescription = aValue; }
    Cardinal GetTotalAccessTime() const { return FTotalAccessTime.load(std::memory_order_relaxed); }

    // Hit count times 100 over the access count, without 32-bit overflow; 0 without accesses.
    double HitRatio() const;

    static IntfPtr<IStatistics> CreateNewInstance();

private:
    // Written by the owning thread, read by the GUI thread while it runs.
    std::atomic<Cardinal> FAccessCount{0};
    UnicodeString FDescription;
    std::atomic<Cardinal> FHitCount{0};
    std::atomic<Cardinal> FMaxAccessTime{0};
    std::atomic<Cardinal> FMinAccessTime{0};
    // Tells a recorded minimum of 0 ms from none recorded yet.
    std::atomic<bool> FMinRecorded{false};
    std::atomic<Cardinal> FTotalAccessTime{0};
};

class TInfinispanAccessStatistics : public TTransportableStatisticsCollection,
                                    public IInfinispanAccessStatistics {
public:
    TInfinispanAccessStatistics();
    void DisplayStatistics_ListView(TListView* aListView, TStatisticsArgs aArgs) override;
    static IntfPtr<IStatistics> CreateNewInstance();
};

// Files the item under the type-16 collection of the group (made on first use).
void AddInfinispanAccessStatistics(const UnicodeString& aDatabasePath, const IntfPtr<IStatistics>& aItem);

// Unit start-up: registers the types 15 and 16.
void InfinispanAccessStatisticsUnit_Initialize();

} // namespace kx
