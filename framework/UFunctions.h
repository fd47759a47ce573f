// The primitives that every byte stream, key and conversion of the framework is built from:
// stream forms of numbers, date-times, texts and byte arrays (all little-endian), code page
// 1252 and byte-array conversions, the framework's memory stream, ordinal text comparison and
// a few process-wide services (identifier text, locked formatting, thread numbers, stack-trace
// text in error messages).
#pragma once

#include "rtl/Classes.h"
#include "rtl/SysUtils.h"
#include "rtl/System.h"
#include "rtl/Variants.h"

#include <functional>
#include <string_view>

namespace kx {

// ---- Stream forms. Readers raise EReadError when the stream holds fewer bytes than the form
// needs, writers EWriteError when the stream takes fewer. A length read from the stream is
// checked against the bytes left before anything is allocated.

void WriteStreamByte(Byte aValue, TStream* aStream);
void ReadStreamByte(Byte& aValue, TStream* aStream);
// 0 or 1; a reader takes any non-zero byte as true.
void WriteStreamBoolean(bool aValue, TStream* aStream);
void ReadStreamBoolean(bool& aValue, TStream* aStream);
void WriteStreamInteger(Integer aValue, TStream* aStream);
void ReadStreamInteger(Integer& aValue, TStream* aStream);
// Raises EReadError naming a count read from a stream that is negative, which no writer makes:
// "Stream read error: the <aWhat> -1 is negative".
void CheckStreamCount(Integer aCount, std::u16string_view aWhat);
void WriteStreamDouble(double aValue, TStream* aStream);
void ReadStreamDouble(double& aValue, TStream* aStream);
void WriteStreamDateTime(TDateTime aValue, TStream* aStream);
void ReadStreamDateTime(TDateTime& aValue, TStream* aStream);
// A signed 32-bit count, then the bytes. A negative count raises EReadError.
void WriteStreamBytes(const TBytes& aValue, TStream* aStream);
void ReadStreamBytes(TBytes& aValue, TStream* aStream);
// Written as -1, the number of UTF-16 code units and the code units (8 + 2n bytes). Read also
// in the older form: a count m >= 0 of code page 1252 bytes. A first value below -1 or a
// negative length raises EReadError.
void WriteStreamString(const UnicodeString& aValue, TStream* aStream);
void ReadStreamString(UnicodeString& aValue, TStream* aStream);
UnicodeString ReadStreamString(TStream* aStream);

// ---- The framework's memory stream: whenever it must grow it reserves twice the size needed,
// rounded up to a multiple of 8,192 bytes, so that streams built by many small writes reallocate
// rarely.
// Its reads and writes are the memory stream's own, so the stream forms above move their bytes
// inline.
class TkxMemoryStream : public TMemoryStream {
public:
    TkxMemoryStream() { SetInlineAccess(); }
    Int64 Read(void* aBuffer, Int64 aCount) final { return TMemoryStream::Read(aBuffer, aCount); }
    Int64 Write(const void* aBuffer, Int64 aCount) final { return TMemoryStream::Write(aBuffer, aCount); }
    Int64 Seek(Int64 aOffset, TSeekOrigin aOrigin) final { return TMemoryStream::Seek(aOffset, aOrigin); }
    Int64 Size() final { return TMemoryStream::Size(); }

protected:
    void* Realloc(Int64& aNewCapacity) override;
};

// ---- Code page 1252

// One byte per UTF-16 code unit; characters without a 1252 form become '?'.
AnsiString TextToAnsi(const UnicodeString& aText);
UnicodeString AnsiToText(const AnsiString& aBytes);

// ---- Byte arrays, variants and text

// The bytes of a text without a marker: Latin-1 (one byte per code unit) when every code unit
// is below 256 (FEncoded false), else the UTF-8 of the whole text (FEncoded true).
struct TkxBytes {
    TBytes FBuffer;
    bool FEncoded = false;

