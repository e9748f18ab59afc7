/*
 * Tests watermarking from the bottom up: anchor names, positions, scaling to the cover width,
 * blending, and at last watermark_cover, which reads the mark from a file and does it all.
 * Blending is compared with a slow reference that walks the anchors in order and tests each pixel
 * against the base's bounds. That reference takes its positions from anchor_position, so the table
 * of hand-computed placements is what guards the positions themselves. It also expects an opaque
 * base; translucent bases are covered by fixed values.
 */
#include "imaging/watermark.hpp"

#include "core/convert.hpp"
#include "imageio/png.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kavlen::imaging {
namespace {

using test::noise_image;
using Position = std::pair<int, int>;

// Flags stand in anchor order, row by row from the top left: index 2 is the top right, 4 the
// center and 7 the bottom center.
constexpr Placements all_anchors = {true, true, true, true, true, true, true, true, true};
constexpr Placements no_anchor = {};

// The name must be one that anchor_index knows, because its result is dereferenced without a
// check.
Placements only(std::string_view name) {
  Placements positions{};
  positions[*anchor_index(name)] = true;
  return positions;
}

// The pixel is repeated over the bytes, so it needs as many values as the mode has bytes per
// pixel; any other length would shift the channels from one pixel to the next.
Image filled(int width, int height, Mode mode, std::vector<std::uint8_t> pixel) {
  Image image(width, height, mode);
  auto bytes = image.pixels();
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = pixel[i % pixel.size()];
  return image;
}

// Overwrites each fourth byte, the alpha, since reference_apply is right for opaque bases only.
Image opaque_noise(int width, int height, std::uint32_t seed) {
  Image image = noise_image(width, height, Mode::RGBA, seed);
  for (std::size_t i = 3; i < image.pixels().size(); i += 4)
    image.pixels()[i] = 255;
  return image;
}

// The row offset is computed as std::size_t and then scaled by the pixel size: (20, 20) in an RGBA
// image 41 wide starts at byte (20 × 41 + 20) × 4 = 3360. The caller must keep x and y inside the
// image.
std::vector<std::uint8_t> pixel_at(const Image &image, int x, int y) {
  const int n = bytes_per_pixel(image.mode());
  const auto bytes = image.pixels().subspan((std::size_t(y) * image.width() + x) * n, n);
  return {bytes.begin(), bytes.end()};
}

// Straight source-over onto an opaque pixel, written the slow obvious way.
std::uint8_t reference_blend(int source, int dest, int alpha) {
  // 255 × 128 over 0 gives 32640 / 255 = 128. A tie cannot occur, because 255 is odd and no whole
  // number divided by it ends in exactly one half.
  return static_cast<std::uint8_t>(std::lround((source * alpha + dest * (255 - alpha)) / 255.0));
}

// Every ticked anchor in order, blended pixel by pixel with bounds checks, for an opaque base.
Image reference_apply(Image base, const Image &mark, const Placements &positions) {
  // Later anchors blend over what earlier ones left, so where marks overlap the order changes the
  // result. The base comes in by value, which leaves the caller's image as it was.
  for (std::size_t anchor = 0; anchor < 9; ++anchor) {
    if (!positions[anchor])
      continue;
    const auto [x, y] =
        anchor_position(anchor, base.width(), base.height(), mark.width(), mark.height());
    for (int j = 0; j < mark.height(); ++j)
      for (int i = 0; i < mark.width(); ++i) {
        // Positions may be negative or beyond the base, so this test has to come before the pixel
        // address is formed.
        if (x + i < 0 || x + i >= base.width() || y + j < 0 || y + j >= base.height())
          continue;
        const auto src = pixel_at(mark, i, j);
        // Three channels are written and alpha is left alone, as an opaque base stays at 255.
        std::uint8_t *dst = &base.pixels()[(std::size_t(y + j) * base.width() + x + i) * 4];
        for (int c = 0; c < 3; ++c)
          dst[c] = reference_blend(src[c], dst[c], src[3]);
      }
  }
  return base;
}

TEST(watermark, anchor_names_map_to_their_order) {
  for (std::size_t i = 0; i < anchor_names.size(); ++i)
    EXPECT_EQ(anchor_index(anchor_names[i]), i);
  EXPECT_EQ(anchor_index("bottom_center"), 7u);
  // Names must match exactly: a capital letter, another spelling or an empty name finds no anchor.
  EXPECT_FALSE(anchor_index("Center"));
  EXPECT_FALSE(anchor_index("bottom_centre"));
  EXPECT_FALSE(anchor_index(""));
}

TEST(watermark, placements_follow_the_anchor_table) {
  struct Case {
    int base_width, base_height, mark_width, mark_height;
    Placements positions;
    std::vector<Position> want;
  };
  // The outer anchors keep a margin of 20 and the middle ones halve the free space: 1024 − 102 −
  // 20 = 902 and (1024 − 102) / 2 = 461. Odd remainders round down, so (768 − 51) / 2 = 358.5
  // gives 358. For the tall mark the middle row is (768 − 2000) / 2 = −616 and the bottom row 768
  // − 2000 − 20 = −1252.
  const Case cases[] = {
      {1024,
       768,
       102,
       51,
       all_anchors,
       {{20, 20},
        {461, 20},
        {902, 20},
        {20, 358},
        {461, 358},
        {902, 358},
        {20, 697},
        {461, 697},
        {902, 697}}},
      {1023, 730, 102, 51, only("center"), {{460, 339}}},
      // Taller than the cover: the middle and bottom rows start above it.
      {1024,
       768,
       100,
       2000,
       {true, false, false, true, false, false, false, false, true},
       {{20, 20}, {20, -616}, {904, -1252}}},
      // Negative odd differences halve toward negative infinity: −5 gives −3.
      {10, 10, 15, 15, only("center"), {{-3, -3}}},
      {10, 11, 15, 15, only("center"), {{-3, -2}}},
      {1024, 768, 102, 51, no_anchor, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mark_width << " x " << c.mark_height << " on "
                                    << c.base_width << " x " << c.base_height);
    EXPECT_EQ(placements(c.positions, c.base_width, c.base_height, c.mark_width, c.mark_height),
              c.want);
  }
  EXPECT_EQ(anchor_position(2, 1024, 768, 102, 51), Position(902, 20));
}

TEST(watermark, scales_to_a_tenth_of_the_cover_width) {
  struct Case {
    int width, height, cover_width, want_width, want_height;
  };
  // The widest a mark may be is cover width / 10, cut to whole pixels: 1024 gives 102. A height of
  // 40 × 102 / 103 = 39.6 gives 39. For 168 × 84 the double product lands just under 102 × 51 and
  // gives 101 × 50. Marks no wider than the limit keep their size, however tall they are.
  const Case cases[] = {
      {500, 250, 1024, 102, 51}, {103, 40, 1024, 102, 39},     {102, 40, 1024, 102, 40},
      {168, 84, 1024, 101, 50},  {100, 2000, 1024, 100, 2000}, {40, 20, 400, 40, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " on " << c.cover_width);
    const Image mark = noise_image(c.width, c.height, Mode::RGBA);
    const Image scaled = scale_watermark(mark, c.cover_width);
    EXPECT_EQ(scaled.width(), c.want_width);
    EXPECT_EQ(scaled.height(), c.want_height);
    EXPECT_EQ(scaled.mode(), Mode::RGBA);
    // An equal width means no scaling, so the pixels must come back unchanged too.
    if (c.want_width == c.width) {
      EXPECT_EQ(scaled, mark);
    }
  }
}

TEST(watermark, scaling_refuses_a_zero_side_and_other_modes) {
  // 9 / 10 is cut to 0, which leaves no width at all. The next case fails on height instead: 10 ×
  // 102 / 3000 = 0.34.
  EXPECT_ERROR(scale_watermark(Image(50, 20, Mode::RGBA), 9),
               "cannot scale watermark 50 × 20 to 0 × 0 for a cover 9 pixels wide: a side would "
               "be 0 pixels");
  EXPECT_ERROR(scale_watermark(Image(3000, 10, Mode::RGBA), 1024), "102 × 0");
  EXPECT_ERROR(scale_watermark(Image(500, 250, Mode::RGB), 1024), "must be RGBA");
}

TEST(watermark, transparent_pixels_lend_no_colour_when_scaled) {
  // Opaque blue on the left, fully transparent red on the right.
  Image mark(200, 100, Mode::RGBA);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      std::uint8_t *p = &mark.pixels()[(std::size_t(y) * 200 + x) * 4];
      p[0] = x < 100 ? 0 : 255;
      p[2] = x < 100 ? 255 : 0;
      p[3] = x < 100 ? 255 : 0;
    }
  // A cover of 500 allows a width of 50, so the mark shrinks by four and the colour edge at column
  // 100 falls between output columns 24 and 25.
  const Image scaled = scale_watermark(mark, 500);
  ASSERT_EQ(scaled.width(), 50);
  for (int y = 0; y < scaled.height(); ++y)
    for (int x = 0; x < scaled.width(); ++x) {
      const auto p = pixel_at(scaled, x, y);
      // Nearly transparent pixels are left out, because at a very low alpha one rounding step can
      // move the straight colour a long way: 255 / 8 is about 32.
      if (p[3] > 8) {
        ASSERT_LE(p[0], 2) << "at " << x << ", " << y << " alpha " << int(p[3]);
      }
    }
}

