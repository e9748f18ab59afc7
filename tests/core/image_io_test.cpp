/*
 * Checks loading, converting, shrinking and saving images. A small PNG writer comes first: png()
 * builds each chunk's data and chunk() frames it with a length and a checksum, so a test can state
 * the exact stored samples and know the pixels to expect. The loading tests feed these bytes to
 * load_image() from memory or through files in a temporary folder. The resampling and thumbnail
 * tests work on images made in memory.
 */
#include "core/convert.hpp"
#include "core/image_io.hpp"
#include "core/png.hpp"

#include "support/test_support.hpp"

#include <array>
#include <fstream>
#include <string>

namespace kavlen {
namespace {

using test::noise_image;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A minimal PNG writer (stored deflate blocks), so fixtures can be of any colour type and depth.
std::uint32_t crc32(const Bytes &bytes, std::size_t from) {
  // The register starts as all ones and is inverted at the end, as PNG's CRC-32 requires.
  std::uint32_t crc = 0xffffffff;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    // One step per bit, lowest first: 0 - (crc & 1) is all ones when the bit is set and zero
    // otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// PNG integers are big-endian, so the highest byte goes out first.
void put32(Bytes &out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(std::uint8_t(value >> shift));
}

void chunk(Bytes &out, const char *type, const Bytes &data) {
  put32(out, std::uint32_t(data.size()));
  // The checksum covers the type and the data but not the length, so its start is noted after the
  // length is written.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc32(out, start));
}

// An aggregate filled by position. A palette, transparency or resolution left empty or zero makes
// png() omit that chunk.
struct PngSpec {
  int width, height, depth, colour;
  Bytes rows; // filter byte 0 + packed samples, per row
  Bytes palette = {};
  Bytes transparency = {};
  std::uint32_t pixels_per_metre = 0;
};

Bytes png(const PngSpec &spec) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put32(header, spec.width);
  put32(header, spec.height);
  // The three zeros select deflate, the standard filter set and no interlacing.
  header.insert(header.end(), {std::uint8_t(spec.depth), std::uint8_t(spec.colour), 0, 0, 0});
  chunk(out, "IHDR", header);
  if (spec.pixels_per_metre) {
    Bytes phys;
    put32(phys, spec.pixels_per_metre);
    put32(phys, spec.pixels_per_metre);
    // Unit 1 means pixels per metre; 2835 per metre × 0.0254 is 72.009 dpi, the value the
    // resolution case expects.
    phys.push_back(1);
    chunk(out, "pHYs", phys);
  }
  // The order matters: a palette must precede its transparency, and both must precede the image
  // data.
  if (!spec.palette.empty())
    chunk(out, "PLTE", spec.palette);
  if (!spec.transparency.empty())
    chunk(out, "tRNS", spec.transparency);
  // Two zlib header bytes, then a single final stored block whose 16-bit length and its complement
  // are little-endian. The rows must therefore fit in 65535 bytes.
  Bytes zlib = {0x78,
                0x01,
                0x01,
                std::uint8_t(spec.rows.size()),
                std::uint8_t(spec.rows.size() >> 8),
                std::uint8_t(~spec.rows.size()),
                std::uint8_t(~spec.rows.size() >> 8)};
  zlib.insert(zlib.end(), spec.rows.begin(), spec.rows.end());
  // Adler-32 of the uncompressed rows, which ends a zlib stream: a is the running sum of bytes, b
  // the sum of the a values, and b fills the upper half.
  std::uint32_t a = 1, b = 0;
  for (auto byte : spec.rows)
    a = (a + byte) % 65521, b = (b + a) % 65521;
  put32(zlib, b << 16 | a);
  chunk(out, "IDAT", zlib);
  chunk(out, "IEND", {});
  return out;
}

void write_file(const std::string &path, const Bytes &bytes) {
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before a test loads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(image_io, loads_the_stored_mode_format_and_resolution) {
  struct Case {
    const char *name;
    Bytes file;
    Mode mode;
    Bytes pixels;
    std::optional<std::pair<double, double>> dpi;
  };
  // Each row of samples begins with filter byte 0. The bilevel byte 0b10100000 holds three pixels
  // in its top bits, giving 255, 0, 255. Sixteen-bit samples are big-endian in the file and
  // little-endian in memory. The palette case stores indices 1 and 0, so entry 1 comes out first,
  // as 40, 50, 60 with alpha 0; even an all-grey palette stays Mode::P.
  const Case cases[] = {
      {"rgb", png({2, 1, 8, 2, {0, 1, 2, 3, 4, 5, 6}}), Mode::RGB, {1, 2, 3, 4, 5, 6}, {}},
      {"rgb 72 dpi",
       png({1, 1, 8, 2, {0, 9, 8, 7}, {}, {}, 2835}),
       Mode::RGB,
       {9, 8, 7},
       std::pair(72.009, 72.009)},
      {"grey", png({2, 1, 8, 0, {0, 7, 200}}), Mode::L, {7, 200}, {}},
      {"grey alpha", png({1, 1, 8, 4, {0, 7, 99}}), Mode::LA, {7, 99}, {}},
      {"rgba", png({1, 1, 8, 6, {0, 1, 2, 3, 4}}), Mode::RGBA, {1, 2, 3, 4}, {}},
      {"bilevel", png({3, 1, 1, 0, {0, 0b10100000}}), Mode::One, {255, 0, 255}, {}},
      {"16-bit grey", png({1, 1, 16, 0, {0, 0x12, 0x34}}), Mode::I16, {0x34, 0x12}, {}},
      {"palette with transparency",
       png({2, 1, 8, 3, {0, 1, 0}, {10, 20, 30, 40, 50, 60}, {255, 0}}),
       Mode::P,
       {40, 50, 60, 0, 10, 20, 30, 255},
       {}},
      {"all-grey palette", png({1, 1, 8, 3, {0, 0}, {90, 90, 90}}), Mode::P, {90, 90, 90, 255}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ImageFile file = load_image(c.file, c.name);
    EXPECT_EQ(file.format, "PNG");
    EXPECT_EQ(file.image.mode(), c.mode);
    EXPECT_EQ(Bytes(file.image.pixels().begin(), file.image.pixels().end()), c.pixels);
    // An assertion and not an expectation, because the lines below dereference both values.
    ASSERT_EQ(file.dpi.has_value(), c.dpi.has_value());
    if (c.dpi) {
      EXPECT_NEAR(file.dpi->first, c.dpi->first, 0.001);
      EXPECT_NEAR(file.dpi->second, c.dpi->second, 0.001);
    }
  }
}

TEST(image_io, png_and_jpeg_encodings_load_back) {
  const Image rgb = noise_image(7, 5, Mode::RGB);
  const ImageFile png_file = load_image(encode_png(rgb), "png");
  EXPECT_EQ(png_file.image, rgb);
  EXPECT_FALSE(png_file.dpi.has_value());
  const Image grey = noise_image(4, 3, Mode::L);
  EXPECT_EQ(load_image(encode_png(grey), "grey png").image, grey);

  // JPEG is lossy, so format, mode and width are compared and not the pixels.
  const ImageFile jpeg = load_image(encode_jpeg(Image(16, 8, Mode::RGB)), "jpeg");
  EXPECT_EQ(jpeg.format, "JPEG");
  EXPECT_EQ(jpeg.image.mode(), Mode::RGB);
  EXPECT_EQ(jpeg.image.width(), 16);
}

TEST(image_io, bad_files_are_refused_with_the_path) {
  TempDir dir;
  const Bytes good = png({1, 1, 8, 0, {0, 0}});
  write_file(dir.file("empty.png"), {});
  write_file(dir.file("text.png"), {'h', 'e', 'l', 'l', 'o'});
  // The last 20 bytes are the 12 of IEND, the checksum of IDAT and the Adler-32 that ends its
  // data.
  write_file(dir.file("truncated.png"), Bytes(good.begin(), good.end() - 20));
  // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk.
  write_file(dir.file("header-only.png"), Bytes(good.begin(), good.begin() + 33));
  // Header only, claiming 20000 x 20000 pixels: refused before any pixel is decoded.
  Bytes huge = png({20000, 20000, 8, 0, {0, 0}});
  write_file(dir.file("huge.png"), huge);
  // Complete chunks, but 100 bytes of image data for 12000 x 12000 RGBA pixels (576 MB).
  write_file(dir.file("short-data.png"), png({12000, 12000, 8, 6, Bytes(100, 0)}));
  struct Case {
    std::string path, words;
  };
  // 20000 × 20000 is 400 million pixels, over the limit, while 12000 × 12000 is 144 million and
  // gets as far as the data check. Its 111 bytes are 2 of zlib header, 5 of block header, 100 of
  // rows and 4 of Adler-32.
  for (const Case &c :
       {Case{dir.file("missing.png"), "No such file or directory"},
        Case{dir.path().string(), "Is a directory"},
        Case{dir.file("empty.png"), "the file is empty"},
        Case{dir.file("text.png"), "not a known image format"},
        Case{dir.file("truncated.png"), "truncated"},
        Case{dir.file("header-only.png"), "truncated"},
        Case{dir.file("huge.png"), "more than the 178956970 allowed"},
        Case{dir.file("short-data.png"), "the PNG file is truncated or damaged: 111 bytes of "
                                         "image data cannot hold 12000 × 12000 pixels"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_ERROR(load_image(c.path), "'" + c.path + "'");
    EXPECT_ERROR(load_image(c.path), c.words);
  }
}

TEST(image_io, conversions) {
  // ITU-R 601-2 luma, rounded; alpha dropped without compositing.
  const Image rgba(3, 1, Mode::RGBA, {255, 0, 0, 0, 0, 255, 0, 128, 10, 20, 30, 255});
  const Image grey = convert(rgba, Mode::L);
  EXPECT_EQ(Bytes(grey.pixels().begin(), grey.pixels().end()), (Bytes{76, 150, 18}));
  const Image rgb = convert(rgba, Mode::RGB);
  EXPECT_EQ(Bytes(rgb.pixels().begin(), rgb.pixels().end()),
            (Bytes{255, 0, 0, 0, 255, 0, 10, 20, 30}));
  // Going through RGBA adds an alpha byte and drops it again; the colours must survive unchanged.
  const Image back = convert(convert(rgb, Mode::RGBA), Mode::RGB);
  EXPECT_EQ(back, rgb);
  const Image la(1, 1, Mode::LA, {40, 7});
  EXPECT_EQ(convert(la, Mode::RGBA), Image(1, 1, Mode::RGBA, {40, 40, 40, 7}));
  EXPECT_EQ(convert(Image(1, 1, Mode::CMYK, {0, 255, 0, 0}), Mode::RGB),
            Image(1, 1, Mode::RGB, {255, 0, 255}));
  EXPECT_ERROR(convert(rgb, Mode::P), "cannot convert");
}

TEST(image_io, resample_gives_the_exact_size) {
  struct Case {
    int width, height, to_width, to_height;
  };
  // The extreme shapes check that a side never rounds away to nothing, and 7 to 7 that a side may
  // keep its length.
  for (const Case &c : {Case{4000, 3, 1024, 1}, Case{1122, 8, 1023, 7}, Case{1025, 10, 1024, 9},
                        Case{10000, 2, 3, 1}, Case{7, 7, 7, 1}, Case{300, 200, 1, 1}}) {
    const Image out = resample(noise_image(c.width, c.height, Mode::RGB), c.to_width, c.to_height);
    EXPECT_EQ(out.width(), c.to_width);
    EXPECT_EQ(out.height(), c.to_height);
    EXPECT_EQ(out.mode(), Mode::RGB);
  }
  EXPECT_ERROR(resample(Image(10, 10, Mode::RGB), 5, 0), "a side would be 0 pixels");
  EXPECT_ERROR(resample(Image(10, 10, Mode::RGB), 11, 10), "only ever reduced");
}

TEST(image_io, premultiplied_resampling_lends_no_colour_from_transparent_pixels) {
  // Left half opaque red, right half transparent green.
  Image image(8, 2, Mode::RGBA);
  for (int i = 0; i < 16; ++i) {
    auto *pixel = &image.pixels()[i * 4];
    const bool left = i % 8 < 4;
    pixel[0] = left ? 255 : 0, pixel[1] = left ? 0 : 255, pixel[3] = left ? 255 : 0;
  }
  // Each output pixel spans 8/3 input columns, so the middle one, from 2.67 to 5.33, straddles the
  // edge at column 4 and mixes both halves.
  const Image out = resample(image, 3, 1, true);
  for (int x = 0; x < 3; ++x) {
    const auto *pixel = &out.pixels()[x * 4];
    // A pixel with alpha 0 shows no colour, so its green does not count; elsewhere 1 is left for
    // rounding.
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
  // The tighter side sets the scale: 1000 × 250 in a box of 100 shrinks tenfold to 100 × 25. For
  // 5000 × 1 the height would be 0.02 and is held at 1.
  for (const Case &c : {Case{50, 30, 100, {50, 30}}, Case{1000, 250, 100, {100, 25}},
                        Case{1000, 250, 120, {120, 30}}, Case{250, 1000, 120, {30, 120}},
                        Case{5000, 1, 100, {100, 1}}}) {
    EXPECT_EQ(thumbnail_size(c.width, c.height, c.box, c.box), c.size);
  }
  const Image thumb = thumbnail(noise_image(40, 20, Mode::P), 10, 10);
  EXPECT_EQ(thumb.width(), 10);
  EXPECT_EQ(thumb.height(), 5);
}

TEST(image_io, save_png_replaces_only_on_success) {
  TempDir dir;
  const std::string path = dir.file("out.png");
  write_file(path, {'o', 'l', 'd'});
  const Image image = noise_image(3, 2, Mode::RGB);
  save_png(image, path);
  EXPECT_EQ(load_image(path).image, image);
  // Neither failed save may disturb the image written before them, which the last line loads
  // again.
  EXPECT_ERROR(save_png(image, dir.file("no/such/folder.png")), "cannot write");
  EXPECT_ERROR(save_png(Image(0, 0, Mode::RGB), path), "empty");
  EXPECT_EQ(load_image(path).image, image);
}

} // namespace
} // namespace kavlen
