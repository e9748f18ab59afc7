#include "imageio/png.hpp"

#include "imageio/load.hpp"
#include "support/test_support.hpp"

#include <fstream>

namespace kavlen {
namespace {

using test::noise_image;

// A drawing: flat bands of colour, which compress with matches rather than in codes alone.
Image drawing(int width, int height, Mode mode) {
  Image image(width, height, mode);
  for (std::size_t i = 0; i < image.pixels().size(); ++i)
    image.pixels()[i] = std::uint8_t(i / std::size_t(width * 4) * 40);
  return image;
}

TEST(png, every_mode_loads_back_as_written_without_a_resolution) {
  for (const Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA})
    for (const bool drawn : {false, true}) {
      const Image image = drawn ? drawing(300, 40, mode) : noise_image(37, 23, mode);
      const std::vector<std::uint8_t> png = imageio::encode_png(image);
      // Codes alone take at least a bit a byte: a drawing far smaller went by matches.
      if (drawn) {
        EXPECT_LT(png.size(), image.pixels().size() / 16) << mode_name(mode);
      }
      const imageio::PngFacts facts = imageio::png_facts(png);
      EXPECT_TRUE(facts.complete);
      EXPECT_FALSE(facts.dpi.has_value());
      EXPECT_EQ(facts.mode, mode);
      EXPECT_EQ(imageio::load_image(png, "png").image, image) << mode_name(mode);
    }
  // Other modes are written as their RGB form.
  const Image palette = noise_image(4, 3, Mode::P);
  EXPECT_EQ(imageio::load_image(imageio::encode_png(palette), "png").image.mode(), Mode::RGB);
  EXPECT_ERROR(imageio::encode_png(Image(0, 3, Mode::RGB)), "empty");
}

TEST(png, facts_of_a_cut_file_cover_what_is_there) {
  const std::vector<std::uint8_t> png = imageio::encode_png(noise_image(5, 4, Mode::RGB));
  const imageio::PngFacts cut = imageio::png_facts(std::span(png).first(png.size() - 1));
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.width, 5);
  EXPECT_EQ(cut.height, 4);
  // Shorter than the signature: no facts at all.
  const imageio::PngFacts start = imageio::png_facts(std::span(png).first(7));
  EXPECT_FALSE(start.complete);
  EXPECT_EQ(start.width, 0);
}

TEST(png, save_png_replaces_only_on_success) {
  test::TempDir dir;
  const std::string path = dir.file("out.png");
  std::ofstream(path) << "old";
  const Image image = noise_image(3, 2, Mode::RGB);
  imageio::save_png(image, path);
  EXPECT_EQ(imageio::load_image(path).image, image);
  EXPECT_ERROR(imageio::save_png(image, dir.file("no/such/folder.png")), "cannot write");
  EXPECT_ERROR(imageio::save_png(Image(0, 0, Mode::RGB), path), "empty");
  EXPECT_EQ(imageio::load_image(path).image, image);
}

} // namespace
} // namespace kavlen
