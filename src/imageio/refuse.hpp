#pragma once

// Inside the image layer: how a file is refused.

#include <cstdint>
#include <string>
#include <string_view>

namespace kavlen::imageio {

// Throws Error "cannot read <what>: <reason>".
[[noreturn]] void refuse(std::string_view what, const std::string &reason);

// Refuses an image above max_image_pixels, or with a side longer than the image library takes
// (10,000,000 pixels), naming its size.
void check_pixel_count(std::int64_t width, std::int64_t height, std::string_view what);

} // namespace kavlen::imageio
