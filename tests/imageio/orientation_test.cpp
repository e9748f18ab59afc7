#include "imageio/orientation.hpp"

#include "support/test_support.hpp"

#include <string>

namespace kavlen {
namespace {

// The letters of a 3 x 2 image as it is stored, and as each EXIF orientation shows it.
TEST(orientation, turns_and_mirrors_to_the_displayed_image) {
  const Image stored(3, 2, Mode::L, {'a', 'b', 'c', 'd', 'e', 'f'}); // abc / def
  struct Case {
    int orientation;
    int width, height;
    std::string shown; // rows top to bottom
  };
  for (const Case &c : {Case{1, 3, 2, "abcdef"}, Case{2, 3, 2, "cbafed"}, Case{3, 3, 2, "fedcba"},
                        Case{4, 3, 2, "defabc"}, Case{5, 2, 3, "adbecf"}, Case{6, 2, 3, "daebfc"},
                        Case{7, 2, 3, "fcebda"}, Case{8, 2, 3, "cfbead"}, Case{0, 3, 2, "abcdef"},
                        Case{9, 3, 2, "abcdef"}}) {
    const Image shown = imageio::orient(stored, c.orientation);
    EXPECT_EQ(shown.width(), c.width) << c.orientation;
    EXPECT_EQ(shown.height(), c.height) << c.orientation;
    EXPECT_EQ(std::string(shown.pixels().begin(), shown.pixels().end()), c.shown)
        << "orientation " << c.orientation;
  }
  // Whole pixels move, whatever their size.
  const Image rgb(2, 1, Mode::RGB, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(imageio::orient(rgb, 6), Image(1, 2, Mode::RGB, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(imageio::orient(rgb, 8), Image(1, 2, Mode::RGB, {4, 5, 6, 1, 2, 3}));
}

} // namespace
} // namespace kavlen
