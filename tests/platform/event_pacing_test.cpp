#include "platform/webview/event_delivery.h"

#include <gtest/gtest.h>

namespace pq::platform {
namespace {

TEST(EventPacing, NextBatchFitsTheBudgetWithinItsBounds) {
  struct Case {
    std::size_t count;
    std::int64_t spent_us;
    std::size_t next;
  };
  const Case cases[] = {
      {64, 1000, 256},                  // far under the budget: four times as many at most
      {1000, 15000, 2000},              // half the budget: twice as many
      {1000, 30000, 1000},              // on the budget: as many
      {1000, 60000, 500},               // twice the budget: half
      {1000, 3000000, 500},             // a collection's pause: still half
      {2048, 1000, kMaxDeliveryBatch},  // never above the most
      {1, 400000, 1},                   // never below one
      {1, 0, 4},                        // a time the clock could not see
      {0, 1000, 4},                     // an empty batch counts as one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_batch_size(c.count, c.spent_us), c.next) << c.count << " events in " << c.spent_us << " us";
  }
}

TEST(EventPacing, ABurstAfterALongRestStartsAtTheFirstSizeAtLeast) {
  // A slow batch while the page was starting shrank the size to one event.
  EXPECT_EQ(burst_batch_size(1, kFreshBurstUs), kFirstDeliveryBatch);
  EXPECT_EQ(burst_batch_size(1, kFreshBurstUs - 1), 1u);
  // A pace learnt in a burst still running, or one larger than the first size, stays.
  EXPECT_EQ(burst_batch_size(700, 20000), 700u);
  EXPECT_EQ(burst_batch_size(2048, 60000000), 2048u);
}

}  // namespace
}  // namespace pq::platform
