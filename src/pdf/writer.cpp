#include "pdf/pdf.hpp"

#include "core/error.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <libdeflate.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace kavlen::pdf {
namespace {

// Measured on photo-like pages with a random low bit: level 1 is about 1.6 times as fast as
// levels 2 to 6 but its files are 7 % larger; levels above 2 gain under 0.1 %.
constexpr int deflate_level = 2;

std::string platform_reason(int error) { return std::strerror(error); }

Error write_error(const std::string &out_path, const std::string &reason) {
  return Error("cannot write PDF '" + out_path + "': " + reason);
}

// Signed magnitude of a PNG filter residual, the measure the row filter choice minimises.
inline std::uint32_t magnitude(std::uint8_t residual) {
  return residual < 128 ? residual : 256u - residual;
}

// PNG row filters None (0), Sub (1), Up (2) and Average (3) over 3-byte pixels. Paeth is left
// out: it costs several times as much and never won on photographs or flat graphics.
void apply_filter(int type, const std::uint8_t *row, const std::uint8_t *prior, std::size_t n,
                  std::uint8_t *out) {
  out[0] = static_cast<std::uint8_t>(type);
  ++out;
  const std::size_t lead = n < 3 ? n : 3;
  switch (type) {
  case 0: std::memcpy(out, row, n); break;
  case 1:
    std::memcpy(out, row, lead);
    for (std::size_t i = 3; i < n; ++i)
      out[i] = static_cast<std::uint8_t>(row[i] - row[i - 3]);
    break;
  case 2:
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
    break;
  default:
    for (std::size_t i = 0; i < lead; ++i)
      out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
    for (std::size_t i = 3; i < n; ++i)
      out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - 3] + prior[i]) >> 1));
    break;
  }
}

// Picks the filter whose residuals have the least sum of magnitudes (the usual PNG heuristic).
int choose_filter(const std::uint8_t *row, const std::uint8_t *prior, std::size_t n) {
  std::uint64_t none = 0, sub = 0, up = 0, average = 0;
  const std::size_t lead = n < 3 ? n : 3;
  for (std::size_t i = 0; i < lead; ++i) {
    none += magnitude(row[i]);
    sub += magnitude(row[i]);
    up += magnitude(static_cast<std::uint8_t>(row[i] - prior[i]));
    average += magnitude(static_cast<std::uint8_t>(row[i] - (prior[i] >> 1)));
  }
  for (std::size_t i = 3; i < n; ++i) {
    none += magnitude(row[i]);
    sub += magnitude(static_cast<std::uint8_t>(row[i] - row[i - 3]));
    up += magnitude(static_cast<std::uint8_t>(row[i] - prior[i]));
    average += magnitude(static_cast<std::uint8_t>(row[i] - ((row[i - 3] + prior[i]) >> 1)));
  }
  int best = 0;
  std::uint64_t least = none;
  for (auto [type, sum] : {std::pair{1, sub}, std::pair{2, up}, std::pair{3, average}})
    if (sum < least)
      best = type, least = sum;
  return best;
}

struct Compressor {
  Compressor() : handle(libdeflate_alloc_compressor(deflate_level)) {
    if (!handle)
      throw std::bad_alloc();
  }
  ~Compressor() { libdeflate_free_compressor(handle); }
  Compressor(const Compressor &) = delete;
  Compressor &operator=(const Compressor &) = delete;
  libdeflate_compressor *handle;
};

// The image's rows, PNG-filtered, as one zlib stream (FlateDecode with /Predictor 15).
std::vector<std::uint8_t> compress_image(const Image &image, Compressor &compressor,
                                         std::vector<std::uint8_t> &filtered) {
  const std::size_t row_bytes = std::size_t(image.width()) * 3;
  const std::size_t height = std::size_t(image.height());
  filtered.resize(height * (row_bytes + 1));
  const std::vector<std::uint8_t> zero_row(row_bytes, 0);
  const std::uint8_t *pixels = image.pixels().data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t *row = pixels + y * row_bytes;
    const std::uint8_t *prior = y ? row - row_bytes : zero_row.data();
    apply_filter(choose_filter(row, prior, row_bytes), row, prior, row_bytes,
                 filtered.data() + y * (row_bytes + 1));
  }
  std::vector<std::uint8_t> compressed(
      libdeflate_zlib_compress_bound(compressor.handle, filtered.size()));
  std::size_t size = libdeflate_zlib_compress(compressor.handle, filtered.data(), filtered.size(),
                                              compressed.data(), compressed.size());
  if (size == 0)
    throw std::runtime_error("compressing a page image failed");
  compressed.resize(size);
  compressed.shrink_to_fit();
  return compressed;
}

// Compresses every image, on two threads when there is more than one.
std::vector<std::vector<std::uint8_t>> compress_images(std::span<const Image> images) {
  std::vector<std::vector<std::uint8_t>> streams(images.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr errors[2];
  auto work = [&](int worker) {
    try {
      Compressor compressor;
      std::vector<std::uint8_t> filtered;
      for (std::size_t i = next++; i < images.size() && !failed; i = next++)
        streams[i] = compress_image(images[i], compressor, filtered);
    } catch (...) {
      errors[worker] = std::current_exception();
      failed = true;
    }
  };
  if (images.size() > 1) {
    std::thread helper(work, 1);
    work(0);
    helper.join();
  } else {
    work(0);
  }
  for (auto &error : errors)
    if (error)
      std::rethrow_exception(error);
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
    std::string name = target.filename().string();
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
