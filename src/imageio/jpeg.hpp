#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <vector>

namespace kavlen::imageio {

// A JPEG of the image's L or RGB form (lossy: for sample files, never for payload carriers).
// Throws Error for an empty image.
std::vector<std::uint8_t> encode_jpeg(const Image &image, int quality = 90);

} // namespace kavlen::imageio
