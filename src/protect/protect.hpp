#pragma once

#include "core/error.hpp"
#include "core/image.hpp"
#include "imaging/watermark.hpp"
#include "pdf/pdf.hpp"
#include "pdf/xmp.hpp"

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

// The steps of one page, in order.
enum class Stage { load, prepare, embed, write };

// "loaded", "prepared", "embedded", "written".
std::string_view stage_done(Stage stage);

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

// The error of a cancelled run: "cancelled".
class Cancelled : public Error {
public:
  Cancelled() : Error("cancelled") {}
};

struct Protected {
  std::string file_name; // the completed name, without the folder
  std::string path;      // where the document was written
  // One line for each page whose secret was stored changed, e.g. "page 1: secret 400 × 300 RGB
  // stored as 341 × 256 L (auto-fit, grey)".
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
// reduced to the limit, watermarked) and, with a secret, carrying its own fit of it; the pages
// are written as they are made, by all cores. Any failure, or a cancel, throws Error and leaves
// no new file behind and an existing one untouched; the first failing cover in list order
// decides the error.
Protected protect(const ProtectSettings &settings, const Control &control = {});

struct Revealed {
  Image page;        // the image the secret came from
  Image secret;      // L or RGB
  int n_bits = 0;    // the depth that matched
  std::string where; // "page 1 image /Im0"
};

// Reads the secret from the first image of the document at pdf_path; with search, from the
// first image of the document, in order and including those inside forms, that gives one.
// n_bits 0 tries the depths 1 to 4 and keeps the first whose digest matches. Throws Error; the
// codec's "Wrong key, bit depth, or corrupted data" says so when the image is stored lossy.
Revealed reveal(const std::string &pdf_path, std::string_view key, int n_bits, bool search = false);

// The same for a document held in memory; name stands in for its path in messages.
Revealed reveal(std::vector<std::uint8_t> document, const std::string &name, std::string_view key,
                int n_bits, bool search = false);

struct EmbedSettings {
  std::string cover;  // path; used at its own size
  std::string secret; // path
  std::string key;
  int n_bits = 1;
  bool fit = false;  // shrink the secret until it fits
  bool gray = false; // make it grey first (with fit)
};

struct Embedded {
  Image stego; // the cover, upright as RGB, carrying the secret
  // When the secret was stored changed: "secret 400 × 300 RGB stored as 341 × 256 L (auto-fit,
  // grey)".
  std::optional<std::string> note;
};

// Hides the secret file in the cover file. Throws Error.
Embedded embed(const EmbedSettings &settings);

// Reads the secret hidden in the image file at path. Throws Error.
Image extract(const std::string &path, std::string_view key, int n_bits);

// The same for image bytes, named `what` in messages.
Image extract(std::span<const std::uint8_t> bytes, std::string_view what, std::string_view key,
              int n_bits);

struct SecretFit {
  int width = 0;
  int height = 0;
  Mode mode = Mode::L;
};

// What one cover can carry once reduced to the dimension limit.
struct CoverCapacity {
  std::string path;
  int width = 0; // after the limit
  int height = 0;
  std::array<std::int64_t, 4> bytes{}; // secret pixel bytes at depths 1 to 4; negative: none
  // With a secret: the size and mode its auto-fit gets at depths 1 to 4; none where it cannot fit.
  std::array<std::optional<SecretFit>, 4> fits{};
};

struct CapacitySettings {
  std::vector<std::string> covers;
  int max_dim = 1024;
  std::optional<std::string> secret; // path
  bool gray = true;
};

// Each cover's capacity, from the files' headers alone. Throws Error.
std::vector<CoverCapacity> capacity(const CapacitySettings &settings);

} // namespace kavlen::protect
