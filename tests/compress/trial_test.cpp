#include "compress/trial.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kavlen {
namespace {

TEST(trial, bands_spread_over_the_rows) {
  using Bands = std::vector<std::pair<std::size_t, std::size_t>>;
  struct Case {
    std::size_t height;
    Bands bands;
  };
  const Case cases[] = {
      {0, {}},
      {5, {{0, 5}}},
      {20, {{0, 8}, {8, 8}, {16, 4}}},
      {100, {{0, 8}, {25, 8}, {50, 8}, {75, 8}}},
      {103, {{0, 8}, {25, 8}, {50, 8}, {75, 8}, {100, 3}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compress::trial_bands(c.height), c.bands) << c.height << " rows";
  // A sample holds those rows whole.
  std::vector<std::uint8_t> rows(20 * 3);
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i] = std::uint8_t(i / 3);
  const auto sample = compress::trial_sample(rows, 3);
  ASSERT_EQ(sample.size(), 20u * 3);
  EXPECT_EQ(sample, rows);
}

// Noise has no repeats for matches to find; a pattern of a few rows is nothing else.
TEST(trial, matches_pay_on_repeats_and_not_on_noise) {
  const Image noise = fixtures::noise_image(256, 64, Mode::L);
  EXPECT_FALSE(compress::run_trial(compress::trial_sample(noise.pixels(), 256)).matches_pay());
  std::vector<std::uint8_t> stripes(256 * 64);
  for (std::size_t i = 0; i < stripes.size(); ++i)
    stripes[i] = noise.pixels()[i % 1024];
  EXPECT_TRUE(compress::run_trial(compress::trial_sample(stripes, 256)).matches_pay());
}

} // namespace
} // namespace kavlen
