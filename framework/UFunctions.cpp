/*
 * Turns values into stream bytes and back, and converts between texts, byte arrays and variants.
 * Numbers pass through one pair of templates that fix the byte order, while texts have their own
 * path with a marked header and a fallback for the older form. Lengths read from a stream are
 * checked against its remaining bytes before a buffer is sized. The variant conversions build on
 * VariantToBytes and AnsiToText, and AddStackTrace hands texts with the strip flag to
 * RemoveStackTrace. The state shared here is two mutexes, one for identifiers and one for
 * formatting.
 */
#include "framework/UFunctions.h"

#include "rtl/StackTrace.h"
#include "rtl/Threads.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>

namespace kx {

// ---- Stream forms

namespace {

// Does not return, so a caller can use it as a guard with no return statement after it.
[[noreturn]] void RaiseReadError() {
    throw EReadError("Stream read error");
}

// Copies the value's own bytes and reverses them on a big-endian machine, so 0x12345678 leaves as
// 78 56 34 12 on both kinds.
template <class T> void WriteLittleEndian(T aValue, TStream* aStream) {
    // Copying raw bytes is defined for such types alone; a string or other owning type must fail
    // to compile here.
    static_assert(std::is_trivially_copyable_v<T>);
    Byte lBytes[sizeof(T)];
    std::memcpy(lBytes, &aValue, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(lBytes, lBytes + sizeof(T));
    aStream->WriteBuffer(lBytes, sizeof(T));
}

// Reads into a local array first, so aValue keeps its old content when ReadBuffer raises.
template <class T> void ReadLittleEndian(T& aValue, TStream* aStream) {
    Byte lBytes[sizeof(T)];
    aStream->ReadBuffer(lBytes, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(lBytes, lBytes + sizeof(T));
    std::memcpy(&aValue, lBytes, sizeof(T));
}

// A length taken from the stream must fit into what is left of it before anything is allocated.
void CheckAvailable(Int64 aNeeded, TStream* aStream) {
    // A negative count fails here as well, which is why ReadStreamBytes has no sign test of its
    // own.
    if (aNeeded < 0 || aNeeded > aStream->Remaining()) RaiseReadError();
}

} // namespace

void WriteStreamByte(Byte aValue, TStream* aStream) {
    aStream->WriteBuffer(&aValue, 1);
}
void ReadStreamByte(Byte& aValue, TStream* aStream) {
    aStream->ReadBuffer(&aValue, 1);
}

void WriteStreamBoolean(bool aValue, TStream* aStream) {
    WriteStreamByte(aValue ? 1 : 0, aStream);
}
void ReadStreamBoolean(bool& aValue, TStream* aStream) {
    Byte b;
    ReadStreamByte(b, aStream);
    aValue = b != 0;
}

void WriteStreamInteger(Integer aValue, TStream* aStream) {
    WriteLittleEndian(aValue, aStream);
}
void ReadStreamInteger(Integer& aValue, TStream* aStream) {
    ReadLittleEndian(aValue, aStream);
}

// The bit pattern is stored, so 1.5 becomes 00 00 00 00 00 00 F8 3F and comes back exactly.
void WriteStreamDouble(double aValue, TStream* aStream) {
    WriteLittleEndian(aValue, aStream);
}
void ReadStreamDouble(double& aValue, TStream* aStream) {
    ReadLittleEndian(aValue, aStream);
}

// Stored bit for bit as well: nothing is rounded to milliseconds, unlike in the text form of a
// date-time.
void WriteStreamDateTime(TDateTime aValue, TStream* aStream) {
    WriteLittleEndian(aValue, aStream);
}
void ReadStreamDateTime(TDateTime& aValue, TStream* aStream) {
    ReadLittleEndian(aValue, aStream);
}

void WriteStreamBytes(const TBytes& aValue, TStream* aStream) {
    // The count is a signed 32-bit number, so 2^31 bytes or more are refused before anything
    // reaches the stream.
    if (aValue.size() > size_t(std::numeric_limits<Integer>::max())) throw EWriteError("Stream write error");
    WriteStreamInteger(static_cast<Integer>(aValue.size()), aStream);
    if (!aValue.empty()) aStream->WriteBuffer(aValue.data(), Int64(aValue.size()));
}

// Zero passes; whether a count is too large for the stream is left to the caller.
void CheckStreamCount(Integer aCount, std::u16string_view aWhat) {
    if (aCount < 0)
        throw EReadError(u"Stream read error: the " + UnicodeString(aWhat) + u" " + IntToStr(aCount) +
                         u" is negative");
}

void ReadStreamBytes(TBytes& aValue, TStream* aStream) {
    Integer lCount;
    ReadStreamInteger(lCount, aStream);
    // Must come before the resize: cast to size_t, a count of -1 would ask for an enormous array.
    CheckAvailable(lCount, aStream);
    aValue.resize(size_t(lCount));
    if (lCount > 0) aStream->ReadBuffer(aValue.data(), lCount);
}

void WriteStreamString(const UnicodeString& aValue, TStream* aStream) {
    if (aValue.size() > size_t(std::numeric_limits<Integer>::max())) throw EWriteError("Stream write error");
    const Integer lLength = static_cast<Integer>(aValue.size());
    // Computed in 64 bits because the longest text, 2^31-1 code units, needs 4,294,967,302 bytes.
    const Int64 lBytes = 8 + 2 * Int64(lLength);
    // Room for the 8 header bytes and 128 code units; a text of 129 takes the path for long texts.
    Byte lSmall[264];
    if constexpr (std::endian::native == std::endian::little) {
        // The -1 marks this form. The older one starts with a count of 0 or more, so a reader can
        // tell them apart by the first value.
        const Integer lHeader[2] = {-1, lLength};
        if (lBytes > Int64(sizeof(lSmall)) || aStream->InlineBuffers()) {
            // Long texts, and any text into a stream written inline, go straight from the
            // string: no copy of their code units.
            aStream->WriteBuffer(lHeader, 8);
            aStream->WriteBuffer(aValue.data(), lBytes - 8);
            return;
        }
        // Short texts, the most frequent primitive, in one write.
        std::memcpy(lSmall, lHeader, 8);
        std::memcpy(lSmall + 8, aValue.data(), size_t(lBytes - 8));
        // Header and text go out in a single call, which matters for streams where each write has
        // a cost of its own.
        aStream->WriteBuffer(lSmall, lBytes);
    } else {
        // Owns the buffer of a long text, so it is freed even when WriteBuffer raises.
        std::unique_ptr<Byte[]> lLarge;
        Byte* lBuffer = lSmall;
        if (lBytes > Int64(sizeof(lSmall))) {
            lLarge.reset(new Byte[size_t(lBytes)]);
            lBuffer = lLarge.get();
        }
        // Swapped beforehand so that copying the raw values on this big-endian machine yields
        // little-endian bytes.
        const uint32_t lHeader[2] = {__builtin_bswap32(0xFFFFFFFFu), __builtin_bswap32(uint32_t(lLength))};
        std::memcpy(lBuffer, lHeader, 8);
        for (Integer i = 0; i < lLength; ++i) {
            // Low byte first: U+20AC is stored as AC 20.
            lBuffer[8 + 2 * i] = Byte(aValue[size_t(i)] & 0xFF);
            lBuffer[9 + 2 * i] = Byte(aValue[size_t(i)] >> 8);
        }
        aStream->WriteBuffer(lBuffer, lBytes);
    }
}

void ReadStreamString(UnicodeString& aValue, TStream* aStream) {
    // Both header values in one read; in the older form the second belongs to the text.
    Byte lHeader[8];
    // The number of header bytes really read. It can be below 8 for a valid stream, since an empty
    // text in the older form is just four zero bytes.
    Int64 lGot = 8;
    if (aStream->InlineBuffers() && aStream->Remaining() >= 8)
        aStream->ReadBuffer(lHeader, 8);
    else
        lGot = aStream->Read(lHeader, 8);
    if (lGot < 4) RaiseReadError();
    Integer lFirst;
    std::memcpy(&lFirst, lHeader, 4);
    if constexpr (std::endian::native == std::endian::big)
        lFirst = Integer(__builtin_bswap32(uint32_t(lFirst)));
    // This value decides the form; from here on the second header value is either a length or the
    // start of the older text.
    if (lFirst == -1) {
        if (lGot < 8) RaiseReadError();
        Integer lLength;
        std::memcpy(&lLength, lHeader + 4, 4);
        if constexpr (std::endian::native == std::endian::big)
            lLength = Integer(__builtin_bswap32(uint32_t(lLength)));
        // Tested before the doubling and the cast to size_t below, so both work on a length of 0
        // or more.
        if (lLength < 0) RaiseReadError();
        // The 64-bit product keeps a length of 2^31-1 from overflowing when it is doubled.
        CheckAvailable(2 * Int64(lLength), aStream);
        // One allocation at most (none when the target's capacity suffices) and one read.
        aValue.resize(size_t(lLength));
        if (lLength > 0) aStream->ReadBuffer(aValue.data(), 2 * Int64(lLength));
        if constexpr (std::endian::native == std::endian::big)
            for (char16_t& c : aValue)
                c = char16_t(__builtin_bswap16(c));
        return;
    }
    // Steps back over the bytes read past the count. For 03 00 00 00 41 80 E9 seven bytes were
    // read, so it goes back 3. This must precede CheckAvailable, which has to see those bytes as
    // still remaining.
    if (lGot > 4) aStream->Seek(4 - lGot, soCurrent);
    if (lFirst < -1) RaiseReadError();
    // The older form: a count of code page 1252 bytes.
    CheckAvailable(lFirst, aStream);
    // The bytes are collected apart from aValue, because decoding can widen them: 80 becomes
    // U+20AC.
    AnsiString lBytes(size_t(lFirst), '\0');
    if (lFirst > 0) aStream->ReadBuffer(lBytes.data(), lFirst);
    aValue = AnsiToText(lBytes);
}

UnicodeString ReadStreamString(TStream* aStream) {
    UnicodeString lText;
    ReadStreamString(lText, aStream);
    return lText;
}

// ---- TkxMemoryStream

void* TkxMemoryStream::Realloc(Int64& aNewCapacity) {
    // Doubling must not overflow, nor may the base rule's rounding that follows it.
    if (aNewCapacity > (std::numeric_limits<Int64>::max() - MemoryDelta) / 2)
        throw EOutOfMemory("Out of memory while expanding memory stream");
    // The base class receives the doubled figure and rounds it up: a need of 4,097 becomes 8,194
    // and then 16,384. The result travels back through the reference.
    aNewCapacity *= 2;
    return TMemoryStream::Realloc(aNewCapacity);
}

// ---- Object bytes through a memory stream

TBytes SaveToBytes(const TStreamWriter& aWriter) {
    // The smart pointer frees the stream even when aWriter raises.
    std::unique_ptr<TkxMemoryStream> lStream(Create<TkxMemoryStream>());
    aWriter(lStream.get());
    const Byte* lData = static_cast<const Byte*>(lStream->Memory());
    // The size counts, not the position, so a writer may seek back to fill in an earlier value
    // without losing what follows it.
    const Int64 lSize = lStream->Size();
    return lSize > 0 ? TBytes(lData, lData + lSize) : TBytes();
}

void LoadFromBytes(const TBytes& aBytes, const TStreamReader& aReader) {
    // aReader is not called at all here, so whatever it would fill keeps its present state.
    if (aBytes.empty()) return;
    std::unique_ptr<TkxMemoryStream> lStream(Create<TkxMemoryStream>());
    lStream->WriteBuffer(aBytes.data(), Int64(aBytes.size()));
    // Writing has left the position at the end; without this the reader would find nothing. Bytes
    // that aReader leaves unread are ignored.
    lStream->SetPosition(0);
    aReader(lStream.get());
}

// ---- Code page 1252

AnsiString TextToAnsi(const UnicodeString& aText) {
    if (aText.empty()) return AnsiString();
    return TextToCp1252(aText);
}

UnicodeString AnsiToText(const AnsiString& aBytes) {
    if (aBytes.empty()) return UnicodeString();
    return Cp1252ToText(aBytes);
}

// ---- Byte arrays, variants and text

void TkxBytes::SetText(const UnicodeString& aText) {
    // Cleared first so that the same object can take a Latin-1 text after a UTF-8 one.
    FEncoded = false;
    for (char16_t c : aText)
        if (c > 0xFF) {
            // One such code unit changes the form of the whole text: U+00E9 alone is stored as E9,
            // but next to U+0100 it becomes C3 A9.
            FEncoded = true;
            break;
        }
    if (FEncoded) {
        const std::string lUtf8 = ToUtf8(aText);
        FBuffer.assign(lUtf8.begin(), lUtf8.end());
    } else {
        FBuffer.resize(aText.size());
        for (size_t i = 0; i < aText.size(); ++i)
            FBuffer[i] = static_cast<Byte>(aText[i]);
    }
}

// The bytes carry no sign of their form, so FEncoded must still belong to FBuffer. C3 A9 is one
// character with the flag set and two without it.
UnicodeString TkxBytes::GetText() const {
    if (FEncoded)
        return FromUtf8(std::string_view(reinterpret_cast<const char*>(FBuffer.data()), FBuffer.size()));
    // Each byte widens to the code unit of the same value, the exact reverse of the Latin-1 branch
    // in SetText.
    return UnicodeString(FBuffer.begin(), FBuffer.end());
}

// FEncoded is dropped on the way out, so a receiver cannot tell from the result alone whether it
// holds Latin-1 or UTF-8.
TBytes TextToBytes(const UnicodeString& aText) {
    TkxBytes lBytes;
    lBytes.SetText(aText);
    return std::move(lBytes.FBuffer);
}

bool SameBytes(const TBytes& aA, const TBytes& aB) {
    return aA == aB;
}

void CopyBytes(const TBytes& aSource, TBytes& aTarget) {
    // std::copy does not allow its target to start inside the source range, so copying an array
    // onto itself ends here.
    if (&aSource == &aTarget) return;
    if (aTarget.size() != aSource.size()) aTarget.resize(aSource.size());
    std::copy(aSource.begin(), aSource.end(), aTarget.begin());
}

Variant BytesToVariant(const TBytes& aBytes) {
    // Zero bytes would need an upper bound of -1, so Null stands for them; VariantToBytes turns
    // Null back into an empty array.
    if (aBytes.empty()) return Variant::Null();
    Variant lArray = VarArrayCreate(0, static_cast<Integer>(aBytes.size()) - 1, varByte);
    std::copy(aBytes.begin(), aBytes.end(), lArray.ArrayBytes());
    return lArray;
}

TBytes VariantToBytes(const Variant& aValue) {
    if (!aValue.IsArray()) return TBytes();
    const TVarArrayData* lData = aValue.ArrayData();
    if (!lData) return TBytes();
    // Both bounds count, so 0 to 2 gives 3. The 64-bit arithmetic keeps widely spaced bounds from
    // overflowing.
    const Int64 lCount = Int64(aValue.ArrayHighBound()) - Int64(aValue.ArrayLowBound()) + 1;
    if (lCount <= 0) return TBytes();
    // Byte elements lie next to each other and are copied in one go.
    if (lData->ElemType == varByte) {
        const Byte* lBytes = aValue.ArrayBytes();
        return TBytes(lBytes, lBytes + lCount);
    }
    // Arrays of other element types, such as integers, give no bytes and no error.
    if (lData->ElemType != varVariant) return TBytes();
    // Each element holds its own value: convert it to a byte rather than copying raw storage.
    TBytes lOut(static_cast<size_t>(lCount));
    // Elements are addressed by their own index, which need not start at 0, while lOut is filled
    // from 0.
    const Integer lLow = aValue.ArrayLowBound();
    for (Int64 i = 0; i < lCount; ++i)
        lOut[size_t(i)] =
            static_cast<Byte>(VarAsType(aValue.GetElement(Integer(lLow + i)), varByte).AsInteger());
    return lOut;
}

TBytes OLEVariantTokxDataString(const Variant& aValue) {
    if (aValue.IsEmpty() || aValue.IsNull()) return TBytes();
    if (aValue.IsArray()) return VariantToBytes(aValue);
    // Texts held as any other variant type fall through to the exception below.
    if (aValue.VarType() == varOleStr) return TextToBytes(aValue.AsString());
    throw EVariantTypeCastError(
        Format(u"OLEVariantTokxDataString: Unsupported type %d", {Integer(aValue.VarType())}));
}

namespace {

// aStart must not exceed the size, since the subtraction below is unsigned; both calls check for
// two bytes before passing 2.
UnicodeString Utf16Text(const TBytes& aBytes, size_t aStart, bool aBigEndian) {
    UnicodeString lOut;
    lOut.reserve((aBytes.size() - aStart) / 2);
    // Stops when fewer than two bytes are left, so an odd last byte is dropped.
    for (size_t i = aStart; i + 1 < aBytes.size(); i += 2)
        lOut += aBigEndian ? char16_t((aBytes[i] << 8) | aBytes[i + 1])
                           : char16_t(aBytes[i] | (aBytes[i + 1] << 8));
    return lOut;
}

} // namespace

UnicodeString VariantToText(const Variant& aValue) {
    if (aValue.IsEmpty() || aValue.IsNull()) return UnicodeString();
    if (aValue.IsArray()) {
        const TBytes b = VariantToBytes(aValue);
        if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
            return FromUtf8(std::string_view(reinterpret_cast<const char*>(b.data()) + 3, b.size() - 3));
        if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return Utf16Text(b, 2, false);
        if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return Utf16Text(b, 2, true);
        // Bytes from TextToBytes carry no mark. Its UTF-8 form is therefore decoded here byte by
        // byte, so C3 A9 gives two characters.
        return AnsiToText(AnsiString(b.begin(), b.end()));
    }
    // Texts pass unchanged; an 8-bit text is decoded from code page 1252.
    return aValue.AsString();
}

// Single 8-bit characters and short strings are decoded to UTF-16 at once, while vtPChar and
// vtAnsiString stay 8-bit variants. A null string pointer gives an empty text, but a null object,
// class or variant pointer gives the empty variant.
Variant VarRecToVariant(const TVarRec& aElement) {
    switch (aElement.VType) {
    case vtInteger:
        return Variant(aElement.VInteger);
    case vtBoolean:
        return Variant(aElement.VBoolean);
    case vtChar:
        return Variant(AnsiToText(AnsiString(1, aElement.VChar)));
    case vtExtended:
        return Variant(aElement.VExtended);
    case vtString:
        return Variant(aElement.VAnsiString ? AnsiToText(*aElement.VAnsiString) : UnicodeString());
    case vtPointer:
        return Variant();
    case vtPChar:
        return Variant::FromAnsi(aElement.VPChar ? AnsiString(aElement.VPChar) : AnsiString());
    case vtObject:
        // The variant receives the class name as text, not a reference to the object.
        return aElement.VObject ? Variant(aElement.VObject->ClassName()) : Variant();
    case vtClass:
        return aElement.VClass ? Variant(aElement.VClass->Name) : Variant();
    case vtWideChar:
        return Variant(UnicodeString(1, aElement.VWideChar));
    case vtPWideChar:
        return Variant(aElement.VPWideChar ? UnicodeString(aElement.VPWideChar) : UnicodeString());
    case vtAnsiString:
        // An element of this kind can hold UTF-16 text instead; it then becomes a wide text and
        // skips code page 1252.
        if (aElement.VUtf16) return Variant(aElement.AnsiText());
        return Variant::FromAnsi(aElement.VAnsiString ? *aElement.VAnsiString : AnsiString());
    case vtCurrency:
        return Variant(aElement.VCurrency);
    case vtVariant:
        return aElement.VVariant ? *aElement.VVariant : Variant();
    case vtInterface:
        return Variant();
    case vtWideString:
    case vtUnicodeString:
        return Variant(aElement.VUnicodeString ? *aElement.VUnicodeString : UnicodeString());
    case vtInt64:
        return Variant(static_cast<long long>(aElement.VInt64));
    default:
        throw EVariantTypeCastError(Format(u"Unsupported argument kind %d", {Integer(aElement.VType)}));
    }
}

// ---- Process-wide services

namespace {
// Constant initialisation makes both mutexes usable from constructors of other static objects.
// Having two means that creating an identifier does not wait for a long Format.
constinit std::mutex gIdentifierLock;
constinit std::mutex gFormatLock;
} // namespace

UnicodeString NewGuidText() {
    TGUID lGuid;
    {
        // Held for the creation alone; the text is made from a local copy after the lock is
        // released.
        std::lock_guard<std::mutex> lGuard(gIdentifierLock);
        lGuid = CreateGUID();
    }
    return GUIDToString(lGuid);
}

UnicodeString FormatLocked(std::u16string_view aFormat, TVarRecList aArguments) {
    // Released also when Format raises. The mutex is not recursive, so formatting must not lead
    // back into FormatLocked on the same thread.
    std::lock_guard<std::mutex> lGuard(gFormatLock);
    return Format(aFormat, aArguments);
}

Integer GetThreadNumber() {
    return CurrentThreadNumber();
}

// ---- Stack-trace text

namespace {

// The same four characters open and close each marker, which lets RemoveStackTrace restore them
// where a message was trimmed.
constexpr std::u16string_view kEmptyLines = u"\r\n\r\n";

bool Contains(const UnicodeString& aText, std::u16string_view aWhat) {
    return aText.find(aWhat) != UnicodeString::npos;
}

} // namespace

// Each pass removes one block or one flag and starts again, until a pass finds neither. The text
// shrinks every time, as the markers are longer than the empty lines that may be added, so the
// loop ends.
UnicodeString RemoveStackTrace(const UnicodeString& aText) {
    UnicodeString lInput = aText;
    for (;;) {
        // Works on a copy, so that empty lines added for the search vanish again when no block is
        // found.
        UnicodeString s = lInput;
        size_t b = s.find(StackTraceBeginMarker);
        if (b == UnicodeString::npos) {
            // A block at the very start may have lost its leading empty lines.
            s.insert(0, kEmptyLines);
            b = s.find(StackTraceBeginMarker);
        }
        // Searched after the insertion above, so that both positions refer to the same text.
        size_t e = s.find(StackTraceEndMarker);
        if (e == UnicodeString::npos) {
            // Likewise for a block at the very end; appending leaves the position in b valid.
            s += kEmptyLines;
            e = s.find(StackTraceEndMarker);
        }
        // An end marker ahead of the begin marker encloses nothing, so such a text keeps both.
        if (b != UnicodeString::npos && e != UnicodeString::npos && e > b) {
            // Takes both markers along, and the texts on either side close up: "one", a block and
            // "two" become "onetwo".
            s.erase(b, e + StackTraceEndMarker.size() - b);
            lInput = std::move(s);
            continue;
        }
        if (size_t k = lInput.find(StackTraceKeepFlag); k != UnicodeString::npos) {
            lInput.erase(k, StackTraceKeepFlag.size());
            continue;
        }
        if (size_t k = lInput.find(StackTraceStripFlag); k != UnicodeString::npos) {
            lInput.erase(k, StackTraceStripFlag.size());
            continue;
        }
        return lInput;
    }
}

UnicodeString AddStackTrace(const UnicodeString& aText) {
    // Tested before the strip flag, so a text that already has a block or the keep flag comes back
    // unchanged even if it carries the strip flag too.
    if (Contains(aText, StackTraceBeginMarker) || Contains(aText, StackTraceKeepFlag)) return aText;
    // No trace is added in this case, and the flag itself is removed as well.
    if (Contains(aText, StackTraceStripFlag)) return RemoveStackTrace(aText);
    UnicodeString lOut = aText;
    lOut += StackTraceBeginMarker;
    lOut += ExceptionStackTrace();
    lOut += StackTraceEndMarker;
    return lOut;
}

// ---- Text routines (no streams)

Integer CompareStrOrdinal(const UnicodeString& aS1, const UnicodeString& aS2) {
    const size_t lCommon = std::min(aS1.size(), aS2.size());
    // Code units are compared as unsigned numbers, so U+FFFF minus "a" is 65,438. Surrogates
    // therefore sort before U+E000 to U+FFFF, which differs from code point order.
    for (size_t i = 0; i < lCommon; ++i)
        if (aS1[i] != aS2[i]) return Integer(uint16_t(aS1[i])) - Integer(uint16_t(aS2[i]));
    // Subtracted as signed numbers, because 2 - 3 in size_t would wrap around.
    return static_cast<Integer>(static_cast<Int64>(aS1.size()) - static_cast<Int64>(aS2.size()));
}

UnicodeString PadRightWithChar(const UnicodeString& aText, char16_t aChar, Integer aWidth) {
    // The sign is tested first, since a negative width cast to size_t would be huge. A text that
    // is already wide enough is not shortened.
    if (aWidth <= 0 || aText.size() >= size_t(aWidth)) return aText;
    UnicodeString lOut = aText;
    lOut.append(size_t(aWidth) - aText.size(), aChar);
    return lOut;
}

UnicodeString PadRight(const UnicodeString& aText, Integer aWidth) {
    return PadRightWithChar(aText, u' ', aWidth);
}

UnicodeString ExtractFileNameWithoutExt(const UnicodeString& aPath) {
    const size_t lDelim = aPath.find_last_of(u"/\\:");
    UnicodeString lName = lDelim == UnicodeString::npos ? aPath : aPath.substr(lDelim + 1);
    // Searched in the name alone, so the dot in "dir.d/plain" does not count. A name whose one dot
    // comes first, such as ".profile", becomes empty.
    const size_t lDot = lName.rfind(u'.');
    if (lDot != UnicodeString::npos) lName.resize(lDot);
    return lName;
}

// Unlike the operator, a call evaluates both texts beforehand, so neither may depend on aFlag
// being right for it.
UnicodeString IfThenStr(bool aFlag, const UnicodeString& aTrue, const UnicodeString& aFalse) {
    return aFlag ? aTrue : aFalse;
}

} // namespace kx
