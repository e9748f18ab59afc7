#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct libdeflate_compressor;

namespace kavlen::compress {

// libdeflate's match search and its inflater, for the zlib streams of images.

// A libdeflate compressor at one level. Setting one up takes a while: keep it for many calls.
class MatchCompressor {
public:
  explicit MatchCompressor(int level); // throws Error when out of memory
  ~MatchCompressor();
  MatchCompressor(const MatchCompressor &) = delete;
  MatchCompressor &operator=(const MatchCompressor &) = delete;

  // The bytes as a zlib stream with libdeflate's match search, for data with repeated runs.
  // Throws Error when out of memory.
  std::vector<std::uint8_t> zlib(std::span<const std::uint8_t> data);

private:
  libdeflate_compressor *handle_;
};

// Inflates a zlib stream into exactly out.size() bytes with libdeflate. Returns false, with out
// partly written, when the stream is damaged or gives another size; throws Error when out of
// memory.
bool inflate_zlib(std::span<const std::uint8_t> zlib, std::span<std::uint8_t> out);

// The CRC-32 of the bytes, as a PNG chunk carries it.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The most bytes that `compressed` bytes of zlib data can inflate to: deflate expands at most
// about 1032:1, and 1024 bytes more are allowed for short streams.
std::uint64_t inflation_bound(std::uint64_t compressed);

// Whether `compressed` bytes of zlib data can inflate to as many as `inflated` bytes
// (inflation_bound). Data that cannot is refused before room for what it claims is made.
bool can_inflate_to(std::uint64_t compressed, double inflated);

} // namespace kavlen::compress