TEST(watermark, blends_exact_pixels) {
  struct Case {
    std::vector<std::uint8_t> base, mark, want;
  };
  // In the last case both alphas are 128, so the result has 128 + 128 × 127 / 255 = 191.75, stored
  // as 192. The base weighs 63.75 of that, giving red 255 × 63.75 / 191.75 = 84.8, or 85, and the
  // mark gives blue 170. Over a base with alpha 0 the mark's colour and alpha come through whole.
  const Case cases[] = {
      {{0, 0, 0, 255}, {255, 1, 2, 128}, {128, 1, 1, 255}},        // 32640 / 255, 128 / 255 up
      {{100, 255, 0, 255}, {200, 0, 2, 1}, {100, 254, 0, 255}},    // 25600 / 255 = 100.4
      {{10, 20, 30, 255}, {0, 0, 0, 0}, {10, 20, 30, 255}},        // transparent: untouched
      {{10, 20, 30, 255}, {1, 2, 3, 255}, {1, 2, 3, 255}},         // opaque: replaced
      {{0, 255, 77, 255}, {100, 0, 200, 200}, {78, 55, 173, 255}}, // 20000 / 255 = 78.4
      // Translucent bases follow the general source-over rule.
      {{9, 9, 9, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},
      {{255, 0, 0, 128}, {0, 0, 255, 128}, {85, 0, 170, 192}},
  };
  for (const Case &c : cases) {
    // The top-left anchor puts a 1 × 1 mark on pixel (20, 20) of a 41 × 41 base.
    Image big = filled(41, 41, Mode::RGBA, c.base);
    // Its left neighbour must keep the base colour, which shows that the mark did not spill over.
    apply_watermark_positions(big, filled(1, 1, Mode::RGBA, c.mark), only("top_left"));
    EXPECT_EQ(pixel_at(big, 20, 20), c.want);
    EXPECT_EQ(pixel_at(big, 19, 20), c.base);
  }
}

TEST(watermark, blend_rounds_to_nearest_for_every_input) {
  // Pixel (x, y) of the mark carries colour x and alpha y, so one pass over each base value c
  // covers every (colour, base, alpha) triple.
  Image mark(256, 256, Mode::RGBA);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      std::uint8_t *p = &mark.pixels()[(std::size_t(y) * 256 + x) * 4];
      p[0] = std::uint8_t(x);
      p[1] = std::uint8_t(255 - x);
      // For a fixed y, x ^ y also runs through all 256 values as x does, so the blue channel
      // covers the same triples in another order.
      p[2] = std::uint8_t(x ^ y);
      p[3] = std::uint8_t(y);
    }
  for (int c = 0; c < 256; ++c) {
    const auto v = std::uint8_t(c);
    // 276 is the top-left margin of 20 plus the 256 pixels of the mark, so nothing is clipped and
    // each alpha and colour is reached.
    Image base = filled(276, 276, Mode::RGBA, {v, v, v, 255});
    apply_watermark_positions(base, mark, only("top_left"));
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const std::uint8_t *p = &base.pixels()[(std::size_t(y + 20) * 276 + x + 20) * 4];
        const std::uint8_t want[] = {reference_blend(x, c, y), reference_blend(255 - x, c, y),
                                     reference_blend(x ^ y, c, y), 255};
        ASSERT_TRUE(std::equal(want, want + 4, p))
            << "colour " << x << " over " << c << " at alpha " << y;
      }
  }
}

