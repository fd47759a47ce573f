/*
 * Implements a value that carries its type at run time: FType says which alternative FValue holds.
 * The integer kinds and Boolean share an Int64, Single, Double and Date share a double, and arrays
 * share a payload that is copied before a write. The As methods convert the held value, VarAsType
 * builds on them to make a variant of another type, and comparison uses them to bring both sides
 * to text or numbers. A conversion that fails raises a cast or overflow error naming the source
 * and target types.
 */
#include "rtl/Variants.h"

#include <cmath>

namespace kx {

// Byte arrays keep their elements in Bytes and the other kinds in Items, so the vector to measure
// depends on the element type.
Integer TVarArrayData::Count() const {
    return static_cast<Integer>(ElemType == varByte ? Bytes.size() : Items.size());
}

namespace {

UnicodeString BasicTypeName(TVarType t) {
    switch (t) {
    case varEmpty:
        return u"Empty";
    case varNull:
        return u"Null";
    case varSmallint:
        return u"SmallInt";
    case varInteger:
        return u"Integer";
    case varSingle:
        return u"Single";
    case varDouble:
        return u"Double";
    case varCurrency:
        return u"Currency";
    case varDate:
        return u"Date";
    case varOleStr:
        return u"OleStr";
    case varDispatch:
        return u"Dispatch";
    case varError:
        return u"Error";
    case varBoolean:
        return u"Boolean";
    case varVariant:
        return u"Variant";
    case varUnknown:
        return u"Unknown";
    case varShortInt:
        return u"ShortInt";
    case varByte:
        return u"Byte";
    case varWord:
        return u"Word";
    case varLongWord:
        return u"LongWord";
    case varInt64:
        return u"Int64";
    case varUInt64:
        return u"UInt64";
    case varString:
        return u"String";
    case varUString:
        return u"UnicodeString";
    default:
        // A code without a name is written in hex, so an error text can still tell which type it
        // met.
        return u"$" + IntToHex(t, 4);
    }
}

// Being noreturn, this may end a branch of a value-returning function without a return after it.
[[noreturn]] void CastError(TVarType aFrom, TVarType aTo) {
    throw EVariantTypeCastError(u"Could not convert variant of type (" + VarTypeAsText(aFrom) +
                                u") into type (" + VarTypeAsText(aTo) + u")");
}

[[noreturn]] void OverflowError(TVarType aFrom, TVarType aTo) {
    throw EVariantOverflowError(u"Overflow while converting variant of type (" + VarTypeAsText(aFrom) +
                                u") into type (" + VarTypeAsText(aTo) + u")");
}

bool IsIntegerType(TVarType t) {
    switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    // Boolean counts as an integer here, which makes VarIsOrdinal and VarIsNumeric true for it.
    case varBoolean:
        return true;
    default:
        return false;
    }
}

// Date and Currency are included; VarIsFloat takes Date out again.
bool IsFloatType(TVarType t) {
    return t == varSingle || t == varDouble || t == varDate || t == varCurrency;
}
bool IsStringType(TVarType t) {
    return t == varOleStr || t == varString || t == varUString;
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The
// upper limit is exclusive because 2^63 is a double but INT64_MAX is not. The test is written as a
// negation so that NaN, which fails both comparisons, is refused as well.
Int64 RoundChecked(double v, TVarType aFrom, TVarType aTo) {
    const double r = std::nearbyint(v);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) OverflowError(aFrom, aTo);
    return static_cast<Int64>(r);
}

} // namespace

UnicodeString VarTypeAsText(TVarType aType) {
    UnicodeString r = BasicTypeName(aType & varTypeMask);
    // The prefixes are added from the inside out, so a type with both flags reads ByRef Array
    // Integer.
    if (aType & varArray) r = u"Array " + r;
    if (aType & varByRef) r = u"ByRef " + r;
    return r;
}

// Null is not Empty: AsInt64 gives 0 for Empty but raises a cast error for Null, and AsString
// treats the two in the same way.
Variant Variant::Null() {
    Variant v;
    v.FType = varNull;
    return v;
}

