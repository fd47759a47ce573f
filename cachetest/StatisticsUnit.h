// The statistics framework: list-view support, the statistics base object, counting and
// weak statistics lists, the transportable collection, the per-group managers and the
// registry of statistics classes.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "cachetest/StatisticsInterfaceUnit.h"
#include "framework/collections/TypedKeyIndexes.h"

namespace kx {

// Raises the wrapped form of the exception being handled: "%s.%s failed: %s", or "%s error: %s"
// for an empty operation name. Values that are no error objects are rethrown unchanged.
[[noreturn]] void RaiseStatisticsError(const UnicodeString& aClassName, const UnicodeString& aOperation);

// Has no fields: each call is given the item or list view it works on, so one instance can serve
// many views and hold nothing between calls.
class TListViewSupport : public ctrt::TInterfacedObject, public IListViewSupport {
public:
    void AddCaption(TListItem* aItem, Integer aValue) override;
    void AddCaption(TListItem* aItem, const UnicodeString& aValue) override;
    void AddCaptionFmt(TListItem* aItem, const UnicodeString& aFormat, TVarRecList aArgs) override;
    void AddCardinalValue(TListItem* aItem, Cardinal aValue) override;
    void AddColumn(TListView* aListView, const UnicodeString& aCaption, TAlignment aAlignment, Integer aWidth,
                   bool aAutoSize) override;
    void AddIntegerValue(TListItem* aItem, Integer aValue) override;
    // The two overloads keep the sign of a value right. A Cardinal of 3000000000 comes here, while
    // as an Integer the same bits would read -1294967296. A 64-bit argument matches neither
    // overload better and does not compile without a cast.
    void AddNumericValue(TListItem* aItem, Cardinal aValue) override;
    void AddNumericValue(TListItem* aItem, Integer aValue) override;
    void AddPercentValue(TListItem* aItem, long double aValue) override;
    void AddStringValue(TListItem* aItem, const UnicodeString& aValue) override;
    void AddStringValueFmt(TListItem* aItem, const UnicodeString& aFormat, TVarRecList aArgs) override;
    void ConfigureListView_Default(TListView* aListView) override;
    void RepositionCursor(TListView* aListView, Integer aIndex) override;
};

// Joins three roles in one object: the statistic itself, its membership in a collection, and the
// list-view helpers, which are passed on to FListViewSupport. A descendant can therefore call
// AddCaption and the like on itself. Clear does nothing here, so a class with counters has to
// override it.
class TStatistics : public ctrt::TInterfacedObject,
                    public IStatistics,
                    public IStatisticsManagement,
                    public IListViewSupport {
public:
    TStatistics();
    ~TStatistics() override;
    // Leaves the collection while the object is still whole.
    void BeforeDestruction() override;

    // IStatistics
    void Clear() override {}
    void DisplayStatistics_ListView(TListView* aListView, TStatisticsArgs aArgs) override;
    Variant GetDataAsOLEVariant() override;
    TBytes GetDataAsString() override;
    Integer GetStatisticsType() override { return FStatisticsType; }
    void LoadFromStream(ctrt::TStream& aStream) override;
    void SaveToStream(ctrt::TStream& aStream) override;
    void SetDataAsOLEVariant(const Variant& aValue) override;
    void SetDataAsString(const TBytes& aValue) override;
    // An index entry copies the type when its TStatisticsContainer is built. Set the type before
    // the object is added to an indexed list, since a later change does not reach that copy.
    void SetStatisticsType(Integer aValue) override { FStatisticsType = aValue; }

    // IStatisticsManagement
    IntfPtr<IStatisticsCollection> GetCollection() override { return FCollection; }
    void SetCollection(const IntfPtr<IStatisticsCollection>& aCollection) override;

    // IListViewSupport, answered by the object's own list-view support.
    const IntfPtr<IListViewSupport>& ListViewSupport() const { return FListViewSupport; }
    // This and the forwarders below use FListViewSupport without testing it, so it must be set
    // before any of them is called.
    void AddCaption(TListItem* aItem, Integer aValue) override {
        FListViewSupport->AddCaption(aItem, aValue);
    }
    void AddCaption(TListItem* aItem, const UnicodeString& aValue) override {
        FListViewSupport->AddCaption(aItem, aValue);
    }
    void AddCaptionFmt(TListItem* aItem, const UnicodeString& aFormat, TVarRecList aArgs) override {
        FListViewSupport->AddCaptionFmt(aItem, aFormat, aArgs);
    }
    void AddCardinalValue(TListItem* aItem, Cardinal aValue) override {
        FListViewSupport->AddCardinalValue(aItem, aValue);
    }
    void AddColumn(TListView* aListView, const UnicodeString& aCaption, TAlignment aAlignment, Integer aWidth,
                   bool aAutoSize) override {
        FListViewSupport->AddColumn(aListView, aCaption, aAlignment, aWidth, aAutoSize);
    }
    void AddIntegerValue(TListItem* aItem, Integer aValue) override {
        FListViewSupport->AddIntegerValue(aItem, aValue);
    }
    void AddNumericValue(TListItem* aItem, Cardinal aValue) override {
        FListViewSupport->AddNumericValue(aItem, aValue);
    }
    void AddNumericValue(TListItem* aItem, Integer aValue) override {
        FListViewSupport->AddNumericValue(aItem, aValue);
    }
    void AddPercentValue(TListItem* aItem, long double aValue) override {
        FListViewSupport->AddPercentValue(aItem, aValue);
    }
    void AddStringValue(TListItem* aItem, const UnicodeString& aValue) override {
        FListViewSupport->AddStringValue(aItem, aValue);
    }
    void AddStringValueFmt(TListItem* aItem, const UnicodeString& aFormat, TVarRecList aArgs) override {
        FListViewSupport->AddStringValueFmt(aItem, aFormat, aArgs);
    }
    void ConfigureListView_Default(TListView* aListView) override {
        FListViewSupport->ConfigureListView_Default(aListView);
    }
    void RepositionCursor(TListView* aListView, Integer aIndex) override {
        FListViewSupport->RepositionCursor(aListView, aIndex);
    }

    // Static, so it is not virtual: TTransportableStatisticsCollection hides it with its own
    // version, and the class named by the caller decides which one runs.
    static IntfPtr<IStatistics> CreateNewInstance();

private:
    // A counted reference, so the collection outlives its listed objects. The way back is weak,
    // which keeps the two from holding each other forever.
    IntfPtr<IStatisticsCollection> FCollection;
    IntfPtr<IListViewSupport> FListViewSupport;
    Integer FStatisticsType = 0;
};

// The value kept in a type index: names its object without holding it.
class TStatisticsContainer {
public:
    // Reads the type through the pointer at once, so aStatistics must not be null.
    explicit TStatisticsContainer(IStatistics* aStatistics)
        : FStatistics(aStatistics), FStatisticsType(aStatistics->GetStatisticsType()) {}
    // Uncounted. The entry has to leave the index before the object is destroyed, or the pointer
    // dangles.
    IStatistics* FStatistics;
    Integer FStatisticsType;
};

// A list of statistics objects in insertion order holding counted references, with an
// optional index that finds the first listed object of each statistics type.
class TStatisticsList : public ctrt::TInterfacedObject, public virtual IStatisticsList {
public:
    explicit TStatisticsList(bool aIndexed);
    ~TStatisticsList() override;
    // Work that depends on CountsEntries belongs here and not in the destructor. Inside
    // ~TStatisticsList the derived part is already gone, and the virtual call would answer true
    // even for a TStatisticsCollection.
    void BeforeDestruction() override;

