/*
 * Sets up the fake service before the tunnel tests run.
 */
#include <gtest/gtest.h>

#include "support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  pq::tunnel::testing::use_fake_service();
  return RUN_ALL_TESTS();
}
