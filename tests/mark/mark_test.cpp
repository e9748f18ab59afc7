#include "mark/mark.hpp"
#include "mark/pattern.hpp"

#include "codec/stego.hpp"
#include "core/convert.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kavlen::mark {
namespace {

Image crop(const Image &image, int left, int top, int width, int height) {
  const int step = bytes_per_pixel(image.mode());
  Image out(width, height, image.mode());
  for (int y = 0; y < height; ++y)
    std::copy_n(image.pixels().begin() + (std::ptrdiff_t(top + y) * image.width() + left) * step,
                width * step, out.pixels().begin() + std::ptrdiff_t(y) * width * step);
  return out;
}

// Every 2 × 2 block averaged into one pixel.
Image half_size(const Image &image) {
  const int step = bytes_per_pixel(image.mode());
  Image out(image.width() / 2, image.height() / 2, image.mode());
  auto at = [&](int x, int y, int c) {
    return int(image.pixels()[(std::size_t(y) * std::size_t(image.width()) + std::size_t(x)) *
                                  std::size_t(step) +
                              std::size_t(c)]);
  };
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x)
      for (int c = 0; c < step; ++c)
        out.pixels()[(std::size_t(y) * std::size_t(out.width()) + std::size_t(x)) *
                         std::size_t(step) +
                     std::size_t(c)] =
            std::uint8_t((at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                          at(2 * x + 1, 2 * y + 1, c) + 2) /
                         4);
  return out;
}

// Resampled bilinearly at `scale` and turned by `degrees` about the middle, cut to the part
// that was inside.
Image scaled_and_turned(const Image &image, double scale, double degrees) {
  const int step = bytes_per_pixel(image.mode());
  const double turn = degrees * M_PI / 180, c = std::cos(turn) / scale, s = std::sin(turn) / scale;
  const int width = int(image.width() * scale * 0.9), height = int(image.height() * scale * 0.9);
  Image out(width, height, image.mode());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dx = x - width / 2.0, dy = y - height / 2.0;
      const double sx = image.width() / 2.0 + c * dx + s * dy;
      const double sy = image.height() / 2.0 - s * dx + c * dy;
      const int x0 = int(sx), y0 = int(sy);
      const double fx = sx - x0, fy = sy - y0;
      for (int k = 0; k < step; ++k) {
        auto at = [&](int px, int py) {
          return double(
              image.pixels()[(std::size_t(py) * std::size_t(image.width()) + std::size_t(px)) *
                                 std::size_t(step) +
                             std::size_t(k)]);
        };
        const double value = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                             fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
        out.pixels()[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(step) +
                     std::size_t(k)] = std::uint8_t(std::lround(value));
      }
    }
  return out;
}

