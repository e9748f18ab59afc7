#include "imageio/load_reduced.hpp"

#include "core/convert.hpp"
#include "imageio/jpeg.hpp"
#include "imageio/load.hpp"
#include "imageio/png.hpp"
#include "imageio/resample.hpp"

#include "support/test_support.hpp"

#include <cmath>
#include <cstdio> // jpeglib.h needs FILE
#include <fstream>
#include <string>

#include <jpeglib.h>

namespace kavlen {
namespace {

using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

void write_file(const std::string &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// What is hidden under transparency is never published: a cover's transparent pixels become
// white, translucent ones are blended over white.
TEST(load_reduced, a_transparent_cover_is_composited_over_white) {
  TempDir dir;
  const std::string path = dir.file("cover.png");
  write_file(path, fixtures::text_of(imageio::encode_png(
                       Image(3, 1, Mode::RGBA, {0, 200, 0, 0, 0, 0, 255, 128, 10, 20, 30, 255}))));
  const Image cover = imageio::load_cover(path, [](int, int) { return std::nullopt; });
  ASSERT_EQ(cover.mode(), Mode::RGB);
  const Bytes pixels(cover.pixels().begin(), cover.pixels().end());
  EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 3), (Bytes{255, 255, 255}));
  EXPECT_NEAR(pixels[3], 127, 1);
  EXPECT_NEAR(pixels[5], 255, 1);
  EXPECT_EQ(Bytes(pixels.begin() + 6, pixels.end()), (Bytes{10, 20, 30}));
  // A grey cover becomes RGB.
  write_file(path, fixtures::text_of(imageio::encode_png(Image(1, 1, Mode::L, {77}))));
  EXPECT_EQ(imageio::load_cover(path, [](int, int) { return std::nullopt; }),
            Image(1, 1, Mode::RGB, {77, 77, 77}));
}

double psnr(const Image &a, const Image &b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.pixels().size(); ++i) {
    const double difference = double(a.pixels()[i]) - double(b.pixels()[i]);
    squares += difference * difference;
  }
  const double mean = squares / double(a.pixels().size());
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// A large JPEG is decoded at a DCT scale before the Lanczos-3 reduction: the page stays within
// 45 dB of a full decode followed by the reduction alone.
TEST(load_reduced, shrink_on_load_stays_close_to_the_full_path) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  write_file(path, fixtures::text_of(imageio::encode_jpeg(fixtures::photo_image(1600, 1200), 95)));
  const auto to_page = [](int, int) { return std::optional(std::pair(512, 384)); };
  const Image page = imageio::load_cover(path, to_page);
  const Image full =
      imageio::resample(convert(imageio::load_image(path).image, Mode::RGB), 512, 384);
  ASSERT_EQ(std::pair(page.width(), page.height()), std::pair(512, 384));
  EXPECT_GT(psnr(page, full), 45.0);
}

// A CMYK JPEG, which libjpeg cannot turn into RGB itself (it marks it as Adobe's programs do).
std::string cmyk_jpeg(int width, int height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(std::size_t(width) * 4);
  while (info.next_scanline < info.image_height) {
    for (std::size_t x = 0; x < std::size_t(width); ++x)
      for (std::size_t c = 0; c < 4; ++c)
        row[x * 4 + c] = JSAMPLE((x * (c + 1) + info.next_scanline * 3) % 256);
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char *>(buffer), size);
  std::free(buffer);
  return bytes;
}

// Large JPEGs of every kind are reduced to the page the full decode would give, whether libjpeg
// decodes them at a DCT scale itself or leaves them to libvips (CMYK).
TEST(load_reduced, large_jpeg_covers_of_every_kind_reduce_like_the_full_path) {
  TempDir dir;
  const Image photo = fixtures::photo_image(1600, 1200);
  const std::string colour = fixtures::text_of(imageio::encode_jpeg(photo, 95));
  struct Case {
    const char *name;
    std::string file;
    std::pair<int, int> page; // as displayed
  };
  const Case cases[] = {
      {"colour", colour, {512, 384}},
      {"grey", fixtures::text_of(imageio::encode_jpeg(convert(photo, Mode::L), 95)), {512, 384}},
      {"turned", fixtures::jpeg_with_exif(colour, fixtures::exif_orientation(6)), {384, 512}},
      {"cmyk", cmyk_jpeg(1600, 1200), {512, 384}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".jpg");
    write_file(path, c.file);
    const Image page = imageio::load_cover(path, [&](int, int) { return std::optional(c.page); });
    const Image full = imageio::resample(convert(imageio::load_image(path).image, Mode::RGB),
                                         c.page.first, c.page.second);
    ASSERT_EQ(page.mode(), Mode::RGB);
    ASSERT_EQ(std::pair(page.width(), page.height()), c.page);
    EXPECT_GT(psnr(page, full), 40.0);
  }
  // Cut short, the scaled decoding fails as the full one does.
  const std::string cut = dir.file("cut.jpg");
  write_file(cut, colour.substr(0, colour.size() / 2));
  EXPECT_ERROR(
      imageio::load_cover(cut, [](int, int) { return std::optional(std::pair(512, 384)); }),
      "cannot read image '" + cut + "': Premature end of JPEG file");
  EXPECT_ERROR(imageio::load_image(cut), "cannot read image '" + cut + "'");
}

TEST(load_reduced, thumbnails_from_files_match_thumbnails_of_the_image) {
  TempDir dir;
  struct Case {
    Image image;
    Mode mode;
  };
  for (const Case &c : {Case{test::noise_image(40, 20, Mode::RGB), Mode::RGB},
                        Case{test::noise_image(30, 60, Mode::LA), Mode::RGBA},
                        Case{test::noise_image(9, 5, Mode::L), Mode::L}}) {
    const std::string path = dir.file("thumb.png");
    write_file(path, fixtures::text_of(imageio::encode_png(c.image)));
    const Image from_file = imageio::load_thumbnail(path, 10, 10);
    EXPECT_EQ(from_file.mode(), c.mode);
    EXPECT_EQ(from_file, imageio::thumbnail(c.image, 10, 10)) << mode_name(c.image.mode());
  }
}

} // namespace
} // namespace kavlen
