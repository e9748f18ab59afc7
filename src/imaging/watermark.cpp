/*
 * Stamps a watermark onto a cover at any of nine anchors. The watermark is brought to RGBA and
 * scaled to the cover's width first, because the anchor positions depend on its final size. The
 * cover is then made an opaque RGBA copy, each ticked anchor is composited onto it in turn, and
 * the result goes back to RGB. Where marks overlap, a later one blends over the earlier ones, so
 * the anchor order shows in the pixels.
 */
#include "imaging/watermark.hpp"

#include "core/convert.hpp"
#include "core/error.hpp"
#include "imageio/load.hpp"
#include "imageio/resample.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace kavlen::imaging {

namespace {

// How an anchor places the watermark along one axis.
enum class Align { near, centre, far };

struct Anchor {
  Align x;
  Align y;
};

// Indexed like anchor_names.
constexpr std::array<Anchor, 9> anchors = {{
    {Align::near, Align::near},
    {Align::centre, Align::near},
    {Align::far, Align::near},
    {Align::near, Align::centre},
    {Align::centre, Align::centre},
    {Align::far, Align::centre},
    {Align::near, Align::far},
    {Align::centre, Align::far},
    {Align::far, Align::far},
}};

// The margin applies only at the edges: base 1000 and mark 100 give 20 for near, 450 for centre
// and 880 for far. A far mark wider than the base less its margin gets a negative position, which
// composite clips.
int axis_position(Align align, int base, int mark) {
  switch (align) {
  case Align::near: return watermark_margin;
  // >> on a negative value is an arithmetic shift, so this halves toward negative infinity.
  case Align::centre: return (base - mark) >> 1;
  case Align::far: return base - mark - watermark_margin;
  }
  return 0;
}

std::string size_text(int width, int height) {
  return std::to_string(width) + " × " + std::to_string(height);
}

// x / 255 rounded to the nearest whole number, exact for 0 ≤ x ≤ 255 × 255 (x / 255 never
// ends in exactly one half).
inline std::uint32_t div255(std::uint32_t x) {
  // Adding 128 first turns truncation into rounding: 127 gives 0, 128 gives 1.
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Straight-alpha source-over of one watermark pixel onto one base pixel, both RGBA.
inline void blend_pixel(std::uint8_t *dst, const std::uint8_t *src) {
  const std::uint32_t a = src[3];
  // Besides saving work, this return keeps out_a below from being 0 over a fully transparent base,
  // where the division would fail.
  if (a == 0)
    return;
  if (a == 255) {
    std::copy_n(src, 4, dst);
    return;
  }
  const std::uint32_t rest = 255 - a;
  const std::uint32_t base_a = dst[3];
  // An opaque base stays opaque, so its alpha is left alone. Source 200 at alpha 128 over 100
  // gives div255(200 × 128 + 100 × 127) = 150.
  if (base_a == 255) {
    for (int c = 0; c < 3; ++c)
      dst[c] = static_cast<std::uint8_t>(div255(src[c] * a + dst[c] * rest));
    return;
  }
  // A translucent base: the general rule, colours weighted by their alphas and divided by the
  // alpha of the result, both scaled by 255.
  const std::uint32_t out_a = a * 255 + base_a * rest;
  for (int c = 0; c < 3; ++c) {
    // The sum is at most 255 × out_a, and out_a at most 255 × 255, so twice the sum plus out_a
    // still fits 32 bits. With both alphas 128, 200 over 100 gives 8153600 / 48896, rounded to
    // 167, and an alpha of 192.
    const std::uint32_t sum = src[c] * a * 255 + dst[c] * base_a * rest;
    dst[c] = static_cast<std::uint8_t>((2 * sum + out_a) / (2 * out_a));
  }
  dst[3] = static_cast<std::uint8_t>(div255(out_a));
}

// Composites watermark over base with its top-left pixel at (x, y), clipped to the base.
void composite(Image &base, const Image &watermark, std::int64_t x, std::int64_t y) {
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(x + watermark.width(), base.width());
  const std::int64_t bottom = std::min<std::int64_t>(y + watermark.height(), base.height());
  if (left >= right || top >= bottom)
    return;
  const std::size_t base_stride = std::size_t(base.width()) * 4;
  const std::size_t mark_stride = std::size_t(watermark.width()) * 4;
  std::uint8_t *base_pixels = base.pixels().data();
  const std::uint8_t *mark_pixels = watermark.pixels().data();
  for (std::int64_t row = top; row < bottom; ++row) {
    std::uint8_t *dst = base_pixels + std::size_t(row) * base_stride + std::size_t(left) * 4;
    // Subtracting the position skips the clipped part of the mark: at x = −30, left is 0 and
    // reading starts at the mark's column 30.
    const std::uint8_t *src =
        mark_pixels + std::size_t(row - y) * mark_stride + std::size_t(left - x) * 4;
    for (std::int64_t col = left; col < right; ++col, dst += 4, src += 4)
      blend_pixel(dst, src);
  }
}

} // namespace

std::optional<std::size_t> anchor_index(std::string_view name) {
  const auto found = std::find(anchor_names.begin(), anchor_names.end(), name);
  if (found == anchor_names.end())
    return std::nullopt;
  return std::size_t(found - anchor_names.begin());
}

std::pair<int, int> anchor_position(std::size_t index, int base_width, int base_height,
                                    int mark_width, int mark_height) {
  // at() throws std::out_of_range for an index of 9 or more.
  const Anchor &anchor = anchors.at(index);
  return {axis_position(anchor.x, base_width, mark_width),
          axis_position(anchor.y, base_height, mark_height)};
}

std::vector<std::pair<int, int>> placements(const Placements &positions, int base_width,
                                            int base_height, int mark_width, int mark_height) {
  std::vector<std::pair<int, int>> result;
  for (std::size_t index = 0; index < positions.size(); ++index)
    if (positions[index])
      result.push_back(anchor_position(index, base_width, base_height, mark_width, mark_height));
  return result;
}

Image scale_watermark(const Image &watermark, int cover_width) {
  if (watermark.mode() != Mode::RGBA)
    throw Error("cannot scale a watermark in mode " + std::string(mode_name(watermark.mode())) +
                ": it must be RGBA");
  // Truncated, so a cover 1005 wide allows 100 pixels, and one under 10 wide allows none, which
  // ends in the error below. Only the width is limited; a tall mark may still reach past the
  // cover.
  const int max_width = static_cast<int>(cover_width * 0.1);
  if (watermark.width() <= max_width)
    return watermark;
  const double ratio = static_cast<double>(max_width) / watermark.width();
  const int width = static_cast<int>(watermark.width() * ratio);
  const int height = static_cast<int>(watermark.height() * ratio);
  if (width <= 0 || height <= 0)
    throw Error("cannot scale watermark " + size_text(watermark.width(), watermark.height()) +
                " to " + size_text(width, height) + " for a cover " + std::to_string(cover_width) +
                " pixels wide: a side would be 0 pixels");
  return imageio::resample(watermark, width, height, true);
}

Image &apply_watermark_positions(Image &base, const Image &watermark, const Placements &positions) {
  // Checked before any pixel is written, so a refused call leaves base as it was.
  if (base.mode() != Mode::RGBA || watermark.mode() != Mode::RGBA)
    throw Error("cannot composite a " + std::string(mode_name(watermark.mode())) +
                " watermark onto a " + std::string(mode_name(base.mode())) +
                " image: both must be RGBA");
  for (const auto &[x, y] :
       placements(positions, base.width(), base.height(), watermark.width(), watermark.height()))
    composite(base, watermark, x, y);
  return base;
}

Image stamp_watermark(const Image &cover, const Image &scaled, const Placements &positions) {
  // Alpha 255 everywhere, also for a cover that brings an alpha channel of its own.
  Image base = convert(cover.mode() == Mode::RGB ? cover : convert(cover, Mode::RGB), Mode::RGBA);
  apply_watermark_positions(base, scaled, positions);
  // Blending onto an opaque base keeps every alpha at 255, so dropping the channel here loses
  // nothing.
  return convert(base, Mode::RGB);
}

Image load_watermark(const std::string &watermark_path) {
  return convert(imageio::load_image(watermark_path).image, Mode::RGBA);
}

Image watermark_cover(const Image &cover, const std::string &watermark_path,
                      const Placements &positions) {
  // Loading and scaling finish before stamping starts, so a failure in either comes before any
  // compositing.
  return stamp_watermark(cover, scale_watermark(load_watermark(watermark_path), cover.width()),
                         positions);
}

} // namespace kavlen::imaging
