#pragma once

#include "core/atomic_file.hpp"
#include "core/image.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlen::pdf {

// Document information entries in the order they are set: a PDF name with its leading slash
// ("/Creator") and a UTF-8 text. A later entry with the same key replaces an earlier one.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// A page image compressed for the document: its samples PNG-filtered and deflated, the data of
// FlateDecode with /Predictor 15. Made on any thread.
struct CompressedPage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> data;
};

// Compresses an RGB image of at least 1 × 1 pixels losslessly. Throws Error otherwise. A page
// passed by move is let go as soon as its rows are taken, before they are compressed.
CompressedPage compress_page(Image image);

// Writes a document page by page: each page goes to the file as it is added, so memory does not
// grow with the number of pages. The file is an AtomicFile: out_path changes only when finish
// succeeds. Every failure throws Error "cannot write '<out_path>': <reason>".
class DocumentWriter {
public:
  // Checks the metadata keys and creates the temporary file. `xmp`, when not empty, is an XMP
  // packet stored as the document's metadata stream.
  DocumentWriter(const std::string &out_path, Metadata metadata, std::string xmp = {});

  // One page exactly the image's size in points, showing the image and nothing else.
  void add_page(const CompressedPage &page);

  // Writes the page tree and the document information and puts the file in place; before_rename
  // as for AtomicFile::commit.
  void finish(const std::function<void(const std::string &temp_path)> &before_rename = {});

private:
  void object(int number, const std::string &body);
  void stream(int number, const std::string &dictionary, std::span<const std::uint8_t> data);

  std::string path_;
  Metadata metadata_;
  std::string xmp_;
  AtomicFile file_;
  std::uint64_t written_ = 0;
  std::vector<std::uint64_t> offsets_; // of objects 1, 2, …
  std::vector<int> pages_;             // page object numbers
  std::vector<int> nodes_;             // page tree nodes below the root, one per run of pages
};

// Writes one page per image (each RGB, at least 1 × 1), the page exactly the image's size in
// points, its samples stored losslessly; the metadata goes into the document information. Bad
// input is refused before anything is written; before_rename as for DocumentWriter::finish. On
// any failure out_path is left as it was. Throws Error.
void images_to_pdf(std::span<const Image> images, const std::string &out_path,
                   const Metadata &metadata,
                   const std::function<void(const std::string &temp_path)> &before_rename = {});

// Every raster image that each page's resources name, pages in document order and a page's
// images in resource-name order, decoded losslessly (8-bit DeviceRGB gives Mode::RGB with the
// stored samples; grey gives L, CMYK gives CMYK). Throws Error naming the path, and the page
// for an image that cannot be decoded; never returns a partial list.
std::vector<Image> extract_images_from_pdf(const std::string &path);

// Whether the file's start (its first KiB) has the "%PDF-" of a header. qpdf reads a file without
// one too, repairing it; a failure of such a file is worded "not a PDF file".
bool has_pdf_header(std::string_view head);

// An image that a document names, before it is decoded.
struct DocumentImage {
  std::string where;  // "page 2 image /Im0", or "page 1 form /Fm0 image /Im1"
  bool lossy = false; // stored with a lossy filter (JPEG, JPEG 2000)
  // As its dictionary declares, once its data is known to be able to hold that many pixels; 0
  // when it does not declare them, its data is too short, or it cannot be decoded.
  int width = 0;
  int height = 0;
};

// Which images a walk of the document meets on each page, in page order. Resources that several
// pages share (one dictionary, or one inherited from the page tree) are looked at on the first of
// them, and each form is entered once, on the first page that names it.
enum class Walk {
  // the images the page's resources name, in name order; only when there are none, those inside
  // the forms the page's resources name (forms in name order, nested forms depth first)
  own_else_forms,
  // the page's own images, then those inside its forms; an image met again is skipped
  everything,
};

// A document opened for reading its images one at a time, so that only what is used is decoded.
// Throws Error "cannot read PDF '<name>': <reason>" when it cannot be opened, and from a walk of
// a document whose pages and forms name more objects than its size allows.
class Document {
public:
  explicit Document(const std::string &path);
  // The document at path, named `name` in messages (a copy of standard input, say).
  Document(const std::string &path, const std::string &name);
  ~Document();
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;

  // Calls visit for each image in walk order until visit returns true. decode() gives the image's
  // pixels as extract_images_from_pdf would, or throws Error naming the image.
  void visit_images(Walk walk,
                    const std::function<bool(const DocumentImage &image,
                                             const std::function<Image()> &decode)> &visit);

private:
  friend std::vector<Image> extract_images_from_pdf(const std::string &path);
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace kavlen::pdf
