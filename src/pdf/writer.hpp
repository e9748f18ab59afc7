#pragma once

#include "core/atomic_file.hpp"
#include "core/image.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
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

} // namespace kavlen::pdf
