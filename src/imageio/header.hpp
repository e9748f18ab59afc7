#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kavlen::imageio {

// What an image file says about itself, read without decoding its pixels. The formats are those
// that load_image reads, recognised from the content.

// Stored resolution in dots per inch across and down.
using Resolution = std::optional<std::pair<double, double>>;

// What an image file says about itself, without its pixels.
struct ImageHeader {
  std::string format;    // "PNG", "JPEG", "GIF", "TIFF", "WEBP", "HEIF", "BMP", "PPM"
  Mode mode = Mode::RGB; // the stored mode, the one load_image gives
  int width = 0;         // as displayed: an EXIF orientation that turns the image is applied
  int height = 0;
  Resolution dpi; // none when none is stored
};

// Reads only the file's header. Throws Error naming the file as "image '<path>'".
ImageHeader read_image_header(const std::string &path);

// The same, naming the file `what` in error messages (a copy of standard input, say).
ImageHeader read_image_header(const std::string &path, std::string_view what);

// The same for an image file held in memory.
ImageHeader read_image_header(std::span<const std::uint8_t> bytes, std::string_view what);

// Whether the file's start (at least its first KiB, or all of a shorter file) is that of an image
// format the loaders read.
bool is_image_start(std::span<const std::uint8_t> start);

} // namespace kavlen::imageio
