/*
 * Checks autofit_secret, which fits a secret image to a cover of a given size and bit depth, from
 * two sides. One test holds its result against codec::autofit_size, the calculation alone, so that
 * the two cannot drift apart. The other sends each fitted secret through encode_stego and
 * decode_stego with the same key and depth. Images are seeded noise, so a failing case fails again
 * on the next run.
 */
#include "protect/secret.hpp"

#include "codec/autofit.hpp"
#include "codec/stego.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace kavlen::protect {
namespace {

using test::noise_image;

// The pixels follow the size and mode that autofit_size works out; a secret that fits comes
// back untouched.
TEST(autofit_secret, gives_the_fit_that_autofit_size_works_out) {
  struct Case {
    Image secret;
    int cover_width, cover_height, n_bits;
    bool grayscale;
  };
  const Case cases[] = {
      {noise_image(1000, 1000, Mode::RGB), 1024, 768, 1, true},
      {noise_image(1000, 1000, Mode::RGB), 1024, 768, 1, false},
      {noise_image(12, 10, Mode::RGBA), 20, 10, 2, false},
      {noise_image(109, 1, Mode::L), 20, 10, 2, false},
      {noise_image(6, 6, Mode::RGBA), 20, 10, 2, false},
      {noise_image(6, 6, Mode::P), 20, 10, 2, false},
      {noise_image(9, 4, Mode::LA), 20, 10, 2, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.secret.width() << "x" << c.secret.height() << " "
                                    << mode_name(c.secret.mode()));
    const codec::FitSize fit =
        codec::autofit_size(c.secret.width(), c.secret.height(), c.secret.mode(), c.cover_width,
                            c.cover_height, c.n_bits, c.grayscale);
    const Image fitted =
        autofit_secret(c.secret, c.cover_width, c.cover_height, c.n_bits, c.grayscale);
    EXPECT_EQ(fitted.width(), fit.width);
    EXPECT_EQ(fitted.height(), fit.height);
    EXPECT_EQ(fitted.mode(), fit.mode);
    // Whole images can be compared only here: after a reduction or a change of mode the pixels are
    // new, and the test has no reference for them.
    if (!fit.reduced && fit.mode == c.secret.mode()) {
      EXPECT_EQ(fitted, c.secret);
    }
  }
}

TEST(autofit_secret, every_result_is_accepted_by_encode) {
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
        // Seed 2 keeps the secret apart from the cover, which uses seed 1. With equal seeds the
        // 97x61 RGB case would hide an image in itself.
        const Image secret = noise_image(c.secret_width, c.secret_height, c.mode, 2);
        Image fitted;
        try {
          fitted = autofit_secret(secret, cover.width(), cover.height(), n_bits, grayscale);
        } catch (const Error &error) {
          // only an elongated secret may fail: its short side would shrink to 0
          EXPECT_NE(std::string(error.what()).find("would shrink to"), std::string::npos)
              << error.what();
          // A refused secret leaves nothing to encode. The codec calls below stay outside the try,
          // so an error from them fails the test.
          continue;
        }
        EXPECT_LE(fitted.width(), secret.width());
        EXPECT_LE(fitted.height(), secret.height());
        // This works both ways: L is required when grey is asked for or the secret is L already,
        // and ruled out otherwise, as for a P secret with grayscale off.
        EXPECT_EQ(fitted.mode() == Mode::L, grayscale || c.mode == Mode::L);
        const Image stego = codec::encode_stego(cover, fitted, "k", n_bits);
        const Image back = codec::decode_stego(stego, "k", n_bits);
        // Only the size is compared after the round trip, not the pixels.
        EXPECT_EQ(back.width(), fitted.width());
        EXPECT_EQ(back.height(), fitted.height());
      }
}

} // namespace
} // namespace kavlen::protect
