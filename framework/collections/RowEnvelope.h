// The change state a row carries in its stream and XML forms.
#pragma once

#include "rtl/System.h"

namespace kx {

// One unsigned byte: the first byte of every row stream and the element "updateStatus" of
// every row XML.
enum TkxUpdateStatus : Byte {
    kxusNone = 0,
    kxusNew = 1,
    kxusOriginal = 2,
    kxusModified = 3,
    kxusDeleted = 4,
    kxusDeletedWithOriginal = 5
};

// Status 3 and 5 are followed by the original copy's part.
constexpr bool UpdateStatusCarriesOriginal(Byte aStatus) noexcept {
    return aStatus == kxusModified || aStatus == kxusDeletedWithOriginal;
}

} // namespace kx
