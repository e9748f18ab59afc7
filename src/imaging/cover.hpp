#pragma once

#include "core/image.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavlen::imaging {

// The size a width × height cover is reduced to under the dimension limit max_dim, or none
// when no reduction applies (max_dim ≤ 0, or no side above it). Each side is the double
// product of the side and the scale, truncated: 1122 × 800 with 1024 gives 1023 × 730.
// A side may come out 0 (5000 × 3 with 1024 gives 1024 × 0); resize_cover refuses that.
std::optional<std::pair<int, int>> cover_size(int width, int height, int max_dim);

// cover_size, refusing a side of 0 pixels as resize_cover does: throws Error "cannot shrink cover
// 'narrow.png' of 1 × 2000 to 0 × 1024: a side would be 0 pixels", naming the path when one is
// given.
std::optional<std::pair<int, int>> checked_cover_size(int width, int height, int max_dim,
                                                      std::string_view path = {});

// The image reduced with Lanczos-3 so that no side exceeds max_dim, or the image itself when
// max_dim ≤ 0 or it already fits; never enlarged. Accepts L, LA, RGB and RGBA. Throws Error
// when a side of the reduced image would be 0 pixels.
Image resize_cover(Image image, int max_dim);

// The cover file at path made ready as resize_cover would make its RGB form, in one streamed
// pass: upright, anything transparent composited over white. Throws Error as resize_cover does,
// and when the file cannot be read.
Image load_cover(const std::string &path, int max_dim);

} // namespace kavlen::imaging
