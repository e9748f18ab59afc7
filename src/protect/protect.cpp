#include "protect/protect.hpp"

#include "codec/autofit.hpp"
#include "codec/position_order.hpp"
#include "codec/sha.hpp"
#include "codec/stego.hpp"
#include "core/convert.hpp"
#include "core/file.hpp"
#include "core/image_io.hpp"
#include "core/workers.hpp"
#include "imaging/cover.hpp"
#include "pdf/xmp.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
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

bool has_transparency(const Image &image) {
  const int step = bytes_per_pixel(image.mode());
  const int alpha = image.mode() == Mode::LA ? 1 : 3;
  if (image.mode() != Mode::LA && image.mode() != Mode::RGBA && image.mode() != Mode::P)
    return false;
  const auto pixels = image.pixels();
  for (std::size_t i = std::size_t(alpha); i < pixels.size(); i += std::size_t(step))
    if (pixels[i] != 255)
      return true;
  return false;
}

bool is_colour(Mode mode) {
  return mode != Mode::L && mode != Mode::LA && mode != Mode::One && mode != Mode::I16;
}

// How the secret was changed on its way into a cover, or none when it was stored as it is.
std::optional<std::string> secret_note(const Image &original, const Image &stored) {
  std::vector<std::string> changes;
  if (stored.width() != original.width() || stored.height() != original.height())
    changes.push_back("auto-fit");
  if (stored.mode() == Mode::L && is_colour(original.mode()))
    changes.push_back("grey");
  if (has_transparency(original))
    changes.push_back("alpha dropped");
  if (changes.empty())
    return std::nullopt;
  std::string list;
  for (const auto &change : changes)
    list += (list.empty() ? "" : ", ") + change;
  return "secret " + size_text(original.width(), original.height()) + " " +
         std::string(mode_name(original.mode())) + " stored as " +
         size_text(stored.width(), stored.height()) + " " + std::string(mode_name(stored.mode())) +
         " (" + list + ")";
}

// The secret as encode_stego stores it: L stays L, every other mode becomes RGB.
Image stored_form(Image secret) {
  return secret.mode() == Mode::L ? std::move(secret) : convert(std::move(secret), Mode::RGB);
}

Digest digest_of(const Image &image) { return codec::sha256(image.pixels()); }