    void Add(const IntfPtr<IStatistics>& aStatistics) override;
    void Clear() override;
    void Delete(const IntfPtr<IStatistics>& aStatistics) override;
    IntfPtr<IStatistics> Find(Integer aStatisticsType) override;
    // Gives the class behind the interface as a plain pointer that adds no reference. The caller
    // must keep its own interface reference while using it.
    TStatisticsList* GetImplementor() override { return this; }
    Integer GetCount() override;
    Variant GetDataAsOLEVariant() override;
    TBytes GetDataAsString() override;
    IntfPtr<IStatistics> GetItem(Integer aIndex) override;
    void LoadFromStream(ctrt::TStream& aStream) override;
    // Lets a caller hold the list steady over several calls. Without it, GetCount could answer 3,
    // another thread could delete an entry, and GetItem(2) would then ask for an entry that is
    // gone. Pair each call with EndRead.
    void BeginRead() override { FLock.BeginRead(); }
    void EndRead() override { FLock.EndRead(); }
    void SaveToStream(ctrt::TStream& aStream) override;
    void SetDataAsOLEVariant(const Variant& aValue) override;
    void SetDataAsString(const TBytes& aValue) override;
    void Sort(TStatisticsCompare aCompare) override;
    // Shuts out readers and other writers until EndWrite, so a change made in several steps is not
    // seen half done.
    void BeginWrite() override { FLock.BeginWrite(); }
    void EndWrite() override { FLock.EndWrite(); }

protected:
    bool IsListed(IStatistics* aStatistics) const;
    void AddToIndexes(IStatistics* aStatistics);
    // The index stands for the first listed object of a type. With A and B listed in that order,
    // both of type 7, it names A. Once A leaves, B is the first of type 7, so a removal can
    // concern more than the entry of A.
    void RemoveFromIndexes(IStatistics* aStatistics);
    void ClearIndexes();
    // Appends or removes an entry; a counting list takes or gives back a reference.
    virtual bool CountsEntries() const { return true; }
    void AppendEntry(IStatistics* aStatistics);
    // For a counting list this may give back the last reference and destroy the object, so do not
    // use aStatistics afterwards unless another reference is held.
    void RemoveEntry(IStatistics* aStatistics);
    void QuickSort(Integer aLeft, Integer aRight, TStatisticsCompare aCompare);

