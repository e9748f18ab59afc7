#include "pdf/pdf.hpp"

#include "core/error.hpp"
#include "core/workers.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace kavlen::pdf {
namespace {

constexpr std::size_t pixel_bytes = 3;

// libdeflate's level where matches pay. On screenshots level 6 came within 1 % of a default PNG
// (up to 5 % over it on clean text-like drawings) at 30 to 40 MB/s; level 7 took twice as long
// for 2 to 4 % less, levels 8 and up six times as long. The quick trial that picks the way uses
// level 1.
constexpr int match_level = 6;
constexpr int trial_level = 1;

std::string platform_reason(int error) { return std::strerror(error); }

Error write_error(const std::string &out_path, const std::string &reason) {
  return Error("cannot write PDF '" + out_path + "': " + reason);
}

// The sum of the residuals' magnitudes, in 32-bit pieces that the compiler vectorises.
std::uint64_t magnitude_sum(const std::uint8_t *residuals, std::size_t n) {
  constexpr std::size_t piece = std::size_t(1) << 24; // 2^24 magnitudes of at most 128 fit
  std::uint64_t total = 0;
  for (std::size_t start = 0; start < n; start += piece) {
    std::uint32_t sum = 0;
    for (std::size_t i = start; i < std::min(n, start + piece); ++i) {
      const auto r = static_cast<std::int8_t>(residuals[i]);
      sum += static_cast<std::uint8_t>(r < 0 ? -r : r);
    }
    total += sum;
  }
  return total;
}

// Writes one row, PNG-filtered, after its filter type byte: of None, Sub, Up, Average and Paeth
// the one whose residuals have the least sum of magnitudes (the usual PNG heuristic). The rows
// come with pixel_bytes zero bytes in front, so that no loop has an edge case; one simple loop
// per filter lets the compiler vectorise each (a fused loop ran 10 times slower).
class RowFilter {
public:
  explicit RowFilter(std::size_t row_bytes) : n_(row_bytes) {
    for (auto &residuals : residuals_)
      residuals.resize(n_);
  }

  void filter(const std::uint8_t *padded_row, const std::uint8_t *padded_prior, std::uint8_t *out) {
    const std::uint8_t *x = padded_row + pixel_bytes, *a = padded_row;
    const std::uint8_t *b = padded_prior + pixel_bytes, *c = padded_prior;
    std::uint8_t *sub = residuals_[0].data(), *up = residuals_[1].data(),
                 *average = residuals_[2].data(), *paeth = residuals_[3].data();
    for (std::size_t i = 0; i < n_; ++i)
      sub[i] = static_cast<std::uint8_t>(x[i] - a[i]);
    for (std::size_t i = 0; i < n_; ++i)
      up[i] = static_cast<std::uint8_t>(x[i] - b[i]);
    for (std::size_t i = 0; i < n_; ++i) // floor((a + b) / 2) without leaving 8 bits
      average[i] = static_cast<std::uint8_t>(x[i] - ((a[i] & b[i]) + ((a[i] ^ b[i]) >> 1)));
    for (std::size_t i = 0; i < n_; ++i) {
      const std::int16_t ai = a[i], bi = b[i], ci = c[i];
      std::int16_t pa = std::int16_t(bi - ci), pb = std::int16_t(ai - ci);
      std::int16_t pc = std::int16_t(pa + pb);
      pa = pa < 0 ? std::int16_t(-pa) : pa;
      pb = pb < 0 ? std::int16_t(-pb) : pb;
      pc = pc < 0 ? std::int16_t(-pc) : pc;
      const std::int16_t predicted = pa <= pb && pa <= pc ? ai : pb <= pc ? bi : ci;
      paeth[i] = static_cast<std::uint8_t>(x[i] - predicted);
    }
    const std::uint64_t sums[5] = {magnitude_sum(x, n_), magnitude_sum(sub, n_),
                                   magnitude_sum(up, n_), magnitude_sum(average, n_),
                                   magnitude_sum(paeth, n_)};
    const int type = int(std::min_element(sums, sums + 5) - sums);
    out[0] = static_cast<std::uint8_t>(type);
    std::memcpy(out + 1, type == 0 ? x : residuals_[type - 1].data(), n_);
  }

private:
  std::size_t n_;
  std::vector<std::uint8_t> residuals_[4];
};

// The image as PNG-filtered rows (the data of FlateDecode with /Predictor 15).
void filter_rows(const Image &image, std::vector<std::uint8_t> &out) {
  const std::size_t n = std::size_t(image.width()) * pixel_bytes;
  const std::size_t height = std::size_t(image.height());
  out.resize(height * (n + 1));
  std::vector<std::uint8_t> row(n + pixel_bytes, 0), prior(n + pixel_bytes, 0);
  RowFilter filter(n);
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(row.data() + pixel_bytes, image.pixels().data() + y * n, n);
    filter.filter(row.data(), prior.data(), out.data() + y * (n + 1));
    row.swap(prior);
  }
}

