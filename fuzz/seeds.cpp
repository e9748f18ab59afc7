#include "fuzz/entries.hpp"

#include "codec/stego.hpp"
#include "core/image_io.hpp"
#include "core/png.hpp"
#include "pdf/pdf.hpp"

#include <libdeflate.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kavlen::fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reproducible noise, the same on every run.
Image noise(int width, int height, Mode mode, std::uint32_t seed) {
  Image image(width, height, mode);
  for (auto &byte : image.pixels()) {
    seed = seed * 1103515245 + 12345;
    byte = std::uint8_t(seed >> 16);
  }
  return image;
}

std::string zlib(std::string_view data) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(6), &libdeflate_free_compressor);
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  out.resize(
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

std::string text_of(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// A one-page document by hand whose page names one image: the image dictionary's entries
// (without /Length) and its stream data.
Bytes one_image_pdf(const std::string &image_dict, const std::string &data) {
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] /Resources << /XObject << /Im0 4 0 R "
      ">> >> /Contents 5 0 R >>",
      "<< /Type /XObject /Subtype /Image " + image_dict + " /Length " +
          std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
      "<< /Length 31 >>\nstream\nq 8 0 0 8 0 0 cm /Im0 Do Q\n\nendstream"};
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return bytes_of(pdf);
}

// The document the writer makes of these pages, as bytes.
Bytes written_pdf(const std::vector<Image> &pages) {
  const std::string folder =
      (std::filesystem::temp_directory_path() / "kavlen-seeds-XXXXXX").string();
  std::string made = folder;
  if (!mkdtemp(made.data()))
    throw std::runtime_error("cannot create a temporary folder");
  const std::string path = made + "/seed.pdf";
  pdf::images_to_pdf(pages, path, {{"/Title", "seed"}});
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove_all(made);
  return bytes;
}

std::vector<Bytes> pdf_seeds() {
  const Image cover = noise(24, 16, Mode::RGB, 1);
  const Image stego = codec::encode_stego(cover, noise(3, 2, Mode::L, 2), "key", 2);
  const std::string grey = text_of(noise(8, 8, Mode::L, 3).take_pixels());
  const std::string rgb = text_of(noise(8, 8, Mode::RGB, 4).take_pixels());
  std::string predicted; // PNG "Up" filter on every row of the RGB samples
  for (int y = 0; y < 8; ++y)
    predicted += '\2' + rgb.substr(std::size_t(y) * 24, 24);
  return {
      written_pdf({stego, noise(5, 7, Mode::RGB, 5)}),
      written_pdf({}),
      one_image_pdf("/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                    "/DCTDecode",
                    text_of(encode_jpeg(noise(8, 8, Mode::RGB, 6)))),
      one_image_pdf("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
                    "[/ASCIIHexDecode /FlateDecode]",
                    [&] {
                      std::string hex;
                      for (unsigned char c : zlib(grey)) {
                        hex += "0123456789abcdef"[c >> 4];
                        hex += "0123456789abcdef"[c & 15];
                      }
                      return hex + ">";
                    }()),
      one_image_pdf("/Width 8 /Height 8 /ColorSpace [/Indexed /DeviceRGB 3 <ff000000ff000000ff"
                    "ffffff>] /BitsPerComponent 2",
                    grey.substr(0, 16)),
      one_image_pdf("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
                    grey.substr(0, 8)),
      one_image_pdf("/Width 4 /Height 4 /ColorSpace /DeviceCMYK /BitsPerComponent 16",
                    rgb.substr(0, 128)),
      one_image_pdf("/Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                    "/FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 8 >>",
                    zlib(predicted)),
  };
}

std::string bytes_text(std::initializer_list<std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string png_chunk(std::string_view type, const std::string &data) {
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk += char(data.size() >> shift);
  chunk += std::string(type) + data;
  const std::uint32_t crc = libdeflate_crc32(0, chunk.data() + 4, chunk.size() - 4);
  for (int shift = 24; shift >= 0; shift -= 8)
    chunk += char(crc >> shift);
  return chunk;
}

// A PNG by hand: `filtered` holds the rows, each after its filter byte; the `extra` chunks go
// before the image data.
Bytes png(int width, int height, int depth, int colour, const std::string &filtered,
          const std::vector<std::pair<std::string, std::string>> &extra) {
  std::string header;
  for (int side : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      header += char(side >> shift);
  header += bytes_text({std::uint8_t(depth), std::uint8_t(colour), 0, 0, 0});
  std::string file = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header);
  for (const auto &[type, data] : extra)
    file += png_chunk(type, data);
  file += png_chunk("IDAT", zlib(filtered)) + png_chunk("IEND", "");
  return bytes_of(file);
}

std::vector<Bytes> image_seeds() {
  std::vector<Bytes> seeds;
  for (Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA})
    seeds.push_back(encode_png(noise(7, 5, mode, 7)));
  seeds.push_back(encode_jpeg(noise(16, 9, Mode::RGB, 8)));
  seeds.push_back(encode_jpeg(noise(9, 16, Mode::L, 9)));
  // PNG forms the encoder does not write: palette with transparency, bilevel, 16-bit grey.
  const auto rows = [](std::size_t count, std::size_t length, int modulo) {
    std::string filtered;
    std::uint32_t next = 12;
    for (std::size_t y = 0; y < count; ++y) {
      filtered += '\0';
      for (std::size_t x = 0; x < length; ++x, next = next * 1103515245 + 12345)
        filtered += char((next >> 16) % modulo);
    }
    return filtered;
  };
  seeds.push_back(
      png(4, 3, 8, 3, rows(3, 4, 3),
          {{"PLTE", bytes_text({255, 0, 0, 0, 255, 0, 0, 0, 255})}, {"tRNS", bytes_text({128})}}));
  seeds.push_back(
      png(16, 3, 1, 0, rows(3, 2, 256), {{"pHYs", bytes_text({0, 0, 11, 19, 0, 0, 11, 19, 1})}}));
  seeds.push_back(png(4, 3, 16, 0, rows(3, 8, 256), {}));
  return seeds;
}

std::vector<Bytes> stego_seeds() {
  // See decode_stego in entries.cpp for the layout of these inputs.
  Bytes raw = {0x21, 7, 5, 3, 'k', 'e', 'y'};
  const auto pixels = noise(8, 6, Mode::RGB, 11).take_pixels();
  raw.insert(raw.end(), pixels.begin(), pixels.end());
  // A planted 2 x 1 grey secret behind its header, at depth 2, without a key.
  const Bytes planted = {0x09, 15, 15, 0, 0, 0, 0, 1, 0, 0, 0, 2, 1};
  Bytes round_trip = {0x3e, 11, 9, 1, 'k', 3, 2, 2};
  round_trip.insert(round_trip.end(), pixels.begin(), pixels.end());
  return {raw, planted, round_trip};
}

} // namespace

std::vector<std::vector<std::uint8_t>> seeds(std::string_view target) {
  if (target == "pdf_reader")
    return pdf_seeds();
  if (target == "load_image")
    return image_seeds();
  if (target == "decode_stego")
    return stego_seeds();
  throw std::invalid_argument("no fuzz target named " + std::string(target));
}

} // namespace kavlen::fuzz
