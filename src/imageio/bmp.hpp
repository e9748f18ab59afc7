#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kavlen::imageio {

// Windows and OS/2 bitmaps (BMP): uncompressed, 1 to 32 bits a pixel, with bit-field masks, and
// run-length compressed at 4 and 8 bits a pixel.

bool is_bmp(std::span<const std::uint8_t> bytes);

struct BmpHeader {
  int width = 0;
  int height = 0;
  Mode mode = Mode::RGB; // 1, L or P for palettes, RGB, or RGBA when a mask gives alpha
  std::optional<std::pair<double, double>> dpi;
};

// The header alone; throws Error naming `what` when it is damaged or unsupported.
BmpHeader bmp_header(std::span<const std::uint8_t> bytes, std::string_view what);

// The pixels in the header's mode (P held as RGBA, as Mode says). Throws Error naming `what`
// when the file is damaged, unsupported, or shorter than its pixels.
Image decode_bmp(std::span<const std::uint8_t> bytes, std::string_view what);

} // namespace kavlen::imageio
