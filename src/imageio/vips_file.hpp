#pragma once

// Inside the image layer: an image file opened by libvips, checked before its pixels are decoded.

#include "core/image.hpp"
#include "imageio/header.hpp"

#include <vips/vips8>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavlen::imageio {

// An image file opened by libvips: its header is read, its pixels are decoded on demand.
struct Opened {
  vips::VImage image;
  std::string format;
  std::optional<Mode> stored; // where the bands do not tell the stored mode
  Resolution dpi;
  int orientation = 1;
  int sample_bits = 8; // as decoded: 16 for 16-bit samples, 8 also for widened 1- to 4-bit ones
};

// Opens from a source, which must outlive the image. `head` is the file's start, or all of it
// when `whole` (then a PNG is also checked for being complete). `shrink` > 1 asks a JPEG
// decoder for that DCT scale. Throws Error naming `what` for a file that is not a raster image
// of ours, too large, or (when whole) too short for its pixels; and vips::VError.
Opened open_vips(const vips::VSource &source, std::span<const std::uint8_t> head, bool whole,
                 std::string_view what, int shrink = 1);

// The stored-mode image of an opened file, upright. Throws vips::VError.
Image decode_stored(const Opened &opened);

} // namespace kavlen::imageio