TEST(watermark, composites_in_order_and_clips_at_every_edge) {
  struct Case {
    int base_width, base_height, mark_width, mark_height;
    Placements positions;
  };
  // In the last case the center anchor alone touches the base: (1 − 3) / 2 = −1 puts the middle
  // pixel of the mark on it, while the others start at 20 or −22 on at least one axis.
  const Case cases[] = {
      {1024, 768, 102, 51, all_anchors},
      {1024, 768, 100, 2000, all_anchors},    // runs off the top and bottom edges
      {60, 40, 100, 50, all_anchors},         // larger than the base: off all four edges
      {200, 100, 120, 70, all_anchors},       // neighbouring anchors overlap
      {200, 100, 120, 70, only("top_right")}, // off the left edge only by its width
      {1, 1, 3, 3, all_anchors},
  };
  for (const bool opaque : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.mark_width << " x " << c.mark_height << " on " << c.base_width << " x "
                   << c.base_height << (opaque ? " opaque" : " translucent"));
      // The base is opaque in both rounds, as the reference requires; the opaque flag changes the
      // mark alone. Different seeds keep the two images from sharing their noise.
      const Image base = opaque_noise(c.base_width, c.base_height, 3);
      const Image mark = opaque ? opaque_noise(c.mark_width, c.mark_height, 4)
                                : noise_image(c.mark_width, c.mark_height, Mode::RGBA, 4);
      Image result = base;
      // Blending happens in place and the same object is returned, so the addresses must match.
      EXPECT_EQ(&apply_watermark_positions(result, mark, c.positions), &result);
      EXPECT_EQ(result, reference_apply(base, mark, c.positions));
    }
  }
}

