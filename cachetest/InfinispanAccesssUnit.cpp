/*
 * Reads and writes cache entries over HTTP as base64 text, and counts and times the reads. The
 * base class's result-code calls catch exceptions and pass on to the virtual Get and Put, which
 * the REST class overrides. A read goes from FBody through FStream into FResultStream, and a write
 * is encoded into FStream and sent from there. These buffers and the connection are reused from
 * call to call without a lock, so one access object serves one call at a time. A stream handed out
 * still belongs to the access object.
 */
#include "cachetest/InfinispanAccesssUnit.h"

#include <atomic>

#include "framework/MainSubSystemLog.h"
#include "rtl/Clock.h"
#include "rtl/net/HttpClient.h"

namespace kx {

const char16_t* const DefaultRESTRoot = u"http://localhost:8080/infinispan-server-rest/rest/";

namespace {
const char16_t* const DefaultCacheName = u"___defaultcache";
// Held as a plain millisecond count so that it fits an atomic. Relaxed order is enough because no
// other data is published along with it.
std::atomic<int64_t> GStallTimeoutMs{THttpClient::DefaultStallTimeout.count()};
} // namespace

void EncodeBase64Stream(ctrt::TStream& aSource, ctrt::TStream& aDest) {
    ctrt::EncodeBase64(aSource, aDest);
}

void DecodeBase64Stream(ctrt::TStream& aSource, ctrt::TStream& aDest) {
    ctrt::DecodeBase64(aSource, aDest);
}

// ---------------------------------------------------------------------------------------------
// TBaseInfinispanAccess

TBaseInfinispanAccess::TBaseInfinispanAccess(const UnicodeString& aDatabasePath,
                                             const UnicodeString& aDescription)
    : FDatabasePath(aDatabasePath), FDescription(aDescription) {
    FStream = std::make_unique<TCacheStream>();
    FStream->Reset();
    FResultStream = std::make_unique<TCacheStream>();
    FStatistics = RegisterStatistics(FDescription);
    // If the item offers no collector, FStatisticsCollector stays null and the REST Get skips
    // counting and timing.
    if (FStatistics) Supports(FStatistics, FStatisticsCollector);
}

TBaseInfinispanAccess::~TBaseInfinispanAccess() {
    FStream.reset();
    FResultStream.reset();
    FStatisticsCollector = nullptr;
    FStatistics = nullptr;
}

// Adds an access statistics object to the group when none is found, then a new item for this
// access object. lItem takes its reference at once, so the raw lItemObject stays valid until the
// returned pointer holds its own.
IntfPtr<IInfinispanAccessStatisticsItem>
TBaseInfinispanAccess::RegisterStatistics(const UnicodeString& aDescription) {
    IntfPtr<IStatistics> lFound;
    FindStatistics(FDatabasePath, InfinispanAccessStatisticsType, lFound);
    IntfPtr<IInfinispanAccessStatistics> lAccessStatistics;
    if (!Supports(lFound, lAccessStatistics)) {
        IntfPtr<IStatistics> lNew(new TInfinispanAccessStatistics);
        AddStatistics(FDatabasePath, lNew, 0);
    }
    auto* lItemObject = new TInfinispanAccessStatisticsItem;
    IntfPtr<IStatistics> lItem(lItemObject);
    lItemObject->SetDescription(aDescription);
    AddInfinispanAccessStatistics(FDatabasePath, lItem);
    return IntfPtr<IInfinispanAccessStatisticsItem>(lItemObject);
}

// Replaces each "%s" by the next argument: "%s.Get() - %s" with "A" and "x" gives "A.Get() - x". A
// "%s" with no argument left vanishes, and surplus arguments are ignored. No exception leaves, so
// it can be called from a catch block.
void TBaseInfinispanAccess::LogDiagnosticFmt(const UnicodeString& aFormat,
                                             const std::vector<UnicodeString>& aArgs) {
    try {
        if (!IsMainSubSystemLogSet()) return;
        IntfPtr<ISubSystemLogWriter> lLog = MainSubSystemLog();
        if (!lLog) return;
        UnicodeString lText;
        size_t lArg = 0;
        for (size_t i = 0; i < aFormat.size(); ++i) {
            if (aFormat[i] == u'%' && i + 1 < aFormat.size() && aFormat[i + 1] == u's') {
                if (lArg < aArgs.size()) lText += aArgs[lArg++];
                ++i;
            } else {
                lText += aFormat[i];
            }
        }
        lLog->WriteDiagnostic(lText);
    } catch (...) {
        // A warning that cannot be written is dropped.
    }
}

// The base class stores nothing: a read is a miss, and the Put below drops its data.
ctrt::TStream* TBaseInfinispanAccess::Get(const UnicodeString&, const UnicodeString&) {
    return nullptr;
}

void TBaseInfinispanAccess::Put(const UnicodeString&, const UnicodeString&, ctrt::TStream&) {}

// A null aStream with S_OK means that there is no value for the key; a failure gives null with
// E_UNEXPECTED.
int32_t TBaseInfinispanAccess::Get(const UnicodeString& aCacheName, const UnicodeString& aKey,
                                   ctrt::TStream*& aStream) {
    aStream = nullptr;
    try {
        aStream = Get(aCacheName, aKey);
        return ctrt::S_OK;
    } catch (...) {
        // The reset may throw as well, and no exception may leave this call, hence the inner try.
        try {
            FStream->Reset();
        } catch (...) {
        }
        return ctrt::E_UNEXPECTED;
    }
}

int32_t TBaseInfinispanAccess::GetDescription(UnicodeString& aResult) {
    try {
        aResult = FDescription;
        return ctrt::S_OK;
    } catch (...) {
        return ctrt::E_UNEXPECTED;
    }
}

// Lends out FResultStream, the same stream that the REST Get returns, so a value read earlier is
// gone after this call. The caller can fill it and hand it to Put, which encodes into the separate
// FStream.
int32_t TBaseInfinispanAccess::GetWriteBuffer(ctrt::TStream*& aStream) {
    aStream = nullptr;
    try {
        FResultStream->Reset();
        aStream = FResultStream.get();
        return ctrt::S_OK;
    } catch (...) {
        return ctrt::E_UNEXPECTED;
    }
}

int32_t TBaseInfinispanAccess::Put(const UnicodeString& aCacheName, const UnicodeString& aKey,
                                   ctrt::TStream* aStream) {
    try {
        if (!aStream) throw EInvalidPointer("Invalid pointer operation");
        Put(aCacheName, aKey, *aStream);
        return ctrt::S_OK;
    } catch (...) {
        try {
            FStream->Reset();
        } catch (...) {
        }
        return ctrt::E_UNEXPECTED;
    }
}

int32_t TBaseInfinispanAccess::SetDescription(const UnicodeString& aValue) {
    try {
        FDescription = aValue;
        if (FStatisticsCollector && FStatistics) FStatistics->SetDescription(aValue);
        return ctrt::S_OK;
    } catch (...) {
        return ctrt::E_UNEXPECTED;
    }
}

// ---------------------------------------------------------------------------------------------
// TInfinispanRESTAccess

TInfinispanRESTAccess::TInfinispanRESTAccess(const UnicodeString& aDatabasePath,
                                             const UnicodeString& aDescription, const UnicodeString& aURL)
    : TBaseInfinispanAccess(aDatabasePath, aDescription), FURL(ToUtf8(aURL)) {
    FConnection = CreateConnection();
    // Built once as the prefix for calls with an empty cache name. No slash is inserted after
    // FURL, so the root passed in must end with one.
    FURLWithDefaultCache = FURL + PercentEncodePathSegment(std::u16string_view(DefaultCacheName)) + "/";
}

TInfinispanRESTAccess::TInfinispanRESTAccess(const UnicodeString& aDatabasePath,
                                             const UnicodeString& aDescription)
    : TInfinispanRESTAccess(aDatabasePath, aDescription, DefaultRESTRoot) {}

TInfinispanRESTAccess::~TInfinispanRESTAccess() {
    FConnection.reset();
}

std::unique_ptr<THttpClient> TInfinispanRESTAccess::CreateConnection() {
    // The client keeps its connection alive and sends "Content-Type: text/plain" itself.
    auto lConnection = std::make_unique<THttpClient>();
    lConnection->SetStallTimeout(DefaultStallTimeout());
    return lConnection;
}

void TInfinispanRESTAccess::SetDefaultStallTimeout(std::chrono::milliseconds aTimeout) {
    GStallTimeoutMs.store(aTimeout.count(), std::memory_order_relaxed);
}

std::chrono::milliseconds TInfinispanRESTAccess::DefaultStallTimeout() {
    return std::chrono::milliseconds(GStallTimeoutMs.load(std::memory_order_relaxed));
}

std::string TInfinispanRESTAccess::BuildKeyURL(const UnicodeString& aCacheName,
                                               const UnicodeString& aKey) const {
    // Cache "c1" and key "k1" give the root followed by "c1/k1"; an empty cache name puts the
    // encoded default name in the place of "c1".
    if (!aCacheName.empty())
        return FURL + PercentEncodePathSegment(aCacheName) + "/" + PercentEncodePathSegment(aKey);
    return FURLWithDefaultCache + PercentEncodePathSegment(aKey);
}

// Returns FResultStream, rewound, or null for a missing key. The content lasts until the next read
// that gets a body or the next GetWriteBuffer. A miss has been counted as an access but adds
// neither time nor a hit.
ctrt::TStream* TInfinispanRESTAccess::Get(const UnicodeString& aCacheName, const UnicodeString& aKey) {
    FStream->Reset();
    Cardinal lStart = 0;
    if (FStatisticsCollector) {
        try {
            ctrt::SafeCallCheck(FStatisticsCollector->IncAccessCount());
        } catch (const std::exception& e) {
            LogDiagnosticFmt(u"WRN: Error collecting statistics in %s.Get() - %s",
                             {ClassName(), FromUtf8(e.what())});
        }
        // Taken whether or not counting failed, so the read is timed all the same.
        lStart = timeGetTime();
    }
    std::string lUrl = BuildKeyURL(aCacheName, aKey);
    try {
        FConnection->Get(lUrl, FBody);
    } catch (const EHttpProtocolError& e) {
        FStream->Reset();
        // A server may send any reason phrase with a 404, or none.
        if (e.StatusCode() == 404 || e.Message().find(u"Not Found") != UnicodeString::npos) return nullptr;
        throw;
    } catch (...) {
        THttpClient::GiveBackIfLarge(FBody);
        FStream->Reset();
        throw;
    }
    if (FStatisticsCollector) {
        try {
            // Unsigned subtraction survives the timer's wrap to zero: from 4294967290 to 5 gives
            // 11. The time is taken before decoding, so it covers the request only.
            Cardinal lElapsed = timeGetTime() - lStart;
            ctrt::SafeCallCheck(FStatisticsCollector->AddAccessTime(lElapsed));
            ctrt::SafeCallCheck(FStatisticsCollector->IncHitCount());
        } catch (const std::exception& e) {
            LogDiagnosticFmt(u"WRN: Error collecting statistics in %s.Get() - %s",
                             {ClassName(), FromUtf8(e.what())});
        }
    }
    try {
        FStream->WriteBuffer(FBody.data(), static_cast<Integer>(FBody.size()));
        THttpClient::GiveBackIfLarge(FBody);
        // Writing leaves the position at the end, so the stream is rewound for the decoder, and
        // the result is rewound below for the caller.
        FStream->SetPosition(0);
        FResultStream->Reset();
        DecodeBase64Stream(*FStream, *FResultStream);
        FResultStream->SetPosition(0);
    } catch (...) {
        THttpClient::GiveBackIfLarge(FBody);
        FStream->Reset();
        throw;
    }
    FStream->Reset();
    return FResultStream.get();
}

void TInfinispanRESTAccess::Put(const UnicodeString& aCacheName, const UnicodeString& aKey,
                                ctrt::TStream& aStream) {
    try {
        FStream->Reset();
        EncodeBase64Stream(aStream, *FStream);
        FStream->SetPosition(0);
        std::string lUrl = BuildKeyURL(aCacheName, aKey);
        // The view points into FStream's own block, so the stream may be reset only once the
        // request is done.
        FConnection->Put(lUrl, std::string_view(reinterpret_cast<const char*>(FStream->Buffer()),
                                                static_cast<size_t>(FStream->DataSize())));
    } catch (...) {
        FStream->Reset();
        throw;
    }
    FStream->Reset();
}

} // namespace kx
