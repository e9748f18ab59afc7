/*
 * Loads images from memory and from files and checks the decoded mode, pixels, format and
 * resolution, or the words of the error. Most inputs are made on the spot, either as raw bytes
 * from the fixtures or by the encoders, and go through write_file where a path is needed. The
 * later tests compare the shortcuts, namely reading only the header, load_cover and
 * load_thumbnail, with a full decode followed by the same reduction. The rest check resampling and
 * thumbnail sizes directly.
 */
#include "core/convert.hpp"
#include "imageio/image_io.hpp"
#include "imageio/png.hpp"

#include "support/test_support.hpp"

#include <array>
#include <cmath>
#include <cstdio> // jpeglib.h needs FILE
#include <fstream>
#include <string>

#include <jpeglib.h>

namespace kavlen {
namespace {

using test::noise_image;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

using fixtures::png;
using fixtures::PngSpec;

// Rows of 8-bit samples as PNG image data: each after a filter byte of 0.
std::string rows(std::initializer_list<std::initializer_list<int>> samples) {
  // The numbers are bytes, not pixels: a 16-bit sample takes two of them, high byte first, and a
  // bilevel row is given as packed bits.
  std::string out;
  for (const auto &row : samples) {
    // Filter type 0 leaves the bytes of a row unchanged, so the samples in a case can be read
    // straight off as pixels.
    out += '\0';
    for (int sample : row)
      out += char(sample);
  }
  return out;
}

// Builds the string byte by byte, so zeros are kept; a plain literal turned into a string would
// end at the first one.
std::string chars(std::initializer_list<int> values) {
  std::string out;
  for (int value : values)
    out += char(value);
  return out;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a test reads it. Opening it also empties an existing file, which the tests that reuse one
// path depend on.
void write_file(const std::string &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Decodes from memory; the second argument is the name given to the loader in place of a path.
ImageFile load(std::string_view bytes, std::string_view what = "test") {
  return load_image(fixtures::bytes_of(bytes), what);
}

TEST(image_io, loads_the_stored_mode_format_and_resolution) {
  struct Case {
    const char *name;
    std::string file;
    Mode mode;
    Bytes pixels;
    // Empty when the file states no resolution.
    std::optional<std::pair<double, double>> dpi;
  };
  // The content of a pHYs chunk: pixels per unit across, then down, then a unit byte where 1 means
  // the metre. 2835 × 0.0254 gives the 72.009 expected below.
  const std::string pixels_per_metre =
      fixtures::big_endian32(2835) + fixtures::big_endian32(2835) + '\1';
  // The PNG fields go by position: width, height, bit depth, colour type, image data, extra
  // chunks. The 16-bit grey sample 12 34 comes back as 34 12 because Mode::I16 keeps the low byte
  // first, whereas 16-bit RGB drops the low bytes. In the transparent palette, index 1 selects 40,
  // 50, 60 with alpha 0 and index 0 selects 10, 20, 30 with alpha 255.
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
    const ImageFile file = load(c.file, c.name);
    EXPECT_EQ(file.format, "PNG");
    EXPECT_EQ(file.image.mode(), c.mode);
    EXPECT_EQ(Bytes(file.image.pixels().begin(), file.image.pixels().end()), c.pixels);
    // Both must be set or both empty, so testing the expected one is enough before either is
    // dereferenced.
    ASSERT_EQ(file.dpi.has_value(), c.dpi.has_value());
    if (c.dpi) {
      EXPECT_NEAR(file.dpi->first, c.dpi->first, 0.001);
      EXPECT_NEAR(file.dpi->second, c.dpi->second, 0.001);
    }
  }
}

TEST(image_io, jpeg_encodings_load_back) {
  // Only the format, mode and width are checked, since JPEG does not promise to give the same
  // pixels back.
  const ImageFile jpeg = load_image(encode_jpeg(Image(16, 8, Mode::RGB)), "jpeg");
  EXPECT_EQ(jpeg.format, "JPEG");
  EXPECT_EQ(jpeg.image.mode(), Mode::RGB);
  EXPECT_EQ(jpeg.image.width(), 16);
}

TEST(image_io, bad_files_are_refused_with_the_path) {
  TempDir dir;
  const std::string good = png({1, 1, 8, 0, rows({{0}})});
  write_file(dir.file("empty.png"), "");
  write_file(dir.file("text.png"), "hello");
  // A PNG ends with a 12-byte IEND chunk, so a cut of 20 bytes also takes the last 8 bytes of the
  // chunk before it.
  write_file(dir.file("truncated.png"), good.substr(0, good.size() - 20));
  // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk, leaving a valid header with
  // nothing after it.
  write_file(dir.file("header-only.png"), good.substr(0, 33));
  // Header only, claiming 20000 x 20000 pixels: refused before any pixel is decoded.
  write_file(dir.file("huge.png"), png({20000, 20000, 8, 0, rows({{0}})}));
  // Complete chunks, but 100 bytes of image data for 12000 x 12000 RGBA pixels (576 MB).
  write_file(dir.file("short-data.png"), png({12000, 12000, 8, 6, std::string(100, '\0')}));
  struct Case {
    std::string path, words;
  };
  // 20000 × 20000 is 400 million pixels and breaks the cap, while 12000 × 12000 is 144 million and
  // passes it, so short-data.png reaches the check on the amount of image data.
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
    // The path must appear in quotes whatever the reason, so each file is loaded once for its path
    // and once for its reason.
    EXPECT_ERROR(load_image(c.path), "'" + c.path + "'");
    EXPECT_ERROR(load_image(c.path), c.words);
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
  // In the layout of the decoded mode, not of the file: palette images are expected as RGBA.
  Bytes pixels;
};

// Keeps GoogleTest from printing the whole struct as bytes when a case fails.
void PrintTo(const Format &c, std::ostream *out) { *out << c.name; }

class formats : public testing::TestWithParam<Format> {};

// Each format loads in its stored mode, and its header alone tells the same facts.
TEST_P(formats, load_and_header_agree) {
  const Format &c = GetParam();
  TempDir dir;
  // The name has no extension, so the format has to be recognised from the content.
  const std::string path = dir.file("image");
  write_file(path, c.file);
  const ImageFile file = load_image(path);
  EXPECT_EQ(file.format, c.format);
  EXPECT_EQ(file.image.mode(), c.mode);
  EXPECT_EQ(Bytes(file.image.pixels().begin(), file.image.pixels().end()), c.pixels);
  // Read from the same file by the other entry point; its size is compared with the decoded image,
  // so the cases need not state one.
  const ImageHeader header = read_image_header(path);
  EXPECT_EQ(header.format, c.format);
  EXPECT_EQ(header.mode, c.mode);
  EXPECT_EQ(header.width, file.image.width());
  EXPECT_EQ(header.height, file.image.height());
}

// All three netpbm kinds report PPM. In the ASCII file the maximum is 15, so 3 becomes 3 × 255 /
// 15 = 51. PBM uses 1 for black, so the bits 010 give 255, 0, 255, the reverse of bilevel PNG. The
// TIFF fields are width, height, samples a pixel, bits a sample, colour interpretation, sample
// format and data; the 16-bit samples are stored low byte first, so 34 12 is 0x1234 and keeps
// 0x12. Float grey 0.5 is 127.5 on the byte scale and comes out as 127.
INSTANTIATE_TEST_SUITE_P(
    image_io, formats,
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
                                 // The floats are copied as they lie in memory; the length of 8,
                                 // two floats of 4 bytes, is given because the data contains zero
                                 // bytes.
                                 const float values[] = {0.5f, 1.0f};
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
TEST(image_io, float_rgb_is_converted_from_linear_light) {
  // The sRGB curve lifts 0.5 to 1.055 × 0.5^(1/2.4) − 0.055, about 0.735, or 187.5 of 255. A plain
  // scaling, as for float grey, would give 127, so the middle sample tells the two apart; 0 and 1
  // are the same under both.
  const float values[] = {0.0f, 0.5f, 1.0f};
  const ImageFile file = load(fixtures::tiff(
      {1, 1, 3, 32, 2, 3, std::string(reinterpret_cast<const char *>(values), sizeof values)}));
  ASSERT_EQ(file.image.mode(), Mode::RGB);
  EXPECT_EQ(file.image.pixels()[0], 0);
  EXPECT_NEAR(file.image.pixels()[1], 188, 1);
  EXPECT_EQ(file.image.pixels()[2], 255);
}

// A phone photo stored sideways with an EXIF orientation comes out as it is shown.
TEST(image_io, exif_orientation_is_applied_on_load) {
  TempDir dir;
  // The sides differ so that a missing quarter turn shows in the size alone: orientation 6 turns 8
  // × 4 into 4 × 8.
  const Image stored = test::noise_image(8, 4, Mode::RGB);
  const std::string jpeg = fixtures::text_of(encode_jpeg(stored, 100));
  const std::string png_bytes = fixtures::text_of(encode_png(stored));
  struct Case {
    const char *name;
    std::string file;
  };
  // The split at 33 falls just after the signature and the IHDR chunk, which must stay first in
  // the file.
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
    const ImageHeader header = read_image_header(path);
    // The header already reports the size as displayed, so callers can plan with it before
    // decoding.
    EXPECT_EQ(std::pair(header.width, header.height), std::pair(4, 8));
    const Image loaded = load_image(path).image;
    EXPECT_EQ(std::pair(loaded.width(), loaded.height()), std::pair(4, 8));
    // The reference is decoded from the same encoding without the EXIF data, so JPEG losses are
    // equal on both sides and the comparison can be exact. The name is compared as a std::string
    // because two character pointers would compare addresses.
    const Image unturned = load(c.name == std::string("png") ? png_bytes : jpeg).image;
    EXPECT_EQ(loaded, orient(unturned, 6));
    // The callback receives the displayed size and returns the size wanted, so the turn has to be
    // taken into account before it is called.
    const Image cover = load_cover(path, [](int width, int height) {
      EXPECT_EQ(std::pair(width, height), std::pair(4, 8));
      return std::optional(std::pair(2, 4));
    });
    EXPECT_EQ(std::pair(cover.width(), cover.height()), std::pair(2, 4));
  }
}

// What is hidden under transparency is never published: a cover's transparent pixels become
// white, translucent ones are blended over white.
TEST(image_io, a_transparent_cover_is_composited_over_white) {
  TempDir dir;
  const std::string path = dir.file("cover.png");
  write_file(path, fixtures::text_of(encode_png(
                       Image(3, 1, Mode::RGBA, {0, 200, 0, 0, 0, 0, 255, 128, 10, 20, 30, 255}))));
  // An empty answer from the callback asks for no reduction, so the three pixels can be checked
  // one by one.
  const Image cover = load_cover(path, [](int, int) { return std::nullopt; });
  ASSERT_EQ(cover.mode(), Mode::RGB);
  const Bytes pixels(cover.pixels().begin(), cover.pixels().end());
  EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 3), (Bytes{255, 255, 255}));
  // Blue at alpha 128 over white: red becomes 0 × 128/255 + 255 × 127/255 = 127, and blue stays
  // 255. The tolerance of 1 leaves room for rounding.
  EXPECT_NEAR(pixels[3], 127, 1);
  EXPECT_NEAR(pixels[5], 255, 1);
  EXPECT_EQ(Bytes(pixels.begin() + 6, pixels.end()), (Bytes{10, 20, 30}));
  // A grey cover becomes RGB.
  write_file(path, fixtures::text_of(encode_png(Image(1, 1, Mode::L, {77}))));
  EXPECT_EQ(load_cover(path, [](int, int) { return std::nullopt; }),
            Image(1, 1, Mode::RGB, {77, 77, 77}));
}

// Peak signal-to-noise ratio in decibels over all bytes of the two images; higher means closer.
// The loop runs over the size of the first image and indexes both, so the caller must make sure
// that size and mode agree. A mean square of 2 gives 10 × log10(65025 / 2), about 45.1.
double psnr(const Image &a, const Image &b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.pixels().size(); ++i) {
    const double difference = double(a.pixels()[i]) - double(b.pixels()[i]);
    squares += difference * difference;
  }
  const double mean = squares / double(a.pixels().size());
  // Identical images would divide by zero; 99 stands for them and passes the thresholds used here.
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// A large JPEG is decoded at a DCT scale before the Lanczos-3 reduction: the page stays within
// 45 dB of a full decode followed by the reduction alone.
TEST(image_io, shrink_on_load_stays_close_to_the_full_path) {
  TempDir dir;
  const std::string path = dir.file("photo.jpg");
  write_file(path, fixtures::text_of(encode_jpeg(fixtures::photo_image(1600, 1200), 95)));
  // Both sides shrink by 3.125, which leaves room for a coarse reduction in the decoder before the
  // final one.
  const auto to_page = [](int, int) { return std::optional(std::pair(512, 384)); };
  const Image page = load_cover(path, to_page);
  const Image full = resample(convert(load_image(path).image, Mode::RGB), 512, 384);
  // Must come before psnr, which relies on equal sizes.
  ASSERT_EQ(std::pair(page.width(), page.height()), std::pair(512, 384));
  EXPECT_GT(psnr(page, full), 45.0);
}

// A CMYK JPEG, which libjpeg cannot turn into RGB itself (it marks it as Adobe's programs do).
std::string cmyk_jpeg(int width, int height) {
  // Follows the fixed libjpeg order: error handler, create, destination, image description,
  // defaults, start, rows, finish, destroy. The standard error handler ends the process on a fatal
  // error, so there is no failure path here.
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates one itself and leaves it to the caller to free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  // Has to follow the choice of input colour space, since the defaults are derived from it.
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
  // Finishing writes out the remaining data and sets the final buffer and size, so the copy below
  // has to wait for it.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<const char *>(buffer), size);
  // Destroying the compressor does not release the output buffer; it is freed once its bytes have
  // been copied.
  std::free(buffer);
  return bytes;
}

// Large JPEGs of every kind are reduced to the page the full decode would give, whether libjpeg
// decodes them at a DCT scale itself or leaves them to libvips (CMYK).
TEST(image_io, large_jpeg_covers_of_every_kind_reduce_like_the_full_path) {
  TempDir dir;
  const Image photo = fixtures::photo_image(1600, 1200);
  const std::string colour = fixtures::text_of(encode_jpeg(photo, 95));
  struct Case {
    const char *name;
    std::string file;
    std::pair<int, int> page; // as displayed
  };
  // The turned file stores 1600 × 1200 but displays as 1200 × 1600, so its page is upright, 384 ×
  // 512.
  const Case cases[] = {
      {"colour", colour, {512, 384}},
      {"grey", fixtures::text_of(encode_jpeg(convert(photo, Mode::L), 95)), {512, 384}},
      {"turned", fixtures::jpeg_with_exif(colour, fixtures::exif_orientation(6)), {384, 512}},
      {"cmyk", cmyk_jpeg(1600, 1200), {512, 384}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".jpg");
    write_file(path, c.file);
    const Image page = load_cover(path, [&](int, int) { return std::optional(c.page); });
    // The reference takes no shortcut: full decode, conversion to RGB, then one reduction to the
    // same page.
    const Image full =
        resample(convert(load_image(path).image, Mode::RGB), c.page.first, c.page.second);
    ASSERT_EQ(page.mode(), Mode::RGB);
    ASSERT_EQ(std::pair(page.width(), page.height()), c.page);
    // 40 dB allows a mean square error of 6.5, looser than the 45 dB asked of the plain colour
    // photo above.
    EXPECT_GT(psnr(page, full), 40.0);
  }
  // Cut short, the scaled decoding fails as the full one does.
  const std::string cut = dir.file("cut.jpg");
  // Half the file keeps the headers, so decoding starts and then runs out of data.
  write_file(cut, colour.substr(0, colour.size() / 2));
  EXPECT_ERROR(load_cover(cut, [](int, int) { return std::optional(std::pair(512, 384)); }),
               "cannot read image '" + cut + "': Premature end of JPEG file");
  EXPECT_ERROR(load_image(cut), "cannot read image '" + cut + "'");
}

TEST(image_io, thumbnails_from_files_match_thumbnails_of_the_image) {
  TempDir dir;
  struct Case {
    Image image;
    Mode mode;
  };
  // Transparency takes grey with alpha to RGBA, while plain grey stays grey. The 9 × 5 image
  // already fits the box and covers the case without reduction.
  for (const Case &c : {Case{test::noise_image(40, 20, Mode::RGB), Mode::RGB},
                        Case{test::noise_image(30, 60, Mode::LA), Mode::RGBA},
                        Case{test::noise_image(9, 5, Mode::L), Mode::L}}) {
    const std::string path = dir.file("thumb.png");
    write_file(path, fixtures::text_of(encode_png(c.image)));
    const Image from_file = load_thumbnail(path, 10, 10);
    EXPECT_EQ(from_file.mode(), c.mode);
    // Exact equality is possible because PNG is lossless: the file gives back the very pixels the
    // reference starts from.
    EXPECT_EQ(from_file, thumbnail(c.image, 10, 10)) << mode_name(c.image.mode());
  }
}

// The header is all read_image_header reads: a small file declaring a huge image costs nothing.
TEST(image_io, a_header_is_read_without_the_pixels) {
  TempDir dir;
  const std::string path = dir.file("huge.png");
  // 13000 × 13000 is 169 million pixels, just under the cap of 178956970, so the full load below
  // is refused for its lack of data and not for its size.
  write_file(path, png({13000, 13000, 8, 2, std::string(1000, '\0')}));
  const ImageHeader header = read_image_header(path);
  EXPECT_EQ(std::pair(header.width, header.height), std::pair(13000, 13000));
  EXPECT_EQ(header.mode, Mode::RGB);
  EXPECT_ERROR(load_image(path), "cannot hold 13000 × 13000 pixels");
  EXPECT_ERROR(read_image_header(dir.file("missing.png")), "No such file or directory");
}

TEST(image_io, resample_gives_the_exact_size) {
  struct Case {
    int width, height, to_width, to_height;
  };
  // The shapes are awkward on purpose: ratios barely above 1, such as 1025 to 1024, sides that
  // shrink to a single pixel, and one side kept while the other collapses. An output one pixel off
  // in either direction fails.
  for (const Case &c : {Case{4000, 3, 1024, 1}, Case{1122, 8, 1023, 7}, Case{1025, 10, 1024, 9},
                        Case{10000, 2, 3, 1}, Case{7, 7, 7, 1}, Case{300, 200, 1, 1}}) {
    const Image out = resample(noise_image(c.width, c.height, Mode::RGB), c.to_width, c.to_height);
    EXPECT_EQ(out.width(), c.to_width);
    EXPECT_EQ(out.height(), c.to_height);
    EXPECT_EQ(out.mode(), Mode::RGB);
  }
  // Neither side may be 0, and growing a single side is enough for a refusal, even when the other
  // stays the same.
  EXPECT_ERROR(resample(Image(10, 10, Mode::RGB), 5, 0), "a side would be 0 pixels");
  EXPECT_ERROR(resample(Image(10, 10, Mode::RGB), 11, 10), "only ever reduced");
}

TEST(image_io, premultiplied_resampling_lends_no_colour_from_transparent_pixels) {
  // Left half opaque red, right half transparent green.
  Image image(8, 2, Mode::RGBA);
  // Runs over the 16 pixels of both rows; i % 8 is the column, so columns 0 to 3 are red.
  for (int i = 0; i < 16; ++i) {
    auto *pixel = &image.pixels()[i * 4];
    const bool left = i % 8 < 4;
    pixel[0] = left ? 255 : 0, pixel[1] = left ? 0 : 255, pixel[3] = left ? 255 : 0;
  }
  // The last argument asks for premultiplied resampling. Eight columns into three makes the middle
  // one span about 2.67 to 5.33, across the border at 4, where unweighted averaging would mix in
  // green.
  const Image out = resample(image, 3, 1, true);
  for (int x = 0; x < 3; ++x) {
    const auto *pixel = &out.pixels()[x * 4];
    // Pixels that come out fully transparent are passed over, as their colour cannot be seen. The
    // limit of 1 allows for rounding.
    if (pixel[3] > 0) {
      EXPECT_LE(pixel[1], 1) << "green leaked into pixel " << x;
    }
  }
}

TEST(image_io, thumbnails_fit_the_box_and_never_enlarge) {
  struct Case {
    int width, height, box;
    std::pair<int, int> size;
  };
  // The longer side is brought to the box and the other follows: 1000 × 250 in 120 scales by 0.12
  // to 120 × 30. 50 × 30 already fits and is kept. 5000 × 1 would scale its height to 0.02, so a
  // side is held at 1 at least.
  for (const Case &c : {Case{50, 30, 100, {50, 30}}, Case{1000, 250, 100, {100, 25}},
                        Case{1000, 250, 120, {120, 30}}, Case{250, 1000, 120, {30, 120}},
                        Case{5000, 1, 100, {100, 1}}}) {
    EXPECT_EQ(thumbnail_size(c.width, c.height, c.box, c.box), c.size);
  }
  // Takes a palette image through the real reduction, to confirm that the size worked out is the
  // size produced: 40 × 20 in a box of 10 gives 10 × 5.
  const Image thumb = thumbnail(noise_image(40, 20, Mode::P), 10, 10);
  EXPECT_EQ(thumb.width(), 10);
  EXPECT_EQ(thumb.height(), 5);
}

} // namespace
} // namespace kavlen