// Only the tag changes; the payload stays the double that the varDate cases read.
Variant Variant::FromDateTime(TDateTime aValue) {
    Variant v(aValue);
    v.FType = varDate;
    return v;
}

// Keeps the bytes as they are. They are read as code page 1252 only when AsString needs text.
Variant Variant::FromAnsi(AnsiString aValue) {
    Variant v;
    v.FType = varString;
    v.FValue = std::move(aValue);
    return v;
}

Variant Variant::FromOleStr(UnicodeString aValue) {
    Variant v(std::move(aValue));
    v.FType = varOleStr;
    return v;
}

// Both bounds are inclusive. A high bound one below the low one gives an empty array, so 0..-1 is
// valid, while 3..1 counts -1 elements and raises.
Variant Variant::CreateArray(Integer aLow, Integer aHigh, TVarType aElemType) {
    aElemType &= varTypeMask;
    if (aElemType == varEmpty || aElemType == varNull || aElemType > varUString ||
        (aElemType > varUInt64 && !IsStringType(aElemType)))
        throw EVariantInvalidArgError(u"Invalid argument");
    // Computed in 64 bits, since the difference of two 32-bit bounds may not fit in 32.
    const Int64 n = static_cast<Int64>(aHigh) - aLow + 1;
    if (n < 0) throw EVariantInvalidArgError(u"Invalid argument");
    auto a = std::make_shared<TVarArrayData>();
    a->ElemType = aElemType;
    a->LowBound = aLow;
    if (aElemType == varByte) {
        a->Bytes.assign(static_cast<size_t>(n), 0);
    } else {
        // Elements of type varVariant start Empty, the others as zero converted to their type. A
        // type VarAsType cannot produce, such as varDispatch, raises here even for an empty array.
        Variant lInit;
        if (aElemType != varVariant) lInit = VarAsType(Variant(Integer(0)), aElemType);
        // Replaces the text "0" that converting the zero has just given.
        if (IsStringType(aElemType)) lInit = VarAsType(Variant(UnicodeString()), aElemType);
        a->Items.assign(static_cast<size_t>(n), lInit);
    }
    Variant v;
    v.FType = static_cast<TVarType>(varArray | aElemType);
    v.FValue = std::move(a);
    return v;
}

// Empty counts as 0, while Null and arrays raise a cast error.
Int64 Variant::AsInt64() const {
    switch (FType) {
    case varEmpty:
        return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return std::get<Int64>(FValue);
    case varUInt64: {
        const UInt64 u = std::get<UInt64>(FValue);
        if (u > static_cast<UInt64>(INT64_MAX)) OverflowError(FType, varInt64);
        return static_cast<Int64>(u);
    }
    case varBoolean:
        // True is stored as nonzero but reads as -1, so converting it to an unsigned type through
        // VarAsType overflows.
        return std::get<Int64>(FValue) ? -1 : 0;
    case varSingle:
    case varDouble:
    case varDate:
        return RoundChecked(std::get<double>(FValue), FType, varInt64);
    case varCurrency:
        return RoundChecked(std::get<Currency>(FValue).ToDouble(), FType, varInt64);
    case varOleStr:
    case varUString:
    case varString: {
        const UnicodeString s = AsString();
        Int64 i;
        // Whole numbers are tried first because a detour through double would lose digits beyond
        // 2^53. Other numeric text is rounded like a float.
        if (TryStrToInt64(s, i)) return i;
        double d;
        if (TryStrToFloat(s, d)) return RoundChecked(d, FType, varInt64);
        CastError(FType, varInt64);
    }
    default:
        CastError(FType, varInt64);
    }
}

Integer Variant::AsInteger() const {
    Int64 v;
    // The errors from AsInt64 name Int64 as the target; they are raised again so that the message
    // names Integer.
    try {
        v = AsInt64();
    } catch (const EVariantTypeCastError&) {
        CastError(FType, varInteger);
    } catch (const EVariantOverflowError&) {
        OverflowError(FType, varInteger);
    }
    if (v < INT32_MIN || v > INT32_MAX) OverflowError(FType, varInteger);
    return static_cast<Integer>(v);
}

