#include <gtest/gtest.h>

#include <string>

#include "platform/common/utf8.h"

namespace {

using namespace std::string_literals;

struct Lossy {
  std::string in;
  std::string out;
  std::optional<size_t> first_error;
};

// One rule for every caller: NUL is a character and stays; each byte that cannot be read
// as UTF-8 becomes one U+FFFD, wherever it stands.
TEST(Utf8, NulIsKeptAndEachBadByteBecomesOneReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Lossy cases[] = {
      {"", "", std::nullopt},
      {"隧道 ok", "隧道 ok", std::nullopt},
      {"a\0b"s, "a\0b"s, std::nullopt},
      {"\0\xff\0"s, "\0"s + fffd + "\0"s, 1},
      {"x\xff", "x" + fffd, 1},
      {"\xe9\x9a", fffd + fffd, 0},  // a cut-off sequence
      {"a\xc0\x80"
       "b",
       "a" + fffd + fffd + "b", 1},             // an overlong NUL
      {"\xff\0\xfe"s, fffd + "\0"s + fffd, 0},  // NUL after a bad byte is kept too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pq::platform::utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(pq::platform::utf8_error_offset(c.in), c.first_error) << testing::PrintToString(c.in);
    EXPECT_TRUE(pq::platform::is_valid_utf8(pq::platform::utf8_lossy(c.in)));
  }
}

}  // namespace
