/*
 * Builds small image files byte by byte, hands them to the loaders from memory or through a
 * temporary folder, and compares format, mode, pixels, size and resolution with values worked out
 * by hand. One parameterised test takes a row per format and checks that the full load and the
 * header reader agree. The others cover refusal messages, EXIF turning, linear light and declared
 * sizes that the data cannot fill.
 */
#include "imageio/load.hpp"

#include "imageio/jpeg.hpp"
#include "imageio/load_reduced.hpp"
#include "imageio/orientation.hpp"
#include "imageio/png.hpp"

#include "support/test_support.hpp"

#include <fstream>
#include <string>

namespace kavlen {
namespace {

using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

using fixtures::png;
using fixtures::PngSpec;

// Rows of 8-bit samples as PNG image data: each after a filter byte of 0.
std::string rows(std::initializer_list<std::initializer_list<int>> samples) {
  std::string out;
  for (const auto &row : samples) {
    out += '\0';
    for (int sample : row)
      out += char(sample);
  }
  return out;
}

// Values are taken as int because a list of char would reject constants such as 255 as narrowing
// where char is signed; the cast keeps the low eight bits.
std::string chars(std::initializer_list<int> values) {
  std::string out;
  for (int value : values)
    out += char(value);
  return out;
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the file can
// be read at once. Binary mode stops newline translation, and the explicit length lets zero bytes
// through.
void write_file(const std::string &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

imageio::ImageFile load(std::string_view bytes, std::string_view what = "test") {
  return imageio::load_image(fixtures::bytes_of(bytes), what);
}

TEST(load, loads_the_stored_mode_format_and_resolution) {
  struct Case {
    const char *name;
    std::string file;
    Mode mode;
    Bytes pixels;
    std::optional<std::pair<double, double>> dpi;
  };
  // A pHYs chunk holds two big-endian densities and a unit byte, 1 for metres: 2835 × 0.0254 =
  // 72.009 dpi.
  const std::string pixels_per_metre =
      fixtures::big_endian32(2835) + fixtures::big_endian32(2835) + '\1';
  // The first four numbers are width, height, bit depth and PNG colour type. Bilevel bits 1, 0, 1
  // become 255, 0, 255 and the padding bits are dropped; 16-bit grey turns from big-endian to low
  // byte first. Palette pixels come out as RGBA: index 1 gives 40, 50, 60 with alpha 0 from tRNS,
  // and without tRNS alpha is 255.
  const Case cases[] = {
      {"rgb", png({2, 1, 8, 2, rows({{1, 2, 3, 4, 5, 6}})}), Mode::RGB, {1, 2, 3, 4, 5, 6}, {}},
      {"rgb 72 dpi",
       png({1, 1, 8, 2, rows({{9, 8, 7}}), {{"pHYs", pixels_per_metre}}}),
       Mode::RGB,
       {9, 8, 7},
       std::pair(72.009, 72.009)},
      {"grey", png({2, 1, 8, 0, rows({{7, 200}})}), Mode::L, {7, 200}, {}},
      {"grey alpha", png({1, 1, 8, 4, rows({{7, 99}})}), Mode::LA, {7, 99}, {}},
      {"rgba", png({1, 1, 8, 6, rows({{1, 2, 3, 4}})}), Mode::RGBA, {1, 2, 3, 4}, {}},
      {"bilevel", png({3, 1, 1, 0, rows({{0b10100000}})}), Mode::One, {255, 0, 255}, {}},
      {"16-bit grey", png({1, 1, 16, 0, rows({{0x12, 0x34}})}), Mode::I16, {0x34, 0x12}, {}},
      {"16-bit rgb keeps the high bytes",
       png({1, 1, 16, 2, rows({{0x12, 0x34, 0xab, 0xcd, 0xff, 0xff}})}),
       Mode::RGB,
       {0x12, 0xab, 0xff},
       {}},
      {"palette with transparency",
       png({2,
            1,
            8,
            3,
            rows({{1, 0}}),
            {{"PLTE", chars({10, 20, 30, 40, 50, 60})}, {"tRNS", chars({255, 0})}}}),
       Mode::P,
       {40, 50, 60, 0, 10, 20, 30, 255},
       {}},
      {"all-grey palette",
       png({1, 1, 8, 3, rows({{0}}), {{"PLTE", chars({90, 90, 90})}}}),
       Mode::P,
       {90, 90, 90, 255},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const imageio::ImageFile file = load(c.file, c.name);
    EXPECT_EQ(file.format, "PNG");
    EXPECT_EQ(file.image.mode(), c.mode);
    EXPECT_EQ(Bytes(file.image.pixels().begin(), file.image.pixels().end()), c.pixels);
    // Stops the test on a mismatch, because the lines below dereference file.dpi when the case has
    // a value.
    ASSERT_EQ(file.dpi.has_value(), c.dpi.has_value());
    if (c.dpi) {
      EXPECT_NEAR(file.dpi->first, c.dpi->first, 0.001);
      EXPECT_NEAR(file.dpi->second, c.dpi->second, 0.001);
    }
  }
}

TEST(load, jpeg_encodings_load_back) {
  // JPEG is lossy, so the round trip is judged by format, mode and width and not by pixel values.
  const imageio::ImageFile jpeg =
      imageio::load_image(imageio::encode_jpeg(Image(16, 8, Mode::RGB)), "jpeg");
  EXPECT_EQ(jpeg.format, "JPEG");
  EXPECT_EQ(jpeg.image.mode(), Mode::RGB);
  EXPECT_EQ(jpeg.image.width(), 16);
}

TEST(load, bad_files_are_refused_with_the_path) {
  TempDir dir;
  const std::string good = png({1, 1, 8, 0, rows({{0}})});
  write_file(dir.file("empty.png"), "");
  write_file(dir.file("text.png"), "hello");
  // The closing IEND chunk takes 12 bytes, so dropping 20 also cuts 8 bytes from what comes before
  // it.
  write_file(dir.file("truncated.png"), good.substr(0, good.size() - 20));
  // 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk: length 4, type 4, data 13,
  // checksum 4.
  write_file(dir.file("header-only.png"), good.substr(0, 33));
  // Header only, claiming 20000 x 20000 pixels: refused before any pixel is decoded.
  write_file(dir.file("huge.png"), png({20000, 20000, 8, 0, rows({{0}})}));
  // Complete chunks, but 100 bytes of image data for 12000 x 12000 RGBA pixels (576 MB).
  write_file(dir.file("short-data.png"), png({12000, 12000, 8, 6, std::string(100, '\0')}));
  struct Case {
    std::string path, words;
  };
  // The two oversized files meet different checks: 20000 × 20000 is 400,000,000 pixels, over the
  // limit, while 12000 × 12000 is 144,000,000, under it, and fails on its short data.
  for (const Case &c :
       {Case{dir.file("missing.png"), "No such file or directory"},
        Case{dir.path().string(), "Is a directory"},
        Case{dir.file("empty.png"), "the file is empty"},
        Case{dir.file("text.png"), "not a known image format"},
        Case{dir.file("truncated.png"), "truncated"},
        Case{dir.file("header-only.png"), "truncated"},
        Case{dir.file("huge.png"), "more than the 178956970 allowed"},
        Case{dir.file("short-data.png"), "bytes of image data cannot hold 12000 × 12000 pixels"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_ERROR(imageio::load_image(c.path), "'" + c.path + "'");
    EXPECT_ERROR(imageio::load_image(c.path), c.words);
  }
}

// A 2 x 1 GIF: a red and a blue pixel from a two-colour table, LZW with 2-bit codes.
const std::string two_pixel_gif =
    std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff"
                ",\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00;",
                35);

struct Format {
  const char *name;
  std::string file;
  const char *format;
  Mode mode;
  Bytes pixels;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Format;
// a failing case is then shown by its name.
void PrintTo(const Format &c, std::ostream *out) { *out << c.name; }

class formats : public testing::TestWithParam<Format> {};

// Each format loads in its stored mode, and its header alone tells the same facts.
TEST_P(formats, load_and_header_agree) {
  const Format &c = GetParam();
  TempDir dir;
  // The name has no extension, so the format has to be told from the content.
  const std::string path = dir.file("image");
  write_file(path, c.file);
  const imageio::ImageFile file = imageio::load_image(path);
  EXPECT_EQ(file.format, c.format);
  EXPECT_EQ(file.image.mode(), c.mode);
  EXPECT_EQ(Bytes(file.image.pixels().begin(), file.image.pixels().end()), c.pixels);
  const imageio::ImageHeader header = imageio::read_image_header(path);
  EXPECT_EQ(header.format, c.format);
  EXPECT_EQ(header.mode, c.mode);
  EXPECT_EQ(header.width, file.image.width());
  EXPECT_EQ(header.height, file.image.height());
}

// With a PGM maximum of 15, the sample 3 becomes 3 × 255 / 15 = 51. A set PBM bit means black, so
// 0, 1, 0 loads as 255, 0, 255. BMP stores blue first, which turns 1, 2, 3 into 3, 2, 1. The
// closing lambda makes test names from the name field, so names must be unique and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    load, formats,
    testing::Values(
        Format{"gif_first_frame", two_pixel_gif, "GIF", Mode::P, {255, 0, 0, 255, 0, 0, 255, 255}},
        Format{"ppm",
               "P6 2 1 255\n" + chars({1, 2, 3, 4, 5, 6}),
               "PPM",
               Mode::RGB,
               {1, 2, 3, 4, 5, 6}},
        Format{"pgm", "P5\n2 1\n255\n" + chars({7, 200}), "PPM", Mode::L, {7, 200}},
        Format{"pgm_ascii", "P2 3 1 15 0 15 3", "PPM", Mode::L, {0, 255, 51}},
        Format{"pbm", "P4 3 1 " + chars({0b01000000}), "PPM", Mode::One, {255, 0, 255}},
        Format{"bmp", fixtures::bmp({1, 1, 24, {"\x01\x02\x03"}}), "BMP", Mode::RGB, {3, 2, 1}},
        Format{"tiff_16_bit_rgb",
               fixtures::tiff({1, 1, 3, 16, 2, 1, chars({0x34, 0x12, 0xcd, 0xab, 0xff, 0xff})}),
               "TIFF",
               Mode::RGB,
               {0x12, 0xab, 0xff}},
        // A float grey file runs from 0 to 1.
        Format{"tiff_float_grey",
               fixtures::tiff({2, 1, 1, 32, 1, 3,
                               [] {
                                 // 0.5 × 255 = 127.5 is expected as 127, so the fraction is cut
                                 // and not rounded.
                                 const float values[] = {0.5f, 1.0f};
                                 // The length is given because the float bytes include zeros,
                                 // which would end a C string early.
                                 return std::string(reinterpret_cast<const char *>(values), 8);
                               }()}),
               "TIFF",
               Mode::L,
               {127, 255}},
        // Lab: L* 50 with a* = b* = 0 is a middle grey (sRGB 119), L* 100 near white (the image
        // library reads 8-bit L* 255 as 99.7).
        Format{"tiff_lab",
               fixtures::tiff({2, 1, 3, 8, 8, 1, chars({255, 0, 0, 128, 0, 0})}),
               "TIFF",
               Mode::RGB,
               {251, 251, 251, 119, 119, 119}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Linear float RGB (scRGB, as float TIFFs are read) comes out in sRGB: 0.5 is about 188.
TEST(load, float_rgb_is_converted_from_linear_light) {
  const float values[] = {0.0f, 0.5f, 1.0f};
  const imageio::ImageFile file = load(fixtures::tiff(
      {1, 1, 3, 32, 2, 3, std::string(reinterpret_cast<const char *>(values), sizeof values)}));
  ASSERT_EQ(file.image.mode(), Mode::RGB);
  EXPECT_EQ(file.image.pixels()[0], 0);
  // The sRGB curve gives 1.055 × 0.5^(1/2.4) − 0.055 = 0.735, or about 187.5 of 255, so rounding
  // either way passes.
  EXPECT_NEAR(file.image.pixels()[1], 188, 1);
  EXPECT_EQ(file.image.pixels()[2], 255);
}

// A phone photo stored sideways with an EXIF orientation comes out as it is shown.
TEST(load, exif_orientation_is_applied_on_load) {
  TempDir dir;
  // Unequal sides make a missing quarter turn show in the size alone: 8 × 4 must become 4 × 8.
  const Image stored = test::noise_image(8, 4, Mode::RGB);
  const std::string jpeg = fixtures::text_of(imageio::encode_jpeg(stored, 100));
  const std::string png_bytes = fixtures::text_of(imageio::encode_png(stored));
  struct Case {
    const char *name;
    std::string file;
  };
  const Case cases[] = {
      {"jpeg", fixtures::jpeg_with_exif(jpeg, fixtures::exif_orientation(6))},
      // eXIf goes before the image data.
      {"png", png_bytes.substr(0, 33) + fixtures::png_chunk("eXIf", fixtures::exif_orientation(6)) +
                  png_bytes.substr(33)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    write_file(path, c.file);
    const imageio::ImageHeader header = imageio::read_image_header(path);
    EXPECT_EQ(std::pair(header.width, header.height), std::pair(4, 8));
    const Image loaded = imageio::load_image(path).image;
    EXPECT_EQ(std::pair(loaded.width(), loaded.height()), std::pair(4, 8));
    // The reference is decoded from the same bytes without the tag, so JPEG loss is equal on both
    // sides; comparing with stored would trip over that loss. The name goes through std::string
    // because comparing char pointers would compare addresses.
    const Image unturned = load(c.name == std::string("png") ? png_bytes : jpeg).image;
    EXPECT_EQ(loaded, imageio::orient(unturned, 6));
    // The callback is given the size as displayed and answers with the size wanted, so 2 × 4 is in
    // displayed order too.
    const Image cover = imageio::load_cover(path, [](int width, int height) {
      EXPECT_EQ(std::pair(width, height), std::pair(4, 8));
      return std::optional(std::pair(2, 4));
    });
    EXPECT_EQ(std::pair(cover.width(), cover.height()), std::pair(2, 4));
  }
}

// The header is all read_image_header reads: a small file declaring a huge image costs nothing.
TEST(load, a_header_is_read_without_the_pixels) {
  TempDir dir;
  const std::string path = dir.file("huge.png");
  // 13000 × 13000 is 169,000,000 pixels, under the 178956970 allowed, so the full load gets as far
  // as finding the data too short.
  write_file(path, png({13000, 13000, 8, 2, std::string(1000, '\0')}));
  const imageio::ImageHeader header = imageio::read_image_header(path);
  EXPECT_EQ(std::pair(header.width, header.height), std::pair(13000, 13000));
  EXPECT_EQ(header.mode, Mode::RGB);
  EXPECT_ERROR(imageio::load_image(path), "cannot hold 13000 × 13000 pixels");
  EXPECT_ERROR(imageio::read_image_header(dir.file("missing.png")), "No such file or directory");
}

} // namespace
} // namespace kavlen
