#include "pdf/writer.hpp"

#include "compress/huffman_only.hpp"
#include "compress/png_predictor.hpp"
#include "compress/trial.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

namespace kavlen::pdf {
namespace {

constexpr std::size_t pixel_bytes = 3;

// libdeflate's level where matches pay. On screenshots level 6 came within 1 % of a default PNG
// (up to 5 % over it on clean text-like drawings) at 30 to 40 MB/s; level 7 took twice as long
// for 2 to 4 % less, levels 8 and up six times as long.
constexpr int match_level = 6;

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

// How a page image is compressed.
enum class Way { filtered_huffman, filtered_quick_matches, filtered_matches, plain_matches };

// Photographs compress best filtered, in Huffman codes alone; drawings without payload filtered
// with matches; screenshots and drawings whose low bits carry payload unfiltered with matches,
// which find the repeated runs that filters turn into small but varied residuals. A few bands of
// rows are compressed each way (libdeflate's fastest level standing in for level 6), and the way
// taken for the whole image is the one that came out smallest.
//
// Photographs decoded from JPEG at full size sit in between: the codec's flat blocks give matches
// a little over Huffman codes alone (10 to 15 %), and there level 6 took five times as long as
// level 1 for 3 % less. Matches at level 6 are kept for content where they win by far.
Way choose_way(const Image &image, const std::vector<std::uint8_t> &filtered) {
  const std::size_t stride = std::size_t(image.width()) * pixel_bytes + 1;
  std::vector<std::uint8_t> sample_plain, band;
  for (const auto &[first, count] : compress::trial_bands(std::size_t(image.height()))) {
    plain_rows(image, first, count, band);
    sample_plain.insert(sample_plain.end(), band.begin(), band.end());
  }
  const compress::Trial trial = compress::run_trial(compress::trial_sample(filtered, stride));
  // On unfiltered graphics, level 1 on a few bands finds 10 to 20 % less than level 6 on the
  // whole image; photographs come out at least 30 % larger unfiltered, so the allowance cannot
  // mislead them.
  const double plain_matches =
      0.9 * double(compress::fastest_compressor().zlib(sample_plain).size());
  if (plain_matches < std::min(trial.huffman_only, trial.matches))
    return Way::plain_matches;
  if (trial.matches < 0.75 * trial.huffman_only)
    return Way::filtered_matches;
  return trial.matches_pay() ? Way::filtered_quick_matches : Way::filtered_huffman;
}

Error write_error(const std::string &out_path, const std::string &reason) {
  return Error("cannot write '" + out_path + "': " + reason);
}

void check_metadata(const std::string &out_path, const Metadata &metadata) {
  for (const auto &[key, value] : metadata) {
    if (key.size() < 2 || key[0] != '/')
      throw write_error(out_path, "document information key '" + key +
                                      "' is not a PDF name such as '/Title'");
    if (const auto offset = invalid_utf8_offset(value))
      throw write_error(out_path, "document information " + key +
                                      " is not valid UTF-8 text (bad byte at offset " +
                                      std::to_string(*offset) + ")");
  }
}

std::string text_string(const std::string &utf8) {
  // PDFDocEncoding where every character has a code there, else UTF-16BE behind a byte order mark.
  return QPDFObjectHandle::newUnicodeString(utf8).unparse();
}

std::string name(const std::string &key) { return QPDFObjectHandle::newName(key).unparse(); }

std::string reference(int number) { return std::to_string(number) + " 0 R"; }

} // namespace

CompressedPage compress_page(Image image) {
  if (image.mode() != Mode::RGB)
    throw Error("the page image is in mode " + std::string(mode_name(image.mode())) + ", not RGB");
  if (image.width() < 1 || image.height() < 1)
    throw Error("the page image is " + size_text(image.width(), image.height()) + " pixels");
  // Kept per thread: a match compressor's tables take a while to set up.
  thread_local compress::MatchCompressor matches(match_level);
  thread_local std::vector<std::uint8_t> rows;
  CompressedPage page{image.width(), image.height(), {}};
  compress::filter_rows(image.pixels(), std::size_t(image.width()) * pixel_bytes, pixel_bytes,
                        rows);
  const Way way = choose_way(image, rows);
  if (way == Way::plain_matches)
    plain_rows(image, 0, std::size_t(image.height()), rows);
  image = Image(); // the rows hold everything now: a large page is not kept twice
  switch (way) {
  case Way::filtered_huffman: page.data = compress::zlib_huffman_only(rows); break;
  case Way::filtered_quick_matches: page.data = compress::fastest_compressor().zlib(rows); break;
  case Way::filtered_matches:
  case Way::plain_matches: page.data = matches.zlib(rows); break;
  }
  // The rows of a large page are not kept for the next one.
  if (rows.capacity() > (std::size_t(16) << 20))
    std::vector<std::uint8_t>().swap(rows);
  return page;
}

// Objects 1 and 2 are the catalog and the root of the page tree; each page then takes three: its
// image, its content and itself. The document information and the XMP stream come last.
//
// The first pages hang from the root of the page tree; each later run of as many has a node of its
// own there, numbered just before the run's first page and written by finish. A reader finds a page
// through the lists on its way, which stay short in a long document: parsing the thousand entries
// of one list took longer than reading a page's image.
constexpr std::size_t pages_per_node = 64;

DocumentWriter::DocumentWriter(const std::string &out_path, Metadata metadata, std::string xmp)
    : path_(out_path), metadata_((check_metadata(out_path, metadata), std::move(metadata))),
      xmp_(std::move(xmp)), file_(out_path) {
  // A binary comment after the header tells transfer programs that the file is not text.
  const std::string header = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  file_.write(header);
  written_ = header.size();
  offsets_.resize(2, 0);
}

void DocumentWriter::object(int number, const std::string &body) {
  if (offsets_.size() < std::size_t(number))
    offsets_.resize(std::size_t(number), 0);
  offsets_[std::size_t(number) - 1] = written_;
  const std::string text = std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  file_.write(text);
  written_ += text.size();
}

void DocumentWriter::stream(int number, const std::string &dictionary,
                            std::span<const std::uint8_t> data) {
  if (offsets_.size() < std::size_t(number))
    offsets_.resize(std::size_t(number), 0);
  offsets_[std::size_t(number) - 1] = written_;
  const std::string head = std::to_string(number) + " 0 obj\n<< " + dictionary + " /Length " +
                           std::to_string(data.size()) + " >>\nstream\n";
  const std::string foot = "\nendstream\nendobj\n";
  file_.write(head);
  file_.write(data);
  file_.write(foot);
  written_ += head.size() + data.size() + foot.size();
}

void DocumentWriter::add_page(const CompressedPage &page) {
  if (pages_.size() >= pages_per_node && pages_.size() % pages_per_node == 0) {
    offsets_.push_back(0); // written by finish
    nodes_.push_back(int(offsets_.size()));
  }
  const int parent = nodes_.empty() ? 2 : nodes_.back();
  const int image = int(offsets_.size()) + 1, content = image + 1, self = image + 2;
  const std::string w = std::to_string(page.width), h = std::to_string(page.height);
  stream(image,
         "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
             " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms "
             "<< /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns " +
             w + " >>",
         page.data);
  const std::string drawing = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
  stream(content, "",
         std::span(reinterpret_cast<const std::uint8_t *>(drawing.data()), drawing.size()));
  object(self, "<< /Type /Page /Parent " + reference(parent) + " /MediaBox [0 0 " + w + " " + h +
                   "] /Resources << /XObject << /Im0 " + reference(image) + " >> >> /Contents " +
                   reference(content) + " >>");
  pages_.push_back(self);
}

void DocumentWriter::finish(
    const std::function<void(const std::string &temp_path)> &before_rename) {
  const auto list = [this](std::size_t first, std::size_t end) {
    std::string kids;
    for (std::size_t i = first; i < std::min(end, pages_.size()); ++i)
      kids += (kids.empty() ? "" : " ") + reference(pages_[i]);
    return kids;
  };
  std::string kids = list(0, pages_per_node);
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    const std::size_t first = (n + 1) * pages_per_node;
    const std::size_t count = std::min(pages_per_node, pages_.size() - first);
    object(nodes_[n], "<< /Type /Pages /Parent 2 0 R /Kids [" + list(first, first + count) +
                          "] /Count " + std::to_string(count) + " >>");
    kids += " " + reference(nodes_[n]);
  }
  object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>");

