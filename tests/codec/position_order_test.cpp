#include "codec/position_order.hpp"

#include "codec/mt19937.hpp"
#include "codec/stego.hpp"
#include "core/image.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace kavlen::codec {
namespace {

using Order = std::vector<std::uint32_t>;

// The reference values below come from CPython's random module, whose seeding from a text
// (UTF-8 bytes followed by their SHA-512) and whose shuffle are the same as ours:
//   random.seed(key); order = list(range(n)); random.shuffle(order)

std::uint64_t checksum(const Order &order) {
  std::uint64_t sum = 0;
  for (std::size_t t = 0; t < order.size(); ++t)
    sum += (t + 1) * std::uint64_t(order[t]);
  return sum;
}

bool is_permutation_of_indices(Order order) {
  std::sort(order.begin(), order.end());
  for (std::size_t t = 0; t < order.size(); ++t)
    if (order[t] != t)
      return false;
  return true;
}

Order identity(std::size_t n) {
  Order order(n);
  std::iota(order.begin(), order.end(), 0U);
  return order;
}

TEST(position_order, keys_shuffle_ten_positions_like_the_reference) {
  struct Case {
    std::string key;
    Order expected;
  };
  const Case cases[] = {
      {"secret key", {2, 3, 1, 7, 4, 6, 5, 9, 8, 0}},
      {"Secret key", {1, 0, 6, 8, 9, 3, 4, 2, 7, 5}},
      {" secret key", {7, 5, 9, 2, 3, 4, 6, 8, 1, 0}},
      {"secret key ", {4, 8, 7, 1, 9, 2, 3, 6, 5, 0}},
      {" ", {1, 9, 6, 7, 2, 4, 8, 5, 0, 3}},
      {"   ", {9, 3, 2, 6, 0, 7, 1, 5, 4, 8}},
      {"a", {3, 0, 2, 7, 5, 6, 9, 1, 8, 4}},
      {"A", {5, 4, 8, 0, 7, 9, 1, 6, 2, 3}},
      {"\xc3\xa9", {8, 3, 4, 5, 9, 0, 7, 2, 1, 6}},  // precomposed e acute
      {"e\xcc\x81", {0, 6, 7, 1, 9, 3, 2, 8, 4, 5}}, // e and a combining acute
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", {2, 9, 4, 3, 5, 1, 0, 8, 6, 7}},
      {"\xf0\x9f\x98\x80", {0, 6, 8, 2, 3, 9, 5, 4, 7, 1}}, // four-byte character
      {"\x01", {8, 7, 6, 4, 3, 5, 2, 0, 9, 1}},
      // leading zero bytes do not count towards the number of seed words
      {std::string("\0", 1), {2, 4, 5, 9, 6, 3, 0, 1, 8, 7}},
      {std::string("\0abc", 4), {2, 1, 0, 3, 6, 4, 7, 9, 8, 5}},
      {std::string("\0\0\0\0abc", 7), {3, 1, 5, 9, 8, 7, 2, 0, 6, 4}},
      // more seed words than the generator has state words
      {std::string(3000, 'k'), {1, 2, 6, 8, 7, 3, 5, 4, 9, 0}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(position_order(c.key, 10), c.expected) << "key of " << c.key.size() << " bytes";
}

TEST(position_order, each_size_gives_its_own_order) {
  struct Case {
    std::uint64_t n;
    Order expected;
  };
  const Case cases[] = {
      {0, {}},
      {1, {0}},
      {2, {1, 0}},
      {3, {1, 2, 0}},
      {4, {1, 3, 2, 0}},
      {5, {1, 3, 2, 4, 0}},
      {8, {2, 3, 1, 5, 6, 7, 4, 0}},
      {9, {2, 3, 1, 7, 4, 6, 5, 8, 0}},
      {17, {15, 5, 8, 7, 6, 3, 13, 2, 4, 16, 14, 9, 12, 11, 10, 0, 1}},
      {33, {32, 26, 16, 29, 28, 10, 31, 15, 7,  5,  24, 18, 1,  17, 27, 14, 11,
            13, 9,  22, 12, 6,  4,  8,  3,  20, 19, 25, 23, 21, 30, 0,  2}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(position_order("secret key", c.n), c.expected) << "n = " << c.n;
}

TEST(position_order, large_orders_match_the_reference) {
  EXPECT_EQ(checksum(position_order("secret key", 1000)), 249449459u);
  EXPECT_EQ(checksum(position_order("secret key", 100000)), 249754250199803u);

  const Order order = position_order("secret key", 3145728); // a 1024 x 1024 image
  EXPECT_EQ(Order(order.begin(), order.begin() + 5),
            (Order{2933477, 2134589, 1918695, 3072054, 837878}));
  EXPECT_EQ(checksum(order), 7779758531312625345u);
  EXPECT_TRUE(is_permutation_of_indices(order));
}

// CTest runs these tests twice, once with KAVLEN_SCALAR_DRAWS set: the run really takes the path
// it names.
TEST(position_order, draws_take_the_path_the_environment_names) {
#if defined(__x86_64__)
  EXPECT_EQ(vector_draws(),
            __builtin_cpu_supports("avx2") && std::getenv("KAVLEN_SCALAR_DRAWS") == nullptr);
#else
  EXPECT_FALSE(vector_draws());
#endif
}

TEST(position_order, every_index_occurs_once) {
  for (const std::string key : {"k", "another key", " "})
    for (std::uint64_t n : {2, 3, 7, 64, 65, 1000, 4097})
      EXPECT_TRUE(is_permutation_of_indices(position_order(key, n))) << key << ", n = " << n;
}

TEST(position_order, empty_key_gives_the_identity) {
  for (std::uint64_t n : {0, 1, 2, 5, 1000})
    EXPECT_EQ(position_order("", n), identity(n)) << "n = " << n;
  EXPECT_NE(position_order(" ", 1000), identity(1000));
}

TEST(position_order, inverse_undoes_the_order) {
  for (const std::string key : {"", "k", "secret key"})
    for (std::uint64_t n : {0, 1, 2, 3, 4, 17, 1000, 65537}) {
      const Order order = position_order(key, n);
      const Order inverse = inverse_position_order(key, n);
      ASSERT_EQ(inverse.size(), n);
      for (std::size_t t = 0; t < n; ++t)
        ASSERT_EQ(inverse[order[t]], t) << "key '" << key << "', n = " << n << ", t = " << t;
    }
}

TEST(position_order, draws_put_values_in_the_key_order) {
  for (const std::string key : {"", "k", "secret key"})
    for (std::uint64_t n : {0, 1, 2, 3, 17, 1000, 65537, 1000000}) {
      const Order order = position_order(key, n);
      std::vector<std::uint8_t> values(n);
      for (std::size_t p = 0; p < n; ++p)
        values[p] = std::uint8_t(p * 7 % 251);
      const std::vector<std::uint8_t> before = values;
      // Made on another thread and taken as they come, as a reveal takes them.
      ShuffleDraws draws(key, n);
      EXPECT_EQ(draws.size(), key.empty() || n <= 1 ? 0 : n - 1);
      std::thread maker([&draws] { draws.make(); });
      put_in_key_order(values, draws);
      maker.join();
      for (std::size_t t = 0; t < n; ++t)
        ASSERT_EQ(values[t], before[order[t]]) << "key '" << key << "', n = " << n << ", t = " << t;
    }
  std::vector<std::uint8_t> values(10);
  EXPECT_ERROR(put_in_key_order(values, ShuffleDraws("k", 11)), "draws are for 11 values, not 10");
}

// A reveal that gives up on an image stops its draws: whoever waits for them gets an error, and
// the making ends early instead of filling the whole table.
TEST(position_order, stopped_draws_fail_those_waiting) {
  ShuffleDraws never_made("k", 1000);
  never_made.stop();
  never_made.make();
  EXPECT_ERROR(never_made.wait_past(0), "the key's draws were stopped");

  ShuffleDraws large("k", std::uint64_t(1) << 28); // seconds of work, a gigabyte when complete
  std::thread maker([&large] { large.make(); });
  large.wait_past(0);
  large.stop();
  maker.join();
  EXPECT_ERROR(large.wait_past(large.size() - 1), "the key's draws were stopped");
}

// A caller's flag stops the draws as stop() does, and the ordering that takes them, also once
// every draw is made.
TEST(position_order, a_stop_flag_stops_the_draws_and_the_ordering) {
  std::atomic<bool> flag{true};
  ShuffleDraws stopped("k", 1000);
  stopped.stop_when(&flag);
  stopped.make();
  EXPECT_ERROR(stopped.wait_past(0), "the key's draws were stopped");

  flag = false;
  ShuffleDraws made("k", 3u << 20);
  made.stop_when(&flag);
  made.make();
  flag = true;
  std::vector<std::uint8_t> values(3u << 20);
  EXPECT_ERROR(put_in_key_order(values, made), "the key's draws were stopped");
  // The copy of a page that the channels are put in order in stops with them.
  const Image page(1024, 1024, Mode::RGB);
  EXPECT_ERROR(KeyedChannels(page, made), "the key's draws were stopped");
}

TEST(position_order, refuses_keys_that_are_not_utf8) {
  const std::string keys[] = {
      "\xff",             // never a UTF-8 byte
      "abc\x80",          // stray continuation byte
      "a\xe6\x97",        // truncated sequence
      "\xc0\x80",         // overlong form of U+0000
      "\xe0\x80\xaf",     // overlong three-byte form
      "\xed\xa0\x80",     // the surrogate U+D800
      "x\xed\xbf\xbfy",   // the surrogate U+DFFF
      "\xf4\x90\x80\x80", // above U+10FFFF
  };
  for (const auto &key : keys) {
    EXPECT_ERROR(position_order(key, 10), "key is not valid UTF-8");
    EXPECT_ERROR(position_order(key, 0), "key is not valid UTF-8");
    EXPECT_ERROR(inverse_position_order(key, 10), "key is not valid UTF-8");
  }
  // U+D7FF, U+E000 and U+10FFFF, the valid neighbours of the refused ranges
  EXPECT_NO_THROW(position_order("\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", 4));
}

TEST(position_order, refuses_more_than_two_to_the_32_positions) {
  EXPECT_ERROR(position_order("k", (std::uint64_t(1) << 32) + 1), "at most 4294967296");
  EXPECT_ERROR(position_order("", ~std::uint64_t(0)), "at most 4294967296");
  EXPECT_ERROR(inverse_position_order("k", (std::uint64_t(1) << 32) + 1), "at most 4294967296");
}

} // namespace
} // namespace kavlen::codec
