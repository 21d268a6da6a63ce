/*
 * Checks that the two list types give back what was put in, by index and by iteration, and that a
 * copy is independent of its source.
 */
#include "state/config/name_list.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace hostprep::state {
namespace {

// Every name comes back as it went in, also across growth far past the point where the storage
// moves to realloc, and in copies and moved-to lists.
TEST(NameList, KeepsEveryNameThroughGrowthCopiesAndMoves) {
    // Names are told apart by their end offsets alone, so an empty one and one holding a NUL byte
    // must survive; the latter needs its length, 8, passed.
    std::vector<std::string> names = {"", "a", std::string(300, 'x'), std::string("with\0nul", 8)};
    for (int i = 0; i < 50000; ++i) {
        names.push_back("package-" + std::to_string(i));
    }
    NameList list;
    for (const std::string& name : names) {
        list.push_back(name);
    }
    // A failed ASSERT leaves only this lambda, not the test.
    auto expectNames = [&](const NameList& actual) {
        ASSERT_EQ(actual.size(), names.size());
        std::size_t i = 0;
        for (std::string_view name : actual) {
            ASSERT_EQ(name, names[i]) << "name " << i;
            ASSERT_EQ(actual[i], names[i]) << "name " << i;
            ++i;
        }
    };
    expectNames(list);

    NameList copy = list;
    expectNames(copy);
    EXPECT_EQ(copy, list);

    NameList moved = std::move(copy);
    expectNames(moved);
    // Assigns over a moved-from list, which must become whole again.
    copy = moved;
    expectNames(copy);

    // Growing the copy must leave `list` unchanged.
    copy.push_back("one more");
    EXPECT_NE(copy, list);
    EXPECT_EQ(copy[names.size()], "one more");
    expectNames(list);
}

TEST(OverrideList, KeepsPairsInOrder) {
    // An empty name must keep its place, or later pairs would shift.
    OverrideList pairs = {{"a", "b"}, {"", "c"}};
    pairs.push_back({"d", ""});
    ASSERT_EQ(pairs.size(), 3u);
    std::vector<std::pair<std::string, std::string>> seen;
    for (OverridePair pair : pairs) {
        seen.emplace_back(pair.From, pair.To);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"", "c"}, {"d", ""}}));
    EXPECT_EQ(pairs, (OverrideList{{"a", "b"}, {"", "c"}, {"d", ""}}));
}

}  // namespace
}  // namespace hostprep::state
