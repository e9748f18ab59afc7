#include "imaging/cover.hpp"

#include "core/error.hpp"
#include "core/image_io.hpp"

#include <algorithm>
#include <string>

namespace kavlen::imaging {

std::optional<std::pair<int, int>> cover_size(int width, int height, int max_dim) {
  if (max_dim <= 0)
    return std::nullopt;
  // A zero side divides to infinity and so never decides the scale.
  const double limit = max_dim;
  const double scale = std::min({limit / width, limit / height, 1.0});
  if (scale >= 1.0)
    return std::nullopt;
  return std::pair{static_cast<int>(width * scale), static_cast<int>(height * scale)};
}

Image resize_cover(const Image &image, int max_dim) {
  const auto size = cover_size(image.width(), image.height(), max_dim);
  if (!size)
    return image;
  const auto [width, height] = *size;
  if (width == 0 || height == 0)
    throw Error("cannot shrink cover " + std::to_string(image.width()) + " × " +
                std::to_string(image.height()) + " to " + std::to_string(width) + " × " +
                std::to_string(height) + ": a side would be 0 pixels");
  return resample(image, width, height);
}

} // namespace kavlen::imaging
