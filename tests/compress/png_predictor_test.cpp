/*
 * Filters random rows with PNG's filter types 0 to 4 and checks that unfilter_rows restores the
 * original pixels, then that it rejects an unknown type.
 */
#include "compress/png_predictor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace kavlen {
namespace {

// Rows filtered with one filter type throughout, by PNG's own formulas for each type.
std::vector<std::uint8_t> filtered_with(int type, const std::vector<std::uint8_t> &pixels,
                                        std::size_t rows, std::size_t row, std::size_t bpp) {
  const auto at = [&](std::size_t y, std::size_t i) -> int { return pixels[y * row + i]; };
  std::vector<std::uint8_t> out;
  for (std::size_t y = 0; y < rows; ++y) {
    out.push_back(std::uint8_t(type));
    for (std::size_t i = 0; i < row; ++i) {
      // The left neighbour is one whole pixel back, bpp bytes; neighbours outside the image count
      // as 0.
      const int a = i >= bpp ? at(y, i - bpp) : 0, b = y ? at(y - 1, i) : 0;
      const int c = i >= bpp && y ? at(y - 1, i - bpp) : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Indexed by filter type. In the last entry ties prefer a, then b: a = 10, b = 20, c = 12
      // give p = 18 and distances 8, 2, 6, so b.
      const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      // The difference wraps modulo 256: 3 - 250 is stored as 9, and 250 + 9 wraps back to 3.
      out.push_back(std::uint8_t(at(y, i) - predicted[type]));
    }
  }
  return out;
}

TEST(png_predictor, every_filter_type_undoes_for_every_pixel_size) {
  std::mt19937 random(7);
  // Row sizes in whole pixels, and one that is not (4-bit RGB of an odd width).
  const std::pair<std::size_t, std::size_t> shapes[] = {{1, 9},  {2, 10}, {3, 15},
                                                        {4, 20}, {6, 18}, {2, 5}};
  for (const auto &[bpp, row] : shapes)
    for (int type = 0; type <= 4; ++type) {
      const std::size_t rows = 4;
      std::vector<std::uint8_t> pixels(rows * row);
      for (auto &value : pixels)
        value = std::uint8_t(random());
      std::vector<std::uint8_t> data = filtered_with(type, pixels, rows, row, bpp);
      ASSERT_TRUE(compress::unfilter_rows(data.data(), rows, row, bpp));
      // The restored rows lie packed at the front without their type bytes, so the last 4 bytes
      // are dropped before comparing.
      data.resize(rows * row);
      EXPECT_EQ(data, pixels) << "filter type " << type << ", " << bpp << " bytes a pixel";
    }
  std::vector<std::uint8_t> unknown = {5, 1, 2, 3};
  EXPECT_FALSE(compress::unfilter_rows(unknown.data(), 1, 3, 3));
}

} // namespace
} // namespace kavlen