double Variant::AsDouble() const {
    switch (FType) {
    case varEmpty:
        return 0;
    case varSingle:
    case varDouble:
    case varDate:
        return std::get<double>(FValue);
    case varCurrency:
        return std::get<Currency>(FValue).ToDouble();
    // Needs its own case: AsInt64 would overflow for values above INT64_MAX.
    case varUInt64:
        return static_cast<double>(std::get<UInt64>(FValue));
    case varOleStr:
    case varUString:
    case varString: {
        double d;
        if (TryStrToFloat(AsString(), d)) return d;
        CastError(FType, varDouble);
    }
    default:
        if (IsIntegerType(FType)) return static_cast<double>(AsInt64());
        CastError(FType, varDouble);
    }
}

Currency Variant::AsCurrency() const {
    // Returned directly, so a Currency does not lose digits on a trip through double.
    if (FType == varCurrency) return std::get<Currency>(FValue);
    double d;
    try {
        d = AsDouble();
    } catch (const EVariantTypeCastError&) {
        CastError(FType, varCurrency);
    }
    try {
        return Currency::FromDouble(d);
    } catch (const EIntOverflow&) {
        OverflowError(FType, varCurrency);
    }
}

TDateTime Variant::AsDateTime() const {
    // Text is tried as a date first and then as a plain number, so a date written as its numeric
    // value is accepted too.
    if (IsStringType(FType)) {
        const UnicodeString s = AsString();
        TDateTime t;
        if (TryStrToDateTime(s, t)) return t;
        double d;
        if (TryStrToFloat(s, d)) return d;
        CastError(FType, varDate);
    }
    try {
        return AsDouble();
    } catch (const EVariantTypeCastError&) {
        CastError(FType, varDate);
    }
}

bool Variant::AsBoolean() const {
    switch (FType) {
    case varEmpty:
        return false;
    case varBoolean:
        return std::get<Int64>(FValue) != 0;
    case varOleStr:
    case varUString:
    case varString: {
        bool b;
        if (TryStrToBool(AsString(), b)) return b;
        CastError(FType, varBoolean);
    }
    default:
        // Any nonzero number is true, whereas text must be something TryStrToBool accepts.
        if (IsIntegerType(FType)) return AsInt64() != 0;
        if (IsFloatType(FType)) return AsDouble() != 0;
        CastError(FType, varBoolean);
    }
}

// Null ends in a cast error here; VarToStr is the variant of this call that gives empty text for
// it.
UnicodeString Variant::AsString() const {
    switch (FType) {
    case varEmpty:
        return UnicodeString();
    case varOleStr:
    case varUString:
        return std::get<UnicodeString>(FValue);
    case varString:
        return Cp1252ToText(std::get<AnsiString>(FValue));
    case varBoolean:
        return BoolToStr(std::get<Int64>(FValue) != 0, true);
    case varSingle:
    case varDouble:
        return FloatToStr(std::get<double>(FValue));
    case varDate:
        return DateTimeToStr(std::get<double>(FValue));
    case varCurrency:
        return CurrToStr(std::get<Currency>(FValue));
    case varUInt64:
        return UIntToStr(std::get<UInt64>(FValue));
    default:
        // Boolean and UInt64 are integer types too, but must be handled above: Boolean has its own
        // text, and UInt64 is held in another alternative, so this std::get would throw.
        if (IsIntegerType(FType)) return IntToStr(std::get<Int64>(FValue));
        CastError(FType, varUString);
    }
}

AnsiString Variant::AsAnsiString() const {
    // The stored bytes come back unchanged, without a round trip through Unicode text.
    if (FType == varString) return std::get<AnsiString>(FValue);
    try {
        return TextToCp1252(AsString());
    } catch (const EVariantTypeCastError&) {
        CastError(FType, varString);
    }
}

