// The framework's text (UTF-16) to and from the toolkit's, unit for unit.
#pragma once

#include <QString>

#include "rtl/System.h"

namespace kx {

inline QString ToQString(const UnicodeString& aText) {
    return QString::fromUtf16(aText.data(), static_cast<qsizetype>(aText.size()));
}

inline UnicodeString FromQString(const QString& aText) {
    return UnicodeString(reinterpret_cast<const char16_t*>(aText.utf16()), static_cast<size_t>(aText.size()));
}

} // namespace kx
