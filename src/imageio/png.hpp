#pragma once

#include "core/image.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kavlen::imageio {

// What a PNG file's chunks say that an image library does not report: the stored mode, the
// stored resolution (pHYs), whether the file is complete up to its IEND chunk, and how many bytes
// of compressed image data (IDAT) there are for how many bits of pixels. The header is the first
// IHDR chunk, as libpng takes it; a file whose chunks contradict each other (an IHDR that is not
// the first chunk, or a second one) gets a contradiction.
struct PngFacts {
  Mode mode = Mode::RGB;
  int width = 0;
  int height = 0;
  std::optional<std::pair<double, double>> dpi; // dots per inch
  bool complete = false;
  std::uint64_t image_data = 0;
  double pixel_bits = 0;
  const char *contradiction = nullptr; // a fixed text, e.g. "it has more than one IHDR chunk"
};

// Walks the chunks of the PNG bytes, which may be only the file's start: the facts then cover
// what is there, and complete stays false.
PngFacts png_facts(std::span<const std::uint8_t> bytes);

// Lossless PNG of an L, LA, RGB or RGBA image (other modes are converted to RGB first), with no
// resolution stored. Throws Error for an empty image.
std::vector<std::uint8_t> encode_png(const Image &image);

// Writes encode_png(image) to path through an AtomicFile: in full or not at all.
void save_png(const Image &image, const std::string &path);

} // namespace kavlen::imageio
