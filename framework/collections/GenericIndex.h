// Indexes whose values are their own keys, ordered by a compare method of the caller: the plain
// generic index and the reference-counted index object offered through two interfaces.
#pragma once

#include "framework/collections/KeyIndex.h"
#include "rtl/SyncObjs.h"

namespace kx {

// Values are their own keys and belong to the caller (IsKeyOwner is false).
class TkxGenericIndex : public TkxKeyIndex {
public:
    TkxGenericIndex(const UnicodeString& aIndexName, TCompareProc aCompareProc, bool aIgnoreDuplicates);
    void* CreateKey(void* aValue) override { return aValue; }
    void FillKey(void*&, void*) override {}
    UnicodeString GetKeyText(void*) override { return u"n/a"; }
    bool RemoveValue(void* aValue) override;
    void* Find(void* aKeyValue);
};

// {A25088AB-C2F6-4D9D-AEA5-ABE004C8C284}
class IkxIndex : public virtual IInterface {
public:
    virtual bool Add(void* aValue) = 0;
    virtual void Clear() = 0;
    virtual bool RemoveValue(void* aValue) = 0;
    // Exact: the value whose key equals aKey; otherwise the value at the first key after aKey.
    virtual void* Find(void* aKey, bool aExact) = 0;
    virtual UnicodeString GetName() = 0;
};

// {5230691B-DDCC-4294-B2F6-13C4EA4A0E99}
// None of these takes the index's lock by itself: callers bracket walks with Lock and Unlock.
class IkxIndexCursor : public virtual IInterface {
public:
    virtual bool Add(void* aValue) = 0;
    virtual void Clear() = 0;
    virtual bool Remove() = 0;
    virtual bool First() = 0;
    virtual void* GetCurrentValue() = 0;
    virtual bool GetEof() = 0;
    virtual UnicodeString GetName() = 0;
    virtual bool Last() = 0;
    virtual void Lock() = 0;
    virtual bool Next() = 0;
    virtual bool Prev() = 0;
    virtual bool RemoveValue(void* aValue) = 0;
    virtual bool Locate(void* aKey, bool aExact) = 0;
    virtual void Unlock() = 0;
};

namespace detail {
// Add and RemoveValue lock on the keyed side and not on the cursor side; these two adapters give
// each side its own implementation of the like-named methods.
class TkxIndexKeyedSide : public virtual IkxIndex {
public:
    bool Add(void* aValue) final { return KeyedAdd(aValue); }
    bool RemoveValue(void* aValue) final { return KeyedRemoveValue(aValue); }

protected:
    virtual bool KeyedAdd(void* aValue) = 0;
    virtual bool KeyedRemoveValue(void* aValue) = 0;
};
class TkxIndexCursorSide : public virtual IkxIndexCursor {
public:
    bool Add(void* aValue) final { return CursorAdd(aValue); }
    bool RemoveValue(void* aValue) final { return CursorRemoveValue(aValue); }

protected:
    virtual bool CursorAdd(void* aValue) = 0;
    virtual bool CursorRemoveValue(void* aValue) = 0;
};
} // namespace detail

// One generic index behind IkxIndex (keyed operations, serialized when aAutoLock) and
// IkxIndexCursor (cursor movement, never locked by itself). Lives by reference counting.
class TkxIndex : public TInterfacedObject,
                 public detail::TkxIndexKeyedSide,
                 public detail::TkxIndexCursorSide {
public:
    TkxIndex(TCompareProc aCompareProc, bool aAutoLock);
    ~TkxIndex() override;

    void Clear() override;
    void* Find(void* aKey, bool aExact) override;
    UnicodeString GetName() override;
    bool Remove() override;
    bool First() override;
    void* GetCurrentValue() override;
    bool GetEof() override;
    bool Last() override;
    void Lock() override;
    bool Next() override;
    bool Prev() override;
    bool Locate(void* aKey, bool aExact) override;
    void Unlock() override;

protected:
    bool KeyedAdd(void* aValue) override;
    bool KeyedRemoveValue(void* aValue) override;
    bool CursorAdd(void* aValue) override;
    bool CursorRemoveValue(void* aValue) override;

private:
    bool FAutoLock;
    TCriticalSection FCS;
    TkxGenericIndex* FIndex;
};

} // namespace kx
