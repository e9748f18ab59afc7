#pragma once

#include "core/image.hpp"

#include <utility>

namespace kavlen::imageio {

// Images reduced in memory with libvips' Lanczos-3.

// Lanczos-3 resampling of an L, LA, RGB or RGBA image to exactly width × height, neither
// larger than the source (a reduction: every source pixel contributes). With premultiplied set,
// colour is weighted by alpha during filtering. The image itself when the size is its own.
// Throws Error for another mode, and when a side is 0 or would grow.
Image resample(Image image, int width, int height, bool premultiplied = false);

// The largest size within box_width × box_height that keeps the aspect ratio and never
// enlarges (each side at least 1).
std::pair<int, int> thumbnail_size(int width, int height, int box_width, int box_height);

// The image converted to L, RGB or RGBA as fits (L for 1 and I;16, RGBA for LA and P, RGB for
// CMYK) and reduced to thumbnail_size, colour weighted by alpha.
Image thumbnail(Image image, int box_width, int box_height);

} // namespace kavlen::imageio
