// The receive queue's storage: bytes come out in the order they went in,
// across the block's end and across growth.

#include "platform/oscalls/ByteQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using win::detail::ByteQueue;

namespace {

// Fills `count` bytes of the queue's free space with `next`, `next + 1`, ...
void Put(ByteQueue& queue, std::size_t count, std::uint8_t& next) {
  const ByteQueue::Runs runs = queue.Space(count);
  ASSERT_EQ(runs[0].size() + runs[1].size(), count);
  for (const auto& run : runs)
    for (std::uint8_t& byte : run) byte = next++;
  queue.Commit(count);
}

}  // namespace

TEST(ByteQueue, KeepsTheOrderAcrossTheEndOfItsBlockAndAcrossGrowth) {
  ByteQueue queue;
  std::uint8_t in = 0, out = 0;
  // (put, take) steps: wrap around a block of 10, then grow while wrapped.
  const std::vector<std::pair<std::size_t, std::size_t>> steps{{10, 7}, {6, 4}, {5, 0}, {30, 20}, {0, 50}};
  for (const auto& [put, take] : steps) {
    Put(queue, put, in);
    std::vector<std::uint8_t> taken(take);
    const std::size_t got = queue.Take(taken.data(), take);
    for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(taken[i], out++) << "put " << put << " take " << take;
  }
  EXPECT_EQ(out, in);
  EXPECT_TRUE(queue.Empty());
}

TEST(ByteQueue, FindsAByteOnlyAmongTheBytesAfterAPosition) {
  ByteQueue queue;
  std::uint8_t next = 0;
  Put(queue, 8, next);  // 0..7
  std::uint8_t sink[6];
  queue.Take(sink, 6);  // 6, 7 left at the block's end
  Put(queue, 5, next);  // 8..12, wrapped to the block's start
  EXPECT_TRUE(queue.Contains(7, 0));
  EXPECT_FALSE(queue.Contains(7, 2));
  EXPECT_TRUE(queue.Contains(12, 2));
  EXPECT_FALSE(queue.Contains(5, 0));   // taken already
  EXPECT_FALSE(queue.Contains(12, 7));  // past the end
}
