/*
 * Checks pixel mode conversion on images of a few pixels whose results can be worked out by hand.
 * The second test covers the case where no conversion is needed.
 */
#include "core/convert.hpp"

#include "support/test_support.hpp"

namespace kavlen {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(convert, luma_drops_alpha_and_cmyk) {
  // ITU-R 601-2 luma, rounded; alpha dropped without compositing.
  const Image rgba(3, 1, Mode::RGBA, {255, 0, 0, 0, 0, 255, 0, 128, 10, 20, 30, 255});
  // Red gives 0.299 × 255 = 76.2, so 76, and green 0.587 × 255 = 149.7, so 150.
  const Image grey = convert(rgba, Mode::L);
  EXPECT_EQ(Bytes(grey.pixels().begin(), grey.pixels().end()), (Bytes{76, 150, 18}));
  const Image rgb = convert(rgba, Mode::RGB);
  EXPECT_EQ(Bytes(rgb.pixels().begin(), rgb.pixels().end()),
            (Bytes{255, 0, 0, 0, 255, 0, 10, 20, 30}));
  const Image back = convert(convert(rgb, Mode::RGBA), Mode::RGB);
  EXPECT_EQ(back, rgb);
  const Image la(1, 1, Mode::LA, {40, 7});
  EXPECT_EQ(convert(la, Mode::RGBA), Image(1, 1, Mode::RGBA, {40, 40, 40, 7}));
  EXPECT_EQ(convert(Image(1, 1, Mode::CMYK, {0, 255, 0, 0}), Mode::RGB),
            Image(1, 1, Mode::RGB, {255, 0, 255}));
  EXPECT_ERROR(convert(rgb, Mode::P), "cannot convert");
}

TEST(convert, an_image_in_the_mode_asked_for_comes_back_as_it_is) {
  Image image = test::noise_image(5, 4, Mode::RGB);
  // The address is taken before the move; finding it again afterwards proves the pixels were
  // handed over and not copied.
  const std::uint8_t *buffer = image.pixels().data();
  const Image same = convert(std::move(image), Mode::RGB);
  EXPECT_EQ(same.pixels().data(), buffer);
}

} // namespace
} // namespace kavlen
