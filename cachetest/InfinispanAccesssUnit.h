// The REST cache access: the reusable buffer stream, the access base that counts and times
// reads in an access statistics item, and the implementation over the cache server's REST
// interface with one kept-alive HTTP connection per access object.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cachetest/InfinispanAccessInterfaceUnit.h"
#include "cachetest/InfinispanAccessStatisticsUnit.h"

namespace kx {

class THttpClient;

// The REST root of a cache server on this machine.
extern const char16_t* const DefaultRESTRoot;

// 0 for n <= 0, else the smallest b with 2^b >= n.
Integer Log2Bucket(Int64 aValue);

// Histogram of the capacities a stream has had, by power-of-two bucket.
class TStreamOptimizer {
public:
    TStreamOptimizer(Integer aMaxSize, bool aFixedSizeStatistic);
    void Stat(Integer aSize);
    // 2 to the power of the most counted bucket (the highest one among equal counts).
    Integer Optimum() const;
    Integer OptimumBucket() const;
    Integer Count(Integer aBucket) const;
    Integer BucketCount() const { return static_cast<Integer>(FGamma.size()); }

private:
    bool FFixedSizeStatistic;
    std::vector<Integer> FGamma;
};

// Memory stream that keeps its block between uses: it grows in powers of two (multiples of
// 8192 bytes) and is re-sized only at a reset, towards the most frequent capacity.
class TCacheStream : public ctrt::TStream {
public:
    TCacheStream();
    ~TCacheStream() override;

    Int64 Read(void* aBuffer, Int64 aCount) override;
    Int64 Write(const void* aBuffer, Int64 aCount) override;
    Int64 Seek(Int64 aOffset, TSeekOrigin aOrigin) override;
    Int64 Size() override { return FSize; }
    // The size follows the writes only.
    void SetSize(Int64) override {}
    void Reset();
    void Clear();

    const uint8_t* Buffer() const { return FBuffer; }
    Integer Capacity() const { return FCapacity; }
    Integer DataSize() const { return FSize; }
    const TStreamOptimizer& Optimizer() const { return *FOptimizer; }

protected:
    void SetCapacity(Int64 aNewCapacity);
    void ReallocBuffer(Int64& aNewCapacity);
    void SetPointer(uint8_t* aBuffer, Integer aSize);

private:
    [[noreturn]] void RaiseOutOfMemory() const;

    uint8_t* FBuffer = nullptr;
    Integer FCapacity = 0;
    TStreamOptimizer* FOptimizer;
    Int64 FPosition = 0;
    Integer FSize = 0;
};

class TBaseInfinispanAccess : public ctrt::TInterfacedObject, public IInfinispanAccess {
public:
    TBaseInfinispanAccess(const UnicodeString& aDatabasePath, const UnicodeString& aDescription);
    ~TBaseInfinispanAccess() override;

    int32_t Get(const UnicodeString& aCacheName, const UnicodeString& aKey, ctrt::TStream*& aStream) override;
    int32_t GetDescription(UnicodeString& aResult) override;
    int32_t GetWriteBuffer(ctrt::TStream*& aStream) override;
    int32_t Put(const UnicodeString& aCacheName, const UnicodeString& aKey, ctrt::TStream* aStream) override;
    int32_t SetDescription(const UnicodeString& aValue) override;

    const IntfPtr<IInfinispanAccessStatisticsItem>& Statistics() const { return FStatistics; }

protected:
    // The data operations; they raise on failure. Get gives the decoded value or nullptr.
    virtual ctrt::TStream* Get(const UnicodeString& aCacheName, const UnicodeString& aKey);
    virtual void Put(const UnicodeString& aCacheName, const UnicodeString& aKey, ctrt::TStream& aStream);

    IntfPtr<IInfinispanAccessStatisticsItem> RegisterStatistics(const UnicodeString& aDescription);
    void LogDiagnosticFmt(const UnicodeString& aFormat, const std::vector<UnicodeString>& aArgs);

    UnicodeString FDatabasePath;
    UnicodeString FDescription;
    std::unique_ptr<TCacheStream> FResultStream;
    IntfPtr<IInfinispanAccessStatisticsItem> FStatistics;
    IntfPtr<IInfinispanAccessCollector> FStatisticsCollector;
    std::unique_ptr<TCacheStream> FStream;
};

class TInfinispanRESTAccess : public TBaseInfinispanAccess {
public:
    TInfinispanRESTAccess(const UnicodeString& aDatabasePath, const UnicodeString& aDescription,
                          const UnicodeString& aURL);
    TInfinispanRESTAccess(const UnicodeString& aDatabasePath, const UnicodeString& aDescription);
    ~TInfinispanRESTAccess() override;

    // The key's URL: the cache name and key as percent-encoded path segments.
    std::string BuildKeyURL(const UnicodeString& aCacheName, const UnicodeString& aKey) const;

    // How long a request may see no progress before it fails; taken by connections made later.
    static void SetDefaultStallTimeout(std::chrono::milliseconds aTimeout);
    static std::chrono::milliseconds DefaultStallTimeout();
    THttpClient& Connection() { return *FConnection; }
    // The capacity of the buffer that takes each answer's body.
    size_t BodyCapacity() const noexcept { return FBody.capacity(); }

    using TBaseInfinispanAccess::Get;
    using TBaseInfinispanAccess::Put;

protected:
    ctrt::TStream* Get(const UnicodeString& aCacheName, const UnicodeString& aKey) override;
    void Put(const UnicodeString& aCacheName, const UnicodeString& aKey, ctrt::TStream& aStream) override;
    std::unique_ptr<THttpClient> CreateConnection();

private:
    std::unique_ptr<THttpClient> FConnection;
    std::string FURL;
    std::string FURLWithDefaultCache;
    std::string FBody;
};

void EncodeBase64Stream(ctrt::TStream& aSource, ctrt::TStream& aDest);
void DecodeBase64Stream(ctrt::TStream& aSource, ctrt::TStream& aDest);

} // namespace kx