// The given rows unfiltered, each after a filter type byte of 0 (None).
void plain_rows(const Image &image, std::size_t first, std::size_t count,
                std::vector<std::uint8_t> &out) {
  const std::size_t n = std::size_t(image.width()) * pixel_bytes;
  out.resize(count * (n + 1));
  for (std::size_t y = 0; y < count; ++y) {
    out[y * (n + 1)] = 0;
    std::memcpy(out.data() + y * (n + 1) + 1, image.pixels().data() + (first + y) * n, n);
  }
}

// zlib with Huffman codes alone (Z_HUFFMAN_ONLY). On filtered photographs, whose residuals are
// noise to a match finder, this gave files 4 to 8 % smaller than libdeflate's fastest level at a
// higher speed, and smaller than its levels 2 to 6 at over twice their speed.
std::vector<std::uint8_t> deflate_huffman(std::span<const std::uint8_t> data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY) != Z_OK)
    throw std::bad_alloc();
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()));
  constexpr std::size_t piece = std::size_t(1) << 30; // zlib counts what it is given in 32 bits
  int status = Z_OK;
  do {
    stream.next_in = const_cast<std::uint8_t *>(data.data()) + stream.total_in;
    stream.avail_in = static_cast<uInt>(std::min(piece, data.size() - stream.total_in));
    stream.next_out = out.data() + stream.total_out;
    stream.avail_out = static_cast<uInt>(std::min(piece, out.size() - stream.total_out));
    bool last = stream.total_in + stream.avail_in == data.size();
    status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
  } while (status == Z_OK);
  out.resize(stream.total_out);
  out.shrink_to_fit();
  deflateEnd(&stream);
  if (status != Z_STREAM_END)
    throw std::runtime_error("compressing a page image failed");
  return out;
}

struct MatchCompressor {
  explicit MatchCompressor(int level) : handle(libdeflate_alloc_compressor(level)) {
    if (!handle)
      throw std::bad_alloc();
  }
  ~MatchCompressor() { libdeflate_free_compressor(handle); }
  MatchCompressor(const MatchCompressor &) = delete;
  MatchCompressor &operator=(const MatchCompressor &) = delete;
  libdeflate_compressor *handle;
};

// libdeflate with its match search, for rows with repeated runs.
std::vector<std::uint8_t> deflate_matches(std::span<const std::uint8_t> data,
                                          MatchCompressor &compressor) {
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.handle, data.size()));
  std::size_t size =
      libdeflate_zlib_compress(compressor.handle, data.data(), data.size(), out.data(), out.size());
  if (size == 0)
    throw std::runtime_error("compressing a page image failed");
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

// About the size of the bytes in Huffman codes alone: their order-0 entropy, with no byte
// taking under one bit, as no Huffman code is shorter.
double huffman_estimate(std::span<const std::uint8_t> data) {
  std::size_t counts[256] = {};
  for (std::uint8_t byte : data)
    ++counts[byte];
  double bits = 0;
  for (std::size_t count : counts)
    if (count)
      bits += double(count) * std::max(1.0, std::log2(double(data.size()) / double(count)));
  return bits / 8;
}

