/*
 * Gives refusals one wording and one exception type, and applies the size limits, the pixel count
 * before the single sides.
 */
#include "imageio/refuse.hpp"

#include "core/error.hpp"
#include "core/image.hpp"

#include <vips/vips.h>

namespace kavlen::imageio {

void refuse(std::string_view what, const std::string &reason) {
  throw Error("cannot read " + std::string(what) + ": " + reason);
}

void check_pixel_count(std::int64_t width, std::int64_t height, std::string_view what) {
  if (above_pixel_limit(width, height))
    refuse(what, size_text(width, height) + " pixels is more than the " +
                     std::to_string(max_image_pixels) + " allowed");
  // The image library takes no side above this, however few pixels the image has.
  constexpr std::int64_t longest_side = VIPS_MAX_COORD;
  // Each side is tested by itself because a long, thin image can pass the pixel count. A side
  // equal to the limit is still accepted.
  if (width > longest_side || height > longest_side)
    refuse(what, size_text(width, height) + " pixels has a side longer than the " +
                     std::to_string(longest_side) + " pixels allowed");
}

} // namespace kavlen::imageio