    // Statistics type to TStatisticsContainer; none for a list made without index.
    TkxIntegerKeyIndex* FIndex = nullptr;
    // Plain pointers, so the vector itself counts nothing. Change its contents through AppendEntry
    // and RemoveEntry, or the reference counts no longer match the entries.
    std::vector<IStatistics*> FItems;
    ctrt::TMultiReadExclusiveWriteSynchronizer FLock;
};

// A list whose entries are weak: the listed object keeps the collection alive and takes itself
// out when it is destroyed.
class TStatisticsCollection : public TStatisticsList, public IStatisticsCollection {
public:
    explicit TStatisticsCollection(bool aIndexed) : TStatisticsList(aIndexed) {}
    // No reference is kept after the call. An object held only by the caller's aStatistics is
    // destroyed as soon as the caller lets go.
    void Add(const IntfPtr<IStatistics>& aStatistics) override;
    void Clear() override;
    void Delete(const IntfPtr<IStatistics>& aStatistics) override;

protected:
    // Makes the inherited AppendEntry and RemoveEntry leave the reference count alone. If entries
    // counted, each object and its collection would keep the other alive and neither would be
    // freed.
    bool CountsEntries() const override { return false; }
};

// A statistic that is itself a list of statistics, so a whole group can be handled wherever one
// IStatistics is expected. The list calls go straight to FItems.
class TTransportableStatisticsCollection : public TStatistics, public ITransportableStatisticsCollection {
public:
    TTransportableStatisticsCollection();
    ~TTransportableStatisticsCollection() override;

    void Add(const IntfPtr<IStatistics>& aStatistics) override { FItems->Add(aStatistics); }
    Integer GetCount() override { return FItems->GetCount(); }
    IntfPtr<IStatistics> GetItem(Integer aIndex) override { return FItems->GetItem(aIndex); }
    void LoadFromStream(ctrt::TStream& aStream) override;
    // Has to write what LoadFromStream reads, in the same order, so change the two together.
    void SaveToStream(ctrt::TStream& aStream) override;
    // Refers to the member itself. Copy the IntfPtr to keep the list beyond the life of this
    // object.
    const IntfPtr<IStatisticsList>& Items() const { return FItems; }

