/*
 * Writes one variable 20,000 times with values of about 4 KiB, then checks what is read back and
 * how far the heap has grown. An empty value and an unset variable must read as two different
 * things.
 */
#include "platform/common/environment.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>

#include <string>

namespace pq::platform {
namespace {

size_t heap_in_use() { return mallinfo2().uordblks; }

TEST(Environment, ChangingAVariableOverAndOverDoesNotGrowTheProcess) {
  const std::string value(4096, 'v');
  const size_t before = heap_in_use();
  // The counter in front makes each value differ from the one before.
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(env_write("PQT_CHANGING", std::to_string(i) + value).ok());
  }
  EXPECT_EQ(env_read("PQT_CHANGING"), "19999" + value);
  EXPECT_STREQ(::getenv("PQT_CHANGING"), ("19999" + value).c_str());
  // 20,000 values of 4 KiB are 80 MiB; only the last ones replaced stay for a while.
  EXPECT_LT(heap_in_use() - before, size_t(16) << 20);
  ASSERT_TRUE(env_write("PQT_CHANGING", "").ok());
  EXPECT_EQ(env_read("PQT_CHANGING"), "");
  ::unsetenv("PQT_CHANGING");
  EXPECT_EQ(env_read("PQT_CHANGING"), std::nullopt);
}

}  // namespace
}  // namespace pq::platform
