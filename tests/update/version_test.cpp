/*
 * Checks two separate version comparisons. compare_versions reads loose dotted numbers and answers
 * whether its second argument is newer, while parse_semver and compare follow semantic versioning
 * and give a three-way order. The same text can be fine for one and refused by the other: "0.8" is
 * an older version to the first and no version at all to the second. Both parts use tables of
 * cases and also check that swapping the arguments does not contradict the result.
 */
#include <gtest/gtest.h>

#include "platform/desktop/updater.h"
#include "update/check.h"

namespace pq::update {
namespace {

struct Newer {
  const char* feed;
  bool newer;  // compare_versions("0.8.1", feed)
};

class FeedVersionAgainstOwn : public ::testing::TestWithParam<Newer> {};

TEST_P(FeedVersionAgainstOwn, IsNewerOnlyWhenItsNumbersSaySo) {
  EXPECT_EQ(compare_versions("0.8.1", GetParam().feed), GetParam().newer) << GetParam().feed;
}

// Parts are compared from the left, so "1" beats "0.8.1" at once. When all shared parts are equal,
// the text with more parts is newer, even if the extra ones are 0. A part that is not a number
// counts as 0: "2-beta" loses to 1, and so does the empty part in "0.8..1". A leading plus sign is
// accepted, a minus sign is not.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedVersionAgainstOwn,
    ::testing::Values(Newer{"0.8.2", true}, Newer{"v0.8.2", true}, Newer{"vv0.8.2", true}, Newer{"0.8.1", false},
                      Newer{"v0.8.1", false}, Newer{"0.8.1.0", true},   // more parts
                      Newer{"0.8", false},                              // fewer parts
                      Newer{"0.10.0", true},                            // numbers, not text
                      Newer{"0.8.1-beta", false},                       // last part counts as 0
                      Newer{"0.8.2-beta", false}, Newer{"V0.9", true},  // "V0" counts as 0, then 9 > 8
                      Newer{"", false}, Newer{"0.8.+2", true}, Newer{"0.8.-2", false}, Newer{"0.8.+", false},
                      Newer{"0.8. 2", false}, Newer{"0.8..1", false}, Newer{"0.8.4294967295", true},
                      Newer{"0.8.4294967296", false},  // above 32 bits: 0
                      Newer{"0.8.99999999999999999999", false}, Newer{"1", true}, Newer{"0.8.1.0.0", true}));

TEST(CompareVersions, IsAStrictOrder) {
  const char* versions[] = {"", "0", "0.8", "0.8.1", "0.8.1.0", "0.8.2", "0.10.0", "1.0.0"};
  for (const char* a : versions) {
    EXPECT_FALSE(compare_versions(a, a)) << a;
    for (const char* b : versions) {
      // The loops visit each pair both ways round, so testing only the true answers is enough to
      // find two versions that each claim to be newer.
      if (compare_versions(a, b)) {
        EXPECT_FALSE(compare_versions(b, a)) << a << " / " << b;
      }
    }
  }
  // An empty text is one part 0, the same as "0".
  EXPECT_FALSE(compare_versions("", "0"));
  EXPECT_FALSE(compare_versions("0", ""));
}

}  // namespace
}  // namespace pq::update

namespace pq::platform::updater {
namespace {

struct Order {
  const char* a;
  const char* b;
  int sign;  // a <=> b
};

class SemVerOrder : public ::testing::TestWithParam<Order> {};

TEST_P(SemVerOrder, FollowsPrecedenceRules) {
  auto a = parse_semver(GetParam().a), b = parse_semver(GetParam().b);
  // Both results are dereferenced below, so a text that does not parse has to end the test here.
  ASSERT_TRUE(a && b) << GetParam().a << " / " << GetParam().b;
  auto c = compare(*a, *b);
  // An ordering result can only be compared with 0, so it is turned into -1, 0 or 1 to match the
  // table.
  int sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
  EXPECT_EQ(sign, GetParam().sign) << GetParam().a << " <=> " << GetParam().b;
  auto reverse = compare(*b, *a);
  EXPECT_EQ(reverse < 0 ? -1 : (reverse > 0 ? 1 : 0), -GetParam().sign);
}

// Numeric pre-release parts compare as numbers, so beta.2 is below beta.11, and they rank below
// words, so alpha.1 is below alpha.beta. Text after "+" does not count. The last row uses 2^64 -
// 1, the largest number that 64 bits hold.
INSTANTIATE_TEST_SUITE_P(Table, SemVerOrder,
                         ::testing::Values(Order{"0.8.1", "0.8.2", -1}, Order{"0.8.1", "v0.8.1", 0},
                                           Order{"0.9.0", "0.10.0", -1}, Order{"1.0.0", "0.99.99", 1},
                                           Order{"1.0.0-alpha", "1.0.0", -1}, Order{"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                           Order{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                                           Order{"1.0.0-beta.2", "1.0.0-beta.11", -1}, Order{"1.0.0-rc.1", "1.0.0", -1},
                                           Order{"1.0.0+build.5", "1.0.0", 0}, Order{"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
                                           Order{"0.8.1", "18446744073709551615.0.0", -1}));

TEST(ParseSemver, RefusesWhatIsNotASemanticVersion) {
  // 18446744073709551616 is 2^64, one more than the largest number accepted in the table above. A
  // small "v" in front is allowed, a capital one is not.
  for (const char* text : {"", "0.8", "0.8.1.0", "V0.8.1", "0.08.1", "0.8.1-", "0.8.1-01", "0.8.1+", "0.8.1-a..b",
                           "0.8.x", " 0.8.1", "0.8.1 ", "18446744073709551616.0.0", "-0.8.1", "0.8.1-ü"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
  auto v = parse_semver("v2.3.4-rc.1+sha.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 2u);
  EXPECT_EQ(v->minor, 3u);
  EXPECT_EQ(v->patch, 4u);
  // The pre-release is split at its dots and kept as text, "1" included; the build part "sha.5"
  // does not appear in it.
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
}

}  // namespace
}  // namespace pq::platform::updater