  // Entries in the order first set, a repeated key taking the later value.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto &entry : metadata_) {
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const auto &earlier) { return earlier.first == entry.first; });
    if (same != entries.end())
      same->second = entry.second;
    else
      entries.push_back(entry);
  }
  std::string information;
  for (const auto &[key, value] : entries)
    information += name(key) + " " + text_string(value) + " ";
  const int info = int(offsets_.size()) + 1;
  object(info, "<< " + information + ">>");

  std::string catalog = "<< /Type /Catalog /Pages 2 0 R";
  if (!xmp_.empty()) {
    const int metadata = info + 1;
    stream(metadata, "/Type /Metadata /Subtype /XML",
           std::span(reinterpret_cast<const std::uint8_t *>(xmp_.data()), xmp_.size()));
    catalog += " /Metadata " + reference(metadata);
  }
  object(1, catalog + " >>");

  std::string table = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::uint64_t offset : offsets_) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(offset));
    table += entry;
  }
  std::random_device entropy;
  char id[33];
  std::snprintf(id, sizeof id, "%08x%08x%08x%08x", entropy(), entropy(), entropy(), entropy());
  table += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R /Info " +
           reference(info) + " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" +
           std::to_string(written_) + "\n%%EOF\n";
  file_.write(table);
  file_.commit(before_rename);
}

void images_to_pdf(std::span<const Image> images, const std::string &out_path,
                   const Metadata &metadata,
                   const std::function<void(const std::string &temp_path)> &before_rename) {
  if (out_path.empty())
    throw write_error(out_path, "no file name given");
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Image &image = images[i];
    const std::string page = "page " + std::to_string(i + 1) + " image is ";
    if (image.mode() != Mode::RGB)
      throw write_error(out_path,
                        page + "in mode " + std::string(mode_name(image.mode())) + ", not RGB");
    if (image.width() < 1 || image.height() < 1)
      throw write_error(out_path, page + size_text(image.width(), image.height()) + " pixels");
  }
  DocumentWriter writer(out_path, metadata);
  for (const Image &image : images)
    writer.add_page(compress_page(image));
  writer.finish(before_rename);
}

} // namespace kavlen::pdf
