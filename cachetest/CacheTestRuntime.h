// The runtime services the cache test units build on, gathered in one place so that the
// units name them the same way wherever they come from.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "rtl/System.h"

namespace kx {
namespace ctrt {

enum TSeekOrigin : Word { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Byte stream with the read/write/seek contract of the class library's stream family.
class TStream : public TObject {
public:
    virtual Integer Read(void* aBuffer, Integer aCount) = 0;
    virtual Integer Write(const void* aBuffer, Integer aCount) = 0;
    virtual Int64 Seek(Int64 aOffset, Word aOrigin) = 0;
    Int64 Position() { return Seek(0, soCurrent); }
    void SetPosition(Int64 aValue) { Seek(aValue, soBeginning); }
    Int64 Size();
    void ReadBuffer(void* aBuffer, Integer aCount);
    void WriteBuffer(const void* aBuffer, Integer aCount);
};

// A growable in-memory stream for serialising into bytes.
class TBytesStream : public TStream {
public:
    TBytesStream() = default;
    explicit TBytesStream(TBytes aBytes) : FBytes(std::move(aBytes)) {}
    Integer Read(void* aBuffer, Integer aCount) override;
    Integer Write(const void* aBuffer, Integer aCount) override;
    Int64 Seek(Int64 aOffset, Word aOrigin) override;
    const TBytes& Bytes() const { return FBytes; }

private:
    TBytes FBytes;
    Int64 FPosition = 0;
};

void WriteStreamInteger(Integer aValue, TStream& aStream);
Integer ReadStreamInteger(TStream& aStream);
void WriteStreamCardinal(Cardinal aValue, TStream& aStream);
Cardinal ReadStreamCardinal(TStream& aStream);
// -1, length in UTF-16 units, UTF-16LE; the reader also takes a byte count + cp1252 bytes.
void WriteStreamString(const UnicodeString& aValue, TStream& aStream);
UnicodeString ReadStreamString(TStream& aStream);

// MIME base64, standard alphabet, one line.
void EncodeBase64(TStream& aSource, TStream& aDest);
// Skips whitespace; any other character outside the alphabet raises; an incomplete trailing
// group is ignored.
void DecodeBase64(TStream& aSource, TStream& aDest);

// "%.0n" (thousands separators) and "%2.2f".
UnicodeString FormatNumber0n(double aValue);
UnicodeString FormatFloat2_2(double aValue);
UnicodeString IntToStr(Int64 aValue);
// Text to integer, 0 for text that is not a valid 32-bit integer.
Integer StrToIntDef0(const UnicodeString& aText);

// Appends a stack-trace block to the text unless it holds one already.
UnicodeString AddStackTrace(const UnicodeString& aText);

// Raises "Exception in safecall method" for a negative status.
void SafeCallCheck(int32_t aStatus);
constexpr int32_t E_UNEXPECTED = static_cast<int32_t>(0x8000FFFF);
constexpr int32_t S_OK = 0;

// Atomic-count reference base for interface implementations: freed at the last release.
class TInterfacedObject : public TObject, public virtual IInterface {
public:
    int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t _Release() override {
        int32_t lCount = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (lCount == 0) {
            // A counted self-reference taken during destruction must not restart it.
            FRefCount.store(1 << 30, std::memory_order_relaxed);
            try {
                BeforeDestruction();
            } catch (...) {
            }
            delete this;
        }
        return lCount;
    }
    int32_t RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> FRefCount{0};
};

// Multi-reader/single-writer lock; the writer may take the write lock again and the read lock.
class TMultiReadExclusiveWriteSynchronizer {
public:
    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

private:
    std::shared_mutex FLock;
    std::atomic<std::thread::id> FWriter{};
    Integer FWriteDepth = 0;
    Integer FWriterReads = 0;
};

} // namespace ctrt
} // namespace kx

namespace kx {
namespace ctrt {

// Manual-reset event: stays signalled until reset.
class TEvent {
public:
    void SetEvent();
    void ResetEvent();
    void WaitFor();
    bool IsSet();

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignalled = false;
};

// An information message box with one OK button; headless programs write the text to
// standard error until the GUI installs its own.
void ShowMessage(const UnicodeString& aText);
void SetShowMessageHook(std::function<void(const UnicodeString&)> aHook);

} // namespace ctrt
} // namespace kx
