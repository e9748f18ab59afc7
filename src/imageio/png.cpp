/*
 * Reads facts out of PNG chunks and writes new PNG files. Reading is one forward walk that jumps
 * from chunk to chunk by their lengths and inflates nothing. Writing filters the rows, lets a
 * trial on a sample of them choose between match-finding and Huffman-only compression, then wraps
 * the result in IHDR, IDAT and IEND chunks.
 */
#include "imageio/png.hpp"

#include "compress/huffman_only.hpp"
#include "compress/libdeflate.hpp"
#include "compress/png_predictor.hpp"
#include "compress/trial.hpp"
#include "core/atomic_file.hpp"
#include "core/convert.hpp"
#include "core/error.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kavlen::imageio {

namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Secrets are mostly photographs, whose filtered rows are noise to a match finder: on revealed
// photographs and noise, Huffman codes alone gave files up to 9 % smaller than libdeflate's level 3
// or under 1 % larger, in a quarter of its time or less. Drawings compress far better with
// matches, at level 3: a trial on a few bands of rows tells which kind the image is.
constexpr int match_level = 3;

// Needs four readable bytes. Each byte is widened before its shift, since a first byte of 0x80 or
// more would otherwise shift into the sign bit of an int.
std::uint32_t big_endian32(const std::uint8_t *bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
         std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void put_big_endian32(std::vector<std::uint8_t> &out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(std::uint8_t(value >> shift));
}

void put_chunk(std::vector<std::uint8_t> &out, std::string_view type,
               std::span<const std::uint8_t> data) {
  put_big_endian32(out, std::uint32_t(data.size()));
  // The checksum covers the type and the data but not the length, so its start is marked once the
  // length has been written.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_big_endian32(out, compress::crc32(std::span(out).subspan(start)));
}

} // namespace

PngFacts png_facts(std::span<const std::uint8_t> bytes) {
  PngFacts facts;
  std::size_t at = 8;
  bool header_seen = false;
  // Twelve bytes are the least a chunk takes: length, type and checksum, four each. An IHDR of 13
  // bytes at offset 8 thus puts the next chunk at 8 + 12 + 13 = 33.
  while (at + 12 <= bytes.size() && !facts.contradiction) {
    const std::uint32_t length = big_endian32(&bytes[at]);
    const std::string_view type(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
    // The loop condition keeps this subtraction from wrapping below zero, and comparing this way
    // round avoids adding an untrusted length to the offset. Past this test the whole chunk is
    // readable, so an IDAT cut short is not counted in image_data.
    if (length > bytes.size() - at - 12)
      return facts; // the chunk runs past the end of the bytes
    const std::uint8_t *data = &bytes[at + 8];
    if (type == "IHDR" && header_seen) {
      facts.contradiction = "it has more than one IHDR chunk";
    } else if (!header_seen && (type != "IHDR" || length < 13)) {
      // Requiring 13 bytes here is what allows the depth and colour type to be read at data[8] and
      // data[9] below.
      facts.contradiction = "its first chunk is not a complete IHDR";
    } else if (type == "IHDR") {
      header_seen = true;
      const int depth = data[8], colour = data[9];
      // Grey and palette images have one sample per pixel; a palette index counts as one sample,
      // whatever colour it stands for.
      const int samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
      // Clamped so that a size field above the int range does not turn negative.
      facts.width = int(std::min<std::uint32_t>(big_endian32(data), 0x7fffffff));
      facts.height = int(std::min<std::uint32_t>(big_endian32(data + 4), 0x7fffffff));
      // Multiplied as double because two large sides and the bits per pixel would overflow an int.
      // An RGB image of 100 × 50 at depth 8 gives 100 × 50 × 3 × 8 = 120,000.
      facts.pixel_bits = double(facts.width) * facts.height * samples * depth;
      switch (colour) {
      case 0: facts.mode = depth == 1 ? Mode::One : depth == 16 ? Mode::I16 : Mode::L; break;
      case 2: facts.mode = Mode::RGB; break;
      case 3: facts.mode = Mode::P; break;
      case 4: facts.mode = Mode::LA; break;
      default: facts.mode = Mode::RGBA; break;
      }
    } else if (type == "pHYs" && length >= 9 && data[8] == 1) { // unit 1: pixels per metre
      // A metre is 1 / 0.0254 inches: 2835 pixels per metre come out as about 72 dots per inch.
      facts.dpi = std::pair(big_endian32(data) * 0.0254, big_endian32(data + 4) * 0.0254);
    } else if (type == "IDAT") {
      facts.image_data += length;
    } else if (type == "IEND") {
      facts.complete = true;
      return facts;
    }
    at += 12 + std::size_t(length);
  }
  return facts;
}

std::vector<std::uint8_t> encode_png(const Image &image) {
  const Mode mode = image.mode();
  // The converted image is RGB, so this call repeats at most once.
  if (mode != Mode::L && mode != Mode::LA && mode != Mode::RGB && mode != Mode::RGBA)
    return encode_png(convert(image, Mode::RGB));
  if (image.empty())
    throw Error("cannot encode an empty image as PNG");

  const std::size_t pixel_bytes = std::size_t(bytes_per_pixel(mode));
  std::vector<std::uint8_t> rows;
  compress::filter_rows(image.pixels(), std::size_t(image.width()) * pixel_bytes, pixel_bytes,
                        rows);
  // Each filtered row is led by one byte naming its filter: an RGB row of 100 pixels takes 301
  // bytes. The trial needs this stride to cut its sample at row starts.
  const std::size_t stride = std::size_t(image.width()) * pixel_bytes + 1;
  const std::vector<std::uint8_t> compressed =
      compress::run_trial(compress::trial_sample(rows, stride)).matches_pay()
          ? compress::MatchCompressor(match_level).zlib(rows)
          : compress::zlib_huffman_only(rows);

  const std::uint8_t colour = mode == Mode::L     ? 0
                              : mode == Mode::LA  ? 4
                              : mode == Mode::RGB ? 2
                                                  : 6;
  std::vector<std::uint8_t> header;
  put_big_endian32(header, std::uint32_t(image.width()));
  put_big_endian32(header, std::uint32_t(image.height()));
  // 8-bit samples, the colour type, deflate, adaptive filters, no interlace
  header.insert(header.end(), {8, colour, 0, 0, 0});
  std::vector<std::uint8_t> png(signature.begin(), signature.end());
  // With a single IDAT the framing takes 57 bytes: 8 of signature, 25 for IHDR, and 12 each around
  // the image data and for IEND.
  png.reserve(compressed.size() + 64);
  put_chunk(png, "IHDR", header);
  constexpr std::size_t most = std::size_t(1) << 30; // a chunk's length has 31 bits
  for (std::size_t at = 0; at < compressed.size(); at += most)
    put_chunk(png, "IDAT",
              std::span(compressed).subspan(at, std::min(most, compressed.size() - at)));
  put_chunk(png, "IEND", {});
  return png;
}

void save_png(const Image &image, const std::string &path) {
  write_file_atomically(path, encode_png(image));
}

} // namespace kavlen::imageio
