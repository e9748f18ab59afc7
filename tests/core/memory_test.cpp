#include "core/memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

using namespace kavlen;

// A large buffer is made whole while no stop is asked, and not at all once one is.
TEST(memory, a_stoppable_large_vector_is_whole_or_nothing) {
  const std::size_t n = (std::size_t(40) << 20) + 3; // more than two stretches, and a part
  std::atomic<bool> stop{false};
  const auto made = large_vector<std::uint8_t>(n, &stop, std::uint8_t(7));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), n);
  EXPECT_EQ(made->back(), 7);
  EXPECT_TRUE(large_vector<std::uint8_t>(n, nullptr));
  stop = true;
  EXPECT_FALSE(large_vector<std::uint8_t>(n, &stop));
}
