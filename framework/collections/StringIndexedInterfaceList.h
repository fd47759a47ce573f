// Thread-safe list of interface references, each under a text key that is unique without regard
// to the case of ASCII letters; optionally each reference is unique too.
#pragma once

#include "framework/collections/GenericIndex.h"
#include "rtl/Classes.h"

namespace kx {

// {13293853-D927-48F3-8FFC-A09DB0EE3929}
class IkxIndexItem_StringInterface : public virtual IInterface {
public:
    virtual IntfPtr<IInterface> GetIndexReference() = 0;
    virtual UnicodeString GetIndexValue() = 0;
    virtual Integer GetListNdx() = 0;
    virtual void SetIndexReference(const IntfPtr<IInterface>& aValue) = 0;
    virtual void SetIndexValue(const UnicodeString& aValue) = 0;
    virtual void SetListNdx(Integer aValue) = 0;
};

class TkxIndexItem_StringInterface : public TInterfacedObject, public IkxIndexItem_StringInterface {
public:
    TkxIndexItem_StringInterface(const UnicodeString& aIndexValue, const IntfPtr<IInterface>& aIndexReference)
        : FIndexReference(aIndexReference), FIndexValue(aIndexValue) {}

    IntfPtr<IInterface> GetIndexReference() override { return FIndexReference; }
    UnicodeString GetIndexValue() override { return FIndexValue; }
    Integer GetListNdx() override { return FListNdx; }
    void SetIndexReference(const IntfPtr<IInterface>& aValue) override { FIndexReference = aValue; }
    void SetIndexValue(const UnicodeString& aValue) override { FIndexValue = aValue; }
    void SetListNdx(Integer aValue) override { FListNdx = aValue; }

private:
    friend class TkxStringIndexedInterfaceList;
    IntfPtr<IInterface> FIndexReference;
    UnicodeString FIndexValue;
    // Position in the owning list; -1 until placed.
    Integer FListNdx = -1;
};

class IkxStringIndexedInterfaceListCursor;

// {58D7A8E0-4122-4301-A6AF-43DD79E71BC2}
class IkxStringIndexedInterfaceList : public virtual IInterface {
public:
    // False, with nothing changed, when the key is held already.
    virtual bool Add(const UnicodeString& aIndexValue, const IntfPtr<IInterface>& aIndexReference) = 0;
    virtual void Clear() = 0;
    virtual bool Remove(const UnicodeString& aIndexValue) = 0;
    virtual IntfPtr<IkxStringIndexedInterfaceListCursor> GetCursor() = 0;
    virtual bool GetAutoLock() = 0;
    virtual Integer GetCount() = 0;
    // Key of a reference; only for a list made with unique items.
    virtual UnicodeString GetIndex(const IntfPtr<IInterface>& aIndexReference) = 0;
    virtual IntfPtr<IInterface> GetItem(const UnicodeString& aIndexValue) = 0;
    // Positions are not in key order and change when an item is removed.
    virtual UnicodeString GetIndexValueAt(Integer aPosition) = 0;
    virtual IntfPtr<IInterface> GetIndexReferenceAt(Integer aPosition) = 0;
    virtual void Lock() = 0;
    virtual void SetAutoLock(bool Value) = 0;
    // Replaces the reference of a held key, places a new key, or with null removes the key.
    virtual void SetItem(const UnicodeString& aIndexValue, const IntfPtr<IInterface>& aIndexReference) = 0;
    virtual void Unlock() = 0;
};

// {2FB3D9A9-9321-4CE8-A3B0-BC0702356A5D}
// Walks the items in key order.
class IkxStringIndexedInterfaceListCursor : public virtual IInterface {
public:
    virtual bool Add(const UnicodeString& aIndexValue, const IntfPtr<IInterface>& aIndexReference) = 0;
    virtual void Clear() = 0;
    virtual bool First() = 0;
    virtual IntfPtr<IkxStringIndexedInterfaceList> GetList() = 0;
    virtual bool GetAutoLock() = 0;
    virtual IntfPtr<IInterface> GetCurrentReference() = 0;
    virtual bool GetEof() = 0;
    virtual UnicodeString GetCurrentIndexValue() = 0;
    virtual bool Last() = 0;
    virtual void Lock() = 0;
    virtual bool Next() = 0;
    virtual bool Prev() = 0;
    virtual bool RemoveCurrent() = 0;
    // Exact: the equal key; otherwise the first key after it.
    virtual bool Locate(const UnicodeString& aIndexValue, bool aExact) = 0;
    virtual void SetAutoLock(bool Value) = 0;
    virtual void Unlock() = 0;
};

// While AutoLock is set (the default) every operation on the items or the cursor holds the
// list's re-entrant lock; Lock and Unlock take that same lock. Lock order: the list's lock, then
// the lock of the shared search item.
class TkxStringIndexedInterfaceList : public TInterfacedObject,
                                      public IkxStringIndexedInterfaceList,
                                      public IkxStringIndexedInterfaceListCursor {
public:
    explicit TkxStringIndexedInterfaceList(bool aUniqueItems);
    ~TkxStringIndexedInterfaceList() override;

    bool Add(const UnicodeString& aIndexValue, const IntfPtr<IInterface>& aIndexReference) override;
    void Clear() override;
    bool Remove(const UnicodeString& aIndexValue) override;
    IntfPtr<IkxStringIndexedInterfaceListCursor> GetCursor() override;
    bool GetAutoLock() override { return FAutoLock; }
    Integer GetCount() override;
    UnicodeString GetIndex(const IntfPtr<IInterface>& aIndexReference) override;
    IntfPtr<IInterface> GetItem(const UnicodeString& aIndexValue) override;
    UnicodeString GetIndexValueAt(Integer aPosition) override;
    IntfPtr<IInterface> GetIndexReferenceAt(Integer aPosition) override;
    void Lock() override;
    void SetAutoLock(bool Value) override { FAutoLock = Value; }
    void SetItem(const UnicodeString& aIndexValue, const IntfPtr<IInterface>& aIndexReference) override;
    void Unlock() override;

    bool First() override;
    IntfPtr<IkxStringIndexedInterfaceList> GetList() override;
    IntfPtr<IInterface> GetCurrentReference() override;
    bool GetEof() override;
    UnicodeString GetCurrentIndexValue() override;
    bool Last() override;
    bool Next() override;
    bool Prev() override;
    bool RemoveCurrent() override;
    bool Locate(const UnicodeString& aIndexValue, bool aExact) override;

private:
    class TAutoLock;
    static bool CompareIndexValues(void* aItem1, void* aItem2);
    static bool CompareReferences(void* aItem1, void* aItem2);
    TkxIndexItem_StringInterface* FindByKey(const UnicodeString& aIndexValue);
    TkxIndexItem_StringInterface* ItemAt(Integer aPosition);
    void PlaceItem(const UnicodeString& aIndexValue, const IntfPtr<IInterface>& aIndexReference);
    void DeleteAt(Integer aPosition);

    bool FAutoLock = true;
    IntfPtr<IkxIndexCursor> FCursor;
    IntfPtr<IkxIndex> FIndex;
    IntfPtr<IInterfaceList> FList;
    IntfPtr<IkxIndex> FObjectIndex;
    TCriticalSection FWorkCS;
    IntfPtr<TkxIndexItem_StringInterface> FWorkItem;
};

} // namespace kx
