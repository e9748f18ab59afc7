#include "imageio/refuse.hpp"

#include "core/error.hpp"
#include "core/image.hpp"

namespace kavlen {

void refuse(std::string_view what, const std::string &reason) {
  throw Error("cannot read " + std::string(what) + ": " + reason);
}

void check_pixel_count(std::int64_t width, std::int64_t height, std::string_view what) {
  if (std::uint64_t(width) * std::uint64_t(height) > max_image_pixels)
    refuse(what, size_text(width, height) + " pixels is more than the " +
                     std::to_string(max_image_pixels) + " allowed");
}

} // namespace kavlen