// The pointer is borrowed from the payload: do not keep it past a change to this variant, which
// may replace the payload.
const TVarArrayData* Variant::ArrayData() const {
    if (!IsArray()) return nullptr;
    return std::get<std::shared_ptr<TVarArrayData>>(FValue).get();
}

// Writers must come through here, as PutElement and the writable ArrayBytes do; changing the
// payload directly would also change the variants that share it.
TVarArrayData& Variant::MutableArray() {
    if (!IsArray()) throw EVariantInvalidArgError(u"Invalid argument");
    auto& p = std::get<std::shared_ptr<TVarArrayData>>(FValue);
    // Arrays are values: a shared payload is copied before the first change.
    if (p.use_count() > 1) p = std::make_shared<TVarArrayData>(*p);
    return *p;
}

Integer Variant::ArrayLowBound() const {
    const TVarArrayData* a = ArrayData();
    if (!a) throw EVariantInvalidArgError(u"Invalid argument");
    return a->LowBound;
}

Integer Variant::ArrayHighBound() const {
    const TVarArrayData* a = ArrayData();
    if (!a) throw EVariantInvalidArgError(u"Invalid argument");
    // An empty array gives low - 1, so a loop from the low to the high bound does not run.
    return static_cast<Integer>(static_cast<Int64>(a->LowBound) + a->Count() - 1);
}

namespace {

// Turns an index in the array's own bounds into a vector position: with a low bound of 5, index 7
// gives 2 and index 4 gives -1, which raises. The 64-bit difference cannot wrap.
size_t CheckedIndex(const TVarArrayData& a, Integer aIndex) {
    const Int64 i = static_cast<Int64>(aIndex) - a.LowBound;
    if (i < 0 || i >= a.Count()) throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
    return static_cast<size_t>(i);
}

} // namespace

// Gives a copy, so changing the result leaves the array as it was; PutElement is the way to store
// it back.
Variant Variant::GetElement(Integer aIndex) const {
    const TVarArrayData* a = ArrayData();
    if (!a) throw EVariantInvalidArgError(u"Invalid argument");
    const size_t i = CheckedIndex(*a, aIndex);
    return a->ElemType == varByte ? Variant(a->Bytes[i]) : a->Items[i];
}

// The value is converted before it is stored, so a failed conversion or a bad index leaves the
// elements unchanged. A shared payload has been copied by then all the same.
void Variant::PutElement(Integer aIndex, const Variant& aValue) {
    TVarArrayData& a = MutableArray();
    const size_t i = CheckedIndex(a, aIndex);
    if (a.ElemType == varByte) {
        const Int64 v = aValue.AsInt64();
        // 255 is stored, 256 and -1 raise.
        if (v < 0 || v > 255) OverflowError(aValue.VarType(), varByte);
        a.Bytes[i] = static_cast<Byte>(v);
    } else if (a.ElemType == varVariant) {
        a.Items[i] = aValue;
    } else {
        a.Items[i] = VarAsType(aValue, a.ElemType);
    }
}

bool Variant::IsByteArray() const {
    const TVarArrayData* a = ArrayData();
    return a && a->ElemType == varByte;
}

// An empty byte array may give null too, so ask IsByteArray to tell the cases apart.
const Byte* Variant::ArrayBytes() const {
    return IsByteArray() ? ArrayData()->Bytes.data() : nullptr;
}

// The type is checked before MutableArray so that another kind of array is not copied for nothing.
// Fetch the pointer again after the variant has been copied: writing through an old one would
// reach the copy as well.
Byte* Variant::ArrayBytes() {
    if (!IsArray() || (FType & varTypeMask) != varByte) return nullptr;
    return MutableArray().Bytes.data();
}

bool VarIsStr(const Variant& v) {
    return IsStringType(v.VarType());
}
bool VarIsOrdinal(const Variant& v) {
    return IsIntegerType(v.VarType());
}
// Dates are excluded, so VarIsNumeric is false for them, while Currency counts as a float.
bool VarIsFloat(const Variant& v) {
    return IsFloatType(v.VarType()) && v.VarType() != varDate;
}
bool VarIsNumeric(const Variant& v) {
    return VarIsOrdinal(v) || VarIsFloat(v);
}

