#pragma once

#include "codec/stego.hpp"
#include "core/error.hpp"
#include "core/image.hpp"
#include "imaging/watermark.hpp"
#include "mark/mark.hpp"
#include "pdf/writer.hpp"
#include "pdf/xmp.hpp"
#include "protect/reveal.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::protect {

// Everything the generate action reads from the form, as plain values.
struct ProtectSettings {
  std::vector<std::string> covers;        // one page per path, in order
  std::optional<Image> secret;            // as loaded, in its own mode
  std::optional<std::string> secret_path; // where it was loaded from, never to be overwritten
  std::optional<std::string> watermark;   // path, read anew for every cover
  std::optional<mark::MarkSettings> mark; // added to each page after the watermark
  imaging::Placements anchors = default_anchors();
  std::string key; // exactly as typed
  int n_bits = 1;
  bool auto_fit = true;
  bool gray_secret = true;
  int fill_percent = 100; // the share of each page's capacity the auto-fit aims at
  codec::Embedding embedding = codec::Embedding::standard;
  bool exact_secret = false; // with the stealth embedding, leave the secret's bits uneven
  int max_dim = 1024;        // 0 keeps the size
  std::string author;        // "/Creator"
  std::string title;         // "/Title"
  bool no_ai_training = true;
  std::string output_name = "final_output.pdf";
  std::string output_dir; // as typed; empty means the working directory
  // The document goes to standard output (AtomicFile::standard_output), not to a file.
  bool to_standard_output = false;
  bool verify = false; // read the document back before it replaces anything

  static imaging::Placements default_anchors();
};

// The steps of one page, in order; write is the last.
enum class Stage { load, prepare, embed, write };
inline constexpr int stage_count = int(Stage::write) + 1;

// A page that has finished a stage.
struct Progress {
  std::size_t page = 0; // 1-based
  std::size_t pages = 0;
  Stage stage = Stage::load;
  std::string_view cover; // its path
  double seconds = 0;     // the stage's own time
};

// How a caller follows and stops the work. progress is called as each page finishes each stage,
// from any thread but one call at a time; cancel is looked at between stages.
struct Control {
  std::function<void(const Progress &)> progress;
  const std::atomic<bool> *cancel = nullptr;
};

struct Protected {
  std::string file_name; // the completed name, without the folder
  std::string path;      // where the document was written
  // One line for each page whose secret was stored changed or in another than the standard way,
  // e.g. "page 1: secret 400 × 300 RGB stored as 341 × 256 L (auto-fit, grey)".
  std::vector<std::string> notes;
};

// Whether name ends in extension (".pdf"), in any letter case.
bool has_extension(std::string_view name, std::string_view extension);

// The typed name without surrounding white space, with ".pdf" appended unless it already ends
// in ".pdf" in any letter case.
std::string pdf_file_name(std::string_view typed);

// The folder text exactly as typed joined with the name; an absolute name stands for itself.
std::string output_path(const std::string &folder, const std::string &file_name);

// Today's local date as YYYY-MM-DD.
std::string local_date();

// The four document-information entries, in order, for the given date.
pdf::Metadata document_metadata(const ProtectSettings &settings, const std::string &date);

// What the document's XMP metadata says: its title and creator, the time now, Kavlen as its
// producer, and with "human viewing only" the reservation of text and data mining.
pdf::XmpFacts document_xmp(const ProtectSettings &settings);

// Throws Error "output '<output>' is one of the inputs" when output names an existing file that
// one of the inputs also names (the same file, also through links).
void refuse_overwriting_inputs(const std::string &output, std::span<const std::string> inputs);

// Makes the protected document: every cover made ready as a page (loaded upright as RGB,
// reduced to the limit, watermarked, marked) and, with a secret, carrying its own fit of it; the
// pages are written as they are made, by all cores. Any failure, or a cancel, throws Error and
// leaves no new file behind and an existing one untouched; the first failing cover in list order
// decides the error.
Protected protect(const ProtectSettings &settings, const Control &control = {});

} // namespace kavlen::protect