// A page ready for the document, with what verifying it needs and what the user is told.
struct Page {
  pdf::CompressedPage compressed;
  Digest pixels{};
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
    check_cancel();
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (control_.progress) {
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

// What the pages of one run share: the secret as fitted to the last cover size met, and the
// key's order. Covers of one size, the usual case, then cost one fit and one order in all.
class Shared {
public:
  explicit Shared(const ProtectSettings &settings) : settings_(settings), orders(settings.key) {}

  // The secret as stored in a cover of width × height: fitted when auto-fit is on, and in the
  // form embedding stores (L or RGB).
  std::shared_ptr<const Image> secret_for(int width, int height) {
    std::lock_guard lock(mutex_);
    if (!secret_ || size_ != std::pair(width, height)) {
      const Image &secret = *settings_.secret;
      secret_ = std::make_shared<const Image>(stored_form(
          settings_.auto_fit ? codec::autofit_secret(secret, Image(width, height, Mode::RGB),
                                                     settings_.n_bits, settings_.gray_secret)
                             : secret));
      size_ = {width, height};
    }
    return secret_;
  }

private:
  const ProtectSettings &settings_;
  std::mutex mutex_;
  std::pair<int, int> size_;
  std::shared_ptr<const Image> secret_;

public:
  codec::InverseOrders orders;
};

Page make_page(std::size_t index, const ProtectSettings &settings, Shared &shared,
               Reporter &reporter) {
  const std::string &path = settings.covers[index];
  Image image;
  reporter.stage(index, Stage::load, [&] { image = imaging::load_cover(path, settings.max_dim); });
  reporter.stage(index, Stage::prepare, [&] {
    if (settings.watermark)
      image = imaging::watermark_cover(image, *settings.watermark, settings.anchors);
  });
  Page page;
  reporter.stage(index, Stage::embed, [&] {
    if (!settings.secret)
      return;
    const auto secret = shared.secret_for(image.width(), image.height());
    image = codec::encode_stego(std::move(image), *secret, shared.orders, settings.n_bits);
    if (auto note = secret_note(*settings.secret, *secret))
      page.note = "page " + std::to_string(index + 1) + ": " + *note;
    if (settings.verify)
      page.secret = digest_of(*secret);
  });
  if (settings.verify)
    page.pixels = digest_of(image);
  page.compressed = pdf::compress_page(std::move(image));
  return page;
}

// Reads the written document back, one page at a time, and checks every page and secret.
void verify_document(const std::string &path, const std::vector<Page> &pages,
                     const ProtectSettings &settings) {
  std::size_t seen = 0;
  pdf::Document document(path);
  document.visit_images(pdf::Walk::own_else_forms, [&](const pdf::DocumentImage &,
                                                       const std::function<Image()> &decode) {
    const std::string page = "page " + std::to_string(seen + 1);
    if (seen >= pages.size())
      throw Error("verification failed: the document holds more images than its " +
                  std::to_string(pages.size()) + " pages");
    const Image image = decode();
    if (digest_of(image) != pages[seen].pixels)
      throw Error("verification failed: " + page + " does not read back as written");
    if (pages[seen].secret &&
        digest_of(codec::decode_stego(image, settings.key, settings.n_bits)) != *pages[seen].secret)
      throw Error("verification failed: the secret on " + page + " does not read back");
    ++seen;
    return false;
  });
  if (seen != pages.size())
    throw Error("verification failed: the document holds " + std::to_string(seen) + " images for " +
                std::to_string(pages.size()) + " pages");
}

// The secret of one image, at n_bits or, with 0, the first depth that gives one.
Revealed reveal_image(Image page, codec::InverseOrders &orders, int n_bits, std::string where) {
  Revealed revealed{std::move(page), {}, n_bits, std::move(where)};
  const int first = n_bits ? n_bits : 1, last = n_bits ? n_bits : 4;
  for (int depth = first; depth <= last; ++depth) {
    try {
      revealed.secret = codec::decode_stego(revealed.page, orders, depth);
      revealed.n_bits = depth;
      return revealed;
    } catch (const Error &) {
      if (depth == last)
        throw;
    }
  }
  return revealed;
}

// The codec's "Wrong key" failure for a lossy image gets its likely cause added.
Error with_lossy_cause(const Error &error, const pdf::DocumentImage &image) {
  if (!image.lossy || std::string_view(error.what()).find("Wrong key") == std::string_view::npos)
    return error;
  return Error(std::string(error.what()) +
               " (the page image is stored as JPEG, which destroys hidden data)");
}

Revealed reveal_from(pdf::Document &document, const std::string &name, std::string_view key,
                     int n_bits, bool search) {
  if (n_bits != 0)
    codec::check_bit_depth(n_bits);
  // Checked before any image is tried: a search would otherwise pass over the fault.
  codec::check_key(key);
  std::optional<Revealed> found;
  std::size_t tried = 0;
  codec::InverseOrders orders{std::string(key)};
  const auto try_image = [&](const pdf::DocumentImage &image,
                             const std::function<Image()> &decode) {
    ++tried;
    // The key's order depends only on the image's size: it is made on another core while the
    // image is decoded.
    std::future<void> order;
    if (!key.empty() && image.width > 0)
      order = std::async(std::launch::async,
                         [&orders, n = std::uint64_t(image.width) * std::uint64_t(image.height) *
                                       3] { orders.get(n); });
    try {
      Image page = decode();
      if (order.valid())
        order.wait();
      found = reveal_image(std::move(page), orders, n_bits, image.where);
    } catch (const Error &error) {
      // A search passes over what does not give a secret; otherwise the first image decides.
      if (!search)
        throw with_lossy_cause(error, image);
    }
    return found.has_value() || !search;
  };
  document.visit_images(search ? pdf::Walk::everything : pdf::Walk::own_else_forms, try_image);
  if (found)
    return std::move(*found);
  if (tried == 0)
    throw Error("'" + name + "' holds no image to read a secret from");
  throw Error("Wrong key, bit depth, or corrupted data (none of the " + std::to_string(tried) +
              " images of '" + name + "' holds a secret for this key and bit depth)");
}

} // namespace

imaging::Placements ProtectSettings::default_anchors() {
  imaging::Placements anchors{};
  anchors[*imaging::anchor_index("bottom_center")] = true;
  return anchors;
}

std::string_view stage_done(Stage stage) {
  switch (stage) {
  case Stage::load: return "loaded";
  case Stage::prepare: return "prepared";
  case Stage::embed: return "embedded";
  case Stage::write: return "written";
  }
  return "";
}

bool has_extension(std::string_view name, std::string_view extension) {
  return name.size() >= extension.size() &&
         std::equal(extension.begin(), extension.end(),
                    name.end() - std::ptrdiff_t(extension.size()), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

std::string pdf_file_name(std::string_view typed) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = typed.find_first_not_of(blanks);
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
  date.insert(date.size() - 2, ":");
  return {settings.title, settings.author, date, "Kavlen " KAVLEN_VERSION, settings.no_ai_training};
}

void refuse_overwriting_inputs(const std::string &output, std::span<const std::string> inputs) {
  for (const std::string &input : inputs)
    if (same_file(output, input))
      throw Error("output '" + output + "' is one of the inputs");
}

Protected protect(const ProtectSettings &settings, const Control &control) {
  codec::check_bit_depth(settings.n_bits);
  Protected result;
  result.file_name = pdf_file_name(settings.output_name);
  result.path = output_path(settings.output_dir, result.file_name);
  std::vector<std::string> inputs = settings.covers;
  if (settings.watermark)
    inputs.push_back(*settings.watermark);
  if (settings.secret_path)
    inputs.push_back(*settings.secret_path);
  refuse_overwriting_inputs(result.path, inputs);

  Reporter reporter(control, settings);
  reporter.check_cancel();
  Shared shared(settings);
  pdf::DocumentWriter writer(result.path, document_metadata(settings, local_date()),
                             pdf::xmp_packet(document_xmp(settings)));
  std::vector<Page> written; // kept only for --verify, without their pixels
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
  reporter.check_cancel();
  std::function<void(const std::string &)> check;
  if (settings.verify)
    check = [&](const std::string &temp) { verify_document(temp, written, settings); };
  writer.finish(check);
  return result;
}

Revealed reveal(const std::string &pdf_path, std::string_view key, int n_bits, bool search) {
  pdf::Document document(pdf_path);
  return reveal_from(document, pdf_path, key, n_bits, search);
}

Revealed reveal(std::vector<std::uint8_t> bytes, const std::string &name, std::string_view key,
                int n_bits, bool search) {
  pdf::Document document(std::move(bytes), name);
  return reveal_from(document, name, key, n_bits, search);
}

Embedded embed(const EmbedSettings &settings) {
  codec::check_bit_depth(settings.n_bits);
  const Image cover = imaging::load_cover(settings.cover, 0);
  const Image original = load_image(settings.secret).image;
  Image secret = settings.fit
                     ? codec::autofit_secret(original, cover, settings.n_bits, settings.gray)
                     : original;
  Embedded embedded{codec::encode_stego(cover, secret, settings.key, settings.n_bits), {}};
  embedded.note = secret_note(original, stored_form(std::move(secret)));
  return embedded;
}

Image extract(const std::string &path, std::string_view key, int n_bits) {
  return codec::decode_stego(load_image(path).image, key, n_bits);
}

Image extract(std::span<const std::uint8_t> bytes, std::string_view what, std::string_view key,
              int n_bits) {
  return codec::decode_stego(load_image(bytes, what).image, key, n_bits);
}

std::vector<CoverCapacity> capacity(const CapacitySettings &settings) {
  std::optional<ImageHeader> secret;
  if (settings.secret)
    secret = read_image_header(*settings.secret);
  std::vector<CoverCapacity> covers;
  for (const std::string &path : settings.covers) {
    const ImageHeader header = read_image_header(path);
    CoverCapacity cover{path, header.width, header.height, {}, {}};
    if (const auto size = imaging::cover_size(header.width, header.height, settings.max_dim))
      std::tie(cover.width, cover.height) = *size;
    for (int n_bits = 1; n_bits <= 4; ++n_bits) {
      cover.bytes[std::size_t(n_bits - 1)] =
          codec::capacity_bytes(cover.width, cover.height, 3, n_bits);
      if (!secret)
        continue;
      try {
        const codec::FitSize fit =
            codec::autofit_size(secret->width, secret->height, secret->mode, cover.width,
                                cover.height, n_bits, settings.gray);
        cover.fits[std::size_t(n_bits - 1)] = SecretFit{fit.width, fit.height, fit.mode};
      } catch (const Error &) {
      }
    }
    covers.push_back(std::move(cover));
  }
  return covers;
}

} // namespace kavlen::protect