// How a page image is compressed.
enum class Way { filtered_huffman, filtered_matches, plain_matches };

// Photographs compress best filtered, in Huffman codes alone; drawings without payload filtered
// with matches; screenshots and drawings whose low bits carry payload unfiltered with matches,
// which find the repeated runs that filters turn into small but varied residuals. A few bands of
// rows are compressed each way (libdeflate's fastest level standing in for level 6), and the way
// taken for the whole image is the one that came out smallest.
Way choose_way(const Image &image, const std::vector<std::uint8_t> &filtered,
               MatchCompressor &trial) {
  constexpr std::size_t bands = 4, band_rows = 8;
  const std::size_t height = std::size_t(image.height());
  const std::size_t stride = std::size_t(image.width()) * pixel_bytes + 1;
  std::vector<std::uint8_t> sample_filtered, sample_plain, band;
  const std::size_t step = height > bands * band_rows ? height / bands : height;
  for (std::size_t first = 0; first < height; first += step) {
    const std::size_t count = std::min(band_rows * (step == height ? bands : 1), height - first);
    sample_filtered.insert(sample_filtered.end(), filtered.begin() + first * stride,
                           filtered.begin() + (first + count) * stride);
    plain_rows(image, first, count, band);
    sample_plain.insert(sample_plain.end(), band.begin(), band.end());
  }
  const double huffman = huffman_estimate(sample_filtered);
  const double filtered_matches = double(deflate_matches(sample_filtered, trial).size());
  // On unfiltered graphics, level 1 on a few bands finds 10 to 20 % less than level 6 on the
  // whole image; photographs come out at least 30 % larger unfiltered, so the allowance cannot
  // mislead them.
  const double plain_matches = 0.9 * double(deflate_matches(sample_plain, trial).size());
  if (plain_matches < std::min(huffman, filtered_matches))
    return Way::plain_matches;
  return filtered_matches < huffman ? Way::filtered_matches : Way::filtered_huffman;
}

struct Compressors {
  MatchCompressor trial{trial_level};
  MatchCompressor matches{match_level};
};

// The image's rows as one zlib stream, the data of FlateDecode with /Predictor 15.
std::vector<std::uint8_t> compress_image(const Image &image, Compressors &compressors,
                                         std::vector<std::uint8_t> &rows) {
  filter_rows(image, rows);
  switch (choose_way(image, rows, compressors.trial)) {
  case Way::filtered_huffman: return deflate_huffman(rows);
  case Way::filtered_matches: return deflate_matches(rows, compressors.matches);
  case Way::plain_matches: break;
  }
  plain_rows(image, 0, std::size_t(image.height()), rows);
  return deflate_matches(rows, compressors.matches);
}

// Compresses every image, on two threads when there is more than one.
std::vector<std::vector<std::uint8_t>> compress_images(std::span<const Image> images) {
  std::vector<std::vector<std::uint8_t>> streams(images.size());
  Compressors compressors[2];
  std::vector<std::uint8_t> rows[2];
  for_each_on_two_threads(images.size(), [&](int worker, std::size_t i) {
    streams[i] = compress_image(images[i], compressors[worker], rows[worker]);
  });
  return streams;
}

void check_input(std::span<const Image> images, const std::string &out_path,
                 const Metadata &metadata) {
  if (out_path.empty())
    throw write_error(out_path, "no file name given");
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Image &image = images[i];
    std::string page = "page " + std::to_string(i + 1) + " image is ";
    if (image.mode() != Mode::RGB)
      throw write_error(out_path,
                        page + "in mode " + std::string(mode_name(image.mode())) + ", not RGB");
    if (image.width() < 1 || image.height() < 1)
      throw write_error(out_path, page + std::to_string(image.width()) + " x " +
                                      std::to_string(image.height()) + " pixels");
  }
  for (const auto &[key, value] : metadata)
    if (key.size() < 2 || key[0] != '/')
      throw write_error(out_path, "document information key '" + key +
                                      "' is not a PDF name such as '/Title'");
  std::error_code ignored;
  if (std::filesystem::is_directory(out_path, ignored))
    throw write_error(out_path, platform_reason(EISDIR));
}

