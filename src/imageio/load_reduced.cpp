#include "imageio/load_reduced.hpp"

#include "core/convert.hpp"
#include "core/error.hpp"
#include "core/file.hpp"
#include "imageio/bmp.hpp"
#include "imageio/jpeg_scaled.hpp"
#include "imageio/orientation.hpp"
#include "imageio/refuse.hpp"
#include "imageio/resample.hpp"
#include "imageio/vips.hpp"
#include "imageio/vips_file.hpp"

#include <vector>

namespace kavlen::imageio {

namespace {

using vips::VError;
using vips::VImage;
using vips::VSource;

// What a reduced load gives: a page (RGB over white) or a preview (L, RGB or RGBA, colour
// weighted by alpha while filtering).
enum class Shape { page, preview };

// The 8-bit image in the bands of its shape.
VImage shaped(VImage image, Shape shape) {
  const int bands = image.bands();
  const bool alpha = bands == 2 || bands == 4;
  if (shape == Shape::page) {
    if (alpha)
      image = image.flatten(VImage::option()->set("background", std::vector<double>{255}));
    return image.bands() == 1 ? VImage::bandjoin({image, image, image}) : image;
  }
  if (bands == 2) {
    const VImage grey = image.extract_band(0);
    image = VImage::bandjoin({grey, grey, grey, image.extract_band(1)});
  }
  return image;
}

Mode shaped_mode(int bands) { return bands == 1 ? Mode::L : bands == 3 ? Mode::RGB : Mode::RGBA; }

// The shaped image reduced to width × height in its stored orientation, then turned upright.
Image reduce_and_pull(VImage image, Shape shape, std::optional<std::pair<int, int>> size,
                      int orientation) {
  image = shaped(std::move(image), shape);
  if (size) {
    const auto [width, height] =
        swaps_sides(orientation) ? std::pair(size->second, size->first) : *size;
    const bool premultiply = shape == Shape::preview && image.bands() == 4;
    if (premultiply)
      image = image.premultiply();
    image = reduce_to(image, width, height);
    if (premultiply)
      image = image.unpremultiply().round(VIPS_OPERATION_ROUND_RINT);
    if (image.format() != VIPS_FORMAT_UCHAR)
      image = image.cast(VIPS_FORMAT_UCHAR);
    if (image.width() != width || image.height() != height)
      throw Error("the image library reduced to " + size_text(image.width(), image.height()) +
                  " instead of " + size_text(width, height));
  }
  Image pulled(image.width(), image.height(), shaped_mode(image.bands()), read_pixels(image));
  return orient(std::move(pulled), orientation);
}

// The file at path reduced for its shape; target gets the displayed size.
Image load_reduced(const std::string &path, const TargetSize &target, Shape shape) {
  init_vips();
  const std::string what = "image '" + path + "'";
  auto bytes = read_file(path, what);
  if (bytes.empty())
    refuse(what, "the file is empty");
  try {
    if (is_bmp(bytes)) {
      const Image decoded = decode_bmp(bytes, what);
      const VImage image = to_vips(decoded);
      return reduce_and_pull(image, shape, target(decoded.width(), decoded.height()), 1);
    }
    Opened opened =
        open_vips(VSource::new_from_memory(bytes.data(), bytes.size()), bytes, true, what);
    const bool swap = swaps_sides(opened.orientation);
    const int width = opened.image.width(), height = opened.image.height();
    const auto size = swap ? target(height, width) : target(width, height);
    if (size && opened.format == "JPEG") {
      const auto [want_width, want_height] = swap ? std::pair(size->second, size->first) : *size;
      int shrink = 8;
      while (shrink > 1 && ((width + shrink - 1) / shrink < want_width ||
                            (height + shrink - 1) / shrink < want_height))
        shrink /= 2;
      if (shrink > 1) {
        // The decoded scale is only read by the reduction: its storage is kept for the thread's
        // next cover, which would otherwise take a page fault for every 4 KiB it first touches.
        thread_local std::vector<std::uint8_t> room;
        if (auto decoded = decode_jpeg_scaled(bytes, shrink, what, std::move(room))) {
          // Nothing reads the file any more: its bytes go before the reduction takes memory.
          opened.image = VImage();
          std::vector<std::uint8_t>().swap(bytes);
          Image reduced = reduce_and_pull(to_vips(*decoded), shape, size, opened.orientation);
          if (decoded->pixels().size() <= (std::size_t(64) << 20))
            room = std::move(*decoded).take_pixels();
          return reduced;
        }
        const int orientation = opened.orientation;
        opened = open_vips(VSource::new_from_memory(bytes.data(), bytes.size()), bytes, true, what,
                           shrink);
        opened.orientation = orientation;
      }
    }
    VImage image = opened.image;
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK && image.bands() == 4) {
      // CMYK goes through the same arithmetic as convert(), in full.
      const Image rgb = convert(decode_stored(Opened{image, opened.format, {}, {}, 1}), Mode::RGB);
      return reduce_and_pull(to_vips(rgb), shape, size, opened.orientation);
    }
    return reduce_and_pull(eight_bit(image), shape, size, opened.orientation);
  } catch (const VError &error) {
    refuse(what, vips_reason(error));
  }
}

} // namespace

Image load_cover(const std::string &path, const TargetSize &target) {
  return load_reduced(path, target, Shape::page);
}

Image load_thumbnail(const std::string &path, int box_width, int box_height) {
  return load_reduced(
      path,
      [&](int width, int height) -> std::optional<std::pair<int, int>> {
        const auto size = thumbnail_size(width, height, box_width, box_height);
        if (size == std::pair(width, height))
          return std::nullopt;
        return size;
      },
      Shape::preview);
}

} // namespace kavlen::imageio
