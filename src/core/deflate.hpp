#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

struct libdeflate_compressor;

namespace kavlen {

// The two ways compressed images are written: libdeflate's match search at a level, and Huffman
// codes alone; and the way back from either.

// A libdeflate compressor at one level. Setting one up takes a while: keep it for many calls.
class MatchCompressor {
public:
  explicit MatchCompressor(int level); // throws Error when out of memory
  ~MatchCompressor();
  MatchCompressor(const MatchCompressor &) = delete;
  MatchCompressor &operator=(const MatchCompressor &) = delete;

  // The bytes as a zlib stream with libdeflate's match search, for data with repeated runs.
  std::vector<std::uint8_t> zlib(std::span<const std::uint8_t> data);

private:
  libdeflate_compressor *handle_;
};

// The bytes as a zlib stream of literals alone, in Huffman codes made for each block of 16 KiB
// (a block whose codes would not save anything is stored as it is). This is what zlib writes with
// Z_HUFFMAN_ONLY, a few times faster: on filtered photographs, whose residuals are noise to a
// match finder, codes alone give the smallest files of the fast ways.
std::vector<std::uint8_t> zlib_huffman_only(std::span<const std::uint8_t> data);

// The bands of rows a quick compression trial of an image of `height` rows looks at, as (first
// row, row count): four bands of eight spread over its height, or every row of a short image.
std::vector<std::pair<std::size_t, std::size_t>> trial_bands(std::size_t height);

// About the size of the bytes in Huffman codes alone: their order-0 entropy, with no byte taking
// under one bit, as no Huffman code is shorter.
double huffman_only_estimate(std::span<const std::uint8_t> data);

// Inflates a zlib stream into exactly out.size() bytes with libdeflate. Returns false, with out
// partly written, when the stream is damaged or gives another size; throws Error when out of
// memory.
bool inflate_zlib(std::span<const std::uint8_t> zlib, std::span<std::uint8_t> out);

} // namespace kavlen
