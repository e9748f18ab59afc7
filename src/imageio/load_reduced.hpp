#pragma once

#include "core/image.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kavlen::imageio {

// Image files decoded and reduced in one streamed pass, for pages and previews: the formats of
// load_image, upright, with its errors. A JPEG is decoded at the largest DCT scale (1/2, 1/4 or
// 1/8) that keeps both sides at or above the target first.

// For a displayed width and height, the size to reduce an image to, or none to keep it.
using TargetSize = std::function<std::optional<std::pair<int, int>>(int width, int height)>;

// The image file at path as a page: RGB, anything transparent composited over white, reduced
// with Lanczos-3 to target's size.
Image load_cover(const std::string &path, const TargetSize &target);

// A preview of the image file at path: fitted within the box (see thumbnail_size) as L, RGB or
// RGBA, colour weighted by alpha.
Image load_thumbnail(const std::string &path, int box_width, int box_height);

} // namespace kavlen::imageio
