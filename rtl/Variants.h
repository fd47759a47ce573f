// Variant: the tagged value that segment values, field values and dataset values travel in,
// with the original's type codes, conversions, one-dimensional variant arrays and comparison.
#pragma once

#include "rtl/SysUtils.h"
#include "rtl/System.h"

#include <initializer_list>
#include <memory>
#include <variant>

namespace kx {

using TVarType = Word;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;  // 8-bit (code page 1252) string
constexpr TVarType varUString = 0x0102; // the system's own UTF-16 string
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

class Variant;

// One-dimensional array payload. Byte arrays keep their raw bytes; every other element type
// keeps Variants already converted to that type.
struct TVarArrayData {
    TVarType ElemType = varVariant;
    Integer LowBound = 0;
    std::vector<Byte> Bytes;
    std::vector<Variant> Items;
    Integer Count() const;
};

class Variant {
public:
    Variant() = default;
    Variant(bool v) : FType(varBoolean), FValue(Int64(v ? 1 : 0)) {}
    Variant(int8_t v) : FType(varShortInt), FValue(Int64(v)) {}
    Variant(uint8_t v) : FType(varByte), FValue(Int64(v)) {}
    Variant(int16_t v) : FType(varSmallint), FValue(Int64(v)) {}
    Variant(uint16_t v) : FType(varWord), FValue(Int64(v)) {}
    Variant(int32_t v) : FType(varInteger), FValue(Int64(v)) {}
    Variant(uint32_t v) : FType(varLongWord), FValue(Int64(v)) {}
    Variant(long v) : FType(varInt64), FValue(Int64(v)) {}
    Variant(long long v) : FType(varInt64), FValue(Int64(v)) {}
    Variant(unsigned long v) : FType(varUInt64), FValue(UInt64(v)) {}
    Variant(unsigned long long v) : FType(varUInt64), FValue(UInt64(v)) {}
    Variant(float v) : FType(varSingle), FValue(double(v)) {}
    Variant(double v) : FType(varDouble), FValue(v) {}
    Variant(Currency v) : FType(varCurrency), FValue(v) {}
    Variant(const UnicodeString& v) : FType(varUString), FValue(v) {}
    Variant(UnicodeString&& v) : FType(varUString), FValue(std::move(v)) {}
    Variant(const char16_t* v) : FType(varUString), FValue(UnicodeString(v ? v : u"")) {}
    Variant(std::u16string_view v) : FType(varUString), FValue(UnicodeString(v)) {}
    // An 8-bit literal would be ambiguous between UTF-8 and code page 1252: say which.
    Variant(const char*) = delete;

    static Variant Null();
    static Variant FromDateTime(TDateTime aValue);
    static Variant FromAnsi(AnsiString aValue);      // varString
    static Variant FromOleStr(UnicodeString aValue); // varOleStr
    // Array with bounds aLow..aHigh of elements of aElemType, each empty (or 0 for bytes).
    static Variant CreateArray(Integer aLow, Integer aHigh, TVarType aElemType);

    TVarType VarType() const noexcept { return FType; }
    bool IsEmpty() const noexcept { return FType == varEmpty; }
    bool IsNull() const noexcept { return FType == varNull; }
    bool IsArray() const noexcept { return (FType & varArray) != 0; }
    void Clear() noexcept {
        FType = varEmpty;
        FValue = std::monostate();
    }

    // Conversions by the variant rules; a value that cannot be converted raises
    // EVariantTypeCastError "Could not convert variant of type (%s) into type (%s)", one out of
    // range EVariantOverflowError "Overflow while converting variant of type (%s) into type (%s)".
    // Empty gives 0, false or the empty text; Null raises. Floating values round half to even.
    Integer AsInteger() const;
    Int64 AsInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    UnicodeString AsString() const;
    AnsiString AsAnsiString() const; // the text in code page 1252

    // Arrays (one dimension). Outside an array: EVariantInvalidArgError; index outside the
    // bounds: EVariantBadIndexError "Variant or safe array index out of bounds".
    Integer ArrayLowBound() const;
    Integer ArrayHighBound() const;
    Variant GetElement(Integer aIndex) const;
    void PutElement(Integer aIndex, const Variant& aValue);
    // A byte array, the empty one included (whose ArrayBytes may be nullptr).
    bool IsByteArray() const;
    // The bytes of a byte array (nullptr otherwise, and possibly for an empty one); writable
    // through a non-const variant.
    const Byte* ArrayBytes() const;
    Byte* ArrayBytes();
    const TVarArrayData* ArrayData() const;

    friend bool operator==(const Variant& a, const Variant& b);

private:
    TVarArrayData& MutableArray();
    TVarType FType = varEmpty;
    std::variant<std::monostate, Int64, UInt64, double, Currency, UnicodeString, AnsiString,
                 std::shared_ptr<TVarArrayData>>
        FValue;
};

inline Variant Unassigned() {
    return Variant();
}
inline Variant Null() {
    return Variant::Null();
}

// "Empty", "Null", "Integer", "UnicodeString", "Array Byte", ...
UnicodeString VarTypeAsText(TVarType aType);
inline TVarType VarType(const Variant& v) {
    return v.VarType();
}
inline bool VarIsEmpty(const Variant& v) {
    return v.IsEmpty();
}
inline bool VarIsNull(const Variant& v) {
    return v.IsNull();
}
inline bool VarIsClear(const Variant& v) {
    return v.IsEmpty();
}
inline bool VarIsArray(const Variant& v) {
    return v.IsArray();
}
bool VarIsStr(const Variant& v);
bool VarIsOrdinal(const Variant& v);
bool VarIsFloat(const Variant& v);
bool VarIsNumeric(const Variant& v);
// The text of a variant; Null gives the empty text.
UnicodeString VarToStr(const Variant& v);
UnicodeString VarToStrDef(const Variant& v, const UnicodeString& aDefault);
// A variant converted to another type code (arrays only to themselves).
Variant VarAsType(const Variant& v, TVarType aType);
Variant VarArrayCreate(Integer aLow, Integer aHigh, TVarType aElemType);
Variant VarArrayOf(std::initializer_list<Variant> aValues);
Integer VarArrayDimCount(const Variant& v);
Integer VarArrayLowBound(const Variant& v, Integer aDim);
Integer VarArrayHighBound(const Variant& v, Integer aDim);

enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Numbers compare as numbers, texts ordinally, a text with a number as numbers when the text
// reads as one; Null equals only Null; anything against an array is vrNotEqual.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
// Equality (operator== too) is VarCompareValue's vrEqual, except that two byte arrays are equal
// when their bytes are; VarSameValue gives false where the comparison raises.
bool VarSameValue(const Variant& a, const Variant& b);
inline bool operator!=(const Variant& a, const Variant& b) {
    return !(a == b);
}

} // namespace kx
