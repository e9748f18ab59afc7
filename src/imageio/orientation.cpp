/*
 * Builds the upright image by copying each source pixel to its computed place in a second buffer,
 * whose sides are exchanged for the orientations that swap them.
 */
#include "imageio/orientation.hpp"

#include <cstring>

namespace kavlen::imageio {

Image orient(Image image, int orientation) {
  if (orientation < 2 || orientation > 8)
    return image;
  const int width = image.width(), height = image.height();
  const bool swap = swaps_sides(orientation);
  const int out_width = swap ? height : width, out_height = swap ? width : height;
  // The swapping orientations transpose first (5 is the transpose itself); then the output's
  // columns, its rows or both are taken in reverse.
  const bool flip_x = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
  const bool flip_y = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
  Image out(out_width, out_height, image.mode());
  const std::size_t pixel = std::size_t(bytes_per_pixel(image.mode()));
  const std::uint8_t *in = image.pixels().data();
  std::uint8_t *dst = out.pixels().data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, in += pixel) {
      // For orientation 6, a 3 × 2 image becomes 2 × 3: source pixel (0, 0) stays at (0, 0) after
      // the swap, then flip_x moves it to column 1, the top right corner, as a clockwise quarter
      // turn does.
      int ox = swap ? y : x, oy = swap ? x : y;
      if (flip_x)
        ox = out_width - 1 - ox;
      if (flip_y)
        oy = out_height - 1 - oy;
      std::memcpy(dst + (std::size_t(oy) * std::size_t(out_width) + std::size_t(ox)) * pixel, in,
                  pixel);
    }
  }
  return out;
}

} // namespace kavlen::imageio
