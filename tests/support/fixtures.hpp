#pragma once

// Files made in code for tests, benchmarks and fuzz seeds: images in the formats the loaders
// read, written by hand so that any field can be set (or broken), documents built object by
// object, and a folder to put them in.

#include "core/image.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlen::fixtures {

using Bytes = std::vector<std::uint8_t>;

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

Bytes bytes_of(std::string_view text);
std::string text_of(std::span<const std::uint8_t> bytes);

// An image whose bytes follow a fixed pseudo-random sequence from seed: reproducible noise.
Image noise_image(int width, int height, Mode mode, std::uint32_t seed = 1);

// Smooth gradients with grain and edges, like a photograph.
Image photo_image(int width, int height, std::uint32_t seed = 1);

std::string zlib(std::string_view data, int level = 6);
std::string big_endian32(std::uint32_t value);

// PNG: rows hold every row after its filter byte; `chunks` (type, data) go before the image data.
struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int depth = 8;
  int colour = 2; // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  std::string rows;
  std::vector<std::pair<std::string, std::string>> chunks = {};
};
std::string png_chunk(std::string_view type, std::string_view data);
std::string png(const PngSpec &spec);

// An EXIF block (big-endian TIFF structure) holding one Orientation entry.
std::string exif_orientation(int orientation);
// The JPEG with an APP1 EXIF segment holding `exif` inserted after its start marker.
std::string jpeg_with_exif(std::string_view jpeg, std::string_view exif);

// A baseline grey JPEG of flat blocks, two bits each: the most pixels a few bytes of JPEG give.
// `comment` goes into a COM segment after the start marker.
std::string flat_jpeg(std::uint16_t width, std::uint16_t height, std::string_view comment = {});

// An uncompressed little-endian TIFF of one strip.
struct TiffSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int samples = 3;
  int bits = 8;
  int photometric = 2;   // 1 grey, 2 RGB, 8 CIELab
  int sample_format = 1; // 1 unsigned, 2 signed, 3 float
  std::string strip;
  std::optional<std::uint32_t> strip_bytes = {}; // as declared; the strip's size by default
};
std::string tiff(const TiffSpec &spec);

// A Windows bitmap with a 40-byte header: rows top to bottom, each as stored (padded by this
// function); bits 1, 4, 8 use `palette` (R, G, B per entry); compression 1 and 2 take
// `rle` as the pixel data instead of rows.
struct BmpSpec {
  std::int32_t width = 1;
  std::int32_t height = 1; // negative: stored top-down
  int bits = 24;
  std::vector<std::string> rows;
  std::string palette = {};
  int compression = 0;
  std::string rle = {};
  std::vector<std::uint32_t> masks = {}; // with compression 3: R, G, B masks after the header
};
std::string bmp(const BmpSpec &spec);

// A document of the given objects, numbered from 1 (object 1 is the catalog), with a cross
// reference table.
std::string pdf_document(const std::vector<std::string> &objects);
// A stream object: the dictionary's entries (without /Length) and the data.
std::string pdf_stream(const std::string &entries, std::string_view data);
// An 8-bit DeviceRGB image XObject of the image's pixels, Flate-compressed unless another filter
// is named (the pixels are then stored as they are).
std::string pdf_image(const Image &image, const std::string &filter = "/FlateDecode");
// A form XObject whose resources name the given XObjects (entries such as "/Im0 5 0 R").
std::string pdf_form(const std::string &xobjects);
// A document whose pages name the given XObjects (one resource text per page, such as
// "/Im0 5 0 R"); `objects` follow the pages, numbered from 3 + the number of pages.
std::string pdf_pages(const std::vector<std::string> &page_xobjects,
                      const std::vector<std::string> &objects);
// A document whose `pages` pages all name one image: its dictionary's entries (without
// /Length) and its stream data.
std::string one_image_pdf(const std::string &image_entries, std::string_view data, int pages = 1);

} // namespace kavlen::fixtures
