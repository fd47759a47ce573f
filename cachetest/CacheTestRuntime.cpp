/*
 * Turns stream contents into base64 text and back, and negative status codes into exceptions. Both
 * converters read the source from its position to its end and leave the destination where writing
 * stopped, so a caller that wants to read the result has to set the position itself.
 */
#include "cachetest/CacheTestRuntime.h"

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
    // The step through uint8_t keeps byte 0xE9 at U+00E9; where char is signed, a direct cast
    // would give U+FFE9.
    for (char c : lAscii)
        lText.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
    TBytes lBytes = Base64ToBytes(lText);
    if (!lBytes.empty()) aDest.WriteBuffer(lBytes.data(), static_cast<Int64>(lBytes.size()));
}

void SafeCallCheck(int32_t aStatus) {
    if (aStatus < 0) throw ESafecallException("Exception in safecall method");
}

} // namespace ctrt
} // namespace kx
