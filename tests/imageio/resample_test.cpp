/*
 * Checks the reducing code by its output sizes, its refusals and the colour it mixes at a
 * transparent edge. Noise images serve where size and mode matter, and a hand-painted RGBA image
 * where pixel values do.
 */
#include "imageio/resample.hpp"

#include "support/test_support.hpp"

namespace kavlen {
namespace {

using test::noise_image;

TEST(resample, gives_the_exact_size) {
  struct Case {
    int width, height, to_width, to_height;
  };
  for (const Case &c : {Case{4000, 3, 1024, 1}, Case{1122, 8, 1023, 7}, Case{1025, 10, 1024, 9},
                        Case{10000, 2, 3, 1}, Case{7, 7, 7, 1}, Case{300, 200, 1, 1}}) {
    const Image out =
        imageio::resample(noise_image(c.width, c.height, Mode::RGB), c.to_width, c.to_height);
    EXPECT_EQ(out.width(), c.to_width);
    EXPECT_EQ(out.height(), c.to_height);
    EXPECT_EQ(out.mode(), Mode::RGB);
  }
  EXPECT_ERROR(imageio::resample(Image(10, 10, Mode::RGB), 5, 0), "a side would be 0 pixels");
  // One side growing by a single pixel is enough to be refused, even though the other keeps its
  // size.
  EXPECT_ERROR(imageio::resample(Image(10, 10, Mode::RGB), 11, 10), "only ever reduced");
}

TEST(resample, premultiplied_lends_no_colour_from_transparent_pixels) {
  // Left half opaque red, right half transparent green.
  Image image(8, 2, Mode::RGBA);
  // i counts pixels row by row, so i % 8 is the column and columns 0 to 3 are the red ones.
  for (int i = 0; i < 16; ++i) {
    auto *pixel = &image.pixels()[i * 4];
    const bool left = i % 8 < 4;
    pixel[0] = left ? 255 : 0, pixel[1] = left ? 0 : 255, pixel[3] = left ? 255 : 0;
  }
  // Each output pixel spans 8 / 3 = 2.67 columns, so the middle one covers 2.67 to 5.33 and mixes
  // both halves.
  const Image out = imageio::resample(image, 3, 1, true);
  for (int x = 0; x < 3; ++x) {
    const auto *pixel = &out.pixels()[x * 4];
    // A fully transparent pixel shows no colour, so its green value does not matter.
    if (pixel[3] > 0) {
      EXPECT_LE(pixel[1], 1) << "green leaked into pixel " << x;
    }
  }
}

TEST(resample, thumbnails_fit_the_box_and_never_enlarge) {
  struct Case {
    int width, height, box;
    std::pair<int, int> size;
  };
  // The tighter side sets the scale: 1000 × 250 in a box of 100 gives 250 × 100 / 1000 = 25. For
  // 5000 × 1 the height would be 0.02 and is held at 1, where resample refuses a side of 0.
  for (const Case &c : {Case{50, 30, 100, {50, 30}}, Case{1000, 250, 100, {100, 25}},
                        Case{1000, 250, 120, {120, 30}}, Case{250, 1000, 120, {30, 120}},
                        Case{5000, 1, 100, {100, 1}}}) {
    EXPECT_EQ(imageio::thumbnail_size(c.width, c.height, c.box, c.box), c.size);
  }
  const Image thumb = imageio::thumbnail(noise_image(40, 20, Mode::P), 10, 10);
  EXPECT_EQ(thumb.width(), 10);
  EXPECT_EQ(thumb.height(), 5);
}

} // namespace
} // namespace kavlen