    void SetText(const UnicodeString& aText);
    UnicodeString GetText() const;
};

TBytes TextToBytes(const UnicodeString& aText);
bool SameBytes(const TBytes& aA, const TBytes& aB);
void CopyBytes(const TBytes& aSource, TBytes& aTarget);
// A byte array variant with bounds 0..n-1; Null for no bytes.
Variant BytesToVariant(const TBytes& aBytes);
// The bytes of a byte array variant, or of a variant array converted element by element (each
// element must convert to a byte); empty for anything else.
TBytes VariantToBytes(const Variant& aValue);
// Empty or Null: no bytes; an array: VariantToBytes; an OLE string: TextToBytes. Any other type
// raises EVariantTypeCastError "OLEVariantTokxDataString: Unsupported type %d".
TBytes OLEVariantTokxDataString(const Variant& aValue);
// Empty or Null: the empty text; an array: its bytes decoded by their byte-order mark (UTF-8,
// UTF-16 LE or BE; the mark itself is dropped), else as code page 1252; a text variant: its
// text unchanged; anything else: the variant's text.
UnicodeString VariantToText(const Variant& aValue);
// One argument element as a variant: wide characters and wide strings give text; pointers,
// interfaces and an object element without an object give the empty variant.
Variant VarRecToVariant(const TVarRec& aElement);

// ---- Object bytes through a memory stream

using TStreamWriter = std::function<void(TStream*)>;
using TStreamReader = std::function<void(TStream*)>;

// All bytes that aWriter writes into a fresh memory stream.
TBytes SaveToBytes(const TStreamWriter& aWriter);
// Lets aReader read the bytes from position 0 of a memory stream; nothing for no bytes.
void LoadFromBytes(const TBytes& aBytes, const TStreamReader& aReader);

// ---- Text routines

// Code unit of s1 minus code unit of s2 at the first difference, else length1 minus length2.
Integer CompareStrOrdinal(const UnicodeString& aS1, const UnicodeString& aS2);
UnicodeString PadRightWithChar(const UnicodeString& aText, char16_t aChar, Integer aWidth);
UnicodeString PadRight(const UnicodeString& aText, Integer aWidth);
// The file name after the last '/', '\' or drive colon, without its last extension.
UnicodeString ExtractFileNameWithoutExt(const UnicodeString& aPath);
UnicodeString IfThenStr(bool aFlag, const UnicodeString& aTrue, const UnicodeString& aFalse);

// ---- Process-wide services

// A new GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}; creation is serialised.
UnicodeString NewGuidText();
// Format with the process's default settings, serialised with every other FormatLocked.
UnicodeString FormatLocked(std::u16string_view aFormat, TVarRecList aArguments);
inline UnicodeString FormatLocked(std::u16string_view aFormat, std::initializer_list<TVarRec> aArguments) {
    return FormatLocked(aFormat, TVarRecList(aArguments.begin(), aArguments.size()));
}
// 1 for the first thread that asks, 2 for the next, ...; each thread keeps its number.
Integer GetThreadNumber();

// Markers of a stack-trace block inside an error message.
inline constexpr std::u16string_view StackTraceBeginMarker = u"\r\n\r\n*** StackTrace Begin ***\r\n\r\n";
inline constexpr std::u16string_view StackTraceEndMarker = u"\r\n\r\n*** StackTrace End ***\r\n\r\n";
// Ten control code units a message may carry: keep it as it is / strip its trace blocks.
inline constexpr std::u16string_view StackTraceKeepFlag{u"\0\1\0\0\1\1\0\0\1\0", 10};
inline constexpr std::u16string_view StackTraceStripFlag{u"\0\2\0\0\2\2\0\0\2\0", 10};

// Appends the stack trace of the exception being handled (framed by the markers) unless the
// text already holds a trace block or a flag says otherwise.
UnicodeString AddStackTrace(const UnicodeString& aText);
// Removes every trace block and the flags.
UnicodeString RemoveStackTrace(const UnicodeString& aText);

} // namespace kx
