/*
 * Checks the PNG encoder against the loader and against png_facts(), which reports on a file's
 * bytes. Images go out through encode_png() or save_png() and must come back pixel for pixel in
 * the modes PNG keeps.
 */
#include "core/png.hpp"

#include "core/image_io.hpp"
#include "support/test_support.hpp"

#include <fstream>

namespace kavlen {
namespace {

using test::noise_image;

TEST(png, every_mode_loads_back_as_written_without_a_resolution) {
  for (const Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA}) {
    const Image image = noise_image(37, 23, mode);
    const std::vector<std::uint8_t> png = encode_png(image);
    const PngFacts facts = png_facts(png);
    EXPECT_TRUE(facts.complete);
    EXPECT_FALSE(facts.dpi.has_value());
    EXPECT_EQ(facts.mode, mode);
    EXPECT_EQ(load_image(png, "png").image, image) << mode_name(mode);
  }
  // Other modes are written as their RGB form.
  const Image palette = noise_image(4, 3, Mode::P);
  EXPECT_EQ(load_image(encode_png(palette), "png").image.mode(), Mode::RGB);
  EXPECT_ERROR(encode_png(Image(0, 3, Mode::RGB)), "empty");
}

TEST(png, facts_of_a_cut_file_cover_what_is_there) {
  const std::vector<std::uint8_t> png = encode_png(noise_image(5, 4, Mode::RGB));
  // Only the last byte of the closing chunk's checksum is lost, so the file is incomplete while
  // the size in its header can still be read.
  const PngFacts cut = png_facts(std::span(png).first(png.size() - 1));
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.width, 5);
  EXPECT_EQ(cut.height, 4);
  // Seven bytes are one short of the PNG signature.
  EXPECT_FALSE(is_png(std::span(png).first(7)));
}

TEST(png, save_png_replaces_only_on_success) {
  test::TempDir dir;
  const std::string path = dir.file("out.png");
  std::ofstream(path) << "old";
  const Image image = noise_image(3, 2, Mode::RGB);
  save_png(image, path);
  EXPECT_EQ(load_image(path).image, image);
  EXPECT_ERROR(save_png(image, dir.file("no/such/folder.png")), "cannot write");
  // An image without pixels is refused before the target is replaced, so the earlier picture still
  // loads.
  EXPECT_ERROR(save_png(Image(0, 0, Mode::RGB), path), "empty");
  EXPECT_EQ(load_image(path).image, image);
}

} // namespace
} // namespace kavlen
