#include "rtl/System.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kx {

namespace {

#ifdef __SSE2__
// Whether all eight UTF-16 code units are ASCII.
bool AllAscii(__m128i aUnits) {
    const __m128i lHigh = _mm_set1_epi16(static_cast<short>(0xFF80));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(aUnits, lHigh), _mm_setzero_si128())) == 0xFFFF;
}
#endif

// The length of the leading run of ASCII code units: sixteen at a time where the
// processor has the instructions for it, then a word and a unit at a time.
size_t AsciiRun(const char16_t* p, size_t n) {
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16)
        if (!AllAscii(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8)))))
            break;
#endif
    for (; i + 4 <= n; i += 4) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0xFF80FF80FF80FF80u) break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

// Copies the leading run of ASCII code units / bytes, narrowing / widening each, and gives its
// length: sixteen and eight at a time where the processor has the instructions for it, so that
// a long text is read once.
size_t NarrowAsciiRun(char* aOut, const char16_t* p, size_t n) {
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) {
        const __m128i lLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i lHighHalf = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
        if (!AllAscii(_mm_or_si128(lLow, lHighHalf))) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + i), _mm_packus_epi16(lLow, lHighHalf));
    }
    for (; i + 8 <= n; i += 8) {
        const __m128i lUnits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (!AllAscii(lUnits)) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(aOut + i), _mm_packus_epi16(lUnits, lUnits));
    }
#endif
    for (; i < n && p[i] < 0x80; ++i)
        aOut[i] = static_cast<char>(p[i]);
    return i;
}
size_t WidenAsciiRun(char16_t* aOut, const char* p, size_t n) {
    size_t i = 0;
#ifdef __SSE2__
    const __m128i lZero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i lBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(lBytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + i), _mm_unpacklo_epi8(lBytes, lZero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + i + 8), _mm_unpackhi_epi8(lBytes, lZero));
    }
    for (; i + 8 <= n; i += 8) {
        const __m128i lBytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(lBytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + i), _mm_unpacklo_epi8(lBytes, lZero));
    }
#endif
    for (; i < n && static_cast<uint8_t>(p[i]) < 0x80; ++i)
        aOut[i] = static_cast<uint8_t>(p[i]);
    return i;
}

} // namespace

// Both conversions write through a pointer into a string sized beforehand: texts are mostly
// ASCII, and a character appended at a time costs several times the conversion itself.
std::string ToUtf8(std::u16string_view aText) {
    std::string lOut;
    AssignUtf8(lOut, aText);
    return lOut;
}

