#include <gtest/gtest.h>

#include <cstring>

#include "image/block_pool.h"

namespace kimage::pool {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

TEST(BlockPool, AGivenBlockServesTheNextPictureOfASimilarSize) {
  trim();
  std::size_t cap = 0;
  void* a = take(8 * MiB, &cap);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cap, 8 * MiB);
  std::memset(a, 1, cap);
  give(a, cap);
  EXPECT_EQ(kept_bytes(), 8 * MiB);
  std::size_t again = 0;
  EXPECT_EQ(take(5 * MiB, &again), a);  // smaller, within four times: the same pages
  EXPECT_EQ(again, 8 * MiB);
  give(a, again);
  std::size_t other = 0;
  void* b = take(MiB, &other);  // more than four times smaller: a block of its own
  EXPECT_NE(b, a);
  EXPECT_EQ(other, MiB);
  give(b, other);
  trim();
  EXPECT_EQ(kept_bytes(), 0u);
}

TEST(BlockPool, KeepsAFewLargeBlocksUnderItsLimit) {
  trim();
  // Small blocks and ones beyond the limit are freed at once.
  std::size_t cap = 0;
  give(take(64 * 1024, &cap), cap);
  EXPECT_EQ(kept_bytes(), 0u);
  void* huge = take(300 * MiB, &cap);
  if (huge) give(huge, cap);
  EXPECT_EQ(kept_bytes(), 0u);
  // Of six blocks the four largest stay.
  void* blocks[6];
  std::size_t caps[6];
  for (int i = 0; i < 6; ++i) blocks[i] = take((2 + i) * MiB, &caps[i]);
  for (int i = 0; i < 6; ++i) give(blocks[i], caps[i]);
  EXPECT_EQ(kept_bytes(), (4 + 5 + 6 + 7) * MiB);
  trim();
  give(nullptr, 0);
  EXPECT_EQ(kept_bytes(), 0u);
}

}  // namespace
}  // namespace kimage::pool
