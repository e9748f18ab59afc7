/*
 * Turns a list of cover images into one PDF, a page for each, and hides the secret in the pages
 * when one is given. protect() checks the settings and the output path, opens the writer, then
 * runs make_page for the covers through make_in_order, whose second callback adds the finished
 * pages. The page makers have in common one Shared, which caches the prepared secret, the scaled
 * watermarks and the key's orders, and one Reporter, which times stages and notices a cancel. With
 * verify on, digests taken while pages are made are compared with what verify_document reads back
 * from the temporary document.
 */
#include "protect/protect.hpp"

#include "codec/position_order.hpp"
#include "codec/sha.hpp"
#include "codec/stego.hpp"
#include "core/convert.hpp"
#include "core/file.hpp"
#include "core/workers.hpp"
#include "imageio/load_reduced.hpp"
#include "imaging/cover.hpp"
#include "pdf/reader.hpp"
#include "pdf/writer.hpp"
#include "pdf/xmp.hpp"
#include "protect/secret.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

namespace kavlen::protect {

namespace {

// The document subjects, word for word as readers of these documents know them (the tests hold
// them).
constexpr std::string_view human_viewing_subject = "Human viewing only. No AI training permitted.";
constexpr std::string_view software_subject =
    "PDF file protected by Kavlen \u2014 steganographic encoding software. "
    "https://kavlen.app/softwares/Kavlen";

using Digest = std::array<std::uint8_t, 32>;

Digest digest_of(const Image &image) { return codec::sha256(image.pixels()); }

// A page ready for the document, with what verifying it needs and what the user is told.
struct Page {
  // Emptied by protect() once the page is written, so pages kept for verification hold little more
  // than digests.
  pdf::CompressedPage compressed;
  Digest pixels{};
  // Digest of the secret as stored, after any fitting and change of mode, since decoding gives
  // back that form and not the original.
  std::optional<Digest> secret;
  std::optional<std::string> note;
};

// Reports stages to the caller's progress, one call at a time, and stops on a cancel.
class Reporter {
public:
  Reporter(const Control &control, const ProtectSettings &settings)
      : control_(control), settings_(settings) {}

  void check_cancel() const {
    if (control_.cancel && control_.cancel->load())
      throw Cancelled();
  }

  // Runs one stage of page `index`, then reports it.
  template <typename Body> void stage(std::size_t index, Stage stage, Body body) {
    // Looked at before the body only: a cancel that comes while the body runs is noticed at the
    // next stage, or by protect() after the last page.
    check_cancel();
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (control_.progress) {
      // Held for the callback alone, so bodies of different pages can run at once while progress
      // gets one call at a time.
      std::lock_guard lock(mutex_);
      control_.progress(
          {index + 1, settings_.covers.size(), stage, settings_.covers[index], took.count()});
    }
  }

private:
  const Control &control_;
  const ProtectSettings &settings_;
  std::mutex mutex_;
};

// What the pages of one run share: the secret as prepared for the last cover size met, and the
// key's order. Covers of one size, the usual case, then cost one fit and one order in all.
class Shared {
public:
  explicit Shared(const ProtectSettings &settings) : orders(settings.key), settings_(settings) {}

  // The secret as stored in a cover of width × height: fitted when auto-fit is on, in the form
  // embedding stores (L or RGB), and with the stealth embedding its bits evened out.
  std::shared_ptr<const PreparedSecret> secret_for(int width, int height) {
    std::lock_guard lock(mutex_);
    // One size is held at a time: requests for 800 × 600, 800 × 600 and 1024 × 768 cost two
    // preparations, while alternating sizes cost one at each change.
    if (!secret_ || size_ != std::pair(width, height)) {
      secret_ = std::make_shared<const PreparedSecret>(
          prepare_secret(*settings_.secret, width, height,
                         {settings_.n_bits, settings_.auto_fit, settings_.gray_secret,
                          settings_.fill_percent, settings_.embedding, settings_.exact_secret}));
      // Set after the preparation has succeeded: if that throws, secret_ and size_ still belong
      // together.
      size_ = {width, height};
    }
    // The shared pointer keeps this secret alive for a page still embedding it when another size
    // takes its place here.
    return secret_;
  }