TEST(watermark, tall_mark_is_blended_only_where_it_overlaps) {
  Image mark(100, 2000, Mode::RGBA);
  for (int y = 0; y < 2000; ++y)
    for (int x = 0; x < 100; ++x) {
      std::uint8_t *p = &mark.pixels()[(std::size_t(y) * 100 + x) * 4];
      // Each mark pixel carries its own place: the row in two bytes, red high and green low, and
      // the column in blue. Row 616 is 2 × 256 + 104, stored as 2 and 104, so a wrong clipping
      // offset shows as a wrong row.
      p[0] = std::uint8_t(y >> 8);
      p[1] = std::uint8_t(y);
      p[2] = std::uint8_t(x);
      p[3] = 255;
    }
  const struct {
    const char *anchor;
    int x, y;
  } cases[] = {{"top_center", 462, 20}, {"center", 462, -616}, {"bottom_right", 904, -1252}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.anchor);
    const Image base = filled(1024, 768, Mode::RGBA, {1, 2, 3, 255});
    Image result = base;
    apply_watermark_positions(result, mark, only(c.anchor));
    for (int y = 0; y < 768; ++y)
      for (int x = 0; x < 1024; ++x) {
        // Turns a base row into a mark row: with the mark starting at −616, base row 0 shows mark
        // row 616.
        const int row = y - c.y;
        const bool covered = x >= c.x && x < c.x + 100 && row >= 0 && row < 2000;
        const auto want = covered
                              ? std::vector<std::uint8_t>{std::uint8_t(row >> 8), std::uint8_t(row),
                                                          std::uint8_t(x - c.x), 255}
                              : std::vector<std::uint8_t>{1, 2, 3, 255};
        ASSERT_EQ(pixel_at(result, x, y), want) << "at " << x << ", " << y;
      }
  }
}

