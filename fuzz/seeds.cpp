#include "fuzz/entries.hpp"

#include "codec/stego.hpp"
#include "core/file.hpp"
#include "imageio/jpeg.hpp"
#include "imageio/png.hpp"
#include "mark/mark.hpp"
#include "pdf/writer.hpp"
#include "support/fixtures.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace kavlen::fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;
using fixtures::bytes_of;
using fixtures::noise_image;
using fixtures::text_of;
using fixtures::zlib;

// The document the writer makes of these pages, as bytes. The writer renames its file into
// place, so it needs a folder: core's TemporaryFile is a single file, often without a name.
Bytes written_pdf(const std::vector<Image> &pages) {
  const fixtures::TempDir folder;
  const std::string path = folder.file("seed.pdf");
  pdf::images_to_pdf(pages, path, {{"/Title", "seed"}});
  return read_file(path, "the seed document");
}

Image stego_page() {
  return codec::encode_stego(noise_image(24, 16, Mode::RGB, 1), noise_image(3, 2, Mode::L, 2), "",
                             2);
}

std::vector<Bytes> pdf_seeds() {
  const std::string grey = text_of(noise_image(8, 8, Mode::L, 3).pixels());
  const std::string rgb = text_of(noise_image(8, 8, Mode::RGB, 4).pixels());
  std::string predicted; // PNG "Up" filter on every row of the RGB samples
  for (int y = 0; y < 8; ++y)
    predicted += '\2' + rgb.substr(std::size_t(y) * 24, 24);
  std::string hex;
  for (unsigned char c : zlib(grey))
    hex += {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
  const auto one = [](const std::string &entries, const std::string &data) {
    return bytes_of(fixtures::one_image_pdf(entries, data));
  };
  return {
      written_pdf({stego_page(), noise_image(5, 7, Mode::RGB, 5)}),
      written_pdf({}),
      one("/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
          text_of(imageio::encode_jpeg(noise_image(8, 8, Mode::RGB, 6)))),
      one("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
          "[/ASCIIHexDecode /FlateDecode]",
          hex + ">"),
      one("/Width 8 /Height 8 /ColorSpace [/Indexed /DeviceRGB 3 <ff000000ff000000ffffffff>] "
          "/BitsPerComponent 2",
          grey.substr(0, 16)),
      one("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
          grey.substr(0, 8)),
      one("/Width 4 /Height 4 /ColorSpace /DeviceCMYK /BitsPerComponent 16", rgb.substr(0, 128)),
      one("/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode "
          "/DecodeParms << /Predictor 15 /Colors 3 /Columns 8 >>",
          zlib(predicted)),
  };
}

// Documents where a search has something to look through: a logo before the protected page, and
// the page wrapped in a form.
std::vector<Bytes> search_seeds() {
  const Image page = stego_page();
  return {written_pdf({page}), bytes_of(fixtures::pdf_pages(
                                   {"/Logo 5 0 R", "/Fm0 6 0 R"},
                                   {fixtures::pdf_image(noise_image(4, 4, Mode::RGB, 7)),
                                    fixtures::pdf_form("/Im0 7 0 R"), fixtures::pdf_image(page)}))};
}

std::string chars(std::initializer_list<int> values) {
  std::string out;
  for (int value : values)
    out += char(value);
  return out;
}

// Rows of random samples, each after a filter byte of 0.
std::string rows(std::size_t count, std::size_t length, int modulo) {
  std::string filtered;
  std::uint32_t next = 12;
  for (std::size_t y = 0; y < count; ++y) {
    filtered += '\0';
    for (std::size_t x = 0; x < length; ++x, next = next * 1103515245 + 12345)
      filtered += char((next >> 16) % modulo);
  }
  return filtered;
}

std::vector<Bytes> bmp_seeds() {
  std::string ramp;
  for (int i = 0; i < 16; ++i)
    ramp += std::string(3, char(i * 17));
  return {
      bytes_of(fixtures::bmp({3, 2, 24, {"abcdefghi", "jklmnopqr"}})),
      bytes_of(fixtures::bmp({4, -2, 8, {"\1\2\3\4", "\4\3\2\1"}, ramp})),
      bytes_of(fixtures::bmp({8, 1, 1, {"\xa5"}, std::string("\0\0\0\xff\xff\xff", 6)})),
      bytes_of(fixtures::bmp(
          {2, 1, 16, {chars({0x00, 0xf8, 0xe0, 0x07})}, {}, 3, {}, {0xf800, 0x07e0, 0x001f}})),
      bytes_of(fixtures::bmp(
          {1, 1, 32, {chars({1, 2, 3, 4})}, {}, 6, {}, {0xff0000, 0xff00, 0xff, 0xff000000}})),
      bytes_of(fixtures::bmp({4, 2, 8, {}, ramp, 1, chars({2, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1})})),
      bytes_of(fixtures::bmp({4, 1, 4, {}, ramp, 2, chars({4, 0x12, 0, 1})}))};
}

std::vector<Bytes> image_seeds() {
  std::vector<Bytes> seeds;
  for (Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA})
    seeds.push_back(imageio::encode_png(noise_image(7, 5, mode, 7)));
  const std::string jpeg = text_of(imageio::encode_jpeg(noise_image(16, 9, Mode::RGB, 8)));
  seeds.push_back(bytes_of(jpeg));
  seeds.push_back(bytes_of(fixtures::jpeg_with_exif(jpeg, fixtures::exif_orientation(6))));
  seeds.push_back(imageio::encode_jpeg(noise_image(9, 16, Mode::L, 9)));
  // PNG forms the encoder does not write: palette with transparency, bilevel, 16-bit grey.
  seeds.push_back(bytes_of(fixtures::png(
      {4,
       3,
       8,
       3,
       rows(3, 4, 3),
       {{"PLTE", chars({255, 0, 0, 0, 255, 0, 0, 0, 255})}, {"tRNS", chars({128})}}})));
  seeds.push_back(bytes_of(fixtures::png(
      {16, 3, 1, 0, rows(3, 2, 256), {{"pHYs", chars({0, 0, 11, 19, 0, 0, 11, 19, 1})}}})));
  seeds.push_back(bytes_of(fixtures::png({4, 3, 16, 0, rows(3, 8, 256)})));
  seeds.push_back(bytes_of("P6 2 1 255\n" + chars({1, 2, 3, 4, 5, 6})));
  seeds.push_back(bytes_of("P2 3 1 15 0 15 3"));
  seeds.push_back(bytes_of("P4 3 1 " + chars({0x40})));
  seeds.push_back(bytes_of(std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff"
                                       ",\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x44\x0a\x00;",
                                       35)));
  const float values[] = {0.5f, 1.0f};
  seeds.push_back(bytes_of(
      fixtures::tiff({2, 1, 1, 32, 1, 3, std::string(reinterpret_cast<const char *>(values), 8)})));
  seeds.push_back(bytes_of(fixtures::tiff({2, 1, 3, 8, 8, 1, chars({255, 0, 0, 128, 0, 0})})));
  for (Bytes &bmp : bmp_seeds())
    seeds.push_back(std::move(bmp));
  return seeds;
}