// An RGB photo with the pixels where `part` holds darkened to `kept` / `of` of their value: a
// picture with a pattern of its own.
Image patterned(int width, int height, unsigned seed, const std::function<bool(int, int)> &part,
                int kept, int of) {
  Image page = fixtures::photo_image(width, height, seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (part(x, y))
        for (int k = 0; k < 3; ++k) {
          std::uint8_t &value =
              page.pixels()[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 +
                            std::size_t(k)];
          value = std::uint8_t(value * kept / of);
        }
  return page;
}

Image brighter(Image image) {
  for (std::uint8_t &value : image.pixels())
    value = std::uint8_t(std::min(255L, std::lround(value * 1.15)));
  return image;
}

Image marked(std::optional<std::uint32_t> id, Mode mode = Mode::RGB) {
  Image image = fixtures::photo_image(512, 384, 7);
  if (mode != Mode::RGB)
    image = convert(std::move(image), mode);
  embed(image, "the key", id);
  return image;
}

TEST(mark, is_found_with_its_number_after_cropping_shrinking_and_brightening) {
  const Image page = marked(654321);
  struct Case {
    const char *what;
    std::function<Image(const Image &)> attack;
    double scale;
  };
  const Case cases[] = {
      {"untouched", [](const Image &image) { return image; }, 1.0},
      {"cropped at an odd place", [](const Image &image) { return crop(image, 37, 23, 300, 250); },
       1.0},
      {"shrunk to half", half_size, 0.5},
      {"brighter", brighter, 1.0},
  };
  for (const Case &c : cases) {
    const Detection found = detect(c.attack(page), "the key");
    EXPECT_TRUE(found.found) << c.what;
    EXPECT_LT(found.false_alarm, found_below) << c.what;
    EXPECT_EQ(found.id, 654321U) << c.what;
    EXPECT_NEAR(found.scale, c.scale, 0.01) << c.what;
    EXPECT_NEAR(found.angle, 0, 0.2) << c.what;
  }
  // The crop's tile corner: the page's corners sit every 128 pixels from (0, 0).
  const Detection cropped = detect(crop(page, 37, 23, 300, 250), "the key");
  EXPECT_NEAR(cropped.offset_x, 128 - 37, 1);
  EXPECT_NEAR(cropped.offset_y, 128 - 23, 1);
}

// A pattern whose period divides the tile's (dots every 32 pixels) adds its own lines to every
// fold, loud enough to outweigh the mark even on the untouched page unless they are held down.
TEST(mark, is_found_on_a_pattern_that_repeats_within_the_tile) {
  Image page = patterned(
      512, 512, 9,
      [](int x, int y) {
        const int dx = x % 32 - 16, dy = y % 32 - 16;
        return dx * dx + dy * dy < 120;
      },
      6, 7);
  embed(page, "the key", 99);
  EXPECT_TRUE(detect(page, "the key").found);
  for (const auto &[scale, degrees] : {std::pair{0.75, 0.0}, std::pair{1.0, 1.0}})
    EXPECT_TRUE(detect(scaled_and_turned(page, scale, degrees), "the key").found)
        << scale << " " << degrees;
}

// An icon-sized page posted at a larger size: two or three periods of a stretched tile.
TEST(mark, is_found_on_a_small_page_enlarged_almost_three_times) {
  Image page = fixtures::photo_image(256, 256, 5);
  embed(page, "the key", 77);
  const Detection found = detect(scaled_and_turned(page, 2.8, 0), "the key");
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.id, 77U);
  EXPECT_NEAR(found.scale, 2.8, 0.03);
}

// A picture that repeats itself (here a grid of darker lines every 40 pixels) hides the mark's
// own period from a search without the key; the key's search still finds the tiling.
TEST(mark, is_found_on_a_repeating_picture_shrunk_and_turned) {
  Image page = patterned(
      640, 480, 3, [](int x, int y) { return x % 40 < 3 || y % 40 < 3; }, 4, 5);
  embed(page, "the key", 4242);
  for (const auto &[scale, degrees] : {std::pair{0.7, 1.0}, std::pair{1.3, -0.5}}) {
    const Detection found = detect(scaled_and_turned(page, scale, degrees), "the key");
    EXPECT_TRUE(found.found) << scale << " " << degrees;
    EXPECT_EQ(found.id, 4242U) << scale << " " << degrees;
    EXPECT_NEAR(found.scale, scale, 0.01) << scale << " " << degrees;
    EXPECT_NEAR(found.angle, degrees, 0.2) << scale << " " << degrees;
  }
}

TEST(mark, grey_pictures_and_marks_without_a_number) {
  const Detection grey = detect(marked(5, Mode::L), "the key");
  EXPECT_TRUE(grey.found);
  EXPECT_EQ(grey.id, 5U);
  const Detection plain = detect(marked(std::nullopt), "the key");
  EXPECT_TRUE(plain.found);
  EXPECT_EQ(plain.id, std::nullopt);
}

