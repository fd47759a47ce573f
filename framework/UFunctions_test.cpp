/*
 * Pins down the stream forms byte by byte and checks the conversions, text routines and process
 * services built around them. Expected bytes are written as hex text: Hex turns them into an
 * array, Written collects what a writer produces, and TReadFixture offers them to a reader from
 * position 0. Most tests run a table of cases and print the failing row. Changing an expected hex
 * row means changing the stored form, so existing streams would read differently.
 */
#include "framework/UFunctions.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kx;

namespace {

// Blanks may separate groups but not the two digits of one byte. Digits must come in pairs,
// because p moves on by two and an odd last digit would carry it past the terminator.
TBytes Hex(const char* aHex) {
    TBytes lOut;
    for (const char* p = aHex; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        lOut.push_back(static_cast<Byte>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return lOut;
}

// Runs through SaveToBytes, so the writers are tested on a TkxMemoryStream.
TBytes Written(const std::function<void(TStream*)>& aWrite) {
    return SaveToBytes(aWrite);
}

// A memory stream positioned at 0 holding the given bytes.
struct TReadFixture {
    // Writing leaves the position at the end, hence the return to 0 before a test reads.
    explicit TReadFixture(const char* aHex) : FStream(Create<TkxMemoryStream>()) {
        const TBytes b = Hex(aHex);
        if (!b.empty()) FStream->WriteBuffer(b.data(), Int64(b.size()));
        FStream->SetPosition(0);
    }
    // Frees the stream also when a test leaves early. The fixture owns it, so a copy of the
    // fixture would free it twice.
    ~TReadFixture() { TObject::Free(FStream); }
    TkxMemoryStream* FStream;
};

} // namespace
// The length of a text counts code units, so U+1F600 is announced as 2 and stored as D83D DE00,
// each low byte first. A lone surrogate is written as it stands. Noon on 2012-05-04 is the double
// 41033.5.
TEST(StreamForms, WriteBytesExactly) {
    struct Case {
        const char* name;
        std::function<void(TStream*)> write;
        const char* hex;
    } cases[] = {
        {"string abcdefg", [](TStream* s) { WriteStreamString(u"abcdefg", s); },
         "FFFFFFFF 07000000 6100 6200 6300 6400 6500 6600 6700"},
        {"string empty", [](TStream* s) { WriteStreamString(u"", s); }, "FFFFFFFF 00000000"},
        {"string e-acute euro", [](TStream* s) { WriteStreamString(u"\u00e9\u20ac", s); },
         "FFFFFFFF 02000000 E900 AC20"},
        {"string lone surrogate",
         [](TStream* s) { WriteStreamString(UnicodeString(1, char16_t(0xD800)), s); },
         "FFFFFFFF 01000000 00D8"},
        {"string pair", [](TStream* s) { WriteStreamString(u"\U0001F600", s); },
         "FFFFFFFF 02000000 3DD8 00DE"},
        {"integer -2", [](TStream* s) { WriteStreamInteger(-2, s); }, "FEFFFFFF"},
        {"integer", [](TStream* s) { WriteStreamInteger(0x12345678, s); }, "78563412"},
        {"byte", [](TStream* s) { WriteStreamByte(0xAB, s); }, "AB"},
        {"boolean",
         [](TStream* s) {
             // Both values in one case, to show that each takes exactly one byte.
             WriteStreamBoolean(true, s);
             WriteStreamBoolean(false, s);
         },
         "01 00"},
        {"double 1.5", [](TStream* s) { WriteStreamDouble(1.5, s); }, "000000000000F83F"},
        {"double -2.25", [](TStream* s) { WriteStreamDouble(-2.25, s); }, "00000000000002C0"},
        {"date-time 2012-05-04 12:00",
         [](TStream* s) { WriteStreamDateTime(EncodeDateTime(2012, 5, 4, 12, 0, 0, 0), s); },
         "0000000030 09E440"},
        {"bytes empty", [](TStream* s) { WriteStreamBytes(TBytes(), s); }, "00000000"},
        {"bytes",
         [](TStream* s) {
             WriteStreamBytes(TBytes{1, 2, 0xFF}, s);
         },
         "03000000 0102FF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.write), Hex(c.hex)) << c.name;
}

// Covers both forms. The row 00000000 is an empty text in the older form with only four bytes in
// the stream; in 03000000 4180E9 the reader takes seven bytes as a header and has to step back
// three.
TEST(StreamForms, ReadStrings) {
    struct Case {
        const char* hex;
        UnicodeString text;
    } cases[] = {
        {"FFFFFFFF 07000000 6100 6200 6300 6400 6500 6600 6700", u"abcdefg"},
        {"FFFFFFFF 00000000", u""},
        {"00000000", u""},
        {"03000000 4180E9", u"A\u20ac\u00e9"},
        {"FFFFFFFF 02000000 00D8 4100", UnicodeString{char16_t(0xD800), u'A'}},
    };
    for (const Case& c : cases) {
        TReadFixture f(c.hex);
        EXPECT_EQ(ReadStreamString(f.FStream), c.text) << c.hex;
        // The reader must end right behind the text; a missing step back, or one too long, would
        // show here.
        EXPECT_EQ(f.FStream->Position(), f.FStream->Size()) << c.hex;
    }
}

TEST(StreamForms, ReadNumbersAndBytes) {
    // One stream holds all the values in a row, so a reader that takes too many or too few bytes
    // spoils every value after it.
    TReadFixture f("FEFFFFFF AB 02 00 000000000000F83F 0000000030 09E440 03000000 0102FF 00000000");
    Integer i;
    Byte b;
    bool t, u;
    double d;
    TDateTime dt;
    // Both arrays start with content, to show that reading replaces it, even by nothing when the
    // count is 0.
    TBytes bytes{9}, none{9};
    ReadStreamInteger(i, f.FStream);
    ReadStreamByte(b, f.FStream);
    ReadStreamBoolean(t, f.FStream);
    ReadStreamBoolean(u, f.FStream);
    ReadStreamDouble(d, f.FStream);
    ReadStreamDateTime(dt, f.FStream);
    ReadStreamBytes(bytes, f.FStream);
    ReadStreamBytes(none, f.FStream);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(b, 0xAB);
    EXPECT_TRUE(t); // any non-zero byte is true
    EXPECT_FALSE(u);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(dt, EncodeDateTime(2012, 5, 4, 12, 0, 0, 0));
    EXPECT_EQ(bytes, (TBytes{1, 2, 0xFF}));
    EXPECT_TRUE(none.empty());
}

// A length read from the stream never makes the reader allocate more than the stream holds.
TEST(StreamForms, BadLengthsRaiseReadError) {
    // FFFFFFFF appears twice on purpose: as a text it is the mark of the newer form without its
    // length, as a byte array it is a count of -1.
    struct Case {
        const char* hex;
        bool bytes; // read as a byte array instead of a text
    } cases[] = {
        {"FEFFFFFF", false},               // first value below -1
        {"FFFFFFFF FFFFFFFF", false},      // negative length
        {"FFFFFFFF 10000000 4100", false}, // 16 code units announced, 1 there
        {"FFFFFFFF FFFFFF7F", false},      // 2^31-1 code units: 4 GiB, never allocated
        {"FFFFFF7F 41", false},            // 1252 form far longer than the stream
        {"0100", false},                   // truncated header
        {"FFFFFFFF", false},               // length missing
        {"FFFFFFFF", true},                // negative count
        {"FFFFFF7F 00", true},             // count far beyond the stream
        {"05000000", true},                // count 5, nothing follows
    };
    for (const Case& c : cases) {
        TReadFixture f(c.hex);
        if (c.bytes) {
            TBytes lOut;
            EXPECT_THROW(ReadStreamBytes(lOut, f.FStream), EReadError) << c.hex;
        } else {
            EXPECT_THROW(ReadStreamString(f.FStream), EReadError) << c.hex;
        }
    }
    // Two bytes are too few for an integer's four and a double's eight.
    TReadFixture lShort("0102");
    Integer i;
    double d;
    EXPECT_THROW(ReadStreamInteger(i, lShort.FStream), EReadError);
    // Back to the start, so that the second check does not depend on what the failed read
    // consumed.
    lShort.FStream->SetPosition(0);
    EXPECT_THROW(ReadStreamDouble(d, lShort.FStream), EReadError);
}

TEST(TkxMemoryStream, GrowsToTwiceTheNeedRoundedTo8KiB) {
    // Takes the sizes of successive writes and returns the capacity of a fresh stream after them.
    auto lCapacityAfter = [](std::initializer_list<Int64> aWrites) {
        TkxMemoryStream* s = Create<TkxMemoryStream>();
        const TBytes lData(20000, 1);
        // Sizes above 20,000 would be split into several writes, each able to trigger growth. The
        // sizes used below all fit into one, so the stream grows once per case.
        for (Int64 n : aWrites)
            for (Int64 k = 0; k < n; k += Int64(lData.size()))
                s->WriteBuffer(lData.data(), std::min<Int64>(n - k, Int64(lData.size())));
        const Int64 c = s->Capacity();
        TObject::Free(s);
        return c;
    };
    EXPECT_EQ(lCapacityAfter({1}), 8192);
    EXPECT_EQ(lCapacityAfter({5000}), 16384);
    // Twice 4,096 is exactly 8,192 and needs no rounding; one byte more asks for 8,194 and gets
    // the next multiple.
    EXPECT_EQ(lCapacityAfter({4096}), 8192);
    EXPECT_EQ(lCapacityAfter({4097}), 16384);
    // One byte at a time past 8,192: the write of byte 8,193 asks for 16,386 -> 24,576.
    TkxMemoryStream* s = Create<TkxMemoryStream>();
    const Byte x = 7;
    for (int i = 0; i < 8193; ++i)
        s->WriteBuffer(&x, 1);
    EXPECT_EQ(s->Capacity(), 24576);
    TObject::Free(s);
}

TEST(ObjectBytes, SaveAndLoad) {
    // A writer that writes nothing gives an empty array, not an error.
    EXPECT_TRUE(SaveToBytes([](TStream*) {}).empty());
    const TBytes lBytes = SaveToBytes([](TStream* s) { WriteStreamString(u"abcdefg", s); });
    // 8 header bytes and 7 code units of 2 bytes each.
    EXPECT_EQ(lBytes.size(), 22u);
    UnicodeString lRead;
    LoadFromBytes(lBytes, [&](TStream* s) { lRead = ReadStreamString(s); });
    EXPECT_EQ(lRead, u"abcdefg");
    bool lCalled = false;
    // For no bytes the reader must not even be called; lCalled would reveal it.
    LoadFromBytes({}, [&](TStream*) { lCalled = true; });
    EXPECT_FALSE(lCalled);
}

TEST(CodePage1252, Conversions) {
    EXPECT_EQ(TextToAnsi(u""), "");
    // The euro sign is 80 in code page 1252 and the e-acute is E9, so this text fits without a
    // loss.
    EXPECT_EQ(TextToAnsi(u"A\u20ac\u00e9"), "A\x80\xe9");
    // This character has no 1252 form, yet it still gives one byte, which keeps the lengths equal.
    EXPECT_EQ(TextToAnsi(u"\u4e00").size(), 1u);
    EXPECT_EQ(TextToAnsi(u"\U0001F600").size(), 2u); // one byte per code unit, never past the text
    EXPECT_EQ(AnsiToText("A\x80\xe9"), u"A\u20ac\u00e9");
    EXPECT_EQ(AnsiToText(""), u"");
}

TEST(ByteArrays, TextBytesAndVariants) {
    // All code units are below 256, so each gives one byte and the e-acute stays E9.
    EXPECT_EQ(TextToBytes(u"abc\u00e9"), (TBytes{'a', 'b', 'c', 0xE9}));
    // U+0100 puts the whole text into UTF-8, so the e-acute in front of it now takes two bytes.
    EXPECT_EQ(TextToBytes(u"\u00e9\u0100"), (TBytes{0xC3, 0xA9, 0xC4, 0x80}));
    EXPECT_TRUE(TextToBytes(u"").empty());
    TkxBytes lKx;
    lKx.SetText(u"\u00e9\u0100");
    EXPECT_TRUE(lKx.FEncoded);
    // The way back works because lKx still holds the flag that SetText chose.
    EXPECT_EQ(lKx.GetText(), u"\u00e9\u0100");

    EXPECT_TRUE(SameBytes({}, {}));
    EXPECT_FALSE(SameBytes({1}, {1, 2}));
    // Longer than the source, so that the copy has to shrink it and leave no old 7 behind.
    TBytes lTarget{5, 6, 7};
    CopyBytes({1, 2}, lTarget);
    EXPECT_EQ(lTarget, (TBytes{1, 2}));

    EXPECT_TRUE(BytesToVariant({}).IsNull());
    const Variant lArray = BytesToVariant({1, 2, 3});
    EXPECT_EQ(lArray.VarType(), varArray | varByte);
    EXPECT_EQ(lArray.ArrayLowBound(), 0);
    EXPECT_EQ(lArray.ArrayHighBound(), 2);
    EXPECT_EQ(VariantToBytes(lArray), (TBytes{1, 2, 3}));
    // Null and plain numbers are no arrays and give no bytes instead of an error.
    EXPECT_TRUE(VariantToBytes(Variant::Null()).empty());
    EXPECT_TRUE(VariantToBytes(Variant(7)).empty());
    // An array of variants is converted element by element.
    EXPECT_EQ(VariantToBytes(VarArrayOf({Variant(1), Variant(200), Variant(u"3")})), (TBytes{1, 200, 3}));
    // An array of integers is neither bytes nor variants, so it gives nothing even though it has
    // three elements.
    EXPECT_TRUE(VariantToBytes(VarArrayCreate(0, 2, varInteger)).empty());
}

TEST(ByteArrays, OleVariantToDataString) {
    EXPECT_TRUE(OLEVariantTokxDataString(Variant()).empty());
    EXPECT_TRUE(OLEVariantTokxDataString(Variant::Null()).empty());
    EXPECT_EQ(OLEVariantTokxDataString(BytesToVariant({4, 5})), (TBytes{4, 5}));
    // A text marked as an OLE string is accepted, whereas the same kind of content in the
    // framework's own text type is refused below.
    EXPECT_EQ(OLEVariantTokxDataString(Variant::FromOleStr(u"ab")), (TBytes{'a', 'b'}));
    struct Case {
        Variant value;
        const char16_t* message;
    } cases[] = {
        {Variant(7), u"OLEVariantTokxDataString: Unsupported type 3"},
        {Variant(u"own string"), u"OLEVariantTokxDataString: Unsupported type 258"},
    };
    for (const Case& c : cases) {
        try {
            // The result does not matter; the call has to raise, and the next line is reached only
            // if it does not.
            OLEVariantTokxDataString(c.value);
            ADD_FAILURE() << ToUtf8(c.message);
        } catch (const Exception& e) {
            // The whole message is compared, so its wording and the type number are both fixed by
            // this test.
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(ByteArrays, VariantToText) {
    // The byte arrays show how the mark decides: A and 80 without one are code page 1252, and the
    // euro sign is AC 20 after FF FE but 20 AC after FE FF. No row may keep the mark in its text.
    struct Case {
        Variant value;
        UnicodeString text;
    } cases[] = {
        {Variant(), u""},
        {Variant::Null(), u""},
        {Variant(u"\u4e00 stays \u20ac"), u"\u4e00 stays \u20ac"},
        {Variant::FromOleStr(u"\u0100"), u"\u0100"},
        {Variant::FromAnsi("\x80"), u"\u20ac"},
        {Variant(42), u"42"},
        {BytesToVariant({'A', 0x80}), u"A\u20ac"},
        {BytesToVariant({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), u"\u00e9"},
        {BytesToVariant({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20}), u"A\u20ac"},
        {BytesToVariant({0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}), u"A\u20ac"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VariantToText(c.value), c.text) << ToUtf8(c.text);
}

TEST(ByteArrays, VarRecToVariant) {
    // The elements refer to these texts and the variant through pointers, so the locals must
    // outlive the table.
    const UnicodeString lText = u"t\u4e00";
    // Byte 80 differs between code page 1252 and Latin-1, so a wrong decoding of the short string
    // would be visible.
    const AnsiString lAnsi = "\x80";
    const Variant lVariant = Variant(2.5);
    const TClassRef lClass{u"TSomeClass"};
    // The type stands beside the value because it is part of the result: the same AnsiString gives
    // a wide text as a short string but stays 8-bit as an ordinary one.
    struct Case {
        TVarRec element;
        TVarType type;
        Variant value;
    } cases[] = {
        {TVarRec(Integer(5)), varInteger, Variant(5)},
        {TVarRec(true), varBoolean, Variant(true)},
        {TVarRec('\x80'), varUString, Variant(u"\u20ac")},
        {TVarRec(1.25), varDouble, Variant(1.25)},
        {TVarRec::ShortString(lAnsi), varUString, Variant(u"\u20ac")},
        {TVarRec::Pointer(&lText), varEmpty, Variant()},
        {TVarRec("ab"), varString, Variant::FromAnsi("ab")},
        {TVarRec(lClass), varUString, Variant(u"TSomeClass")},
        {TVarRec(char16_t(0x4e00)), varUString, Variant(u"\u4e00")},
        {TVarRec(u"wide"), varUString, Variant(u"wide")},
        {TVarRec(lAnsi), varString, Variant::FromAnsi("\x80")},
        {TVarRec::Utf16AnsiString(lText), varUString, Variant(lText)},
        {TVarRec(lVariant), varDouble, Variant(2.5)},
        {TVarRec::Interface(nullptr), varEmpty, Variant()},
        {TVarRec::WideString(lText), varUString, Variant(lText)},
        {TVarRec(Int64(1) << 40), varInt64, Variant(static_cast<long long>(Int64(1) << 40))},
        {TVarRec(lText), varUString, Variant(lText)},
    };
    for (const Case& c : cases) {
        const Variant v = VarRecToVariant(c.element);
        EXPECT_EQ(v.VarType(), c.type) << int(c.element.VType);
        EXPECT_TRUE(v == c.value) << int(c.element.VType);
    }
}

// The exact difference is expected, not just its sign: "a" minus "B" is 97 - 66 = 31. The row with
// U+FFFF would turn negative if code units were compared as signed numbers.
TEST(TextRoutines, CompareStrOrdinal) {
    struct Case {
        UnicodeString a, b;
        Integer order;
    } cases[] = {
        {u"a", u"B", 31},
        {u"ab", u"abc", -1},
        {u"same", u"same", 0},
        {u"", u"", 0},
        {u"\uffff", u"a", 0xFFFF - 0x61},
        {u"abc", u"ab", 1},
        {u"A", u"a", -32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareStrOrdinal(c.a, c.b), c.order) << ToUtf8(c.a) << " " << ToUtf8(c.b);
}

TEST(TextRoutines, PaddingFileNamesChoice) {
    // A width below the length leaves the text whole.
    EXPECT_EQ(PadRight(u"abcde", 3), u"abcde");
    EXPECT_EQ(PadRight(u"ab", 4), u"ab  ");
    EXPECT_EQ(PadRightWithChar(u"7", u'0', 3), u"700");
    // Covers each delimiter: slash, backslash and drive colon. With several dots only the last
    // part goes, so "a.b.c" keeps "a.b".
    struct Case {
        UnicodeString path, name;
    } cases[] = {
        {u"/tmp/a.b.c", u"a.b"}, {u"C:\\logs\\x.c.d.c", u"x.c.d"}, {u"dir/sub\\file.log", u"file"},
        {u"noext", u"noext"},    {u"C:name.txt", u"name"},         {u"dir.d/plain", u"plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractFileNameWithoutExt(c.path), c.name) << ToUtf8(c.path);
    EXPECT_EQ(IfThenStr(true, u"a", u"b"), u"a");
    EXPECT_EQ(IfThenStr(false, u"a", u"b"), u"b");
}

TEST(ProcessServices, GuidTextAndFormat) {
    const UnicodeString g = NewGuidText();
    // 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), u'{');
    EXPECT_EQ(g.back(), u'}');
    EXPECT_NE(g, NewGuidText());
    // The precision fills the number up with zeros to five digits.
    EXPECT_EQ(FormatLocked(u"%.5D", {Integer(42)}), u"00042");
}

TEST(ProcessServices, ThreadNumbersAreUniqueAndStable) {
    // Asked first, so that this thread already has its number and the threads started below get
    // higher ones.
    const Integer lMine = GetThreadNumber();
    EXPECT_EQ(GetThreadNumber(), lMine);
    Integer a = 0, b = 0, a2 = 0;
    // Joined at once: the thread has finished before its results are read and before the next one
    // starts, which fixes the order of the numbers.
    std::thread([&] {
        a = GetThreadNumber();
        a2 = GetThreadNumber();
    }).join();
    std::thread([&] { b = GetThreadNumber(); }).join();
    EXPECT_EQ(a, a2);
    EXPECT_GT(a, lMine);
    // Holds as long as no other thread asks for its first number between the two.
    EXPECT_EQ(b, a + 1);
}

TEST(StackTraceText, AddAndRemove) {
    const UnicodeString lBegin(StackTraceBeginMarker), lEnd(StackTraceEndMarker);
    const UnicodeString lKeep(StackTraceKeepFlag), lStrip(StackTraceStripFlag);
    const UnicodeString lWithTrace = u"msg" + lBegin + u"frames" + lEnd;
    // A text that already holds a block must not get a second one.
    EXPECT_EQ(AddStackTrace(lWithTrace), lWithTrace);
    // The keep flag stays in the text, so a later call leaves it alone too.
    EXPECT_EQ(AddStackTrace(u"keep" + lKeep), u"keep" + lKeep);
    EXPECT_EQ(AddStackTrace(u"a" + lStrip), u"a");
    try {
        // AddStackTrace reports on the exception being handled, so it is called from inside a
        // handler.
        throw Exception("boom");
    } catch (const Exception&) {
        const UnicodeString lAdded = AddStackTrace(u"boom");
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. It is an ASSERT because the next line subtracts lengths: with the prefix there,
        // the text has at least 36 characters and the end marker 30.
        ASSERT_EQ(lAdded.rfind(u"boom" + lBegin, 0), 0u);
        EXPECT_EQ(lAdded.substr(lAdded.size() - lEnd.size()), lEnd);
        // Adding and removing must cancel out, leaving no empty line behind.
        EXPECT_EQ(RemoveStackTrace(lAdded), u"boom");
    }
    // Cutting four characters from a marker removes its outer empty lines, as trimming a message
    // would. In the row with both flags each goes and the text around them stays.
    struct Case {
        UnicodeString text, removed;
    } cases[] = {
        {u"one" + lBegin + u"t1" + lEnd + u"two" + lBegin + u"t2" + lEnd + u"three", u"onetwothree"},
        {lBegin.substr(4) + u"t" + lEnd + u"rest", u"rest"},                  // block at the very start
        {u"head" + lBegin + u"t" + lEnd.substr(0, lEnd.size() - 4), u"head"}, // block at the very end
        {u"x" + lEnd + u"y" + lBegin, u"x" + lEnd + u"y" + lBegin},           // end before begin stays
        {u"a" + lKeep + u"b" + lStrip + u"c", u"abc"},
        {u"plain", u"plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoveStackTrace(c.text), c.removed) << ToUtf8(c.text);
}
