#include "rtl/ib/IBComponents.h"

#include <gtest/gtest.h>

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
    };
    for (const Case& c : lCases) {
        auto [lSql, lNames] = ParseNamedParams(c.Sql);
        EXPECT_EQ(lSql, c.Expected) << c.Sql;
        EXPECT_EQ(lNames, c.Names) << c.Sql;
    }
}

} // namespace
} // namespace kx
