/*
 * Checks the variant value from construction through conversion, array access and comparison.
 * Conversions run from a table: a row's value goes through Convert, which folds a result or a
 * raised variant error into one text, so successes and failures share one expected column.
 * ByteArray builds the byte-array samples. The tests share no state, so they can run in whatever
 * order.
 */
#include "rtl/Variants.h"

#include <functional>
#include <gtest/gtest.h>

namespace kx {
namespace {

enum TTarget { toInteger, toDouble, toString, toBoolean, toDate };

// A variant error comes back as "!" and its message, so a row can expect a failure by its exact
// text. Exceptions outside EVariantError pass through and fail the test. Dates are given as day
// numbers.
UnicodeString Convert(const Variant& v, TTarget aTarget) {
    try {
        switch (aTarget) {
        case toInteger:
            return IntToStr(v.AsInteger());
        case toDouble:
            return FloatToStr(v.AsDouble());
        case toString:
            return v.AsString();
        case toBoolean:
            return BoolToStr(v.AsBoolean(), true);
        case toDate:
            return FloatToStr(v.AsDateTime());
        }
    } catch (const EVariantError& e) {
        return u"!" + e.Message();
    }
    return {};
}

// Bounds run from 0 to size - 1: three bytes give 0..2, and an empty list gives 0..-1, an array of
// no elements, for which the loop does not run.
Variant ByteArray(std::initializer_list<Byte> aBytes) {
    Variant v = VarArrayCreate(0, static_cast<Integer>(aBytes.size()) - 1, varByte);
    Integer i = 0;
    for (Byte b : aBytes)
        v.PutElement(i++, Variant(b));
    return v;
}

TEST(Variant, TypeCodes) {
    // The codes are spelled out as numbers, so a changed constant in the header shows up here. An
    // array's code is varArray combined with its element type: 0x2000 | 0x0011 gives 0x2011 for
    // bytes.
    const std::pair<Variant, TVarType> lCases[] = {
        {Variant(), 0x0000},
        {Variant::Null(), 0x0001},
        {Variant(int16_t(1)), 0x0002},
        {Variant(1), 0x0003},
        {Variant(1.0f), 0x0004},
        {Variant(1.0), 0x0005},
        {Variant(Currency::FromScaled(1)), 0x0006},
        {Variant::FromDateTime(1.0), 0x0007},
        {Variant::FromOleStr(u"x"), 0x0008},
        {Variant(true), 0x000B},
        {Variant(int8_t(1)), 0x0010},
        {Variant(uint8_t(1)), 0x0011},
        {Variant(uint16_t(1)), 0x0012},
        {Variant(uint32_t(1)), 0x0013},
        {Variant(Int64(1)), 0x0014},
        {Variant::FromAnsi("x"), 0x0100},
        {Variant(u"x"), 0x0102},
        {ByteArray({1}), 0x2011},
        {VarArrayOf({1, u"x"}), 0x200C},
    };
    for (const auto& [v, lCode] : lCases)
        EXPECT_EQ(v.VarType(), lCode) << ToUtf8(VarTypeAsText(lCode));
}

TEST(Variant, ConversionTable) {
    struct TCase {
        Variant Value;
        TTarget Target;
        const char16_t* Expected;
    };
    // 2.5 and 3.5 together pin half-to-even rounding, as rounding half up would give 3 for the
    // first. True is stored as 1 yet converts to -1. The text "12.7" is read as a number and then
    // rounded. In 41033.5 the fraction is half a day, hence noon.
    const TCase lCases[] = {
        {Variant(), toInteger, u"0"},
        {Variant(), toString, u""},
        {Variant(), toBoolean, u"False"},
        {Variant::Null(), toInteger, u"!Could not convert variant of type (Null) into type (Integer)"},
        {Variant::Null(), toString, u"!Could not convert variant of type (Null) into type (UnicodeString)"},
        {Variant::Null(), toDouble, u"!Could not convert variant of type (Null) into type (Double)"},
        {Variant(2.5), toInteger, u"2"}, // half to even
        {Variant(3.5), toInteger, u"4"},
        {Variant(-2.5), toInteger, u"-2"},
        {Variant(1e10), toInteger,
         u"!Overflow while converting variant of type (Double) into type (Integer)"},
        {Variant(Int64(1) << 40), toInteger,
         u"!Overflow while converting variant of type (Int64) into type (Integer)"},
        {Variant(u"12"), toInteger, u"12"},
        {Variant(u"12.7"), toInteger, u"13"},
        {Variant(u"abc"), toInteger,
         u"!Could not convert variant of type (UnicodeString) into type (Integer)"},
        {Variant(u"1.5"), toDouble, u"1.5"},
        {Variant(u"x"), toDouble, u"!Could not convert variant of type (UnicodeString) into type (Double)"},
        {Variant(true), toInteger, u"-1"},
        {Variant(true), toString, u"True"},
        {Variant(u"true"), toBoolean, u"True"},
        {Variant(0), toBoolean, u"False"},
        {Variant(u"no"), toBoolean,
         u"!Could not convert variant of type (UnicodeString) into type (Boolean)"},
        {Variant(1.5), toString, u"1.5"},
        {Variant(Currency::FromScaled(12345)), toString, u"1.2345"},
        {Variant::FromDateTime(41033.5), toString, u"2012/05/04 12:00:00"},
        {Variant::FromDateTime(41033.0), toDouble, u"41033"},
        {Variant(u"2012/05/04"), toDate, u"41033"},
        {Variant::FromAnsi("caf\xe9"), toString, u"caf\u00e9"},
        {ByteArray({1, 2}), toString,
         u"!Could not convert variant of type (Array Byte) into type (UnicodeString)"},
        {ByteArray({1, 2}), toInteger,
         u"!Could not convert variant of type (Array Byte) into type (Integer)"},
    };
    for (const auto& c : lCases)
        EXPECT_EQ(Convert(c.Value, c.Target), c.Expected)
            << ToUtf8(VarTypeAsText(c.Value.VarType())) << " -> " << int(c.Target);
    // VarToStr takes Null as the empty text, where AsString raises, as the table shows.
    EXPECT_EQ(VarToStr(Variant::Null()), u"");
}

TEST(Variant, ByteArraysAreValuesWithBounds) {
    Variant a = ByteArray({10, 20, 30});
    EXPECT_EQ(VarArrayLowBound(a, 1), 0);
    EXPECT_EQ(VarArrayHighBound(a, 1), 2);
    ASSERT_NE(a.ArrayBytes(), nullptr);
    EXPECT_EQ(a.ArrayBytes()[1], 20);
    // The array payload sits behind a shared_ptr, so copying the variant could leave both sharing
    // it. Writing through b must still leave 20 in a.
    Variant b = a;
    b.PutElement(1, Variant(99));
    EXPECT_EQ(a.GetElement(1).AsInteger(), 20);
    EXPECT_EQ(b.GetElement(1).AsInteger(), 99);
    // The bounds are 0..2, so 3 is the first index past the end; 256 in the next check is the
    // first value past a byte's range.
    EXPECT_THROW(a.GetElement(3), EVariantBadIndexError);
    EXPECT_THROW(a.PutElement(0, Variant(256)), EVariantOverflowError);
    // A high bound one below the low bound is accepted as an empty array, whatever the low bound.
    EXPECT_EQ(VarArrayCreate(5, 4, varByte).ArrayData()->Count(), 0);
    EXPECT_THROW(Variant(1).ArrayLowBound(), EVariantInvalidArgError);

    Variant v = VarArrayOf({1, u"two"});
    EXPECT_EQ(v.GetElement(1).AsString(), u"two");
    // An array of variants has no raw bytes to point at, even though it is an array.
    EXPECT_EQ(v.ArrayBytes(), nullptr);
}

TEST(Variant, Comparison) {
    EXPECT_EQ(Variant(1), Variant(1.0));
    EXPECT_EQ(Variant(u"10"), Variant(10));
    EXPECT_EQ(VarCompareValue(Variant(u"a"), Variant(u"b")), vrLessThan);
    // By character code "B" (0x42) comes before "a" (0x61); a comparison ignoring case would give
    // the opposite order.
    EXPECT_EQ(VarCompareValue(Variant(u"B"), Variant(u"a")), vrLessThan); // ordinal
    EXPECT_EQ(VarCompareValue(Variant(2), Variant(Int64(1))), vrGreaterThan);
    EXPECT_EQ(Variant::Null(), Variant::Null());
    EXPECT_NE(Variant::Null(), Variant(0));
    EXPECT_NE(Variant(), Variant::Null());
    // Empty equals the empty text but, as checked just above, not Null.
    EXPECT_EQ(Variant(), Variant(u""));
    EXPECT_EQ(VarCompareValue(ByteArray({1}), ByteArray({1})), vrNotEqual);
    // Byte arrays are equal by their bytes, though they have no order.
    EXPECT_TRUE(ByteArray({1, 2}) == ByteArray({1, 2}));
    EXPECT_TRUE(VarSameValue(ByteArray({}), ByteArray({})));
    EXPECT_NE(ByteArray({1, 2}), ByteArray({1, 3}));
    // A shared beginning is not enough: the lengths count too.
    EXPECT_NE(ByteArray({1}), ByteArray({1, 0}));
    // 0x31 is the character code of "1", yet an array does not equal a text. In the next check
    // both arrays hold a 1, but the element types differ.
    EXPECT_NE(ByteArray({0x31}), Variant(u"1"));
    EXPECT_NE(ByteArray({1}), VarArrayOf({1}));
}

TEST(Variant, VarAsTypeChecksRanges) {
    // The text is converted to a number first and then checked against 0..255, so "200" fits,
    // while 300 in the next check overflows.
    EXPECT_EQ(VarAsType(Variant(u"200"), varByte).VarType(), varByte);
    EXPECT_THROW(VarAsType(Variant(300), varByte), EVariantOverflowError);
    EXPECT_EQ(VarAsType(Variant(7), varUString).AsString(), u"7");
    EXPECT_EQ(VarAsType(Variant(u"x"), varString).AsAnsiString(), "x");
}

} // namespace
} // namespace kx
