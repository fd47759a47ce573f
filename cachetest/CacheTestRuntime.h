// The runtime and framework services the cache test units build on, gathered under one name
// so that the units spell them the same way (and take streams by reference).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "framework/FrameworkRoutines.h"
#include "framework/UFunctions.h"
#include "rtl/Classes.h"
#include "rtl/SyncObjs.h"
#include "rtl/SysUtils.h"
#include "rtl/System.h"
#include "rtl/Variants.h"
#include "rtl/ui/MessageBox.h"
#include "rtl/ui/NumberFormat.h"

namespace kx {
namespace ctrt {

using kx::TBytesStream;
using kx::TEvent;
using kx::TMultiReadExclusiveWriteSynchronizer;
using kx::TStream;

inline void WriteStreamInteger(Integer aValue, TStream& aStream) {
    kx::WriteStreamInteger(aValue, &aStream);
}
inline Integer ReadStreamInteger(TStream& aStream) {
    Integer lValue = 0;
    kx::ReadStreamInteger(lValue, &aStream);
    return lValue;
}
inline void WriteStreamCardinal(Cardinal aValue, TStream& aStream) {
    kx::WriteStreamInteger(static_cast<Integer>(aValue), &aStream);
}
inline Cardinal ReadStreamCardinal(TStream& aStream) {
    return static_cast<Cardinal>(ReadStreamInteger(aStream));
}
inline void WriteStreamString(const UnicodeString& aValue, TStream& aStream) {
    kx::WriteStreamString(aValue, &aStream);
}
inline UnicodeString ReadStreamString(TStream& aStream) {
    return kx::ReadStreamString(&aStream);
}

// MIME base64 of the source from its position to its end, one line.
void EncodeBase64(TStream& aSource, TStream& aDest);
// Whitespace is skipped; any other character outside the alphabet raises.
void DecodeBase64(TStream& aSource, TStream& aDest);

// "%.0n" (thousands separators) and "%2.2f" of the numbers a person reads in a list: with the
// separators of the user's numeric locale.
inline UnicodeString FormatNumber0n(double aValue) {
    return Format(u"%.0n", {aValue}, UserNumberFormat());
}
inline UnicodeString FormatFloat2_2(double aValue) {
    return Format(u"%2.2f", {aValue}, UserNumberFormat());
}
inline UnicodeString IntToStr(Int64 aValue) {
    return kx::IntToStr(aValue);
}
// 0 for text that is not a valid 32-bit integer.
inline Integer StrToIntDef0(const UnicodeString& aText) {
    return StrToIntDef(aText, 0);
}
inline UnicodeString AddStackTrace(const UnicodeString& aText) {
    return kx::AddStackTrace(aText);
}

// Raises "Exception in safecall method" for a negative status.
void SafeCallCheck(int32_t aStatus);
constexpr int32_t E_UNEXPECTED = static_cast<int32_t>(0x8000FFFF);
constexpr int32_t S_OK = 0;

// A counted object whose destruction starts with BeforeDestruction while the object is whole,
// and which may take and drop counted references to itself meanwhile.
class TInterfacedObject : public kx::TInterfacedObject {
public:
    int32_t _Release() override {
        const int32_t lCount = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (lCount == 0) {
            FRefCount.store(1 << 30, std::memory_order_relaxed);
            try {
                BeforeDestruction();
            } catch (...) {
            }
            delete this;
        }
        return lCount;
    }
};

} // namespace ctrt
} // namespace kx
