// Core types of the runtime layer: strings, exceptions, TObject, interfaces and their
// intrusive smart pointer. Everything else in rtl/ builds on this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kx {

using Integer = int32_t;
using Cardinal = uint32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using Word = uint16_t;
using Byte = uint8_t;
using SmallInt = int16_t;
using NativeInt = intptr_t;

// UTF-16 code units everywhere inside; UTF-8 only at the edges.
using UnicodeString = std::u16string;
// Code-page-1252 bytes, used at database cursor boundaries.
using AnsiString = std::string;
using RawByteString = std::string;
using TBytes = std::vector<uint8_t>;
// Days since 1899-12-30, fraction = time of day.
using TDateTime = double;

// The halves of a UTF-16 surrogate pair.
constexpr bool IsHighSurrogate(uint32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool IsLowSurrogate(uint32_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}
// The code point at aText[aAt] as messages name it ("U+00E9", "U+1F600"): a surrogate pair's
// whole character, or a lone half's own unit.
UnicodeString CodePointName(std::u16string_view aText, size_t aAt);

std::string ToUtf8(std::u16string_view aText);
UnicodeString FromUtf8(std::string_view aText);
// The same conversions into a string the caller keeps, so that its capacity is reused.
void AssignUtf8(std::string& aOut, std::u16string_view aText);
void AssignFromUtf8(UnicodeString& aOut, std::string_view aText);
// The conversions written at aOut, for a caller that builds a larger text of its own: ToUtf8's
// bytes (Utf8Size of them), and FromUtf8's code units (at most one per byte). Each gives the
// end of what it wrote.
size_t Utf8Size(std::u16string_view aText);
char* WriteUtf8(char* aOut, std::u16string_view aText);
char16_t* WriteUtf16(char16_t* aOut, std::string_view aText);
// Writes the bytes of the ASCII code units aText starts with and gives how many there are: a
// caller sized for ASCII needs to measure only the rest.
size_t WriteAsciiRun(char* aOut, std::u16string_view aText);

// A UTF-16 text from a UTF-8 literal: U("Done!").
inline UnicodeString U(std::string_view aUtf8) {
    return FromUtf8(aUtf8);
}

// Fixed-point money value: the number times 10,000 in 64 bits.
struct Currency {
    Int64 FScaled = 0;
    static constexpr Int64 Scale = 10000;
    static Currency FromScaled(Int64 aScaled) { return Currency{aScaled}; }
    // Rounds half away from zero to four decimals; out-of-range values raise EIntOverflow.
    static Currency FromDouble(double aValue);
    double ToDouble() const { return static_cast<double>(FScaled) / Scale; }
    friend bool operator==(Currency a, Currency b) { return a.FScaled == b.FScaled; }
    friend auto operator<=>(Currency a, Currency b) { return a.FScaled <=> b.FScaled; }
};

class Exception : public std::exception {
public:
    explicit Exception(UnicodeString aMessage) : FMessage(std::move(aMessage)) { CaptureFrames(); }
    explicit Exception(std::string_view aUtf8Message) : FMessage(FromUtf8(aUtf8Message)) { CaptureFrames(); }
    explicit Exception(const char* aUtf8Message) : FMessage(FromUtf8(aUtf8Message)) { CaptureFrames(); }
    explicit Exception(const char16_t* aMessage) : FMessage(aMessage) { CaptureFrames(); }
    const UnicodeString& Message() const noexcept { return FMessage; }
    void SetMessage(UnicodeString aMessage) {
        FMessage = std::move(aMessage);
        FWhat.clear();
    }
    const char* what() const noexcept override;
    // Delphi's ClassName of the exception ("Exception", "EConvertError", ...).
    virtual UnicodeString ClassName() const;
    // Return addresses of the stack at construction, innermost first: the trace of where the
    // error was raised, which is gone once the handler runs (see rtl/StackTrace.h).
    const std::vector<void*>& StackFrames() const noexcept { return FFrames; }

private:
    void CaptureFrames() noexcept;
    UnicodeString FMessage;
    mutable std::string FWhat;
    std::vector<void*> FFrames;
};

#define KX_DECLARE_EXCEPTION(Name, Base)                                                                     \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
    }

KX_DECLARE_EXCEPTION(EAbort, Exception);
KX_DECLARE_EXCEPTION(EConvertError, Exception);
KX_DECLARE_EXCEPTION(EArgumentException, Exception);
KX_DECLARE_EXCEPTION(EInvalidOperation, Exception);
KX_DECLARE_EXCEPTION(EInvalidPointer, Exception);
KX_DECLARE_EXCEPTION(EInvalidCast, Exception);
KX_DECLARE_EXCEPTION(EOutOfMemory, Exception);
KX_DECLARE_EXCEPTION(EListError, Exception);
KX_DECLARE_EXCEPTION(EStringListError, Exception);
KX_DECLARE_EXCEPTION(EStreamError, Exception);
KX_DECLARE_EXCEPTION(EReadError, EStreamError);
KX_DECLARE_EXCEPTION(EWriteError, EStreamError);
KX_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KX_DECLARE_EXCEPTION(EFCreateError, EStreamError);
KX_DECLARE_EXCEPTION(EVariantError, Exception);
KX_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
KX_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
KX_DECLARE_EXCEPTION(EVariantInvalidArgError, EVariantError);
KX_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError);
KX_DECLARE_EXCEPTION(EThread, Exception);
KX_DECLARE_EXCEPTION(EAbstractError, Exception);
KX_DECLARE_EXCEPTION(EAccessViolation, Exception);
KX_DECLARE_EXCEPTION(EIntOverflow, Exception);
KX_DECLARE_EXCEPTION(EInvalidOp, Exception);
KX_DECLARE_EXCEPTION(EInOutError, Exception);
KX_DECLARE_EXCEPTION(ESafecallException, Exception);