namespace {

// The length of the UTF-8 of p[0, n) whose first aAscii code units are ASCII.
size_t Utf8SizeAfterAscii(const char16_t* p, size_t n, size_t aAscii) {
    // Two bytes more for each code unit from U+0800 on, one for those from U+0080 on; a
    // surrogate pair takes four bytes, not twice three.
    size_t lLength = n;
    bool lSurrogates = false;
    for (size_t i = aAscii; i < n; ++i) {
        const char16_t c = p[i];
        lLength += size_t(c >= 0x80) + size_t(c >= 0x800);
        lSurrogates |= (c & 0xF800) == 0xD800;
    }
    if (lSurrogates)
        for (size_t i = aAscii; i + 1 < n; ++i)
            if (IsHighSurrogate(p[i]) && IsLowSurrogate(p[i + 1])) {
                lLength -= 2;
                ++i;
            }
    return lLength;
}

// Writes the UTF-8 of p[0, n), a code unit at a time.
char* EncodeUtf8(char* aOut, const char16_t* p, size_t n) {
    char* o = aOut;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = p[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return o;
}

} // namespace

void AssignUtf8(std::string& aOut, std::u16string_view aText) {
    // Sized for ASCII first; from the first code unit that is not, the rest is measured.
    const char16_t* p = aText.data();
    const size_t n = aText.size();
    aOut.resize(n);
    const size_t lAscii = NarrowAsciiRun(aOut.data(), p, n);
    if (lAscii == n) return;
    aOut.resize(lAscii + Utf8SizeAfterAscii(p + lAscii, n - lAscii, 0));
    EncodeUtf8(aOut.data() + lAscii, p + lAscii, n - lAscii);
}

size_t Utf8Size(std::u16string_view aText) {
    return Utf8SizeAfterAscii(aText.data(), aText.size(), AsciiRun(aText.data(), aText.size()));
}

char* WriteUtf8(char* aOut, std::u16string_view aText) {
    const size_t lAscii = WriteAsciiRun(aOut, aText);
    return EncodeUtf8(aOut + lAscii, aText.data() + lAscii, aText.size() - lAscii);
}

size_t WriteAsciiRun(char* aOut, std::u16string_view aText) {
    return NarrowAsciiRun(aOut, aText.data(), aText.size());
}

UnicodeString CodePointName(std::u16string_view aText, size_t aAt) {
    uint32_t lCode = aText[aAt];
    if (IsHighSurrogate(lCode) && aAt + 1 < aText.size() && IsLowSurrogate(aText[aAt + 1]))
        lCode = 0x10000 + ((lCode - 0xD800) << 10) + (aText[aAt + 1] - 0xDC00u);
    char lName[16];
    const int n = std::snprintf(lName, sizeof lName, "U+%04X", static_cast<unsigned>(lCode));
    return UnicodeString(lName, lName + n);
}

UnicodeString FromUtf8(std::string_view aText) {
    UnicodeString lOut;
    AssignFromUtf8(lOut, aText);
    return lOut;
}

void AssignFromUtf8(UnicodeString& aOut, std::string_view aText) {
    // Every byte gives at most one code unit, a four-byte sequence two.
    aOut.resize(aText.size());
    aOut.resize(static_cast<size_t>(WriteUtf16(aOut.data(), aText) - aOut.data()));
}

char16_t* WriteUtf16(char16_t* aOut, std::string_view aText) {
    const size_t n = aText.size();
    size_t i = WidenAsciiRun(aOut, aText.data(), n);
    char16_t* o = aOut + i;
    auto lCont = [&](size_t k) { return k < n && (static_cast<uint8_t>(aText[k]) & 0xC0) == 0x80; };
    while (i < n) {
        uint8_t b = static_cast<uint8_t>(aText[i]);
        if (b < 0x80) {
            *o++ = b;
            ++i;
            continue;
        }
        uint32_t c = 0xFFFD;
        size_t lLen = 1;
        if ((b & 0xE0) == 0xC0 && lCont(i + 1)) {
            c = ((b & 0x1F) << 6) | (aText[i + 1] & 0x3F);
            lLen = 2;
            if (c < 0x80) c = 0xFFFD;
        } else if ((b & 0xF0) == 0xE0 && lCont(i + 1) && lCont(i + 2)) {
            c = ((b & 0x0F) << 12) | ((aText[i + 1] & 0x3F) << 6) | (aText[i + 2] & 0x3F);
            lLen = 3;
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        } else if ((b & 0xF8) == 0xF0 && lCont(i + 1) && lCont(i + 2) && lCont(i + 3)) {
            c = ((b & 0x07) << 18) | ((aText[i + 1] & 0x3F) << 12) | ((aText[i + 2] & 0x3F) << 6) |
                (aText[i + 3] & 0x3F);
            lLen = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
        }
        i += lLen;
        if (c >= 0x10000) {
            c -= 0x10000;
            *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(c);
        }
    }
    return o;
}

const char* Exception::what() const noexcept {
    try {
        if (FWhat.empty()) FWhat = ToUtf8(FMessage);
        return FWhat.c_str();
    } catch (...) {
        return "Exception";
    }
}

UnicodeString ClassNameOf(const std::type_info& aType) {
    int lStatus = 0;
    std::unique_ptr<char, void (*)(void*)> lName(
        abi::__cxa_demangle(aType.name(), nullptr, nullptr, &lStatus), std::free);
    std::string lText = (lStatus == 0 && lName) ? lName.get() : aType.name();
    // Drop namespaces but keep template arguments intact.
    size_t lCut = 0;
    int lDepth = 0;
    for (size_t i = 0; i + 1 < lText.size(); ++i) {
        if (lText[i] == '<') ++lDepth;
        if (lText[i] == '>') --lDepth;
        if (lDepth == 0 && lText[i] == ':' && lText[i + 1] == ':') lCut = i + 2;
    }
    return FromUtf8(std::string_view(lText).substr(lCut));
}

void Exception::CaptureFrames() noexcept {
    try {
        void* lFrames[48];
        const int lCount = backtrace(lFrames, 48);
        // Skip this function's own frame; the constructors are usually inlined into the raiser.
        if (lCount > 1) FFrames.assign(lFrames + 1, lFrames + lCount);
    } catch (...) {
        FFrames.clear();
    }
}

Currency Currency::FromDouble(double aValue) {
    const double lScaled = std::round(aValue * Scale);
    if (!(lScaled >= -9223372036854775808.0 && lScaled < 9223372036854775808.0))
        throw EIntOverflow(u"Arithmetic overflow");
    return Currency{static_cast<Int64>(lScaled)};
}

UnicodeString Exception::ClassName() const {
    return ClassNameOf(typeid(*this));
}

UnicodeString TObject::ClassName() const {
    return ClassNameOf(typeid(*this));
}

void TObject::Destroy() {
    BeforeDestruction();
    delete this;
}

} // namespace kx
