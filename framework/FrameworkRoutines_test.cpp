/*
 * Checks the key text rules, the base64 coder, the update type names and the creation hooks,
 * mostly through tables of input and expected result. Joining and splitting have separate tables
 * because they are not exact inverses: several texts can read as the same entries, and line breaks
 * or NULs change a list on its way through.
 */
#include "framework/FrameworkRoutines.h"

#include <gtest/gtest.h>

using namespace kx;

namespace {
using Entries = std::vector<UnicodeString>;
}

TEST(KeyText, Join) {
    struct Case {
        Entries entries;
        UnicodeString text;
    } cases[] = {
        {{}, u""},
        {{u""}, u"''"},
        {{u"12", u"34"}, u"12;34"},
        {{u"a b", u"c;d", u"it's"}, u"'a b';'c;d';'it''s'"},
        {{u"", u""}, u";"},
        {{u"2012-05-04 13:45:30.250", u"7"}, u"'2012-05-04 13:45:30.250';7"},
        {{u"tab\there"}, u"'tab\there'"},
        {{u"\u0120\u013B"}, u"\u0120\u013B"},               // code units above 255 never quote
        {{u"a\r\nb", u"c"}, u"a;b;c"},                      // a line break splits an entry
        {{u"a", std::u16string(u"b\0c", 3), u"d"}, u"a;b"}, // a NUL ends the list
    };
    for (const Case& c : cases) {
        // The joined text must equal the expected one exactly, so the table also fixes which
        // entries stay without quotes.
        UnicodeString lText;
        StringsToDelimitedText(c.entries, lText);
        EXPECT_EQ(lText, c.text) << ToUtf8(c.text);
    }
}

TEST(KeyText, Split) {
    struct Case {
        UnicodeString text;
        Entries entries;
    } cases[] = {
        {u"", {}},
        {u"''", {u""}},
        {u"12;34", {u"12", u"34"}},
        {u"12;", {u"12", u""}},
        {u";", {u"", u""}},
        {u"a b", {u"a", u"b"}},
        {u"   a;  b", {u"a", u"b"}},
        {u"'a b';'it''s'", {u"a b", u"it's"}},
        {u"'open end", {u"open end"}},
        {u"'a'b", {u"a", u"b"}},
        {u"'x\r\ny';z", {u"x", u"y", u"z"}},
        {std::u16string(u"a;b\0;c", 6), {u"a", u"b"}},
        {u"'2012-05-04 13:45:30.250';7", {u"2012-05-04 13:45:30.250", u"7"}},
    };
    for (const Case& c : cases) {
        // The old entry shows that the result replaces the list's content, even when the text is
        // empty.
        Entries lList{u"old"};
        DelimitedTextToStrings(c.text, lList);
        EXPECT_EQ(lList, c.entries) << ToUtf8(c.text);
    }
}

TEST(KeyText, OverStringLists) {
    TStringList lList;
    lList.Add(u"a b");
    lList.Add(u"7");
    UnicodeString lText;
    StringsToDelimitedText(&lList, lText);
    EXPECT_EQ(lText, u"'a b';7");
    // The list still holds two entries here. The trailing delimiter makes the third, empty one, so
    // a count of 3 also proves that the old ones were cleared.
    DelimitedTextToStrings(u"x;'y z';", &lList);
    ASSERT_EQ(lList.Count(), 3);
    EXPECT_EQ(lList.Get(1), u"y z");
    EXPECT_EQ(lList.Get(2), u"");
}

TEST(Base64, RoundTripTable) {
    struct Case {
        const char* bytes;
        UnicodeString text;
    } cases[] = {
        {"", u""},        {"f", u"Zg=="},        {"fo", u"Zm8="},
        {"foo", u"Zm9v"}, {"foob", u"Zm9vYg=="}, {"\xff\xfe\x00", u"//4A"},
    };
    for (const Case& c : cases) {
        // strlen would stop at the zero byte of the last case, so its length of 3 is given by
        // hand.
        const std::string s(c.bytes, c.text == u"//4A" ? 3 : strlen(c.bytes));
        const TBytes lBytes(s.begin(), s.end());
        EXPECT_EQ(BytesToBase64(lBytes), c.text);
        EXPECT_EQ(Base64ToBytes(c.text), lBytes) << ToUtf8(c.text);
    }
    // 100 bytes make 33 full groups and one group with fill, hence 34 * 4 = 136 characters.
    EXPECT_EQ(BytesToBase64(TBytes(100, 7)).size(), 136u);
}

TEST(Base64, DecoderInput) {
    auto lText = [](const TBytes& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(lText(Base64ToBytes(u" Zm9v\r\nYmFy\t")), "foobar");
    EXPECT_EQ(lText(Base64ToBytes(u"Zm9vYm")), "foo"); // trailing incomplete group ignored
    // The cases cover characters outside the alphabet, a fill in the second place, a group after
    // the final one, data after a fill, and a code unit above 127.
    for (const UnicodeString& lBad :
         {UnicodeString(u"Zm9v*mFy"), UnicodeString(u"Zm-v"), UnicodeString(u"Z==="),
          UnicodeString(u"Zg==Zg=="), UnicodeString(u"Zg=a"), UnicodeString(u"Zm9\u00e9")})
        EXPECT_THROW(Base64ToBytes(lBad), EConvertError) << ToUtf8(lBad);
}

TEST(UpdateType, Names) {
    EXPECT_EQ(UpdateTypeName(kxutNone), u"None");
    EXPECT_EQ(UpdateTypeName(kxutNew), u"New");
    EXPECT_EQ(UpdateTypeName(kxutModified), u"Modified");
    EXPECT_EQ(UpdateTypeName(kxutDeleted), u"Deleted");
    // The value 4 is one past the last enumerator and still fits the underlying byte.
    EXPECT_EQ(UpdateTypeName(static_cast<TkxUpdateType>(4)), u"n/a");
}

namespace {
// The pointer is a mere marker to compare with; it must never be dereferenced, as no row exists
// behind it.
TkxCollectionItem_* FakeRowByName(const UnicodeString& aName) {
    return aName == u"X" ? reinterpret_cast<TkxCollectionItem_*>(1) : nullptr;
}
} // namespace

TEST(CreationHooks, EmptyHookRaisesFilledHookCalls) {
    // A local hook keeps the global one of the same name untouched for other tests.
    TCollectionItemFactoryByTableName lHook("CollectionItemFactoryByTableName");
    EXPECT_FALSE(lHook.Assigned());
    try {
        lHook(u"X");
        // Reached only if the empty hook returned instead of raising.
        FAIL();
    } catch (const EInvalidOperation& e) {
        EXPECT_NE(std::string(e.what()).find("CollectionItemFactoryByTableName has not been set"),
                  std::string::npos);
    }
    // Assignment takes a plain function pointer, and the next call passes its argument straight to
    // that function.
    lHook = &FakeRowByName;
    EXPECT_EQ(lHook(u"X"), reinterpret_cast<TkxCollectionItem_*>(1));
}