// Base of every class of the object model. Destruction goes through Destroy(), so that
// BeforeDestruction may refuse before any destructor body runs.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    // The class's own name without namespace, as the generated and framework code spell it.
    virtual UnicodeString ClassName() const;
    // Size in bytes of the most derived class. Known for objects built by Create<T>(); an
    // object constructed any other way reports 0.
    size_t InstanceSize() const noexcept { return FInstanceSize; }
    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}
    // Runs BeforeDestruction (which may throw, leaving the object intact), then deletes.
    virtual void Destroy();
    // Destroy() on a non-null object.
    static void Free(TObject* aObject) {
        if (aObject) aObject->Destroy();
    }

private:
    template <class T, class... Args> friend T* Create(Args&&... aArgs);
    uint32_t FInstanceSize = 0;
};

// Class name of any polymorphic object, demangled and without namespace.
UnicodeString ClassNameOf(const std::type_info& aType);

// Builds an object and runs its AfterConstruction, the two-phase construction that replaces
// virtual calls from constructors.
template <class T, class... Args> T* Create(Args&&... aArgs) {
    T* lObject = new T(std::forward<Args>(aArgs)...);
    if constexpr (std::is_base_of_v<TObject, T>)
        static_cast<TObject*>(lObject)->FInstanceSize = static_cast<uint32_t>(sizeof(T));
    try {
        lObject->AfterConstruction();
    } catch (...) {
        delete lObject;
        throw;
    }
    return lObject;
}

// Reference-counted interface. Interfaces derive virtually from it.
class IInterface {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;

protected:
    virtual ~IInterface() = default;
};

// Intrusive interface reference: takes a reference on construction and copy, drops it on
// destruction.
template <class T> class IntfPtr {
public:
    IntfPtr() noexcept = default;
    IntfPtr(std::nullptr_t) noexcept {}
    IntfPtr(T* aPtr) noexcept : FPtr(aPtr) {
        if (FPtr) FPtr->_AddRef();
    }
    IntfPtr(const IntfPtr& aOther) noexcept : IntfPtr(aOther.FPtr) {}
    IntfPtr(IntfPtr&& aOther) noexcept : FPtr(std::exchange(aOther.FPtr, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> IntfPtr(const IntfPtr<U>& aOther)
    noexcept : IntfPtr(aOther.get()) {}
    ~IntfPtr() { reset(); }

    IntfPtr& operator=(const IntfPtr& aOther) noexcept {
        IntfPtr(aOther).swap(*this);
        return *this;
    }
    IntfPtr& operator=(IntfPtr&& aOther) noexcept {
        IntfPtr(std::move(aOther)).swap(*this);
        return *this;
    }
    IntfPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    void reset() noexcept {
        if (T* lOld = std::exchange(FPtr, nullptr)) lOld->_Release();
    }
    void swap(IntfPtr& aOther) noexcept { std::swap(FPtr, aOther.FPtr); }
    T* get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    T& operator*() const noexcept { return *FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }
    friend bool operator==(const IntfPtr& a, const IntfPtr& b) noexcept { return a.FPtr == b.FPtr; }
    friend bool operator==(const IntfPtr& a, std::nullptr_t) noexcept { return a.FPtr == nullptr; }

private:
    T* FPtr = nullptr;
};

// Queries an object or interface for another interface (dynamic_cast replaces the GUID
// look-up). Gives false and leaves aOut empty when unsupported.
template <class I, class T> bool Supports(T* aSource, IntfPtr<I>& aOut) {
    aOut = aSource ? dynamic_cast<I*>(aSource) : nullptr;
    return static_cast<bool>(aOut);
}
template <class I, class T> bool Supports(const IntfPtr<T>& aSource, IntfPtr<I>& aOut) {
    return Supports<I>(aSource.get(), aOut);
}
template <class I, class T> bool Supports(T* aSource) {
    return aSource && dynamic_cast<I*>(aSource) != nullptr;
}
template <class I, class T> bool Supports(const IntfPtr<T>& aSource) {
    return Supports<I>(aSource.get());
}
// Raw-pointer form: aOut receives the interface without a reference of its own.
template <class I, class T> bool Supports(T* aSource, I*& aOut) {
    aOut = aSource ? dynamic_cast<I*>(aSource) : nullptr;
    return aOut != nullptr;
}

// Reference-counted object: the last _Release deletes it. The count starts at 0, so a
// constructor must not hand out references to the object it is building.
class TInterfacedObject : public TObject, public virtual IInterface {
public:
    int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t _Release() override {
        const int32_t lCount = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (lCount == 0) delete this;
        return lCount;
    }
    int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

protected:
    std::atomic<int32_t> FRefCount{0};
};

} // namespace kx
