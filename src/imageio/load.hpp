#pragma once

#include "core/image.hpp"
#include "imageio/header.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavlen::imageio {

// Image files decoded whole. The loaders accept PNG, JPEG, GIF (its first frame), TIFF, WebP,
// HEIF, BMP and PPM/PGM/PBM, recognised from the content; files above max_image_pixels are
// refused before their pixels are decoded. Images come upright: an EXIF orientation is applied,
// and sizes are the sizes as displayed. Errors name the file as "image '<path>'".

struct ImageFile {
  Image image; // in the stored mode; 16-bit grey stays I16, other deep samples become 8-bit
  std::string format;
  Resolution dpi;
  int sample_bits = 8; // as stored where the image holds fewer: 16 for 16-bit samples (their
                       // high byte kept), 32 for floating point; 1- to 4-bit samples are widened
};

// Decodes the image file at path. Throws Error naming the path when it is missing, a folder,
// empty, truncated, not an image, or too large.
ImageFile load_image(const std::string &path);

// The same for an image file held in memory; `what` names it in error messages.
ImageFile load_image(std::span<const std::uint8_t> bytes, std::string_view what);

} // namespace kavlen::imageio
