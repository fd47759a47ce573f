#include "rtl/ib/IBComponents.h"

#include "rtl/ChildTest.h"
#include "rtl/TestLocales.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>

namespace kx {
namespace {

TEST(ParseNamedParams, ReplacesNamesOutsideQuotesAndComments) {
    struct Case {
        std::string Sql, Expected;
        std::vector<AnsiString> Names;
    };
    const Case lCases[] = {
        {"insert into T (A, B) values (:A, :b_2)", "insert into T (A, B) values (?, ?)", {"A", "b_2"}},
        {"select ':X' from T where A = :A", "select ':X' from T where A = ?", {"A"}},
        {"select \"a:b\" from T -- :C\nwhere D = :D", "select \"a:b\" from T -- :C\nwhere D = ?", {"D"}},
        {"/* :E */ update T set \"_X\" = :\"_X\"", "/* :E */ update T set \"_X\" = ?", {"_X"}},
        {"select 'it''s :no' from T", "select 'it''s :no' from T", {}},
        // Alternative literals: text as it stands up to the closing character and a quote.
        {"select q'{it's :x}', cast(:Y as integer) from T",
         "select q'{it's :x}', cast(? as integer) from T",
         {"Y"}},
        {"select Q'(a's :a)', q'[b's :b]]', q'<c's :c>' || :d from T",
         "select Q'(a's :a)', q'[b's :b]]', q'<c's :c>' || ? from T",
         {"d"}},
        {"select q'!a'b!':e, q'{-- /* \":f}' from T", "select q'!a'b!'?, q'{-- /* \":f}' from T", {"e"}},
        {"select q'{}'||q'''':g from T", "select q'{}'||q''''? from T", {"g"}},
        // A "q" within a word, and one with no closing: the engine's ordinary strings.
        {"select xq'{' :h '}', 1q'{:i}' from T", "select xq'{' ? '}', 1q'{:i}' from T", {"h"}},
        {"select q'{a', :j from T", "select q'{a', ? from T", {"j"}},
        {"select q'{", "select q'{", {}},
    };
    for (const Case& c : lCases) {
        auto [lSql, lNames] = ParseNamedParams(c.Sql);
        EXPECT_EQ(lSql, c.Expected) << c.Sql;
        EXPECT_EQ(lNames, c.Names) << c.Sql;
    }
}

// A name is ASCII letters, digits, '_' and '$': a byte from 0x80 (code page 1252, or a part of a
// UTF-8 character) ends it.
void ExpectAsciiNames() {
    struct Case {
        std::string Sql, Expected;
        std::vector<AnsiString> Names;
    };
    const Case lCases[] = {
        {"SELECT CAST(:p\xE9 AS INTEGER) FROM RDB$DATABASE",
         "SELECT CAST(?\xE9 AS INTEGER) FROM RDB$DATABASE",
         {"p"}},
        {"select :pr\xC3\xA9nom, :\xC3\xA9t\xC3\xA9 from T",
         "select ?\xC3\xA9nom, :\xC3\xA9t\xC3\xA9 from T",
         {"pr"}},
        {"select :$a_1\xE9 from T", "select ?\xE9 from T", {"$a_1"}},
        // Nor does such a byte go on with a word: the "q" after it begins a literal.
        {"select \xE9q'{it's :a}', q'\xE9it's :b\xE9', :c from T",
         "select \xE9q'{it's :a}', q'\xE9it's :b\xE9', ? from T",
         {"c"}},
    };
    for (const Case& c : lCases) {
        auto [lSql, lNames] = ParseNamedParams(c.Sql);
        EXPECT_EQ(lSql, c.Expected) << c.Sql;
        EXPECT_EQ(lNames, c.Names) << c.Sql;
    }
}

TEST(ParseNamedParams, NamesAreAsciiLettersDigitsAndMarks) {
    ExpectAsciiNames();
}

constexpr char cEightBitChildTest[] = "ParseNamedParams.DISABLED_NamesUnderTheLocaleInTheChild";

// In the child: the locale is set from the environment, as a toolkit sets it.
TEST(ParseNamedParams, DISABLED_NamesUnderTheLocaleInTheChild) {
    ASSERT_TRUE(setlocale(LC_ALL, ""));
    ASSERT_TRUE(std::isalpha(0xE9) && std::isalpha(0xC3))
        << "the child's locale takes no byte from 0x80 for a letter";
    ExpectAsciiNames();
}

// Under an 8-bit locale, where the bytes from 0x80 are letters, the names are as under C.
TEST(ParseNamedParams, AreTheSameUnderAnEightBitLocale) {
    const char* lLocales = std::getenv("KX_TEST_LOCALES");
    ASSERT_TRUE(lLocales) << "KX_TEST_LOCALES names no folder";
    ASSERT_EQ(test::MakeLocales(lLocales, {"de_DE.ISO-8859-1", "ru_RU.KOI8-R"}), "");
    for (const char* lLocale : {"de_DE.ISO-8859-1", "ru_RU.KOI8-R"}) {
        const test::TChildResult lChild = test::RunChildTest(
            cEightBitChildTest, {std::string("LOCPATH=") + lLocales, std::string("LC_ALL=") + lLocale},
            std::chrono::seconds(60));
        EXPECT_TRUE(lChild.Passed()) << lLocale << ": wait status " << lChild.Status << "\n" << lChild.Output;
    }
}

} // namespace
} // namespace kx