void add_page(QPDF &pdf, const Image &image, std::vector<std::uint8_t> &stream_data) {
  const int w = image.width(), h = image.height();
  auto image_object = pdf.newStream();
  // The Buffer borrows the compressed bytes; they outlive the writer.
  image_object.replaceStreamData(
      std::make_shared<Buffer>(stream_data.data(), stream_data.size()),
      QPDFObjectHandle::newName("/FlateDecode"),
      QPDFObjectHandle::parse("<< /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns " +
                              std::to_string(w) + " >>"));
  auto dict = image_object.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));

  auto content =
      pdf.newStream("q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im0 Do Q");
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " +
                                      std::to_string(h) + "] >>");
  auto xobjects = QPDFObjectHandle::newDictionary();
  xobjects.replaceKey("/Im0", image_object);
  auto resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", content);
  pdf.addPage(pdf.makeIndirectObject(page), false);
}

void set_information(QPDF &pdf, const Metadata &metadata) {
  if (metadata.empty())
    return;
  auto info = QPDFObjectHandle::newDictionary();
  for (const auto &[key, value] : metadata)
    info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value));
  pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
}

// Creates a new file beside out_path, named after it with a random suffix.
std::pair<std::string, int> create_temporary(const std::string &out_path) {
  std::filesystem::path target(out_path);
  std::filesystem::path folder = target.parent_path();
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", entropy());
    // Cut long names, so that the suffix keeps within the file system's limit on a name.
    std::string name = target.filename().string().substr(0, 200);
    name.insert(0, 1, '.').append(".").append(suffix).append(".tmp");
    std::string path = (folder / name).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
      return {path, fd};
    if (errno != EEXIST)
      throw write_error(out_path, platform_reason(errno));
  }
  throw write_error(out_path, "cannot create a temporary file beside it");
}

void write_document(QPDF &pdf, const std::string &out_path, const std::string &temp_path, int fd) {
  std::FILE *file = ::fdopen(fd, "wb");
  if (!file) {
    int error = errno;
    ::close(fd);
    throw write_error(out_path, platform_reason(error));
  }
  try {
    QPDFWriter writer(pdf);
    writer.setOutputFile(temp_path.c_str(), file, false);
    // The image streams are compressed already: pass them through untouched.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setCompressStreams(true);
    writer.write();
  } catch (const std::exception &error) {
    std::fclose(file);
    throw write_error(out_path, error.what());
  }
  // Flushed to the disk before the rename, so that a crash cannot leave an empty file in place.
  int error = 0;
  if (std::fflush(file) != 0 || ::fsync(fd) != 0)
    error = errno;
  if (std::fclose(file) != 0 && error == 0)
    error = errno;
  if (error)
    throw write_error(out_path, platform_reason(error));
}

} // namespace

void images_to_pdf(std::span<const Image> images, const std::string &out_path,
                   const Metadata &metadata,
                   const std::function<void(const std::string &temp_path)> &before_rename) {
  check_input(images, out_path, metadata);
  std::vector<std::vector<std::uint8_t>> streams;
  QPDF pdf;
  try {
    streams = compress_images(images);
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();
    for (std::size_t i = 0; i < images.size(); ++i)
      add_page(pdf, images[i], streams[i]);
    set_information(pdf, metadata);
  } catch (const std::exception &error) {
    throw write_error(out_path, error.what());
  }

  auto [temp_path, fd] = create_temporary(out_path);
  try {
    write_document(pdf, out_path, temp_path, fd);
    if (before_rename)
      before_rename(temp_path);
    if (std::rename(temp_path.c_str(), out_path.c_str()) != 0)
      throw write_error(out_path, platform_reason(errno));
  } catch (...) {
    std::remove(temp_path.c_str());
    throw;
  }
}

} // namespace kavlen::pdf