UnicodeString VarToStr(const Variant& v) {
    return v.IsNull() ? UnicodeString() : v.AsString();
}
// Unlike VarToStr, this treats Empty like Null and gives the default for both.
UnicodeString VarToStrDef(const Variant& v, const UnicodeString& aDefault) {
    return (v.IsNull() || v.IsEmpty()) ? aDefault : v.AsString();
}

// A value that already has the wanted type is returned as it is, arrays included; any other
// conversion from or to an array raises.
Variant VarAsType(const Variant& v, TVarType aType) {
    if (v.VarType() == aType) return v;
    if (v.IsArray() || (aType & varArray)) CastError(v.VarType(), aType);
    // Converts through Int64 and checks the limits of the target: 300 to varByte converts to 300,
    // exceeds 255 and raises. Errors from AsInt64 are raised again with the real target type.
    auto lRange = [&](Int64 aLow, Int64 aHigh) {
        Int64 i;
        try {
            i = v.AsInt64();
        } catch (const EVariantTypeCastError&) {
            CastError(v.VarType(), aType);
        } catch (const EVariantOverflowError&) {
            OverflowError(v.VarType(), aType);
        }
        if (i < aLow || i > aHigh) OverflowError(v.VarType(), aType);
        return i;
    };
    switch (aType) {
    // Converting to Empty or Null drops the value without looking at it, so it works for any
    // source that is not an array.
    case varEmpty:
        return Variant();
    case varNull:
        return Variant::Null();
    case varSmallint:
        return Variant(static_cast<int16_t>(lRange(INT16_MIN, INT16_MAX)));
    case varInteger:
        return Variant(v.AsInteger());
    case varShortInt:
        return Variant(static_cast<int8_t>(lRange(INT8_MIN, INT8_MAX)));
    case varByte:
        return Variant(static_cast<uint8_t>(lRange(0, UINT8_MAX)));
    case varWord:
        return Variant(static_cast<uint16_t>(lRange(0, UINT16_MAX)));
    case varLongWord:
        return Variant(static_cast<uint32_t>(lRange(0, UINT32_MAX)));
    case varInt64:
        return Variant(static_cast<long long>(v.AsInt64()));
    case varUInt64:
        return Variant(static_cast<unsigned long long>(lRange(0, INT64_MAX)));
    case varSingle: {
        Variant r(v.AsDouble());
        return Variant(static_cast<float>(r.AsDouble()));
    }
    case varDouble:
        return Variant(v.AsDouble());
    case varCurrency:
        return Variant(v.AsCurrency());
    case varDate:
        return Variant::FromDateTime(v.AsDateTime());
    case varBoolean:
        return Variant(v.AsBoolean());
    case varOleStr:
        return Variant::FromOleStr(v.AsString());
    case varUString:
        return Variant(v.AsString());
    case varString:
        return Variant::FromAnsi(v.AsAnsiString());
    // A variant can hold any type, so the value keeps the one it has.
    case varVariant:
        return v;
    default:
        CastError(v.VarType(), aType);
    }
}

Variant VarArrayCreate(Integer aLow, Integer aHigh, TVarType aElemType) {
    return Variant::CreateArray(aLow, aHigh, aElemType);
}

// Elements keep their own types. An empty list asks for bounds 0..-1 and so gives an empty array.
Variant VarArrayOf(std::initializer_list<Variant> aValues) {
    Variant r = Variant::CreateArray(0, static_cast<Integer>(aValues.size()) - 1, varVariant);
    Integer i = 0;
    for (const Variant& v : aValues)
        r.PutElement(i++, v);
    return r;
}

Integer VarArrayDimCount(const Variant& v) {
    return v.IsArray() ? 1 : 0;
}

Integer VarArrayLowBound(const Variant& v, Integer aDim) {
    // Arrays have exactly one dimension, numbered from 1. This is checked first, so a wrong
    // dimension raises the index error even when the value is no array.
    if (aDim != 1) throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
    return v.ArrayLowBound();
}