TEST(mark, other_keys_and_unmarked_pictures_find_nothing) {
  const Image page = marked(1);
  for (const char *key : {"the key ", "The key", "another"}) {
    const Detection other = detect(page, key);
    EXPECT_FALSE(other.found) << key;
    EXPECT_GT(other.false_alarm, 1e-3) << key;
    EXPECT_EQ(other.id, std::nullopt) << key;
  }
  const Detection unmarked = detect(fixtures::photo_image(512, 384, 7), "the key");
  EXPECT_FALSE(unmarked.found);
  EXPECT_EQ(unmarked.id, std::nullopt);
  // A flat picture, and one too small to hold a tile's worth.
  EXPECT_FALSE(detect(Image(300, 200, Mode::RGB), "the key").found);
  EXPECT_FALSE(detect(Image(20, 20, Mode::L), "the key").found);
}

TEST(mark, changes_the_picture_little) {
  const Image original = fixtures::photo_image(512, 384, 7);
  const Image page = marked(99);
  double squares = 0;
  for (std::size_t i = 0; i < page.pixels().size(); ++i) {
    const double difference = double(page.pixels()[i]) - double(original.pixels()[i]);
    squares += difference * difference;
  }
  const double psnr = 10 * std::log10(255.0 * 255 / (squares / double(page.pixels().size())));
  EXPECT_GT(psnr, 44);
  EXPECT_LT(psnr, 50); // and is there at all
}

TEST(mark, survives_the_secret_which_still_reveals_exactly) {
  const Image secret = fixtures::noise_image(60, 40, Mode::RGB, 3);
  for (const codec::Embedding embedding : {codec::Embedding::standard, codec::Embedding::stealth})
    for (int bits = 1; bits <= 4; ++bits) {
      const Image stego = codec::encode_stego(marked(4242), secret, "the key", bits, embedding);
      EXPECT_EQ(codec::decode_stego(stego, "the key", bits), secret) << bits;
      const Detection found = detect(stego, "the key");
      EXPECT_TRUE(found.found) << bits;
      EXPECT_EQ(found.id, 4242U) << bits;
    }
}

TEST(mark, recipient_numbers_and_their_check) {
  for (const std::uint32_t id : {0U, 1U, 16383U, 16384U, 777777U, max_id}) {
    const Shifts shifts = id_shifts(id);
    EXPECT_LT(shifts.first, tile_cells);
    EXPECT_LT(shifts.second, tile_cells);
    std::uint32_t read = 0;
    EXPECT_TRUE(id_from_shifts(shifts, read));
    EXPECT_EQ(read, id);
    // One cell off in either shift fails the check.
    EXPECT_FALSE(id_from_shifts({shifts.first ^ 1, shifts.second}, read)) << id;
    EXPECT_FALSE(id_from_shifts({shifts.first, shifts.second ^ 128}, read)) << id;
  }
}

// On a noisy page each of the three peaks is placed with an error of its own, which may exceed
// half a cell between two of them; the number's shifts still come out whole.
TEST(mark, reads_the_number_of_a_noisy_page) {
  for (const auto &[seed, id] :
       {std::pair{2U, 63U}, std::pair{3U, 12345U}, std::pair{4U, max_id}, std::pair{6U, 99999U}}) {
    Image page = fixtures::photo_image(512, 384, seed);
    embed(page, "the key", id);
    std::uint32_t state = seed * 2654435761U;
    for (std::uint8_t &value : page.pixels()) { // uniform noise of ±64 levels
      state = state * 1664525U + 1013904223U;
      value = std::uint8_t(std::clamp(int(value) + int(state >> 24) / 2 - 64, 0, 255));
    }
    const Detection found = detect(page, "the key");
    EXPECT_TRUE(found.found) << seed;
    EXPECT_EQ(found.id, id) << seed;
  }
}

TEST(mark, refuses_what_it_cannot_mark) {
  Image page = fixtures::photo_image(64, 64, 1);
  EXPECT_THROW(embed(page, "k", max_id + 1), Error);
  Image cmyk(64, 64, Mode::CMYK);
  EXPECT_THROW(embed(cmyk, "k"), Error);
  Image empty(0, 0, Mode::RGB);
  EXPECT_NO_THROW(embed(empty, "k"));
}

} // namespace
} // namespace kavlen::mark
