/*
 * Pins down how a cover is shrunk to a limit on its longer side: the exact rounding of the new
 * size, the cases that hand the cover back untouched, and the refusal when a side would vanish.
 * cover_size gives no size when nothing needs to shrink, and resize_cover then returns an equal
 * image.
 */
#include "imaging/cover.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kavlen::imaging {
namespace {

using test::noise_image;

TEST(cover, shrinks_to_truncated_double_products) {
  struct Case {
    int width, height, max_dim, want_width, want_height;
  };
  // The scale is a double and the products are cut, not rounded. For 1122 × 800 it is 1024 / 1122
  // = 0.9127; the product 1122 × scale lands just under 1024 and gives 1023, and 800 × scale =
  // 730.1 gives 730. For 1025 × 10 the height 9.99 gives 9.
  const Case cases[] = {
      {4000, 3000, 1024, 1024, 768}, {4000, 3000, 720, 720, 540},  {3000, 4000, 720, 540, 720},
      {1122, 800, 1024, 1023, 730},  {800, 1122, 1024, 730, 1023}, {1025, 10, 1024, 1024, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " limit " << c.max_dim);
    const Image shrunk = resize_cover(Image(c.width, c.height, Mode::L), c.max_dim);
    EXPECT_EQ(shrunk.width(), c.want_width);
    EXPECT_EQ(shrunk.height(), c.want_height);
    EXPECT_EQ(shrunk.mode(), Mode::L);
  }
}

TEST(cover, comes_back_unchanged_without_limit_or_when_it_fits) {
  struct Case {
    int width, height, max_dim;
  };
  // Zero and negative limits mean no limit. A longer side equal to the limit already fits, and so
  // does an empty image.
  const Case cases[] = {
      {1500, 1200, 0},   {1500, 1200, -1}, {1024, 768, 1024},
      {768, 1024, 1024}, {500, 400, 1024}, {0, 0, 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " limit " << c.max_dim);
    EXPECT_FALSE(cover_size(c.width, c.height, c.max_dim));
    const Image cover = noise_image(c.width, c.height, Mode::RGB);
    EXPECT_EQ(resize_cover(cover, c.max_dim), cover);
  }
}

TEST(cover, keeps_mode_and_flat_colour) {
  const struct {
    Mode mode;
    std::uint8_t value;
  } cases[] = {{Mode::L, 17}, {Mode::LA, 200}, {Mode::RGB, 90}, {Mode::RGBA, 255}};
  // Averaging equal bytes should give the same byte back, so a difference above 1 means that a
  // channel was mixed with another or scaled by alpha without being restored.
  for (const auto &c : cases) {
    SCOPED_TRACE(mode_name(c.mode));
    Image cover(300, 200, c.mode);
    for (auto &byte : cover.pixels())
      byte = c.value;
    const Image shrunk = resize_cover(cover, 150);
    ASSERT_EQ(shrunk.width(), 150);
    ASSERT_EQ(shrunk.height(), 100);
    EXPECT_EQ(shrunk.mode(), c.mode);
    for (std::uint8_t byte : shrunk.pixels())
      ASSERT_LE(std::abs(int(byte) - int(c.value)), 1);
  }
}

TEST(cover, refuses_a_side_that_would_be_zero_pixels) {
  // 3 × 1024 / 5000 = 0.61 is cut to 0, and so is 2 × 720 / 3000 = 0.48 below.
  EXPECT_ERROR(resize_cover(Image(5000, 3, Mode::RGB), 1024),
               "cannot shrink cover 5000 × 3 to 1024 × 0: a side would be 0 pixels");
  EXPECT_ERROR(resize_cover(Image(2, 3000, Mode::L), 720), "2 × 3000 to 0 × 720");
}

} // namespace
} // namespace kavlen::imaging
