#pragma once

// Inside the compressors: the buffer a zlib stream is written into.

#include "core/error.hpp"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace kavlen::compress {

// Room for compressed data: at most `bound` bytes, of which only the written ones are ever touched,
// so a large worst-case bound costs no memory beyond what the data compresses to.
struct OutputRoom {
  explicit OutputRoom(std::size_t bound) : bytes(new (std::nothrow) std::uint8_t[bound]) {
    if (!bytes)
      throw Error("not enough memory for " + std::to_string(bound) + " bytes of compressed data");
  }
  std::unique_ptr<std::uint8_t[]> bytes; // left uninitialised
  // The bytes up to `end` as the exact-sized result.
  std::vector<std::uint8_t> take(const std::uint8_t *end) const {
    const std::uint8_t *start = bytes.get();
    return std::vector<std::uint8_t>(start, end);
  }
};

} // namespace kavlen::compress
