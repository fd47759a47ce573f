// Interfaces of the statistics framework: typed, streamable statistics objects, the lists
// and collections that hold them, the per-group managers and the class registry.
#pragma once

#include <vector>

#include "cachetest/CacheTestRuntime.h"
#include "rtl/System.h"
#include "rtl/ui/ListView.h"

namespace kx {

class TStatisticsList;
class IStatisticsCollection;

// The argument list of the display operations (not used by this system's statistics).
using TStatisticsArgs = TVarRecList;

class IListViewSupport : public virtual IInterface {
public:
    virtual void AddCaption(TListItem* aItem, Integer aValue) = 0;
    virtual void AddCaption(TListItem* aItem, const UnicodeString& aValue) = 0;
    virtual void AddCaptionFmt(TListItem* aItem, const UnicodeString& aFormat, TVarRecList aArgs) = 0;
    virtual void AddCardinalValue(TListItem* aItem, Cardinal aValue) = 0;
    virtual void AddColumn(TListView* aListView, const UnicodeString& aCaption, TAlignment aAlignment,
                           Integer aWidth, bool aAutoSize) = 0;
    virtual void AddIntegerValue(TListItem* aItem, Integer aValue) = 0;
    virtual void AddNumericValue(TListItem* aItem, Cardinal aValue) = 0;
    virtual void AddNumericValue(TListItem* aItem, Integer aValue) = 0;
    virtual void AddPercentValue(TListItem* aItem, long double aValue) = 0;
    virtual void AddStringValue(TListItem* aItem, const UnicodeString& aValue) = 0;
    virtual void AddStringValueFmt(TListItem* aItem, const UnicodeString& aFormat, TVarRecList aArgs) = 0;
    virtual void ConfigureListView_Default(TListView* aListView) = 0;
    virtual void RepositionCursor(TListView* aListView, Integer aIndex) = 0;
};

class IStatistics : public virtual IInterface {
public:
    virtual void Clear() = 0;
    virtual void DisplayStatistics_ListView(TListView* aListView, TStatisticsArgs aArgs) = 0;
    virtual Variant GetDataAsOLEVariant() = 0;
    virtual TBytes GetDataAsString() = 0;
    virtual Integer GetStatisticsType() = 0;
    virtual void LoadFromStream(ctrt::TStream& aStream) = 0;
    virtual void SaveToStream(ctrt::TStream& aStream) = 0;
    virtual void SetDataAsOLEVariant(const Variant& aValue) = 0;
    virtual void SetDataAsString(const TBytes& aValue) = 0;
    virtual void SetStatisticsType(Integer aValue) = 0;
};

class IStatisticsManagement : public virtual IInterface {
public:
    virtual IntfPtr<IStatisticsCollection> GetCollection() = 0;
    virtual void SetCollection(const IntfPtr<IStatisticsCollection>& aCollection) = 0;
};

// Orders two list entries: negative, zero or positive for less, equal, greater.
using TStatisticsCompare = Integer (*)(IStatistics* aItem1, IStatistics* aItem2);

class IStatisticsList : public virtual IInterface {
public:
    virtual void Add(const IntfPtr<IStatistics>& aStatistics) = 0;
    virtual void Clear() = 0;
    virtual void Delete(const IntfPtr<IStatistics>& aStatistics) = 0;
    virtual IntfPtr<IStatistics> Find(Integer aStatisticsType) = 0;
    virtual TStatisticsList* GetImplementor() = 0;
    virtual Integer GetCount() = 0;
    virtual Variant GetDataAsOLEVariant() = 0;
    virtual TBytes GetDataAsString() = 0;
    virtual IntfPtr<IStatistics> GetItem(Integer aIndex) = 0;
    virtual void LoadFromStream(ctrt::TStream& aStream) = 0;
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void SaveToStream(ctrt::TStream& aStream) = 0;
    virtual void SetDataAsOLEVariant(const Variant& aValue) = 0;
    virtual void SetDataAsString(const TBytes& aValue) = 0;
    virtual void Sort(TStatisticsCompare aCompare) = 0;
    virtual void BeginWrite() = 0;
    virtual void EndWrite() = 0;
};

// A list whose entries are weak: each listed object refers to the collection instead.
class IStatisticsCollection : public virtual IStatisticsList {};

class ITransportableStatisticsCollection : public virtual IInterface {
public:
    virtual void Add(const IntfPtr<IStatistics>& aStatistics) = 0;
    virtual Integer GetCount() = 0;
    virtual IntfPtr<IStatistics> GetItem(Integer aIndex) = 0;
};

class IStatisticsManager : public virtual IInterface {
public:
    virtual void Add(const IntfPtr<IStatistics>& aStatistics, Integer aParentStatisticsType) = 0;
    // The stream form of the group's object of that type as a byte-array variant; empty when
    // there is none.
    virtual Variant GetByType(Integer aStatisticsType) = 0;
    virtual UnicodeString GetDatabasePath() = 0;
    virtual IntfPtr<IStatistics> GetStatistics(Integer aStatisticsType) = 0;
};

class IStatisticsManagerCollection : public virtual IInterface {
public:
    virtual IntfPtr<IStatisticsManager> Get(const UnicodeString& aDatabasePath) = 0;
};

// A statistics class as the registry keeps it: the class operation that makes an instance.
using TStatisticsClass = IntfPtr<IStatistics> (*)();

class IStatisticsClassCollection : public virtual IInterface {
public:
    virtual void Add(Integer aStatisticsType, TStatisticsClass aClass) = 0;
    virtual TStatisticsClass Get(Integer aStatisticsType) = 0;
};

} // namespace kx
