#include "cachetest/CacheTestRuntime.h"

#include <cstdio>
#include <mutex>

namespace kx {
namespace ctrt {

void EncodeBase64(TStream& aSource, TStream& aDest) {
    Int64 lCount = aSource.Remaining();
    TBytes lBytes(static_cast<size_t>(lCount));
    if (lCount > 0) aSource.ReadBuffer(lBytes.data(), lCount);
    UnicodeString lText = BytesToBase64(lBytes);
    std::string lAscii(lText.begin(), lText.end());
    if (!lAscii.empty()) aDest.WriteBuffer(lAscii.data(), static_cast<Int64>(lAscii.size()));
}

void DecodeBase64(TStream& aSource, TStream& aDest) {
    Int64 lCount = aSource.Remaining();
    std::string lAscii(static_cast<size_t>(lCount), '\0');
    if (lCount > 0) aSource.ReadBuffer(lAscii.data(), lCount);
    UnicodeString lText;
    lText.reserve(lAscii.size());
    for (char c : lAscii)
        lText.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    TBytes lBytes = Base64ToBytes(lText);
    if (!lBytes.empty()) aDest.WriteBuffer(lBytes.data(), static_cast<Int64>(lBytes.size()));
}

void SafeCallCheck(int32_t aStatus) {
    if (aStatus < 0) throw ESafecallException("Exception in safecall method");
}

namespace {
std::mutex GMessageMutex;
std::function<void(const UnicodeString&)>* GMessageHook = nullptr;
} // namespace

void ShowMessage(const UnicodeString& aText) {
    std::function<void(const UnicodeString&)> lHook;
    {
        std::lock_guard lLock(GMessageMutex);
        if (GMessageHook) lHook = *GMessageHook;
    }
    if (lHook) {
        lHook(aText);
        return;
    }
    std::string lText = ToUtf8(aText) + "\n";
    std::fputs(lText.c_str(), stderr);
}

void SetShowMessageHook(std::function<void(const UnicodeString&)> aHook) {
    std::lock_guard lLock(GMessageMutex);
    delete std::exchange(GMessageHook, nullptr);
    if (aHook) GMessageHook = new std::function<void(const UnicodeString&)>(std::move(aHook));
}

} // namespace ctrt
} // namespace kx
