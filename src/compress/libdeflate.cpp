/*
 * Wraps libdeflate for zlib streams: compression through a handle kept between calls, with
 * inflation, checksums and size limits as free functions. Compressing works in the handle's own
 * state, so one object must not serve two threads at once.
 */
#include "compress/libdeflate.hpp"

#include "compress/output_room.hpp"
#include "core/error.hpp"

#include <libdeflate.h>

#include <memory>

namespace kavlen::compress {

MatchCompressor::MatchCompressor(int level) : handle_(libdeflate_alloc_compressor(level)) {
  if (!handle_)
    throw Error("cannot set up the deflate compressor: out of memory");
}

MatchCompressor::~MatchCompressor() { libdeflate_free_compressor(handle_); }

std::vector<std::uint8_t> MatchCompressor::zlib(std::span<const std::uint8_t> data) {
  const std::size_t bound = libdeflate_zlib_compress_bound(handle_, data.size());
  const OutputRoom room(bound);
  const std::size_t size =
      libdeflate_zlib_compress(handle_, data.data(), data.size(), room.bytes.get(), bound);
  // Zero is libdeflate's sign that the output did not fit, which the bound above rules out for a
  // whole stream.
  if (size == 0)
    throw Error("compressing image data failed");
  return room.take(room.bytes.get() + size);
}

bool inflate_zlib(std::span<const std::uint8_t> zlib, std::span<std::uint8_t> out) {
  const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater)
    throw Error("cannot inflate compressed data: out of memory");
  // With this count passed in, libdeflate also reports success for a stream that ends early, so
  // the size is compared as well.
  std::size_t produced = 0;
  return libdeflate_zlib_decompress(inflater.get(), zlib.data(), zlib.size(), out.data(),
                                    out.size(), &produced) == LIBDEFLATE_SUCCESS &&
         produced == out.size();
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// For 10 compressed bytes this gives 10 * 1032 + 1024 = 11344.
std::uint64_t inflation_bound(std::uint64_t compressed) { return compressed * 1032 + 1024; }

bool can_inflate_to(std::uint64_t compressed, double inflated) {
  return double(inflation_bound(compressed)) >= inflated;
}

} // namespace kavlen::compress
