#include "codec/autofit.hpp"

#include "codec/stego.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kavlen::codec {
namespace {

using test::noise_image;

TEST(autofit, worked_example_sizes) {
  const Image cover(1024, 768, Mode::RGB);
  const Image secret = noise_image(1000, 1000, Mode::RGB);
  struct Case {
    bool grayscale;
    int side;
    Mode mode;
  };
  for (const Case c : {Case{true, 543, Mode::L}, Case{false, 313, Mode::RGB}}) {
    const Image fitted = autofit_secret(secret, cover.width(), cover.height(), 1, c.grayscale);
    EXPECT_EQ(fitted.width(), c.side);
    EXPECT_EQ(fitted.height(), c.side);
    EXPECT_EQ(fitted.mode(), c.mode);
  }
}

TEST(autofit, a_secret_that_fits_keeps_its_size_and_mode) {
  // 16 x 7 at depth 1 leaves room for exactly one grey pixel; 20 x 10 at depth 2 for 109 grey
  // or 36 colour pixels.
  struct Case {
    Image secret;
    int cover_width, cover_height, n_bits;
    bool grayscale;
    Mode mode;
  };
  const Case cases[] = {
      {noise_image(1, 1, Mode::L), 16, 7, 1, false, Mode::L},
      {noise_image(1, 1, Mode::RGB), 16, 7, 1, true, Mode::L},
      {noise_image(109, 1, Mode::L), 20, 10, 2, false, Mode::L},     // max_pixels exactly
      {noise_image(12, 9, Mode::RGBA), 20, 10, 2, true, Mode::L},    // grey counts 1 channel
      {noise_image(6, 6, Mode::RGBA), 20, 10, 2, false, Mode::RGBA}, // not even converted
      {noise_image(6, 6, Mode::P), 20, 10, 2, false, Mode::P},
      {noise_image(9, 4, Mode::LA), 20, 10, 2, false, Mode::LA},
  };
  for (const auto &c : cases) {
    const Image cover(c.cover_width, c.cover_height, Mode::RGB);
    const Image fitted =
        autofit_secret(c.secret, cover.width(), cover.height(), c.n_bits, c.grayscale);
    EXPECT_EQ(fitted.width(), c.secret.width());
    EXPECT_EQ(fitted.height(), c.secret.height());
    EXPECT_EQ(fitted.mode(), c.mode);
    if (c.mode == c.secret.mode()) {
      EXPECT_EQ(fitted, c.secret);
    }
  }
}

TEST(autofit, every_result_is_accepted_by_encode) {
  struct Case {
    int cover_width, cover_height;
    int secret_width, secret_height;
    Mode mode;
  };
  const Case cases[] = {
      {16, 7, 2, 2, Mode::RGB},        {16, 7, 2, 2, Mode::L},       {20, 10, 13, 9, Mode::L},
      {20, 10, 7, 6, Mode::RGB},       {33, 17, 40, 40, Mode::RGBA}, {33, 17, 200, 3, Mode::P},
      {50, 40, 120, 90, Mode::LA},     {50, 40, 64, 64, Mode::One},  {50, 40, 64, 64, Mode::CMYK},
      {64, 48, 300, 200, Mode::I16},   {97, 61, 97, 61, Mode::RGB},  {128, 96, 1000, 7, Mode::L},
      {200, 150, 640, 480, Mode::RGB},
  };
  for (const auto &c : cases)
    for (int n_bits = 1; n_bits <= 4; ++n_bits)
      for (bool grayscale : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << "cover " << c.cover_width << "x" << c.cover_height << " secret "
                     << c.secret_width << "x" << c.secret_height << " " << mode_name(c.mode)
                     << " depth " << n_bits << (grayscale ? " grey" : " colour"));
        const Image cover = noise_image(c.cover_width, c.cover_height, Mode::RGB);
        const Image secret = noise_image(c.secret_width, c.secret_height, c.mode, 2);
        Image fitted;
        try {
          fitted = autofit_secret(secret, cover.width(), cover.height(), n_bits, grayscale);
        } catch (const Error &error) {
          // only an elongated secret may fail: its short side would shrink to 0
          EXPECT_NE(std::string(error.what()).find("would shrink to"), std::string::npos)
              << error.what();
          continue;
        }
        EXPECT_LE(fitted.width(), secret.width());
        EXPECT_LE(fitted.height(), secret.height());
        EXPECT_EQ(fitted.mode() == Mode::L, grayscale || c.mode == Mode::L);
        const Image stego = encode_stego(cover, fitted, "k", n_bits);
        const Image back = decode_stego(stego, "k", n_bits);
        EXPECT_EQ(back.width(), fitted.width());
        EXPECT_EQ(back.height(), fitted.height());
      }
}

TEST(autofit, shrinks_to_the_largest_size_that_fits) {
  struct Case {
    int cover_width, cover_height, n_bits;
    int secret_width, secret_height;
    bool grayscale;
    int width, height;
  };
  const Case cases[] = {
      {16, 7, 1, 2, 2, true, 1, 1},                // max_pixels 1
      {20, 10, 2, 12, 10, true, 11, 9},            // max_pixels 109: scale 0.9531
      {20, 10, 2, 12, 10, false, 6, 5},            // max_pixels 36: scale 0.5477
      {1024, 768, 4, 4000, 3000, false, 724, 543}, // scale 0.18102
  };
  for (const auto &c : cases) {
    const Image fitted = autofit_secret(noise_image(c.secret_width, c.secret_height, Mode::RGB),
                                        c.cover_width, c.cover_height, c.n_bits, c.grayscale);
    EXPECT_EQ(fitted.width(), c.width);
    EXPECT_EQ(fitted.height(), c.height);
  }
}

TEST(autofit, refuses_covers_without_room) {
  const Image secret = noise_image(100, 50, Mode::RGB);
  struct Case {
    int width, height, n_bits;
    const char *error;
  };
  const Case cases[] = {
      {10, 10, 1, "too small to hide any image"}, // 300 bits
      {6, 6, 3, "too small to hide any image"},   // 324 bits
      {3, 9, 4, "too small to hide any image"},   // 324 bits
      {10, 11, 1, "would shrink to 0 × 0"},       // 330 bits: room for no pixel
      {16, 7, 1, "would shrink to 1 × 0"},        // one pixel of room, 100 x 50 secret
  };
  for (const auto &c : cases)
    EXPECT_ERROR(autofit_secret(secret, c.width, c.height, c.n_bits, true), c.error);
  EXPECT_ERROR(autofit_secret(Image(0, 0, Mode::L), 100, 100, 1, true), "secret image is empty");
}

} // namespace
} // namespace kavlen::codec
