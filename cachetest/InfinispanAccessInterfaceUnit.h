// The cache access interface: store a value under a key in a named cache and read it back.
// Every method is a status-reporting call (0 on success, a negative status on failure); the
// caller turns a negative status into an error with ctrt::SafeCallCheck.
#pragma once

#include "cachetest/CacheTestRuntime.h"

namespace kx {

class IInfinispanAccess : public virtual IInterface {
public:
    // aStream: the decoded value, owned by the access object and valid until its next call;
    // nullptr when the key is missing. An empty cache name means the default cache.
    virtual int32_t Get(const UnicodeString& aCacheName, const UnicodeString& aKey,
                        ctrt::TStream*& aStream) = 0;
    virtual int32_t GetDescription(UnicodeString& aResult) = 0;
    // The emptied buffer the caller fills before a Put; the same object the next Get fills.
    virtual int32_t GetWriteBuffer(ctrt::TStream*& aStream) = 0;
    // Sends the bytes of aStream from its position to its end.
    virtual int32_t Put(const UnicodeString& aCacheName, const UnicodeString& aKey,
                        ctrt::TStream* aStream) = 0;
    virtual int32_t SetDescription(const UnicodeString& aValue) = 0;
};

} // namespace kx
