// Base objects of the framework: an object with one owner that may also be held through
// interface references, and the ASCII-case-insensitive string list.
#pragma once

#include "rtl/Classes.h"
#include "rtl/System.h"

#include <atomic>

namespace kx {

class TSafeRefObject;

// {F30EED78-F018-4A23-AF2A-EEB742750F6E}
class ISafeRefObject : public virtual IInterface {
public:
    virtual TSafeRefObject* GetObject() = 0;
};

// Lives until its owner has released it with Free and the last interface reference is gone,
// whichever comes last. The reference count and the owner's release share one atomic word, so
// that a Free on one thread and the last _Release on another delete the object exactly once.
class TSafeRefObject : public TObject, public virtual ISafeRefObject {
public:
    TSafeRefObject() = default;

    // The owner's release: the object dies now when no interface reference is left, else with
    // the last _Release. A second Free is ignored.
    void Free();
    // Owner release that does nothing on a null object.
    static void Free(TSafeRefObject* aObject) {
        if (aObject) aObject->Free();
    }

    int32_t _AddRef() override;
    int32_t _Release() override;
    TSafeRefObject* GetObject() override { return this; }

    // Refuses a direct destruction while interface references remain; the object stays intact.
    void BeforeDestruction() override;

    // One more interface reference to the object itself.
    IntfPtr<ISafeRefObject> SafeRef() { return IntfPtr<ISafeRefObject>(this); }

    int32_t RefCount() const noexcept { return static_cast<int32_t>(FState.load() & kCountMask); }
    bool DestroyAllowed() const noexcept { return (FState.load() & kDestroyAllowed) != 0; }

private:
    static constexpr uint32_t kDestroyAllowed = 0x80000000u;
    static constexpr uint32_t kCountMask = 0x7FFFFFFFu;
    // Low 31 bits: interface references; top bit: the owner has released the object.
    std::atomic<uint32_t> FState{0};
};

// A string list whose texts compare ordinally with only the ASCII letters a to z folded to
// upper case.
class TFastStringList : public TStringList {
public:
    using TStringList::TStringList;

protected:
    Integer CompareStrings(const UnicodeString& a, const UnicodeString& b) const override;
};

} // namespace kx