TEST(watermark, transparent_mark_changes_nothing) {
  const Image base = opaque_noise(300, 200, 5);
  Image result = base;
  // The mark is white under its zero alpha, so a blend that ignored alpha would show at once.
  apply_watermark_positions(result, filled(30, 20, Mode::RGBA, {255, 255, 255, 0}), all_anchors);
  EXPECT_EQ(result, base);
}

TEST(watermark, refuses_modes_other_than_rgba) {
  Image rgb(10, 10, Mode::RGB);
  Image rgba(10, 10, Mode::RGBA);
  // Base and mark are checked separately, and the message names the mode that was refused.
  EXPECT_ERROR(apply_watermark_positions(rgb, rgba, all_anchors), "RGB image: both must be RGBA");
  EXPECT_ERROR(apply_watermark_positions(rgba, Image(2, 2, Mode::L), all_anchors), "L watermark");
}

TEST(watermark_cover, stamps_the_scaled_file_at_the_ticked_anchors) {
  test::TempDir dir;
  const std::string path = dir.file("mark.png");
  imageio::save_png(filled(40, 20, Mode::RGB, {255, 0, 0}), path); // no alpha: fully opaque
  const Image cover = filled(200, 100, Mode::RGB, {90, 91, 92});
  // The mark may be 200 / 10 = 20 wide, so 40 × 20 becomes 20 × 10. It lands at x = (200 − 20) / 2
  // = 90 and y = 100 − 10 − 20 = 70, and the result is RGB like the cover.
  const Image result = watermark_cover(cover, path, only("bottom_center"));
  ASSERT_EQ(result.width(), 200);
  ASSERT_EQ(result.height(), 100);
  ASSERT_EQ(result.mode(), Mode::RGB);
  // Scaled to 20 × 10, placed at (90, 70).
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool covered = x >= 90 && x < 110 && y >= 70 && y < 80;
      const auto want =
          covered ? std::vector<std::uint8_t>{255, 0, 0} : std::vector<std::uint8_t>{90, 91, 92};
      ASSERT_EQ(pixel_at(result, x, y), want) << "at " << x << ", " << y;
    }
}

TEST(watermark_cover, blends_a_translucent_file_like_apply) {
  test::TempDir dir;
  const std::string path = dir.file("mark.png");
  // A width of 30 is exactly a tenth of the 300-pixel cover, so the mark is not scaled and the
  // reference can use it as it is.
  const Image mark = noise_image(30, 20, Mode::RGBA, 7);
  imageio::save_png(mark, path);
  const Image cover = noise_image(300, 200, Mode::RGB, 8);
  // The reference works on four-byte pixels, so the cover goes to RGBA first and back to RGB after
  // blending.
  Image want = convert(cover, Mode::RGBA);
  want = convert(reference_apply(want, mark, all_anchors), Mode::RGB);
  EXPECT_EQ(watermark_cover(cover, path, all_anchors), want);
}

TEST(watermark_cover, no_anchor_returns_the_cover_unchanged_but_reads_the_file) {
  test::TempDir dir;
  const std::string path = dir.file("mark.png");
  imageio::save_png(noise_image(500, 250, Mode::RGBA), path);
  const Image cover = noise_image(1024, 768, Mode::RGB, 9);
  // With no anchor ticked the file is still read and scaled: the cover comes back equal, but a
  // missing file fails, and so does a cover 9 wide, whose mark would have 9 / 10 = 0 pixels.
  EXPECT_EQ(watermark_cover(cover, path, no_anchor), cover);
  EXPECT_ERROR(watermark_cover(cover, dir.file("missing.png"), no_anchor), "missing.png");
  EXPECT_ERROR(watermark_cover(noise_image(9, 9, Mode::RGB), path, no_anchor),
               "a side would be 0 pixels");
}

} // namespace
} // namespace kavlen::imaging
