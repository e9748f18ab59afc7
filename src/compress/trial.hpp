#pragma once

#include "compress/libdeflate.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kavlen::compress {

// Whether image rows are better compressed with libdeflate's matches or in Huffman codes alone
// (zlib_huffman_only), judged on a sample of them.

// The bands of rows a quick compression trial of an image of `height` rows looks at, as (first
// row, row count): four bands of eight spread over its height, or every row of a short image.
std::vector<std::pair<std::size_t, std::size_t>> trial_bands(std::size_t height);

// The trial bands of `rows`, each row `stride` bytes, joined: the sample a trial compresses.
std::vector<std::uint8_t> trial_sample(std::span<const std::uint8_t> rows, std::size_t stride);

// About the size of the bytes in Huffman codes alone: their order-0 entropy, with no byte taking
// under one bit, as no Huffman code is shorter.
double huffman_only_estimate(std::span<const std::uint8_t> data);

// A compressor at libdeflate's fastest level, one for each thread: in a trial it stands in for
// the slower levels that matches are then written with.
MatchCompressor &fastest_compressor();

// What a sample comes to, in bytes, each way: in Huffman codes alone (estimated) and with
// matches at the fastest level. Matches pay when they come out smaller.
struct Trial {
  double huffman_only = 0;
  double matches = 0;
  bool matches_pay() const { return matches < huffman_only; }
};

Trial run_trial(std::span<const std::uint8_t> sample);

} // namespace kavlen::compress
