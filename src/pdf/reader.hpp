#pragma once

#include "core/image.hpp"
#include "pdf/location.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::pdf {

// Every raster image that each page's resources name, pages in document order and a page's
// images in resource-name order, decoded losslessly (8-bit DeviceRGB gives Mode::RGB with the
// stored samples; grey gives L, CMYK gives CMYK). Throws Error naming the path, and the page
// for an image that cannot be decoded; never returns a partial list.
std::vector<Image> extract_images_from_pdf(const std::string &path);

// Whether the file's start (its first KiB) has the "%PDF-" of a header. qpdf reads a file without
// one too, repairing it; a failure of such a file is worded "not a PDF file".
bool has_pdf_header(std::string_view head);

// has_pdf_header of the file at path. Throws Error "cannot read <what>: <system reason>".
bool file_has_pdf_header(const std::string &path, const std::string &what);

// An image that a document names, before it is decoded.
struct DocumentImage {
  ImageLocation where;
  bool lossy = false; // stored with a lossy filter (JPEG, JPEG 2000)
  // As its dictionary declares (a JPEG: as its own data says), once its data is known to be able
  // to hold that many pixels; 0 when it does not declare them, its data is too short, or it cannot
  // be decoded.
  int width = 0;
  int height = 0;
  int bits = 8; // bits per sample as the dictionary declares them; 8 for a JPEG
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
  // The document held in bytes, named `name` in messages; read as the same bytes in a file are.
  Document(std::vector<std::uint8_t> bytes, const std::string &name);
  ~Document();
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;

  // Makes a set flag stop the decoding of a page as it goes, with an Error.
  void stop_when(const std::atomic<bool> *flag);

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
