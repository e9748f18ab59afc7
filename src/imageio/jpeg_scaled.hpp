#pragma once

// Inside the image layer: a JPEG decoded by libjpeg at a DCT scale.

#include "core/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kavlen::imageio {

// A JPEG of grey or colour samples decoded by libjpeg at 1/scale of its size (scale 2, 4 or 8), the
// scaled inverse DCT doing the first of the reduction: L or RGB, as libvips would decode it at that
// scale, without its pipeline. Nothing for other JPEGs (CMYK, 12-bit), left to libvips. The pixels
// go into `room`, whose storage is used again when it is large enough. Throws Error naming `what`
// when the data is damaged or ends early.
std::optional<Image> decode_jpeg_scaled(std::span<const std::uint8_t> bytes, int scale,
                                        std::string_view what, std::vector<std::uint8_t> room);

} // namespace kavlen::imageio
