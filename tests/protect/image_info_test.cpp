/*
 * Checks the text shown for an image file: the summary of a PNG saved without a resolution, and
 * how a resolution pair is rounded into words.
 */
#include "protect/image_info.hpp"

#include "imageio/png.hpp"
#include "support/test_support.hpp"

namespace kavlen::protect {
namespace {

TEST(image_info, summary_of_a_png_without_resolution) {
  test::TempDir dir;
  const std::string path = dir.file("photo.png");
  imageio::save_png(Image(800, 600, Mode::RGB), path);
  const auto [summary, image] = get_image_info(path);
  EXPECT_EQ(image.width(), 800);
  // The last argument decides only the end of the text: true puts a newline after the DPI line,
  // false leaves it off.
  EXPECT_EQ(summary_text(summary, "  ", true),
            "  Format: PNG\n  Mode: RGB\n  Size: 800 \u00d7 600\n  DPI: N/A\n");
  EXPECT_EQ(summary_text(summary, "", false),
            "Format: PNG\nMode: RGB\nSize: 800 \u00d7 600\nDPI: N/A");
  EXPECT_ERROR(get_image_info(dir.file("gone.png")), "gone.png");
}

TEST(image_info, resolution_text) {
  struct Case {
    std::optional<std::pair<double, double>> dpi;
    const char *text;
  };
  // 72.009 comes out as 72 while 96.5 and 0.25 keep their decimals, so small deviations go and
  // real fractions stay.
  for (const Case &c :
       {Case{std::nullopt, "N/A"}, Case{std::pair(72.009, 72.009), "(72, 72)"},
        Case{std::pair(300.0, 150.0), "(300, 150)"}, Case{std::pair(96.5, 0.25), "(96.5, 0.25)"}})
    EXPECT_EQ(dpi_text(c.dpi), c.text);
}

} // namespace
} // namespace kavlen::protect
