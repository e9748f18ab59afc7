/*
 * Works out how far a cover must shrink to fit a dimension limit, and shrinks it. An image in
 * memory and a file on disk both take their target size from the same checked calculation, so they
 * agree on sizes and on what is refused. An empty size means no reduction.
 */
#include "imaging/cover.hpp"

#include "core/error.hpp"
#include "imageio/load_reduced.hpp"
#include "imageio/resample.hpp"

#include <algorithm>
#include <string>

namespace kavlen::imaging {

std::optional<std::pair<int, int>> cover_size(int width, int height, int max_dim) {
  if (max_dim <= 0)
    return std::nullopt;
  // A zero side divides to infinity and so never decides the scale.
  const double limit = max_dim;
  // The 1.0 rules out enlarging: 3000 × 2000 under 1500 gives min(0.5, 0.75, 1.0) = 0.5, so 1500 ×
  // 1000.
  const double scale = std::min({limit / width, limit / height, 1.0});
  if (scale >= 1.0)
    return std::nullopt;
  return std::pair{static_cast<int>(width * scale), static_cast<int>(height * scale)};
}

std::optional<std::pair<int, int>> checked_cover_size(int width, int height, int max_dim,
                                                      std::string_view path) {
  const auto size = cover_size(width, height, max_dim);
  if (size && (size->first == 0 || size->second == 0))
    throw Error("cannot shrink cover " + (path.empty() ? "" : "'" + std::string(path) + "' of ") +
                size_text(width, height) + " to " + size_text(size->first, size->second) +
                ": a side would be 0 pixels");
  return size;
}

Image resize_cover(Image image, int max_dim) {
  const auto size = checked_cover_size(image.width(), image.height(), max_dim);
  if (!size)
    return image;
  return imageio::resample(std::move(image), size->first, size->second);
}

Image load_cover(const std::string &path, int max_dim) {
  // The callback holds path by reference, so it must not be kept beyond this call.
  return imageio::load_cover(path, [max_dim, &path](int width, int height) {
    return checked_cover_size(width, height, max_dim, path);
  });
}

} // namespace kavlen::imaging