std::vector<Bytes> cover_seeds() {
  const std::string jpeg = text_of(imageio::encode_jpeg(fixtures::photo_image(64, 48), 90));
  return {bytes_of(jpeg), bytes_of(fixtures::jpeg_with_exif(jpeg, fixtures::exif_orientation(8))),
          imageio::encode_png(noise_image(12, 9, Mode::RGBA, 10)),
          imageio::encode_png(noise_image(9, 12, Mode::L, 11)),
          bytes_of(fixtures::bmp({3, 2, 24, {"abcdefghi", "jklmnopqr"}}))};
}

std::vector<Bytes> stego_seeds() {
  // See decode_stego in entries.cpp for the layout of these inputs.
  Bytes raw = {0x21, 7, 5, 3, 'k', 'e', 'y'};
  const auto pixels = noise_image(8, 6, Mode::RGB, 11).take_pixels();
  raw.insert(raw.end(), pixels.begin(), pixels.end());
  // A planted 2 x 1 grey secret behind its header, at depth 2, without a key.
  const Bytes planted = {0x09, 15, 15, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1};
  Bytes round_trip = {0x3e, 11, 9, 1, 'k', 3, 2, 2};
  round_trip.insert(round_trip.end(), pixels.begin(), pixels.end());
  return {raw, planted, round_trip};
}

