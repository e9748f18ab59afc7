#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlen {

// The image layer on libvips. Every loader accepts PNG, JPEG, GIF (its first frame), TIFF, WebP,
// HEIF, BMP and PPM/PGM/PBM, recognised from the content; files above max_image_pixels are
// refused before their pixels are decoded. Images come upright: an EXIF orientation is applied,
// and sizes are the sizes as displayed. Errors name the file as "image '<path>'".

// Stored resolution in dots per inch across and down.
using Resolution = std::optional<std::pair<double, double>>;

// What an image file says about itself, without its pixels.
struct ImageHeader {
  std::string format;    // "PNG", "JPEG", "GIF", "TIFF", "WEBP", "HEIF", "BMP", "PPM"
  Mode mode = Mode::RGB; // the stored mode, the one load_image gives
  int width = 0;
  int height = 0;
  Resolution dpi; // none when none is stored
};

struct ImageFile {
  Image image; // in the stored mode; 16-bit grey stays I16, other deep samples become 8-bit
  std::string format;
  Resolution dpi;
};

// Reads only the file's header. Throws Error.
ImageHeader read_image_header(const std::string &path);

// The same, naming the file `what` in error messages (a copy of standard input, say).
ImageHeader read_image_header(const std::string &path, std::string_view what);

// Whether the file's start (at least its first KiB, or all of a shorter file) is that of an image
// format the loaders read.
bool is_image_start(std::span<const std::uint8_t> start);

// Decodes the image file at path. Throws Error naming the path when it is missing, a folder,
// empty, truncated, not an image, or too large.
ImageFile load_image(const std::string &path);

// The same for an image file held in memory; `what` names it in error messages.
ImageFile load_image(std::span<const std::uint8_t> bytes, std::string_view what);

// For a displayed width and height, the size to reduce an image to, or none to keep it.
using TargetSize = std::function<std::optional<std::pair<int, int>>(int width, int height)>;

// The image file at path as a page: RGB, anything transparent composited over white, reduced
// with Lanczos-3 to target's size. Decoded in one streamed pass; a JPEG is decoded at the
// largest DCT scale (1/2, 1/4 or 1/8) that keeps both sides at or above the target first.
Image load_cover(const std::string &path, const TargetSize &target);

// A preview of the image file at path: fitted within the box (see thumbnail_size) as L, RGB or
// RGBA, with the same shrink on load.
Image load_thumbnail(const std::string &path, int box_width, int box_height);

// A JPEG of the image's L or RGB form (lossy: for sample files, never for payload carriers).
std::vector<std::uint8_t> encode_jpeg(const Image &image, int quality = 90);

// Lanczos-3 resampling of an L, LA, RGB or RGBA image to exactly width × height, neither
// larger than the source (a reduction: every source pixel contributes). With premultiplied set,
// colour is weighted by alpha during filtering. The image itself when the size is its own.
// Throws Error when a side is 0 or would grow.
Image resample(Image image, int width, int height, bool premultiplied = false);

// The largest size within box_width × box_height that keeps the aspect ratio and never
// enlarges (each side at least 1).
std::pair<int, int> thumbnail_size(int width, int height, int box_width, int box_height);

// The image converted to L, RGB or RGBA as fits (L for 1 and I;16, RGBA for LA and P, RGB for
// CMYK) and reduced to thumbnail_size, colour weighted by alpha.
Image thumbnail(Image image, int box_width, int box_height);

} // namespace kavlen
