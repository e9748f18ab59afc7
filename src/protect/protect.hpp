#pragma once

#include "core/image.hpp"
#include "imaging/watermark.hpp"
#include "pdf/pdf.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::protect {

// Everything the generate action reads from the form, as plain values.
struct ProtectSettings {
  std::vector<std::string> covers;      // one page per path, in order
  std::optional<Image> secret;          // as loaded, in its own mode
  std::optional<std::string> watermark; // path, read anew for every cover
  imaging::Placements anchors = default_anchors();
  std::string key; // exactly as typed
  int n_bits = 1;
  bool auto_fit = true;
  bool gray_secret = true;
  int max_dim = 1024; // 0 keeps the size
  std::string author; // "/Creator"
  std::string title;  // "/Title"
  bool no_ai_training = true;
  std::string output_name = "final_output.pdf";
  std::string output_dir; // as typed; empty means the working directory
  bool verify = false;    // read the document back before it replaces anything

  static imaging::Placements default_anchors();
};

struct Protected {
  std::string file_name; // the completed name, without the folder
  std::string path;      // where the document was written
};

// The typed name without surrounding white space, with ".pdf" appended unless it already ends
// in ".pdf" in any letter case.
std::string pdf_file_name(std::string_view typed);

// The folder text exactly as typed joined with the name; an absolute name stands for itself.
std::string output_path(const std::string &folder, const std::string &file_name);

// Today's local date as YYYY-MM-DD.
std::string local_date();

// The four document-information entries, in order, for the given date.
pdf::Metadata document_metadata(const ProtectSettings &settings, const std::string &date);

// One cover made ready for its page: loaded as RGB, reduced to the limit, watermarked.
Image prepare_cover(const std::string &cover_path, const ProtectSettings &settings);

// Makes the protected document: every cover prepared and, with a secret, carrying it; then the
// document written in one go. Any failure throws Error and leaves no new file behind.
Protected protect(const ProtectSettings &settings);

struct Revealed {
  Image page;   // the document's first image
  Image secret; // L or RGB
  int n_bits = 0;
};

// Reads the secret from the first image of the document at pdf_path. n_bits 0 tries the depths
// 1 to 4 and keeps the first whose digest matches. Throws Error.
Revealed reveal(const std::string &pdf_path, std::string_view key, int n_bits);

} // namespace kavlen::protect
