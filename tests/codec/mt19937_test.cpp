#include "codec/mt19937.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kavlen::codec {
namespace {

// Reference values from the generator's authors (mt19937ar.out) and from CPython's random module,
// which uses the same generator, seeding and bounded draws.

TEST(mt19937, init_by_array_matches_the_reference_outputs) {
  const std::array<std::uint32_t, 4> init_key = {0x123, 0x234, 0x345, 0x456};
  Mt19937 generator(init_key);
  std::vector<std::uint32_t> outputs;
  for (int t = 0; t < 1005; ++t)
    outputs.push_back(generator.next());
  EXPECT_EQ(std::vector(outputs.begin(), outputs.begin() + 5),
            (std::vector<std::uint32_t>{1067595299, 955945823, 477289528, 4107218783, 4228976476}));
  // past the first refill of the 624-word state
  EXPECT_EQ(
      std::vector(outputs.begin() + 1000, outputs.end()),
      (std::vector<std::uint32_t>{3276005344, 4252045284, 4237864172, 435643333, 1199718579}));
}

TEST(mt19937, bounded_draws_below_and_above_32_bits) {
  // seed words of the integer 0x123456789abcdef0, least significant first
  const std::array<std::uint32_t, 2> init_key = {0x9abcdef0, 0x12345678};
  Mt19937 generator(init_key);
  struct Draw {
    std::uint64_t bound;
    std::uint64_t expected;
  };
  const Draw draws[] = {
      {3, 2},
      {std::uint64_t(1) << 31, 2039794446},
      {(std::uint64_t(1) << 32) - 1, 2008054398},
      {std::uint64_t(1) << 32, 1493822412}, // 33-bit candidates: two outputs, the second shifted
      {(std::uint64_t(1) << 32) + 1, 4128478800},
      {(std::uint64_t(1) << 33) - 1, 5203280283},
      {(std::uint64_t(1) << 40) + 3, 360494253482},
      {(std::uint64_t(1) << 63) + 5, 3523289617395836619u},
      {~std::uint64_t(0), 16173009739624294006u}, // 64-bit candidates: no shift
  };
  for (const auto &draw : draws)
    EXPECT_EQ(random_below(generator, draw.bound), draw.expected) << "bound " << draw.bound;
}

} // namespace
} // namespace kavlen::codec