    static IntfPtr<IStatistics> CreateNewInstance();

private:
    IntfPtr<IStatisticsList> FItems;
};

class TStatisticsManager : public ctrt::TInterfacedObject, public IStatisticsManager {
public:
    explicit TStatisticsManager(const UnicodeString& aDatabasePath);
    ~TStatisticsManager() override;

    void Add(const IntfPtr<IStatistics>& aStatistics, Integer aParentStatisticsType) override;
    Variant GetByType(Integer aStatisticsType) override;
    UnicodeString GetDatabasePath() override { return FDatabasePath; }
    IntfPtr<IStatistics> GetStatistics(Integer aStatisticsType) override;
    Integer ParentStorageCount() const { return static_cast<Integer>(FParentStorage.size()); }

private:
    UnicodeString FDatabasePath;
    IntfPtr<IStatisticsCollection> FItems;
    // Counted references, unlike the weak entries of a TStatisticsCollection: whatever is stored
    // here stays alive until it is taken out or the manager is destroyed.
    std::vector<IntfPtr<IInterface>> FParentStorage;
};

class TStatisticsManagerContainer {
public:
    TStatisticsManagerContainer(const UnicodeString& aDatabasePath, const IntfPtr<IStatisticsManager>& aItem)
        : FDatabasePath(aDatabasePath), FItem(aItem) {}
    UnicodeString FDatabasePath;
    // Counted, so the manager lives at least as long as its container.
    IntfPtr<IStatisticsManager> FItem;
};

class TStatisticsManagerCollection : public ctrt::TInterfacedObject, public IStatisticsManagerCollection {
public:
    // The index tells names apart by code unit, so "Main" and "main" are two different keys.
    IntfPtr<IStatisticsManager> Get(const UnicodeString& aDatabasePath) override;

    TStatisticsManagerCollection();
    ~TStatisticsManagerCollection() override;

private:
    // Group name to TStatisticsManagerContainer; names compare by UTF-16 code units.
    TkxStringKeyIndex* FIndex;
    // Owns the containers that FIndex refers to. Each is allocated separately, so its address
    // stays the same when the vector grows. Remove a container from FIndex before freeing it here.
    std::vector<std::unique_ptr<TStatisticsManagerContainer>> FItems;
    // Not recursive: code that already holds it must not call a method that locks it again.
    std::mutex FLock;
};

// Declares no lock, unlike TStatisticsManagerCollection, so Add must not run while another thread
// calls Get.
class TStatisticsClassCollection : public ctrt::TInterfacedObject, public IStatisticsClassCollection {
public:
    void Add(Integer aStatisticsType, TStatisticsClass aClass) override;
    TStatisticsClass Get(Integer aStatisticsType) override;
    TStatisticsClassCollection();
    ~TStatisticsClassCollection() override;

private:
    // Statistics type to an entry of FClasses.
    TkxIntegerKeyIndex* FIndex;
    // Each class value sits in its own allocation, so index entries pointing to it stay valid as
    // more classes are added.
    std::vector<std::unique_ptr<TStatisticsClass>> FClasses;
};

// This and the functions below rely on the unit's registries, so call them only between
// StatisticsUnit_Initialize and StatisticsUnit_Finalize.
void RegisterStatisticsClass(Integer aStatisticsType, TStatisticsClass aClass);
TStatisticsClass GetStatisticsClass(Integer aStatisticsType);
IntfPtr<IStatisticsManager> GetStatisticsManager(const UnicodeString& aDatabasePath);
void AddStatistics(const UnicodeString& aDatabasePath, const IntfPtr<IStatistics>& aStatistics,
                   Integer aParentStatisticsType);
// The result comes back through aStatistics, a counted reference that keeps the found object alive
// for the caller.
void FindStatistics(const UnicodeString& aDatabasePath, Integer aStatisticsType,
                    IntfPtr<IStatistics>& aStatistics);

// Unit start-up and shut-down: the class registry and the registry of managers.
void StatisticsUnit_Initialize();
void StatisticsUnit_Finalize();

} // namespace kx
