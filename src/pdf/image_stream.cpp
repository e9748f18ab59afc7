/*
 * Decodes one image stream to pixels in up to three calls that share layout_, flate_ and image_.
 * prepare() comes first: it checks the dictionary, fills layout_, and either stores the finished
 * image_ or leaves the raw data in flate_. decode_direct() may then turn flate_ into image_
 * without touching qpdf. take() comes last and hands the image out, decoding through qpdf if
 * image_ is still empty. Failures inside these three calls pass through in_context(), which puts
 * the image's location before the message.
 */
#include "pdf/image_stream.hpp"

#include "compress/libdeflate.hpp"
#include "compress/png_predictor.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "imageio/header.hpp"
#include "imageio/load.hpp"
#include "pdf/colour_space.hpp"
#include "pdf/stream_data.hpp"

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace kavlen::pdf {

namespace {

// Filters that may stand anywhere in the chain, in their long and short spellings. prepare()
// refuses other names, except a JPEG filter in last place.
bool is_layer_filter(const std::string &name) {
  for (const char *known : {"/FlateDecode", "/Fl", "/LZWDecode", "/LZW", "/ASCII85Decode", "/A85",
                            "/ASCIIHexDecode", "/AHx", "/RunLengthDecode", "/RL", "/Crypt"})
    if (name == known)
      return true;
  return false;
}

bool is_jpeg_filter(const std::string &name) { return name == "/DCTDecode" || name == "/DCT"; }

// The stream's geometry for the direct path, without its data, or nothing when it does not suit it.
std::optional<FlateJob> flate_job(QPDFObjectHandle stream) {
  auto dict = stream.getDict();
  auto filter = dict.getKey("/Filter");
  // An array of one filter means the same as the bare name, and likewise for its parameters below.
  if (filter.isArray() && filter.getArrayNItems() == 1)
    filter = filter.getArrayItem(0);
  if (!filter.isName() || (filter.getName() != "/FlateDecode" && filter.getName() != "/Fl"))
    return std::nullopt;
  auto parms = dict.getKey("/DecodeParms");
  if (parms.isArray() && parms.getArrayNItems() == 1)
    parms = parms.getArrayItem(0);
  FlateJob job;
  // Predictor 1 means none, so row stays 0 and the inflated bytes are the samples themselves.
  if (parms.isDictionary() && integer_entry(parms, "/Predictor", 1) != 1) {
    const int predictor = integer_entry(parms, "/Predictor", 1);
    const int colors = integer_entry(parms, "/Colors", 1);
    const int bits = integer_entry(parms, "/BitsPerComponent", 8);
    const int columns = integer_entry(parms, "/Columns", 1);
    // Only the PNG predictors, 10 to 15, are undone here. Others, such as the TIFF predictor 2,
    // and odd geometry go to the qpdf path.
    if (predictor < 10 || predictor > 15 || colors < 1 || colors > 32 || columns < 1 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
      return std::nullopt;
    // Both round up to whole bytes: 10 columns of one 1-bit colour give a row of 2 bytes and a bpp
    // of 1, while 100 columns of three 8-bit colours give 300 and 3.
    job.row = (std::size_t(columns) * std::size_t(colors) * std::size_t(bits) + 7) / 8;
    job.bpp = (std::size_t(colors) * std::size_t(bits) + 7) / 8;
  } else if (!parms.isNull() && !parms.isDictionary()) {
    // Parameters of another kind, such as an array of several, are left to qpdf.
    return std::nullopt;
  }
  return job;
}

// The bytes a job's data inflates to for `expected` bytes of samples: the rows with their
// predictor bytes.
std::size_t inflated_size(const FlateJob &job, std::size_t expected) {
  // Rounds up to whole rows, each with one byte more for its predictor: 600 expected bytes in rows
  // of 300 give 2 × 301 = 602.
  return job.row ? (expected + job.row - 1) / job.row * (job.row + 1) : expected;
}

// Inflates and unfilters a job's data to `expected` bytes; nothing when that does not work out,
// and the qpdf path then reports the fault precisely, or when `stop` is set.
std::optional<std::vector<std::uint8_t>> inflate(const FlateJob &job, std::size_t expected,
                                                 const std::atomic<bool> *stop) {
  auto data = large_vector<std::uint8_t>(inflated_size(job, expected), stop);
  if (!data || !compress::inflate_zlib(job.raw, *data) ||
      (job.row && !compress::unfilter_rows(data->data(), data->size() / (job.row + 1), job.row,
                                           job.bpp, stop)))
    return std::nullopt;
  // The unfiltered rows now lie at the front without their predictor bytes, so the cut drops only
  // the leftover tail.
  data->resize(expected);
  return data;
}

// Brings a sample of any depth to 0..255. Of 16 bits the first, high byte is kept. Smaller samples
// are packed from the high bit down: at 2 bits, index 5 starts at bit 10, so byte 1 is shifted
// right by 4 and masked with 3, and a value of 2 becomes 2 × 255 / 3 = 170.
std::uint8_t scaled_sample(const std::uint8_t *row, std::size_t index, int bits) {
  switch (bits) {
  case 16: return row[index * 2];
  case 8: return row[index];
  default: {
    const std::size_t bit = index * std::size_t(bits);
    const int value = (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1);
    return static_cast<std::uint8_t>(value * 255 / ((1 << bits) - 1));
  }
  }
}

// Unpacks like scaled_sample() but keeps the value as it is, since it is a position in the
// palette: a 4-bit 7 stays 7 and does not become 119. Depths are 1 to 8 bits here, as prepare()
// refuses 16 for indexed images.
std::uint8_t palette_index(const std::uint8_t *row, std::size_t index, int bits) {
  if (bits == 8)
    return row[index];
  const std::size_t bit = index * std::size_t(bits);
  return static_cast<std::uint8_t>((row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1));
}

// Turns decoded samples, rows padded to whole bytes, into an image of layout.mode.
Image to_image(const Layout &layout, std::vector<std::uint8_t> data) {
  // Plain 8-bit samples already have the image's own layout, with no padding between rows, so the
  // buffer is handed over instead of copied.
  if (!layout.indexed && layout.bits == 8 && !layout.inverted)
    return Image(layout.width, layout.height, layout.mode, std::move(data));
  Image image(layout.width, layout.height, layout.mode);
  std::uint8_t *out = image.pixels().data();
  const std::size_t row_bytes = layout.row_bytes();
  // For an indexed image components stays 1, so this is one index per pixel.
  const std::size_t samples = std::size_t(layout.width) * std::size_t(layout.components);
  const std::size_t entry = std::size_t(bytes_per_pixel(layout.mode));
  for (int y = 0; y < layout.height; ++y) {
    const std::uint8_t *row = data.data() + std::size_t(y) * row_bytes;
    // The palette has 256 entries, so an index of up to 8 bits cannot run past it, whatever the
    // data holds.
    if (layout.indexed) {
      for (std::size_t x = 0; x < samples; ++x, out += entry)
        std::memcpy(out, &layout.palette[std::size_t(palette_index(row, x, layout.bits)) * entry],
                    entry);
    } else {
      // XOR with 255 is the same as 255 minus the value, so 170 becomes 85; XOR with 0 changes
      // nothing.
      const std::uint8_t flip = layout.inverted ? 255 : 0;
      for (std::size_t s = 0; s < samples; ++s)
        *out++ = scaled_sample(row, s, layout.bits) ^ flip;
    }
  }
  return image;
}

// A JPEG, after any general-purpose layers around it are decoded, goes to the image library once
// its own size is known to be one that the stored data can hold.
Image decode_jpeg(const QPDFObjectHandle &stream) {
  auto raw = raw_data(stream);
  // Taken before raw is moved away. The pixels are measured against the bytes stored in the
  // document, not against the JPEG data once its outer layers are decoded.
  const std::uint64_t stored = raw.size();
  const auto jpeg = decode_filters(stream, std::move(raw), 1, SIZE_MAX,
                                   "the filters around its JPEG data cannot be decoded", "")
                        .data;
  const imageio::ImageHeader header = imageio::read_image_header(jpeg, "its JPEG data");
  check_room(stored,
             std::uint64_t(header.width) * std::uint64_t(header.height) *
                 std::uint64_t(bytes_per_pixel(header.mode)),
             "the " + size_text(header.width, header.height) + " pixels of its JPEG data");
  return imageio::load_image(jpeg, "its JPEG data").image;
}

} // namespace

ImageStream::ImageStream(ImageLocation where, const QPDFObjectHandle &stream)
    : where_(std::move(where)), stream_(stream) {}

// A filter entry that cannot be read counts as not lossy here; prepare() reads it again and lets
// the error through.
bool ImageStream::lossy() const {
  try {
    for (const std::string &name : filter_names(stream().getDict()))
      if (is_jpeg_filter(name) || name == "/JPXDecode")
        return true;
  } catch (const Error &) {
  }
  return false;
}

std::pair<int, int> ImageStream::declared_size() const {
  auto dict = stream().getDict();
  // Negative values become 0, so that declared_pixels() can convert them to unsigned without
  // wrapping to a huge count.
  return {std::max(0, integer_entry(dict, "/Width", 0)),
          std::max(0, integer_entry(dict, "/Height", 0))};
}

std::uint64_t ImageStream::declared_pixels() const {
  const auto [width, height] = declared_size();
  return std::uint64_t(width) * std::uint64_t(height);
}

std::pair<int, int> ImageStream::prepared_size() const {
  return image_ ? std::pair(image_->width(), image_->height()) : declared_size();
}

// Runs a step and rethrows what it throws as an Error that starts with the image's location. The
// two specific handlers must stay before std::exception, which both types derive from; otherwise
// their own messages would be lost.
template <typename Step> void ImageStream::in_context(Step step) {
  try {
    step();
  } catch (const QPDFExc &error) {
    throw Error(location_text(where_) + ": " + error.getMessageDetail());
  } catch (const std::bad_alloc &) {
    throw Error(location_text(where_) + ": not enough memory to decode it");
  } catch (const std::exception &error) {
    throw Error(location_text(where_) + ": " + error.what());
  }
}

void ImageStream::prepare() {
  in_context([this] {
    Layout &layout = layout_;
    auto dict = stream_.getDict();
    const auto filters = filter_names(dict);
    bool jpeg = false;
    // A JPEG filter counts only in last place: /FlateDecode then /DCTDecode passes, while the
    // reverse order is refused, as /DCTDecode is no layer filter.
    for (std::size_t i = 0; i < filters.size(); ++i) {
      if (is_jpeg_filter(filters[i]) && i + 1 == filters.size())
        jpeg = true;
      else if (!is_layer_filter(filters[i]))
        throw Error("the " + filters[i] + " filter is not supported");
    }
    if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue())
      throw Error("image masks are not supported");

    layout.width = integer_entry(dict, "/Width", 0);
    layout.height = integer_entry(dict, "/Height", 0);
    if (layout.width < 1 || layout.height < 1)
      throw Error("its size is missing or not positive");
    // Checked before the sizes in bytes are worked out and before any buffer is made for the
    // pixels.
    if (above_pixel_limit(layout.width, layout.height))
      throw Error("its declared size of " + size_text(layout.width, layout.height) +
                  " pixels is above the limit of " + std::to_string(max_image_pixels) + " pixels");
    // The colour space, depth and /Decode entries are not read for a JPEG, so layout_.bits keeps
    // its default of 8, and flate_ stays empty.
    if (jpeg) {
      image_ = decode_jpeg(stream_);
      return;
    }

    // A missing depth reads as 0 and is refused with the other unsupported ones.
    layout.bits = integer_entry(dict, "/BitsPerComponent", 0);
    if (layout.bits != 1 && layout.bits != 2 && layout.bits != 4 && layout.bits != 8 &&
        layout.bits != 16)
      throw Error("a depth of " + std::to_string(layout.bits) + " bits is not supported");
    auto space = dict.getKey("/ColorSpace");
    if (family_of(space) == "/Indexed" || family_of(space) == "/I") {
      // Four items are needed because palette_of() reads items 2 and 3 unchecked.
      if (layout.bits == 16 || space.getArrayNItems() != 4)
        throw Error("its /Indexed colour space is malformed");
      const ColourSpace base = plain_colour_space(space.getArrayItem(1));
      layout.indexed = true;
      layout.mode = base.mode;
      layout.palette = palette_of(space, base);
    } else {
      const ColourSpace plain = plain_colour_space(space);
      layout.components = plain.components;
      layout.mode = plain.mode;
    }
    auto decode = dict.getKey("/Decode");
    if (decode.isArray() && decode.getArrayNItems() == 2 * layout.components) {
      // The range that changes nothing: [0 1] for each component, or [0 15] for 4-bit indices,
      // which are not scaled.
      const double top = layout.indexed ? (1 << layout.bits) - 1 : 1;
      int plain = 0, inverted = 0;
      for (int i = 0; i < layout.components; ++i) {
        auto low = decode.getArrayItem(2 * i), high = decode.getArrayItem(2 * i + 1);
        // Leaving early keeps both counts short of the component count, so an entry that is not a
        // number ends in the error below.
        if (!low.isNumber() || !high.isNumber())
          break;
        plain += low.getNumericValue() == 0 && high.getNumericValue() == top;
        inverted += !layout.indexed && low.getNumericValue() == 1 && high.getNumericValue() == 0;
      }
      // All pairs must agree: for RGB, [0 1 1 0 0 1] counts two plain and one inverted and is
      // refused. An inverted range is never counted for an indexed image.
      if (plain != layout.components && inverted != layout.components)
        throw Error("its /Decode array is not supported");
      layout.inverted = inverted == layout.components;
    }

    // A caller may take the size as good once this is done: data that cannot hold it is refused
    // before anything is decoded, and a stream too short for the direct path goes to the qpdf
    // path now, which says how far it got.
    auto raw = raw_data(stream_);
    // Either size can be the larger one. Eight 1-bit indices into an RGB palette take 1 byte of
    // samples but 24 bytes of pixels, while 16-bit samples take twice the bytes of their pixels.
    check_room(raw.size(), std::max(layout.data_bytes(), layout.image_bytes()),
               "its declared " + size_text(layout.width, layout.height) + " pixels");
    auto job = flate_job(stream_);
    if (job &&
        compress::can_inflate_to(raw.size(), double(inflated_size(*job, layout.data_bytes())))) {
      // The raw data moves into the job only once the direct path is chosen; until then it is
      // still needed for the qpdf path in the other branch.
      job->raw = std::move(raw);
      flate_ = std::move(job);
    } else {
      image_ = to_image(layout, decoded_data(stream_, std::move(raw), layout.data_bytes()));
    }
  });
}

// Does nothing when prepare() left no job. When inflating fails without a stop, image_ stays empty
// and no error is thrown: take() then decodes through qpdf, which reports the fault.
void ImageStream::decode_direct(const std::atomic<bool> *stop) {
  in_context([this, stop] {
    if (!flate_)
      return;
    if (auto data = inflate(*flate_, layout_.data_bytes(), stop))
      image_ = to_image(layout_, std::move(*data));
    // Frees the raw data whether or not it worked, so a second call finds no job.
    flate_.reset();
    // Looked at after the work, so a set flag throws even if the image was just finished. It tells
    // an inflate() that was stopped from one that failed.
    if (stop && stop->load(std::memory_order_relaxed))
      throw Error("the decoding was stopped");
  });
}

// Call it once, after prepare(), as it moves the image out. Without an image it reads the raw data
// from the stream again, the job's copy being gone once decode_direct() has run. This fallback
// uses qpdf, so unlike decode_direct() it belongs where qpdf may be used.
Image ImageStream::take() {
  if (!image_)
    in_context([this] {
      image_ = to_image(layout_, decoded_data(stream_, raw_data(stream_), layout_.data_bytes()));
    });
  return std::move(*image_);
}

} // namespace kavlen::pdf
