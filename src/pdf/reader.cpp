#include "pdf/pdf.hpp"

#include "core/error.hpp"
#include "core/image_io.hpp"
#include "core/workers.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <sys/stat.h>

namespace kavlen::pdf {
namespace {

Error read_error(const std::string &path, const std::string &reason) {
  return Error("cannot read PDF '" + path + "': " + reason);
}

// Where the samples end up: how many there are per pixel, their depth, and what they become.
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
};

struct ColourSpace {
  int components = 0;
  Mode mode = Mode::L;
};

std::string describe(QPDFObjectHandle object) {
  if (object.isName())
    return object.getName();
  if (object.isArray() && object.getArrayNItems() > 0 && object.getArrayItem(0).isName())
    return object.getArrayItem(0).getName();
  return "";
}

ColourSpace plain_colour_space(QPDFObjectHandle space) {
  std::string family = describe(space);
  if (family.empty())
    throw Error("its colour space is missing or malformed");
  if (family == "/DeviceGray" || family == "/G" || family == "/CalGray")
    return {1, Mode::L};
  if (family == "/DeviceRGB" || family == "/RGB" || family == "/CalRGB")
    return {3, Mode::RGB};
  if (family == "/DeviceCMYK" || family == "/CMYK")
    return {4, Mode::CMYK};
  if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
    auto n = space.getArrayItem(1).getDict().getKey("/N");
    if (n.isInteger()) {
      switch (n.getIntValue()) {
      case 1: return {1, Mode::L};
      case 3: return {3, Mode::RGB};
      case 4: return {4, Mode::CMYK};
      }
    }
    throw Error("an /ICCBased colour space without 1, 3 or 4 components is not supported");
  }
  throw Error("the " + family + " colour space is not supported");
}