  // The watermark scaled to a cover `width` pixels wide. The file is decoded once a run, and
  // scaled once for each width: a large watermark costs one decode, not one a page.
  std::shared_ptr<const Image> watermark_for(int width) {
    std::lock_guard lock(watermark_mutex_);
    if (!watermark_)
      watermark_ = imaging::load_watermark(*settings_.watermark);
    // A new width gets a null entry first; should the scaling throw, the entry stays null and the
    // next request tries again.
    auto &scaled = scaled_watermarks_[width];
    if (!scaled)
      scaled = std::make_shared<const Image>(imaging::scale_watermark(*watermark_, width));
    return scaled;
  }

  codec::InverseOrders orders;

private:
  const ProtectSettings &settings_;
  std::mutex mutex_;
  std::pair<int, int> size_;
  std::shared_ptr<const PreparedSecret> secret_;
  std::mutex watermark_mutex_;
  std::optional<Image> watermark_;
  std::map<int, std::shared_ptr<const Image>> scaled_watermarks_;
};

Page make_page(std::size_t index, const ProtectSettings &settings, Shared &shared,
               Reporter &reporter) {
  const std::string &path = settings.covers[index];
  Image image;
  reporter.stage(index, Stage::load, [&] { image = imaging::load_cover(path, settings.max_dim); });
  reporter.stage(index, Stage::prepare, [&] {
    // Watermark, mark, secret, in that order: each step changes pixels, and stamping or marking
    // after the embedding would alter those that carry the secret.
    if (settings.watermark)
      image =
          imaging::stamp_watermark(image, *shared.watermark_for(image.width()), settings.anchors);
    if (settings.mark)
      mark::embed(image, settings.mark->key, settings.mark->id);
  });
  Page page;
  reporter.stage(index, Stage::embed, [&] {
    // Returns from the stage's body only, so a page without a secret still reports the embed
    // stage.
    if (!settings.secret)
      return;
    const auto secret = shared.secret_for(image.width(), image.height());
    image = codec::encode_stego(std::move(image), secret->image, shared.orders, settings.n_bits,
                                settings.embedding);
    if (auto note = secret_note(*settings.secret, secret->image, secret->storage))
      page.note = "page " + std::to_string(index + 1) + ": " + *note;
    if (settings.verify)
      page.secret = digest_of(secret->image);
  });
  // Has to precede compress_page, which takes the pixels by move.
  if (settings.verify)
    page.pixels = digest_of(image);
  page.compressed = pdf::compress_page(std::move(image));
  return page;
}

// Reads the written document back, one page at a time, and checks every page and secret.
void verify_document(const std::string &path, const std::vector<Page> &pages,
                     const ProtectSettings &settings, codec::InverseOrders &orders) {
  std::size_t seen = 0;
  pdf::Document document(path);
  document.visit_images(pdf::Walk::own_else_forms, [&](const pdf::DocumentImage &,
                                                       const std::function<Image()> &decode) {
    const std::string page = "page " + std::to_string(seen + 1);
    // Guards the reads of pages[seen] below: with 3 pages, a fourth image arrives with seen at 3
    // and stops here.
    if (seen >= pages.size())
      throw Error("verification failed: the document holds more images than its " +
                  std::to_string(pages.size()) + " pages");
    const Image image = decode();
    if (digest_of(image) != pages[seen].pixels)
      throw Error("verification failed: " + page + " does not read back as written");
    if (pages[seen].secret &&
        digest_of(codec::decode_stego(image, orders, settings.n_bits)) != *pages[seen].secret)
      throw Error("verification failed: the secret on " + page + " does not read back");
    ++seen;
    return false;
  });
  // A surplus has thrown already, so this catches a shortfall, such as 2 images for 3 pages.
  if (seen != pages.size())
    throw Error("verification failed: the document holds " + std::to_string(seen) + " images for " +
                std::to_string(pages.size()) + " pages");
}

} // namespace

imaging::Placements ProtectSettings::default_anchors() {
  imaging::Placements anchors{};
  anchors[*imaging::anchor_index("bottom_center")] = true;
  return anchors;
}

bool has_extension(std::string_view name, std::string_view extension) {
  // The length test comes first: for a name shorter than the extension, the iterator below would
  // point before the name's start.
  return name.size() >= extension.size() &&
         std::equal(extension.begin(), extension.end(),
                    name.end() - std::ptrdiff_t(extension.size()), [](char a, char b) {
                      // tolower is defined for unsigned char values and EOF; a byte of a UTF-8
                      // name may be negative as a plain char.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

std::string pdf_file_name(std::string_view typed) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = typed.find_first_not_of(blanks);
  // For "  report " first is 2 and the last non-blank is 7, so 6 characters are kept. A blank name
  // has no first, and substr would throw on npos.
  std::string name(first == std::string_view::npos
                       ? std::string_view{}
                       : typed.substr(first, typed.find_last_not_of(blanks) - first + 1));
  if (!has_extension(name, ".pdf"))
    name += ".pdf";
  return name;
}

std::string output_path(const std::string &folder, const std::string &file_name) {
  return (std::filesystem::path(folder) / file_name).string();
}

std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Ten characters for a four-digit year, and the terminating zero.
  char text[11];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

pdf::Metadata document_metadata(const ProtectSettings &settings, const std::string &date) {
  return {{"/Creator", settings.author},
          {"/Title", settings.title},
          {"/CreationDate", date},
          {"/Subject",
           std::string(settings.no_ai_training ? human_viewing_subject : software_subject)}};
}

pdf::XmpFacts document_xmp(const ProtectSettings &settings) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string date = stamp; // the offset as +hh:mm
  // %z writes the offset without a colon; inserting two characters from the end turns +0200 into
  // +02:00.
  date.insert(date.size() - 2, ":");
  return {settings.title, settings.author, date, "Kavlen " KAVLEN_VERSION, settings.no_ai_training};
}

void refuse_overwriting_inputs(const std::string &output, std::span<const std::string> inputs) {
  for (const std::string &input : inputs)
    if (same_file(output, input))
      throw Error("output '" + output + "' is one of the inputs");
}

Protected protect(const ProtectSettings &settings, const Control &control) {
  // This and the overwrite check come before the writer is made, so a bad depth or an output that
  // is also an input fails early.
  codec::check_bit_depth(settings.n_bits);
  Protected result;
  if (settings.to_standard_output) {
    result.file_name = result.path = std::string(AtomicFile::standard_output);
  } else {
    result.file_name = pdf_file_name(settings.output_name);
    result.path = output_path(settings.output_dir, result.file_name);
    std::vector<std::string> inputs = settings.covers;
    if (settings.watermark)
      inputs.push_back(*settings.watermark);
    if (settings.secret_path)
      inputs.push_back(*settings.secret_path);
    refuse_overwriting_inputs(result.path, inputs);
  }

  Reporter reporter(control, settings);
  reporter.check_cancel();
  Shared shared(settings);
  pdf::DocumentWriter writer(result.path, document_metadata(settings, local_date()),
                             pdf::xmp_packet(document_xmp(settings)));
  std::vector<Page> written; // kept only for --verify, without their pixels
  // The second callback fills writer, notes and written without a lock, and verify_document
  // matches pages by position, so it must be called in cover order and one call at a time.
  make_in_order<Page>(
      settings.covers.size(),
      [&](std::size_t index) { return make_page(index, settings, shared, reporter); },
      [&](std::size_t index, Page &&page) {
        reporter.stage(index, Stage::write, [&] { writer.add_page(page.compressed); });
        if (page.note)
          result.notes.push_back(*page.note);
        if (settings.verify) {
          page.compressed = {};
          written.push_back(std::move(page));
        }
      });
  // Catches a cancel that came during the last stage, before the document is finished.
  reporter.check_cancel();
  // Stays empty without verify. Otherwise a mismatch throws out of finish, and protect() returns
  // no result.
  std::function<void(const std::string &)> check;
  if (settings.verify)
    check = [&](const std::string &temp) {
      verify_document(temp, written, settings, shared.orders);
    };
  writer.finish(check);
  return result;
}

} // namespace kavlen::protect
