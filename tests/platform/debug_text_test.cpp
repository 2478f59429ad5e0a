/*
 * Checks that cut_cause() shortens a long cause to a byte limit without splitting a UTF-8
 * character, and marks the cut with an ellipsis.
 */
#include "platform/common/debug_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pq::platform::cut_cause;

TEST(CutCause, KeepsShortCausesAndCutsLongOnesAtACharacterBoundary) {
  struct Case {
    const char* what;
    std::string in;
    size_t max;
    std::string out;
  };
  const std::string han = "\xE6\xB1\x89";  // one three-byte character
  // In "ab汉cd" a limit of 4 falls inside the three-byte character, so the cut moves back to 2; a
  // limit of 5 falls just after it and keeps it. The ellipsis is added on top of the limit.
  const Case cases[] = {
      {"within the bound", "parse error", 11, "parse error"},
      {"empty", "", 4, ""},
      {"one byte over", "parse error!", 11, "parse error…"},
      {"inside a character", "ab" + han + "cd", 4, "ab…"},
      {"right after a character", "ab" + han + "cd", 5, "ab" + han + "…"},
      {"continuation bytes only", std::string(8, '\x80'), 4, std::string(1, '\x80') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_cause(c.in, c.max), c.out) << c.what;
  const std::string huge(20 << 20, 'a');
  EXPECT_EQ(cut_cause(huge), std::string(pq::platform::kMaxCauseBytes, 'a') + "…");
}

}  // namespace