// Decodes a stream through qpdf's filters, keeping at most `limit` bytes: the bound is checked
// as the data arrives, so a stream that inflates far past it stops early.
class BoundedSink : public Pipeline {
public:
  explicit BoundedSink(std::size_t limit)
      : Pipeline("bounded image data", nullptr), limit_(limit) {}
  void write(unsigned char const *data, size_t len) override {
    if (len > limit_ - bytes_.size()) {
      overflow_ = true;
      throw std::length_error("image data exceeds its declared size");
    }
    bytes_.insert(bytes_.end(), data, data + len);
  }
  void finish() override {}
  bool overflow() const { return overflow_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
  std::size_t limit_;
  std::vector<std::uint8_t> bytes_;
  bool overflow_ = false;
};

// Some producers add a little after the samples; tolerate that much, but no more.
std::size_t with_slack(std::size_t expected) { return expected + expected / 16 + 4096; }

// The stream's data with every filter decoded; at least `expected` bytes, cut to that size.
std::vector<std::uint8_t> decoded_data(QPDFObjectHandle stream, std::size_t expected) {
  BoundedSink sink(with_slack(expected));
  bool filtered = false;
  bool complete = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
  if (sink.overflow())
    throw Error("its data decodes to more than the declared " + std::to_string(expected) +
                " bytes");
  if (!filtered && !stream.getDict().getKey("/Filter").isNull())
    throw Error("its filters or their parameters cannot be decoded");
  auto data = sink.take();
  if (data.size() < expected)
    throw Error(std::string(complete ? "its data ends" : "its data is damaged") + " after " +
                std::to_string(data.size()) + " of the declared " + std::to_string(expected) +
                " bytes");
  data.resize(expected);
  return data;
}

int integer_entry(QPDFObjectHandle dict, const char *key, int fallback) {
  auto value = dict.getKey(key);
  if (!value.isInteger())
    return fallback;
  long long v = value.getIntValue();
  return v < INT_MIN || v > INT_MAX ? fallback : int(v);
}

inline std::uint8_t paeth(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes PNG row filters in place: each row of `row` bytes follows its filter type byte, and
// the output rows are written over the input from the front, never past what is still unread.
bool unfilter_png_rows(std::uint8_t *data, std::size_t rows, std::size_t row, std::size_t bpp) {
  const std::vector<std::uint8_t> zero(row, 0);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t *src = data + y * (row + 1);
    std::uint8_t type = src[0];
    ++src;
    std::uint8_t *dst = data + y * row;
    const std::uint8_t *prior = y ? dst - row : zero.data();
    const std::size_t lead = bpp < row ? bpp : row;
    switch (type) {
    case 0: std::memmove(dst, src, row); break;
    case 1:
      std::memmove(dst, src, lead);
      for (std::size_t i = bpp; i < row; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + dst[i - bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < row; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + prior[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < lead; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + (prior[i] >> 1));
      for (std::size_t i = bpp; i < row; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + ((dst[i - bpp] + prior[i]) >> 1));
      break;
    case 4:
      for (std::size_t i = 0; i < lead; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + prior[i]);
      for (std::size_t i = bpp; i < row; ++i)
        dst[i] = static_cast<std::uint8_t>(src[i] + paeth(dst[i - bpp], prior[i], prior[i - bpp]));
      break;
    default: return false;
    }
  }
  return true;
}

// The common case, a lone FlateDecode with or without PNG predictors, is inflated with libdeflate
// into a buffer of exactly the needed size, on two threads. Anything unusual (another predictor,
// damaged or over-long data) is left to qpdf's filters, which report it precisely.
struct FlateJob {
  std::shared_ptr<Buffer> raw;
  std::size_t row = 0; // bytes per predicted row, 0 without PNG predictors
  std::size_t bpp = 1; // bytes per pixel for the predictors
};

// The raw data and predictor geometry of a stream that suits the direct path, or nothing.
std::optional<FlateJob> flate_job(QPDFObjectHandle stream) {
  auto dict = stream.getDict();
  auto filter = dict.getKey("/Filter");
  if (filter.isArray() && filter.getArrayNItems() == 1)
    filter = filter.getArrayItem(0);
  if (!filter.isName() || (filter.getName() != "/FlateDecode" && filter.getName() != "/Fl"))
    return std::nullopt;
  auto parms = dict.getKey("/DecodeParms");
  if (parms.isArray() && parms.getArrayNItems() == 1)
    parms = parms.getArrayItem(0);
  FlateJob job;
  if (parms.isDictionary() && integer_entry(parms, "/Predictor", 1) != 1) {
    int predictor = integer_entry(parms, "/Predictor", 1);
    int colors = integer_entry(parms, "/Colors", 1);
    int bits = integer_entry(parms, "/BitsPerComponent", 8);
    int columns = integer_entry(parms, "/Columns", 1);
    if (predictor < 10 || predictor > 15 || colors < 1 || colors > 32 || columns < 1 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
      return std::nullopt;
    job.row = (std::size_t(columns) * colors * bits + 7) / 8;
    job.bpp = (std::size_t(colors) * bits + 7) / 8;
  } else if (!parms.isNull() && !parms.isDictionary()) {
    return std::nullopt;
  }
  job.raw = stream.getRawStreamData();
  return job;
}

// Inflates and unfilters a job's data to `expected` bytes; nothing when that does not work out.
std::optional<std::vector<std::uint8_t>> inflate(const FlateJob &job, std::size_t expected) {
  const std::size_t rows = job.row ? (expected + job.row - 1) / job.row : 0;
  const std::size_t inflated = job.row ? rows * (job.row + 1) : expected;
  // Deflate cannot expand by more than about 1032:1; a stream too short to reach the declared
  // size is left to the qpdf path, which reports how far it got without a large allocation.
  if (job.raw->getSize() * 1032 + 1024 < inflated)
    return std::nullopt;
  std::vector<std::uint8_t> data(inflated);
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater)
    throw std::bad_alloc();
  std::size_t produced = 0;
  if (libdeflate_zlib_decompress(inflater.get(), job.raw->getBuffer(), job.raw->getSize(),
                                 data.data(), data.size(), &produced) != LIBDEFLATE_SUCCESS ||
      produced != inflated)
    return std::nullopt;
  if (job.row && !unfilter_png_rows(data.data(), rows, job.row, job.bpp))
    return std::nullopt;
  data.resize(expected);
  return data;
}

std::uint8_t scaled_sample(const std::uint8_t *row, std::size_t index, int bits) {
  switch (bits) {
  case 16: return row[index * 2];
  case 8: return row[index];
  default: {
    std::size_t bit = index * bits;
    int value = (row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1);
    return static_cast<std::uint8_t>(value * 255 / ((1 << bits) - 1));
  }
  }
}

std::uint8_t palette_index(const std::uint8_t *row, std::size_t index, int bits) {
  if (bits == 8)
    return row[index];
  std::size_t bit = index * bits;
  return static_cast<std::uint8_t>((row[bit / 8] >> (8 - bits - int(bit % 8))) & ((1 << bits) - 1));
}

// Turns decoded samples, rows padded to whole bytes, into an image of layout.mode.
Image to_image(const Layout &layout, std::vector<std::uint8_t> data) {
  if (!layout.indexed && layout.bits == 8 && !layout.inverted)
    return Image(layout.width, layout.height, layout.mode, std::move(data));
  Image image(layout.width, layout.height, layout.mode);
  std::uint8_t *out = image.pixels().data();
  const std::size_t row_bytes = layout.row_bytes();
  const std::size_t samples = std::size_t(layout.width) * layout.components;
  const int entry = bytes_per_pixel(layout.mode);
  for (int y = 0; y < layout.height; ++y) {
    const std::uint8_t *row = data.data() + std::size_t(y) * row_bytes;
    if (layout.indexed) {
      for (std::size_t x = 0; x < samples; ++x, out += entry)
        std::memcpy(out, &layout.palette[std::size_t(palette_index(row, x, layout.bits)) * entry],
                    entry);
    } else {
      const std::uint8_t flip = layout.inverted ? 255 : 0;
      for (std::size_t s = 0; s < samples; ++s)
        *out++ = scaled_sample(row, s, layout.bits) ^ flip;
    }
  }
  return image;
}

// The colour lookup of an Indexed space, expanded to 256 entries (indices past hival and a
// short table give the last entry or black, as viewers show them).
std::vector<std::uint8_t> palette_of(QPDFObjectHandle space, const ColourSpace &base) {
  if (!space.getArrayItem(2).isInteger())
    throw Error("its /Indexed colour space is malformed");
  long long hival = space.getArrayItem(2).getIntValue();
  if (hival < 0 || hival > 255)
    throw Error("its /Indexed colour space has " + std::to_string(hival + 1) + " colours");
  const std::size_t entry = std::size_t(base.components);
  const std::size_t table_size = std::size_t(hival + 1) * entry;
  auto lookup = space.getArrayItem(3);
  std::vector<std::uint8_t> table;
  if (lookup.isString()) {
    std::string bytes = lookup.getStringValue();
    table.assign(bytes.begin(), bytes.end());
  } else if (lookup.isStream()) {
    BoundedSink sink(with_slack(table_size));
    bool filtered = false;
    lookup.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
    if (sink.overflow() || (!filtered && !lookup.getDict().getKey("/Filter").isNull()))
      throw Error("its /Indexed colour table cannot be decoded");
    table = sink.take();
  } else {
    throw Error("its /Indexed colour space has no colour table");
  }
  table.resize(table_size, 0);
  std::vector<std::uint8_t> palette(256 * entry);
  for (std::size_t i = 0; i < 256; ++i)
    std::memcpy(&palette[i * entry], &table[std::min<std::size_t>(i, hival) * entry], entry);
  return palette;
}

std::vector<std::string> filter_names(QPDFObjectHandle dict) {
  auto filter = dict.getKey("/Filter");
  std::vector<std::string> names;
  if (filter.isName())
    names.push_back(filter.getName());
  else if (filter.isArray())
    for (auto &item : filter.getArrayAsVector())
      names.push_back(item.isName() ? item.getName() : "");
  else if (!filter.isNull())
    names.push_back("");
  for (auto &name : names)
    if (name.empty())
      throw Error("its /Filter entry is malformed");
  return names;
}

bool is_layer_filter(const std::string &name) {
  for (const char *known : {"/FlateDecode", "/Fl", "/LZWDecode", "/LZW", "/ASCII85Decode", "/A85",
                            "/ASCIIHexDecode", "/AHx", "/RunLengthDecode", "/RL", "/Crypt"})
    if (name == known)
      return true;
  return false;
}

// A JPEG, after any general-purpose layers around it are decoded, goes to the image library.
Image decode_jpeg(QPDFObjectHandle stream, const std::vector<std::string> &filters,
                  const Layout &layout) {
  std::vector<std::uint8_t> jpeg;
  if (filters.size() == 1) {
    auto raw = stream.getRawStreamData();
    jpeg.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
  } else {
    // A copy that decodes only the layers: the same stream may be named again.
    auto layered = stream.copyStream();
    auto dict = layered.getDict();
    auto layers = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i + 1 < filters.size(); ++i)
      layers.appendItem(QPDFObjectHandle::newName(filters[i]));
    dict.replaceKey("/Filter", layers);
    auto parms = dict.getKey("/DecodeParms");
    if (parms.isArray()) {
      auto layer_parms = QPDFObjectHandle::newArray();
      for (int i = 0; i + 1 < parms.getArrayNItems(); ++i)
        layer_parms.appendItem(parms.getArrayItem(i));
      dict.replaceKey("/DecodeParms", layer_parms);
    }
    BoundedSink sink(std::size_t(layout.width) * std::size_t(layout.height) * 8 + (1 << 20));
    bool filtered = false;
    layered.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
    if (sink.overflow())
      throw Error("its JPEG data is larger than its declared size allows");
    if (!filtered)
      throw Error("the filters around its JPEG data cannot be decoded");
    jpeg = sink.take();
  }
  return load_image(jpeg, "its JPEG data").image;
}

// One image of the document on its way: where it is, how its samples are laid out, and either
// its decoded form or the data for the direct path.
struct PendingImage {
  std::string where; // "page 2 image /Im0"
  QPDFObjectHandle stream;
  Layout layout;
  std::optional<FlateJob> flate;
  std::optional<Image> image;
};

// Everything that needs qpdf: the layout, and the image itself unless the direct path may take it.
void prepare(PendingImage &pending) {
  QPDFObjectHandle stream = pending.stream;
  Layout &layout = pending.layout;
  auto dict = stream.getDict();
  auto filters = filter_names(dict);
  bool jpeg = false;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if ((filters[i] == "/DCTDecode" || filters[i] == "/DCT") && i + 1 == filters.size())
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
  if (std::uint64_t(layout.width) * std::uint64_t(layout.height) > max_image_pixels)
    throw Error("its declared size of " + std::to_string(layout.width) + " x " +
                std::to_string(layout.height) + " pixels is above the limit of " +
                std::to_string(max_image_pixels) + " pixels");
  if (jpeg) {
    pending.image = decode_jpeg(stream, filters, layout);
    return;
  }

  layout.bits = integer_entry(dict, "/BitsPerComponent", 0);
  if (layout.bits != 1 && layout.bits != 2 && layout.bits != 4 && layout.bits != 8 &&
      layout.bits != 16)
    throw Error("a depth of " + std::to_string(layout.bits) + " bits is not supported");
  auto space = dict.getKey("/ColorSpace");
  if (describe(space) == "/Indexed" || describe(space) == "/I") {
    if (layout.bits == 16 || space.getArrayNItems() != 4)
      throw Error("its /Indexed colour space is malformed");
    ColourSpace base = plain_colour_space(space.getArrayItem(1));
    layout.indexed = true;
    layout.mode = base.mode;
    layout.palette = palette_of(space, base);
  } else {
    ColourSpace plain = plain_colour_space(space);
    layout.components = plain.components;
    layout.mode = plain.mode;
  }
  auto decode = dict.getKey("/Decode");
  if (decode.isArray() && decode.getArrayNItems() == 2 * layout.components) {
    const double top = layout.indexed ? (1 << layout.bits) - 1 : 1;
    int plain = 0, inverted = 0;
    for (int i = 0; i < layout.components; ++i) {
      auto low = decode.getArrayItem(2 * i), high = decode.getArrayItem(2 * i + 1);
      if (!low.isNumber() || !high.isNumber())
        break;
      plain += low.getNumericValue() == 0 && high.getNumericValue() == top;
      inverted += !layout.indexed && low.getNumericValue() == 1 && high.getNumericValue() == 0;
    }
    if (plain != layout.components && inverted != layout.components)
      throw Error("its /Decode array is not supported");
    layout.inverted = inverted == layout.components;
  }

  pending.flate = flate_job(stream);
  if (!pending.flate)
    pending.image = to_image(layout, decoded_data(stream, layout.data_bytes()));
}

// Runs step on the image, naming the image in any error.
template <typename Step> void with_context(PendingImage &pending, Step step) {
  try {
    step(pending);
  } catch (const QPDFExc &error) {
    throw Error(pending.where + ": " + error.getMessageDetail());
  } catch (const std::exception &error) {
    throw Error(pending.where + ": " + error.what());
  }
}

// The image XObjects that the page's resources name, in name order.
void list_images(QPDFObjectHandle page, int page_number, std::vector<PendingImage> &out) {
  auto resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  if (!resources.isDictionary())
    return;
  auto xobjects = resources.getKey("/XObject");
  if (!xobjects.isDictionary())
    return;
  for (auto &[name, object] : xobjects.getDictAsMap())
    if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image"))
      out.push_back({"page " + std::to_string(page_number) + " image " + name, object, {}, {}, {}});
}

// Every naming of an image gives an image of its own, also where many pages name the same one:
// a small file could ask for more memory than any machine has. Such repeats may add at most the
// pixels of one image of the largest size; this is checked before anything is decoded.
void check_repeats(const std::vector<PendingImage> &pending) {
  std::set<QPDFObjGen> seen;
  std::uint64_t repeated = 0;
  for (const auto &item : pending) {
    QPDFObjectHandle stream = item.stream;
    if (seen.insert(stream.getObjGen()).second)
      continue;
    auto dict = stream.getDict();
    repeated += std::uint64_t(std::max(0, integer_entry(dict, "/Width", 0))) *
                std::uint64_t(std::max(0, integer_entry(dict, "/Height", 0)));
    if (repeated > max_image_pixels)
      throw Error(item.where + ": the pages name the same images over and over, more than " +
                  std::to_string(max_image_pixels) + " pixels of repeats");
  }
}

std::vector<Image> read_images(QPDF &pdf) {
  std::vector<PendingImage> pending;
  int page_number = 0;
  for (auto &page : pdf.getAllPages())
    list_images(page, ++page_number, pending);
  check_repeats(pending);
  for (auto &item : pending)
    with_context(item, prepare);
  for_each_on_two_threads(pending.size(), [&](int, std::size_t i) {
    with_context(pending[i], [](PendingImage &item) {
      if (!item.flate)
        return;
      if (auto data = inflate(*item.flate, item.layout.data_bytes()))
        item.image = to_image(item.layout, std::move(*data));
      item.flate.reset();
    });
  });
  std::vector<Image> images;
  for (auto &item : pending) {
    if (!item.image)
      with_context(item, [](PendingImage &rest) {
        rest.image = to_image(rest.layout, decoded_data(rest.stream, rest.layout.data_bytes()));
      });
    images.push_back(std::move(*item.image));
  }
  return images;
}

} // namespace

std::vector<Image> extract_images_from_pdf(const std::string &path) {
  if (path.empty())
    throw read_error(path, "no file name given");
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file)
    throw read_error(path, std::strerror(errno));
  struct stat status {};
  if (::fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
    int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    std::fclose(file);
    throw read_error(path, std::strerror(error));
  }

  if (status.st_size == 0) {
    std::fclose(file);
    throw read_error(path, "the file is empty");
  }
  // qpdf reads a file without the header too, repairing it; this only words its failure.
  char head[1024];
  std::size_t head_size = std::fread(head, 1, sizeof head, file);
  bool has_header = std::string_view(head, head_size).find("%PDF-") != std::string_view::npos;
  std::rewind(file);

  std::vector<Image> images;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str(), file, true);
    images = read_images(pdf);
  } catch (const QPDFExc &error) {
    if (error.getErrorCode() == qpdf_e_password)
      throw read_error(path, "the document is protected by a password");
    throw read_error(path, has_header ? error.getMessageDetail() : "not a PDF file");
  } catch (const std::exception &error) {
    throw read_error(path, error.what());
  }
  return images;
}

} // namespace kavlen::pdf