Integer VarArrayHighBound(const Variant& v, Integer aDim) {
    if (aDim != 1) throw EVariantBadIndexError(u"Variant or safe array index out of bounds");
    return v.ArrayHighBound();
}

namespace {

// NaN fails all three tests, even against itself, and so ends as not equal without an order.
template <class T> TVariantRelationship Rel(const T& a, const T& b) {
    if (a == b) return vrEqual;
    if (a < b) return vrLessThan;
    if (b < a) return vrGreaterThan;
    return vrNotEqual; // NaN
}

// Whole numbers are compared as Int64, because as doubles 9007199254740993 and 9007199254740992
// would be equal. UInt64 takes the double path, as AsInt64 raises for its upper half.
TVariantRelationship CompareNumbers(const Variant& a, const Variant& b) {
    if (VarIsOrdinal(a) && VarIsOrdinal(b) && a.VarType() != varUInt64 && b.VarType() != varUInt64)
        return Rel(a.AsInt64(), b.AsInt64());
    return Rel(a.AsDouble(), b.AsDouble());
}

} // namespace

// The order of the tests matters: arrays and Null are settled first because the conversions below
// would raise for them. Null equals only Null. Empty acts as empty text against a string and as 0
// against a number.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
    if (a.IsArray() || b.IsArray()) return vrNotEqual;
    if (a.IsNull() || b.IsNull()) return (a.IsNull() && b.IsNull()) ? vrEqual : vrNotEqual;
    if (a.IsEmpty() && b.IsEmpty()) return vrEqual;
    const bool lStrA = VarIsStr(a) || a.IsEmpty(), lStrB = VarIsStr(b) || b.IsEmpty();
    if (lStrA && lStrB) {
        const Integer c = CompareStr(a.AsString(), b.AsString());
        return c == 0 ? vrEqual : (c < 0 ? vrLessThan : vrGreaterThan);
    }
    // One side is text. If it reads as a number the comparison is numeric, so "10" is greater than
    // 9; if not, both sides are compared as text. Two strings are compared as text above, where
    // "10" comes before "9".
    if (lStrA || lStrB) {
        const Variant& s = lStrA ? a : b;
        double d;
        if (!s.IsEmpty() && !TryStrToFloat(s.AsString(), d)) {
            const Integer c = CompareStr(a.AsString(), b.AsString());
            return c == 0 ? vrEqual : (c < 0 ? vrLessThan : vrGreaterThan);
        }
    }
    return CompareNumbers(a, b);
}

// Values whose types cannot be converted for the comparison count as different instead of raising.
bool VarSameValue(const Variant& a, const Variant& b) {
    try {
        return a == b;
    } catch (const EVariantError&) {
        return false;
    }
}

bool operator==(const Variant& a, const Variant& b) {
    // Byte arrays have no order, but a value is equal to itself: they compare by their bytes.
    if (a.IsByteArray() || b.IsByteArray())
        return a.IsByteArray() && b.IsByteArray() && a.ArrayData()->Bytes == b.ArrayData()->Bytes;
    // The bounds play no part in the byte comparison above: arrays starting at 0 and at 1 are
    // equal when their bytes are.
    return VarCompareValue(a, b) == vrEqual;
}

// Argument conversions of Format.
bool VariantArgToInt64(const Variant& aValue, Int64& aOut) {
    // A failed conversion leaves aOut untouched, since it is assigned only once the value is
    // there.
    try {
        aOut = aValue.AsInt64();
        return true;
    } catch (const EVariantError&) {
        return false;
    }
}

bool VariantArgToDouble(const Variant& aValue, double& aOut) {
    try {
        aOut = aValue.AsDouble();
        return true;
    } catch (const EVariantError&) {
        return false;
    }
}

// Goes through VarToStr, so Null succeeds with empty text, whereas the two numeric conversions
// report failure for it.
bool VariantArgToString(const Variant& aValue, UnicodeString& aOut) {
    try {
        aOut = VarToStr(aValue);
        return true;
    } catch (const EVariantError&) {
        return false;
    }
}

} // namespace kx
