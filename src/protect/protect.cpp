#include "protect/protect.hpp"

#include "codec/autofit.hpp"
#include "codec/stego.hpp"
#include "core/error.hpp"
#include "core/image_io.hpp"
#include "core/workers.hpp"
#include "imaging/cover.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

namespace kavlen::protect {

namespace {

constexpr std::string_view human_viewing_subject = "Human viewing only. No AI training permitted.";
constexpr std::string_view software_subject =
    "PDF file protected by Kavlen \u2014 steganographic encoding software. "
    "https://kavlen.app/softwares/Kavlen";

bool ends_with_pdf(std::string_view name) {
  if (name.size() < 4)
    return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return tail == ".pdf";
}

// A page as written, and the secret it carries (if any) as decoding must give it back.
struct Page {
  Image image;
  std::optional<Image> secret;
};

Page make_page(const std::string &cover_path, const ProtectSettings &settings) {
  Page page{prepare_cover(cover_path, settings), {}};
  if (!settings.secret)
    return page;
  const Image secret = settings.auto_fit
                           ? codec::autofit_secret(*settings.secret, page.image, settings.n_bits,
                                                   settings.gray_secret)
                           : *settings.secret;
  page.image = codec::encode_stego(page.image, secret, settings.key, settings.n_bits);
  if (settings.verify)
    page.secret = secret.mode() == Mode::L ? secret : convert(secret, Mode::RGB);
  return page;
}

// Prepares the pages on two threads. The first failing cover in list order decides the error,
// as if the covers had been done one after the other.
std::vector<Page> make_pages(const ProtectSettings &settings) {
  std::vector<Page> pages(settings.covers.size());
  for_each_on_two_threads(pages.size(), [&](int, std::size_t i) {
    pages[i] = make_page(settings.covers[i], settings);
  });
  return pages;
}

void verify_document(const std::string &path, const std::vector<Page> &pages,
                     const ProtectSettings &settings) {
  const auto images = pdf::extract_images_from_pdf(path);
  if (images.size() != pages.size())
    throw Error("verification failed: the document holds " + std::to_string(images.size()) +
                " images for " + std::to_string(pages.size()) + " pages");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string page = "page " + std::to_string(i + 1);
    if (images[i] != pages[i].image)
      throw Error("verification failed: " + page + " does not read back as written");
    if (pages[i].secret &&
        codec::decode_stego(images[i], settings.key, settings.n_bits) != *pages[i].secret)
      throw Error("verification failed: the secret on " + page + " does not read back");
  }
}

} // namespace

imaging::Placements ProtectSettings::default_anchors() {
  imaging::Placements anchors{};
  anchors[*imaging::anchor_index("bottom_center")] = true;
  return anchors;
}

std::string pdf_file_name(std::string_view typed) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = typed.find_first_not_of(blanks);
  std::string name(first == std::string_view::npos
                       ? std::string_view{}
                       : typed.substr(first, typed.find_last_not_of(blanks) - first + 1));
  if (!ends_with_pdf(name))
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

Image prepare_cover(const std::string &cover_path, const ProtectSettings &settings) {
  Image cover =
      imaging::resize_cover(convert(load_image(cover_path).image, Mode::RGB), settings.max_dim);
  if (settings.watermark)
    cover = imaging::watermark_cover(cover, *settings.watermark, settings.anchors);
  return cover;
}

Protected protect(const ProtectSettings &settings) {
  if (settings.n_bits < 1 || settings.n_bits > 4)
    throw Error("the bit depth must be 1 to 4, not " + std::to_string(settings.n_bits));
  const std::vector<Page> pages = make_pages(settings);

  Protected result;
  result.file_name = pdf_file_name(settings.output_name);
  result.path = output_path(settings.output_dir, result.file_name);
  std::vector<Image> images;
  images.reserve(pages.size());
  for (const Page &page : pages)
    images.push_back(page.image);
  std::function<void(const std::string &)> check;
  if (settings.verify)
    check = [&](const std::string &temp) { verify_document(temp, pages, settings); };
  pdf::images_to_pdf(images, result.path, document_metadata(settings, local_date()), check);
  return result;
}

Revealed reveal(const std::string &pdf_path, std::string_view key, int n_bits) {
  if (n_bits < 0 || n_bits > 4)
    throw Error("the bit depth must be 1 to 4, not " + std::to_string(n_bits));
  auto images = pdf::extract_images_from_pdf(pdf_path);
  if (images.empty())
    throw Error("'" + pdf_path + "' holds no image to read a secret from");
  Revealed revealed{std::move(images.front()), {}, n_bits};
  if (n_bits != 0) {
    revealed.secret = codec::decode_stego(revealed.page, key, n_bits);
    return revealed;
  }
  for (int depth = 1; depth <= 4; ++depth) {
    try {
      revealed.secret = codec::decode_stego(revealed.page, key, depth);
      revealed.n_bits = depth;
      return revealed;
    } catch (const Error &) {
      if (depth == 4)
        throw;
    }
  }
  return revealed;
}

} // namespace kavlen::protect
