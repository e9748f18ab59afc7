/*
 * Checks how a secret image is sized to fit a cover's capacity, which is width x height x 3
 * channels x n_bits. Each test feeds a table of cases to autofit_size and compares the size, mode
 * and reduced flag, or the error text. The cases sit on the limits, where one pixel or a few bits
 * decide the outcome.
 */
#include "codec/autofit.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kavlen::codec {
namespace {

// The cover holds 1024 x 768 x 3 = 2359296 bits, or 294912 bytes. Size fields and digest take 41,
// leaving 294871 grey pixels: 543 squared is 294849, while 544 squared is too many. At three bytes
// a pixel 98290 remain, hence 313.
TEST(autofit, worked_example_sizes) {
  struct Case {
    bool grayscale;
    int side;
    Mode mode;
  };
  for (const Case c : {Case{true, 543, Mode::L}, Case{false, 313, Mode::RGB}}) {
    const FitSize fit = autofit_size(1000, 1000, Mode::RGB, 1024, 768, 1, c.grayscale);
    EXPECT_EQ(fit.width, c.side);
    EXPECT_EQ(fit.height, c.side);
    EXPECT_EQ(fit.mode, c.mode);
    EXPECT_TRUE(fit.reduced);
  }
}

TEST(autofit, a_secret_that_fits_keeps_its_size_and_mode) {
  // 16 x 7 at depth 1 leaves room for exactly one grey pixel; 20 x 10 at depth 2 for 109 grey
  // or 36 colour pixels.
  struct Case {
    int secret_width, secret_height;
    Mode secret_mode;
    int cover_width, cover_height, n_bits;
    bool grayscale;
    Mode mode;
  };
  // The 36-pixel RGBA row fits only because alpha is not counted: 4 bytes a pixel would need 144
  // of the 109 available.
  const Case cases[] = {
      {1, 1, Mode::L, 16, 7, 1, false, Mode::L},
      {1, 1, Mode::RGB, 16, 7, 1, true, Mode::L},
      {109, 1, Mode::L, 20, 10, 2, false, Mode::L},     // max_pixels exactly
      {12, 9, Mode::RGBA, 20, 10, 2, true, Mode::L},    // grey counts 1 channel
      {6, 6, Mode::RGBA, 20, 10, 2, false, Mode::RGBA}, // not even converted
      {6, 6, Mode::P, 20, 10, 2, false, Mode::P},
      {9, 4, Mode::LA, 20, 10, 2, false, Mode::LA},
  };
  for (const auto &c : cases) {
    const FitSize fit = autofit_size(c.secret_width, c.secret_height, c.secret_mode, c.cover_width,
                                     c.cover_height, c.n_bits, c.grayscale);
    EXPECT_EQ(fit.width, c.secret_width);
    EXPECT_EQ(fit.height, c.secret_height);
    EXPECT_EQ(fit.mode, c.mode);
    EXPECT_FALSE(fit.reduced);
  }
}

TEST(autofit, shrinks_to_the_largest_size_that_fits) {
  struct Case {
    int cover_width, cover_height, n_bits;
    int secret_width, secret_height;
    bool grayscale;
    int width, height;
  };
  // The scale is the square root of max_pixels over the secret's pixels, and both sides round
  // down: 109 / 120 gives 0.9531, so 12 x 10 becomes 11.4 x 9.5, then 11 x 9.
  const Case cases[] = {
      {16, 7, 1, 2, 2, true, 1, 1},                // max_pixels 1
      {20, 10, 2, 12, 10, true, 11, 9},            // max_pixels 109: scale 0.9531
      {20, 10, 2, 12, 10, false, 6, 5},            // max_pixels 36: scale 0.5477
      {1024, 768, 4, 4000, 3000, false, 724, 543}, // scale 0.18102
  };
  for (const auto &c : cases) {
    const FitSize fit = autofit_size(c.secret_width, c.secret_height, Mode::RGB, c.cover_width,
                                     c.cover_height, c.n_bits, c.grayscale);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    EXPECT_TRUE(fit.reduced);
  }
}

TEST(autofit, refuses_covers_without_room) {
  struct Case {
    int width, height, n_bits;
    const char *error;
  };
  // The part before the pixels needs 328 bits, which separates the two errors. In the last row the
  // scale 0.0141 makes 0.7 of the height, rounded down to 0.
  const Case cases[] = {
      {10, 10, 1, "too small to hide any image"}, // 300 bits
      {6, 6, 3, "too small to hide any image"},   // 324 bits
      {3, 9, 4, "too small to hide any image"},   // 324 bits
      {10, 11, 1, "would shrink to 0 × 0"},       // 330 bits: room for no pixel
      {16, 7, 1, "would shrink to 1 × 0"},        // one pixel of room, 100 x 50 secret
  };
  for (const auto &c : cases)
    EXPECT_ERROR(autofit_size(100, 50, Mode::RGB, c.width, c.height, c.n_bits, true), c.error);
  EXPECT_ERROR(autofit_size(0, 0, Mode::L, 100, 100, 1, true), "secret image is empty");
}

} // namespace
} // namespace kavlen::codec
