/*
 * Shrinks images held in memory. thumbnail converts to a mode that resample accepts, has
 * thumbnail_size choose the size, and resample runs the libvips steps and checks what comes back.
 */
#include "imageio/resample.hpp"

#include "core/convert.hpp"
#include "core/error.hpp"
#include "imageio/vips.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace kavlen::imageio {

using vips::VError;
using vips::VImage;

Image resample(Image image, int width, int height, bool premultiplied) {
  const Mode mode = image.mode();
  if (mode != Mode::L && mode != Mode::LA && mode != Mode::RGB && mode != Mode::RGBA)
    throw Error("cannot resample an image in mode " + std::string(mode_name(mode)));
  const std::string sizes =
      size_text(image.width(), image.height()) + " to " + size_text(width, height);
  if (width <= 0 || height <= 0)
    throw Error("cannot resample " + sizes + ": a side would be 0 pixels");
  if (width > image.width() || height > image.height())
    throw Error("cannot resample " + sizes + ": images are only ever reduced");
  if (width == image.width() && height == image.height())
    return image;
  try {
    // This view borrows the pixels of `image`, and libvips computes lazily, so `image` must stay
    // unchanged until read_pixels has run.
    VImage in = to_vips(image);
    const bool alpha = premultiplied && (mode == Mode::LA || mode == Mode::RGBA);
    if (alpha)
      in = in.premultiply();
    VImage out = reduce_to(in, width, height);
    // Premultiplied work is done in floating point, and the cast below drops fractions: without
    // rounding, 199.9 would become 199.
    if (alpha)
      out = out.unpremultiply().round(VIPS_OPERATION_ROUND_RINT);
    if (out.format() != VIPS_FORMAT_UCHAR)
      out = out.cast(VIPS_FORMAT_UCHAR);
    if (out.width() != width || out.height() != height)
      throw Error("cannot resample " + sizes + ": the image library gave " +
                  size_text(out.width(), out.height()));
    return Image(width, height, mode, read_pixels(out));
  } catch (const VError &error) {
    throw Error("cannot resample " + sizes + ": " + vips_reason(error));
  }
}

// The products are taken in 64 bits so that large sides cannot overflow. For 4000 × 3000 in a 256
// × 256 box, the width limits and the height becomes 3000 × 256 / 4000 = 192. For 10000 × 10 in
// 100 × 100, the height rounds to 0 and is raised to 1.
std::pair<int, int> thumbnail_size(int width, int height, int box_width, int box_height) {
  if (width <= box_width && height <= box_height)
    return {width, height};
  // The side that limits the fit takes the box's size; the other follows the aspect ratio.
  if (std::int64_t(width) * box_height >= std::int64_t(height) * box_width)
    return {box_width, std::max(1, int(std::lround(double(height) * box_width / width)))};
  return {std::max(1, int(std::lround(double(width) * box_height / height))), box_height};
}

Image thumbnail(Image image, int box_width, int box_height) {
  switch (image.mode()) {
  case Mode::L:
  case Mode::RGB:
  case Mode::RGBA: break;
  case Mode::One:
  case Mode::I16: image = convert(std::move(image), Mode::L); break;
  case Mode::LA:
  case Mode::P: image = convert(std::move(image), Mode::RGBA); break;
  case Mode::CMYK: image = convert(std::move(image), Mode::RGB); break;
  }
  const auto [width, height] = thumbnail_size(image.width(), image.height(), box_width, box_height);
  // For a non-empty image and a box of positive sides, the size is never zero or larger than the
  // source, so it meets the checks in resample.
  return resample(std::move(image), width, height, true);
}

} // namespace kavlen::imageio
