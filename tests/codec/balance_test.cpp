/*
 * Checks that balancing a secret evens out the bit groups that its payload is cut into. The tests
 * rebuild that payload independently, with size fields, digest and pixels, and measure how far the
 * group values stray from equal shares before and after balance_secret. That call changes the
 * image in place, so a test takes its copy or its first measurement beforehand. The returned
 * Balance is held against the pixels themselves.
 */
#include "codec/balance.hpp"

#include "codec/sha.hpp"
#include "codec/stego.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace kavlen::codec {
namespace {

// A grey secret whose levels run smoothly from low to high, with a little grain.
Image grey_secret(int low, int high) {
  // The fixed seed gives the same grain on each run, so the thresholds below meet the same pixels.
  // The level depends on the column i % 96, and the grain adds -2 to 2.
  Image secret(96, 64, Mode::L);
  std::minstd_rand grain(5);
  auto pixels = secret.pixels();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const int level = low + int(i % 96) * (high - low) / 96 + int(grain() % 5) - 2;
    pixels[i] = std::uint8_t(std::clamp(level, 0, 255));
  }
  return secret;
}

// How often each n_bits group value occurs in the payload of a stored secret, digest included.
std::vector<double> group_shares(const Image &secret, int n_bits) {
  // Height and width are four bytes each, highest byte first. The upper two are written as zero,
  // which holds for sides below 65536.
  std::vector<std::uint8_t> payload = {0,
                                       0,
                                       std::uint8_t(secret.height() >> 8),
                                       std::uint8_t(secret.height()),
                                       0,
                                       0,
                                       std::uint8_t(secret.width() >> 8),
                                       std::uint8_t(secret.width()),
                                       std::uint8_t(secret.mode() == Mode::L ? 1 : 3)};
  // The digest covers the current pixels, so balancing changes these 256 bits too, and they have
  // to be counted afresh.
  const auto digest = sha256(secret.pixels());
  payload.insert(payload.end(), digest.begin(), digest.end());
  payload.insert(payload.end(), secret.pixels().begin(), secret.pixels().end());
  std::vector<double> counts(std::size_t(1) << n_bits, 0);
  const std::size_t bits = payload.size() * 8;
  // Groups run across byte borders, highest bit first. Bits left over at the end are not counted:
  // 6185 bytes at depth 3 are 49480 bits, giving 16493 groups and one spare bit.
  for (std::size_t first = 0; first + std::size_t(n_bits) <= bits; first += std::size_t(n_bits)) {
    unsigned group = 0;
    for (std::size_t b = first; b < first + std::size_t(n_bits); ++b)
      group = group << 1 | ((payload[b / 8] >> (7 - b % 8)) & 1U);
    ++counts[group];
  }
  const auto total = double(bits / std::size_t(n_bits)); // the whole groups
  for (double &count : counts)
    count /= total;
  return counts;
}

// The largest distance of a group value's share from an even share.
double unevenness(const Image &secret, int n_bits) {
  double largest = 0;
  for (const double share : group_shares(secret, n_bits))
    largest = std::max(largest, std::abs(share - 1.0 / double(1 << n_bits)));
  return largest;
}

TEST(balance, depth_1_payloads_carry_half_ones) {
  struct Case {
    const char *name;
    Image secret;
  };
  Case cases[] = {
      {"dark", grey_secret(30, 110)},
      {"bright", grey_secret(150, 250)},
      {"photo-like", stored_form(fixtures::photo_image(96, 64))},
      {"colour", fixtures::photo_image(40, 30)},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Image original = c.secret;
    // The secret must start out uneven, or the check after balancing would pass without any work
    // done. At depth 1 the limit of 0.005 means between 49.5 and 50.5 percent ones.
    EXPECT_GT(unevenness(original, 1), 0.02);
    const Balance balance = balance_secret(c.secret, 1);
    EXPECT_LE(unevenness(c.secret, 1), 0.005);

    // What is said is what changed: the pixels that differ, by at most the largest change.
    const std::size_t channels = original.mode() == Mode::L ? 1 : 3;
    std::size_t changed = 0;
    int largest = 0;
    // A pixel counts once however many of its channels differ, while the largest change is taken
    // over single channels.
    for (std::size_t i = 0; i < original.pixels().size(); i += channels) {
      bool differs = false;
      for (std::size_t at = i; at < i + channels; ++at) {
        const int change = std::abs(original.pixels()[at] - c.secret.pixels()[at]);
        differs = differs || change != 0;
        largest = std::max(largest, change);
      }
      changed += differs;
    }
    EXPECT_EQ(balance.pixels_changed, changed);
    EXPECT_EQ(balance.largest_change, largest);
    EXPECT_LE(largest, 2);
    // Balancing again finds nothing left to do.
    Image again = c.secret;
    EXPECT_EQ(balance_secret(again, 1).pixels_changed, 0U);
  }
}

TEST(balance, deeper_groups_come_closer_to_even) {
  for (int n_bits = 2; n_bits <= 4; ++n_bits) {
    SCOPED_TRACE(testing::Message() << "depth " << n_bits);
    Image secret = stored_form(fixtures::photo_image(96, 64));
    const double before = unevenness(secret, n_bits);
    const Balance balance = balance_secret(secret, n_bits);
    // The bound is relative to the starting unevenness, unlike the fixed limit at depth 1.
    EXPECT_LT(unevenness(secret, n_bits), before / 2);
    EXPECT_LE(balance.largest_change, 2);
  }
}

TEST(balance, refuses_other_modes) {
  Image secret = fixtures::noise_image(4, 4, Mode::RGBA);
  EXPECT_ERROR(balance_secret(secret, 1), "only a grey or RGB secret");
}

} // namespace
} // namespace kavlen::codec
