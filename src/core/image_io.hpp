#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlen {

// Files above this many pixels are refused before their pixels are decoded.
inline constexpr std::uint64_t max_image_pixels = 178'956'970;

struct ImageFile {
  Image image;        // decoded, in the mode the file stores (Mode), without conversion
  std::string format; // the format recognised from the content: "PNG", "JPEG", "GIF", …
  std::optional<std::pair<double, double>> dpi; // stored resolution, or none when none is stored
};

// Decodes the image file at path, recognising its format from the content. Throws Error
// naming the path when it is missing, a folder, empty, truncated, not an image, or too large.
ImageFile load_image(const std::string &path);

// The same for an image file held in memory; `what` names it in error messages.
ImageFile load_image(std::span<const std::uint8_t> bytes, std::string_view what);

// Lossless PNG of an L, LA, RGB or RGBA image (other modes are converted to RGB first).
std::vector<std::uint8_t> encode_png(const Image &image);

// A JPEG of the image's L or RGB form (lossy: for sample files, never for payload carriers).
std::vector<std::uint8_t> encode_jpeg(const Image &image, int quality = 90);

// Writes encode_png(image) to path through a temporary file in the same folder, renamed into
// place when complete; an existing file is never left half written. Throws Error.
void save_png(const Image &image, const std::string &path);

// Converts to L (ITU-R 601-2 luma), RGB or RGBA. Alpha is dropped without compositing; a mode
// without alpha gets alpha 255. Converting to the image's own mode returns a copy.
Image convert(const Image &image, Mode to);

// Lanczos-3 resampling of an L, LA, RGB or RGBA image to exactly width × height, neither
// larger than the source (a reduction: every source pixel contributes). With premultiplied set,
// colour is weighted by alpha during filtering. Throws Error when a side is 0 or would grow.
Image resample(const Image &image, int width, int height, bool premultiplied = false);

// The largest size within box_width × box_height that keeps the aspect ratio and never
// enlarges (each side at least 1).
std::pair<int, int> thumbnail_size(int width, int height, int box_width, int box_height);

// A copy of the image, converted to L, RGB or RGBA as fits, reduced to thumbnail_size.
Image thumbnail(const Image &image, int box_width, int box_height);

} // namespace kavlen
