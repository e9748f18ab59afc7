#pragma once

// One image XObject of a document on its way to pixels.

#include "core/image.hpp"
#include "pdf/location.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavlen::pdf {

// How the samples are laid out and what they become.
struct Layout {
  int width = 0;
  int height = 0;
  int components = 1; // samples per pixel in the stream: 1 (also for Indexed), 3 or 4
  int bits = 8;       // 1, 2, 4, 8 or 16
  Mode mode = Mode::L;
  std::vector<std::uint8_t> palette; // Indexed: 256 entries of bytes_per_pixel(mode) bytes
  bool indexed = false;
  bool inverted = false; // a /Decode array of [1 0] pairs

  std::size_t row_bytes() const { return (std::size_t(width) * components * bits + 7) / 8; }
  std::size_t data_bytes() const { return row_bytes() * std::size_t(height); }
  // The bytes of the image the samples become.
  std::size_t image_bytes() const {
    return std::size_t(width) * std::size_t(height) * std::size_t(bytes_per_pixel(mode));
  }
};

// The raw data and predictor geometry of a lone FlateDecode stream, which is inflated without
// qpdf into a buffer of exactly the needed size (and so may run on any thread).
struct FlateJob {
  std::vector<std::uint8_t> raw;
  std::size_t row = 0; // bytes per predicted row, 0 without PNG predictors
  std::size_t bpp = 1; // bytes per pixel for the predictors
};

class ImageStream {
public:
  // `where` names the image in errors: "page 2 image /Im0".
  ImageStream(ImageLocation where, const QPDFObjectHandle &stream);

  const ImageLocation &where() const { return where_; }
  QPDFObjectHandle stream() const { return stream_; }
  // Whether the samples are stored with a lossy filter (DCTDecode or JPXDecode).
  bool lossy() const;
  // Width and height as the dictionary declares them (0 when missing or not positive).
  std::pair<int, int> declared_size() const;
  std::uint64_t declared_pixels() const;
  // Once prepare() has passed, the size the image decodes to: as declared, or a JPEG's own.
  std::pair<int, int> prepared_size() const;
  // Bits per sample as the dictionary declares them, once prepared; 8 for a JPEG.
  int bits() const { return layout_.bits; }

  // Everything that needs qpdf: reads the dictionary and decodes the image, unless the direct
  // path of decode_direct() may take it, which it leaves only a stream long enough for the
  // declared size. What the filters of a stream give, together, and the pixels they make are held
  // to what its stored data may inflate to (inflation_bound), and the pixels are checked before
  // anything is decoded. Throws Error naming the image.
  void prepare();
  // The direct Flate path, when prepare left it: needs no qpdf, so may run on another thread.
  // Throws Error naming the image, also once `stop` is set, which it looks at as it goes.
  void decode_direct(const std::atomic<bool> *stop = nullptr);
  // The decoded image, finished through qpdf's filters when the direct path did not do it.
  // Throws Error naming the image.
  Image take();

private:
  template <typename Step> void in_context(Step step);

  ImageLocation where_;
  QPDFObjectHandle stream_;
  Layout layout_;
  std::optional<FlateJob> flate_;
  std::optional<Image> image_;
};

} // namespace kavlen::pdf
