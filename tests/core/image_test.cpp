/*
 * Checks the name and pixel size of each listed mode, and the rule that an image's buffer must
 * match its dimensions.
 */
#include "core/image.hpp"

#include "support/test_support.hpp"

namespace kavlen {
namespace {

TEST(image, mode_names_and_sizes) {
  struct Case {
    Mode mode;
    std::string_view name;
    int bytes;
  };
  for (const Case &c : {Case{Mode::L, "L", 1}, Case{Mode::LA, "LA", 2}, Case{Mode::RGB, "RGB", 3},
                        Case{Mode::RGBA, "RGBA", 4}, Case{Mode::P, "P", 4}, Case{Mode::One, "1", 1},
                        Case{Mode::CMYK, "CMYK", 4}, Case{Mode::I16, "I;16", 2}}) {
    EXPECT_EQ(mode_name(c.mode), c.name);
    EXPECT_EQ(bytes_per_pixel(c.mode), c.bytes) << c.name;
  }
}

TEST(image, pixels_must_match_the_size) {
  // 2 × 3 pixels of 3 bytes need 18 bytes; one fewer is refused.
  EXPECT_NO_THROW(Image(2, 3, Mode::RGB, std::vector<std::uint8_t>(18)));
  EXPECT_ERROR(Image(2, 3, Mode::RGB, std::vector<std::uint8_t>(17)), "cannot hold 17 bytes");
  EXPECT_ERROR(Image(-1, 3, Mode::L), "negative");
  // A side of 0 is allowed and makes the image empty; only a negative side is an error.
  Image zero(0, 5, Mode::RGB);
  EXPECT_TRUE(zero.empty());
}

} // namespace
} // namespace kavlen