// Documents as pdf_structure in entries.cpp builds them: a form fan-out on every page, a short
// 13000 x 13000 image, four short or damaged large images searched, a secret for the key behind
// inherited resources and forms, and four hundred pages sharing one resource dictionary.
std::vector<Bytes> structure_seeds() {
  return {
      {0, 255, 60, 0, 255, 255, 0, 1, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 2, 0, 7, 7, 0, 0, 0},
      {1, 3, 0, 0, 0, 0, 0, 2, 3, 7, 7, 0, 0, 0, 6, 7, 1, 0, 128, 6, 6, 2, 0, 255, 7, 6, 3, 0, 0},
      {3, 5, 0, 2, 3, 2, 1, 5, 1, 0, 0, 5, 0, 0, 4, 4, 0, 0x10, 0},
      {0, 255, 10, 1, 10, 5, 2, 3, 1, 0, 0, 5, 0, 0, 9, 9, 0, 0, 0},
  };
}

// See deflate_round_trip in entries.cpp for the layout of these inputs: noise and skewed bytes as
// they are, over three blocks; runs whose counts are 1, 2, 3, 5, 8 ... for values 0 to 17, too
// skewed for deflate's 15-bit codes within one block; long runs of one value, block after block.
std::vector<Bytes> deflate_seeds() {
  const auto pixels = noise_image(200, 200, Mode::L, 12).take_pixels();
  Bytes noise = {0}, skewed = {0};
  noise.insert(noise.end(), pixels.begin(), pixels.end());
  for (const std::uint8_t value : pixels)
    skewed.push_back(value < 128 ? 0 : value & 15);
  Bytes deep_codes = {1};
  for (std::size_t value = 0, count = 1, next = 2; value < 18; ++value) {
    for (std::size_t left = count; left > 0; left -= std::min<std::size_t>(left, 255))
      deep_codes.insert(deep_codes.end(),
                        {std::uint8_t(value), std::uint8_t(std::min<std::size_t>(left, 255))});
    count = std::exchange(next, count + next);
  }
  return {{0}, noise, skewed, deep_codes, {255, 7, 255, 9, 255, 7, 3}};
}

// Small pictures of every kind, and a marked one with a number, whole and as JPEG.
std::vector<Bytes> mark_seeds() {
  std::vector<Bytes> seeds = image_seeds();
  Image page = fixtures::photo_image(200, 150, 4);
  mark::embed(page, "k", 12345);
  seeds.push_back(imageio::encode_png(page));
  seeds.push_back(imageio::encode_jpeg(page));
  return seeds;
}

} // namespace

std::vector<std::vector<std::uint8_t>> seeds(std::string_view target) {
  if (target == "pdf_reader")
    return pdf_seeds();
  if (target == "load_image")
    return image_seeds();
  if (target == "bmp_decoder")
    return bmp_seeds();
  if (target == "load_cover")
    return cover_seeds();
  if (target == "reveal_search")
    return search_seeds();
  if (target == "decode_stego")
    return stego_seeds();
  if (target == "pdf_structure")
    return structure_seeds();
  if (target == "deflate_round_trip")
    return deflate_seeds();
  if (target == "mark_detector")
    return mark_seeds();
  throw std::invalid_argument("no fuzz target named " + std::string(target));
}

} // namespace kavlen::fuzz
