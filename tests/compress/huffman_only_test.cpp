#include "compress/huffman_only.hpp"

#include "compress/libdeflate.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kavlen {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_zlib(const Bytes &compressed, std::size_t size) {
  Bytes out(size + 1);
  uLongf length = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, compressed.data(), uLong(compressed.size())), Z_OK);
  out.resize(length);
  return out;
}

// What zlib itself writes with a strategy: Z_HUFFMAN_ONLY for literals alone, Z_FIXED for the
// fixed codes, Z_DEFAULT_STRATEGY for matches.
Bytes with_zlib_strategy(const Bytes &data, int strategy) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, strategy);
  Bytes out(deflateBound(&stream, uLong(data.size())));
  stream.next_in = const_cast<std::uint8_t *>(data.data());
  stream.avail_in = uInt(data.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  out.resize(stream.total_out);
  return out;
}

// n bytes drawn with the probabilities that `weight` gives each byte value.
template <class Weight> Bytes drawn(std::size_t n, Weight weight, unsigned seed) {
  std::vector<double> weights(256);
  for (int value = 0; value < 256; ++value)
    weights[std::size_t(value)] = weight(value);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::mt19937 random(seed);
  Bytes data(n);
  for (auto &byte : data)
    byte = std::uint8_t(pick(random));
  return data;
}

// Residuals of a filtered photograph: small values either side of 0, as bytes.
Bytes residuals(std::size_t n, unsigned seed) {
  return drawn(
      n, [](int v) { return std::exp(-std::abs(std::int8_t(v)) / 6.0); }, seed);
}

TEST(huffman_deflate, inflaters_give_back_the_bytes) {
  struct Case {
    std::string name;
    Bytes data;
  };
  // Values 0 to 17 occurring 1, 2, 3, 5, 8 ... times, within one block: with the end of block, an
  // optimal code for these counts is 18 bits deep, more than deflate allows.
  Bytes long_codes;
  for (std::size_t i = 0, count = 1, next = 2; i < 18;
       ++i, count = std::exchange(next, count + next))
    long_codes.insert(long_codes.end(), count, std::uint8_t(i));
  Bytes every_value(256 * 300);
  for (std::size_t i = 0; i < every_value.size(); ++i)
    every_value[i] = std::uint8_t(i);
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {42}},
      {"one value", Bytes(40000, 7)},
      {"value 0 alone", Bytes(100, 0)},
      {"two values", drawn(
                         5000, [](int v) { return v == 3 || v == 200 ? 1.0 : 0.0; }, 1)},
      {"every value as often", every_value},
      {"noise", drawn(
                    50000, [](int) { return 1.0; }, 2)},
      {"long codes", long_codes},
      {"one block less a byte", residuals(16383, 4)},
      {"one block", residuals(16384, 5)},
      {"one block and a byte", residuals(16385, 6)},
      {"photograph", residuals(300000, 7)},
  };
  for (const Case &c : cases) {
    const Bytes compressed = compress::zlib_huffman_only(c.data);
    EXPECT_EQ(with_zlib(compressed, c.data.size()), c.data) << c.name;
    Bytes inflated(c.data.size());
    EXPECT_TRUE(compress::inflate_zlib(compressed, inflated)) << c.name;
    EXPECT_EQ(inflated, c.data) << c.name;
    // Never more than storing the bytes: 6 bytes a block of 16 KiB, and 7 for the stream.
    EXPECT_LE(compressed.size(), c.data.size() + 6 * (c.data.size() / 16384 + 1) + 7) << c.name;
  }
}

TEST(huffman_deflate, codes_are_as_short_as_zlib_makes_them) {
  for (const Bytes &data :
       {residuals(300000, 8), drawn(
                                  100000, [](int v) { return 1.0 / (1 + v); }, 9)}) {
    const double ours = double(compress::zlib_huffman_only(data).size()),
                 zlib = double(with_zlib_strategy(data, Z_HUFFMAN_ONLY).size());
    EXPECT_LT(ours, zlib * 1.01);
    EXPECT_LT(ours, double(data.size()) * 0.8);
  }
}

} // namespace
} // namespace kavlen
