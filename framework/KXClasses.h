// Binding to the ordered pointer containers of the KXClasses library: the
// locate modes, the bound compare predicate and TPointerMap, the one map
// container behind every key index.
#pragma once

#include "rtl/System.h"

#include <cstdint>

// The library's opaque container handle.
struct PointerHandleTag;

namespace kx {

// Passed to the library as its 32-bit locate mode.
enum TLocType : uint8_t { ltEqual = 0, ltLess = 1, ltGreat = 2, ltGreatEqual = 3, ltLessEqual = 4 };

// A predicate bound to an object: true when aItem1 orders after aItem2. Two
// items are equal when neither orders after the other.
class TCompareProc {
public:
    using TFunc = bool (*)(void* aSelf, void* aItem1, void* aItem2);

    TCompareProc() noexcept = default;
    TCompareProc(void* aSelf, TFunc aFunc) noexcept : Self(aSelf), Func(aFunc) {}

    // Binds a member function bool T::Method(void*, void*) to an object.
    template <auto Method, class T> static TCompareProc Of(T* aSelf) noexcept {
        return TCompareProc(aSelf, [](void* aObj, void* aItem1, void* aItem2) -> bool {
            return (static_cast<T*>(aObj)->*Method)(aItem1, aItem2);
        });
    }
    // Binds a plain function bool Fn(void*, void*).
    template <bool (*Fn)(void*, void*)> static TCompareProc Of() noexcept {
        return TCompareProc(nullptr,
                            [](void*, void* aItem1, void* aItem2) -> bool { return Fn(aItem1, aItem2); });
    }

    bool operator()(void* aItem1, void* aItem2) const { return Func(Self, aItem1, aItem2); }
    explicit operator bool() const noexcept { return Func != nullptr; }

    void* Self = nullptr;
    TFunc Func = nullptr;
};

// Owns one map container of the library. The container takes no lock: one
// thread at a time.
//
// The library's Current, Next, Prev and Remove require the cursor to stand on
// an entry and do not check it; this wrapper remembers whether it does, so that
// a call in any other state gives false or null instead of reading a stale or
// freed node.
class TPointerMap : public TObject {
public:
    explicit TPointerMap(TCompareProc aCompareProc = TCompareProc());
    ~TPointerMap() override;

    // CompareProc(Item1, Item2) when set; otherwise the two pointers as signed
    // full-width numbers.
    virtual bool Compare(void* Item1, void* Item2);

    bool Add(void* Key, void* Value);
    void Clear();
    bool First();
    bool Last();
    bool Next();
    bool Prev();
    bool Remove();
    bool Locate(TLocType Lt, void* Index);
    bool Locate(void* Index) { return Locate(ltEqual, Index); }

    // Key and value at the cursor; null when the cursor stands on no entry.
    void* CurrentKey();
    void* CurrentValue();
    bool OnEntry() const noexcept { return FOnEntry; }

    TCompareProc CompareProc;
    PointerHandleTag* Instance = nullptr;

private:
    bool Track(bool aOnEntry) noexcept { return FOnEntry = aOnEntry; }
    bool FOnEntry = false;
};

} // namespace kx
