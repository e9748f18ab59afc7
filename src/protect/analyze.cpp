#include "protect/analyze.hpp"

#include "core/error.hpp"
#include "core/file.hpp"
#include "core/image_io.hpp"
#include "pdf/pdf.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

namespace kavlen::protect {

namespace {

// A PDF's header may follow up to 1024 bytes of anything else.
bool is_pdf(std::span<const std::uint8_t> start) {
  constexpr std::string_view header = "%PDF-";
  start = start.first(std::min<std::size_t>(start.size(), 1024));
  return std::search(start.begin(), start.end(), header.begin(), header.end()) != start.end();
}

AnalyzedImage analyze(const Image &image, std::string where, bool lossy) {
  AnalyzedImage analyzed{std::move(where),
                         image.width(),
                         image.height(),
                         image.mode(),
                         lossy,
                         analysis::analyze_image(image),
                         {}};
  analyzed.verdict = analysis::judge(analyzed.channels);
  return analyzed;
}

void analyze_image_file(const ImageFile &file, const std::string &name, AnalyzedFile &analyzed) {
  try {
    analyzed.images.push_back(analyze(file.image, {}, file.format == "JPEG"));
  } catch (const Error &error) {
    throw Error("cannot analyse image '" + name + "': " + error.what());
  }
}

// An image that cannot be decoded ends the walk; those before it stay analysed.
void analyze_document(pdf::Document &document, AnalyzedFile &file) {
  document.visit_images(pdf::Walk::everything,
                        [&](const pdf::DocumentImage &image, const std::function<Image()> &decode) {
                          file.images.push_back(analyze(decode(), image.where, image.lossy));
                          return false;
                        });
}

AnalyzedFile analyze_caught(std::string path, const std::function<void(AnalyzedFile &)> &body) {
  AnalyzedFile file{std::move(path), {}, {}};
  try {
    body(file);
  } catch (const Error &error) {
    file.error = error.what();
  }
  return file;
}

} // namespace

AnalyzedFile analyze_file(const std::string &path) {
  return analyze_caught(path, [&](AnalyzedFile &file) {
    if (is_pdf(read_file(path, "'" + path + "'", 1024))) {
      pdf::Document document(path);
      analyze_document(document, file);
    } else {
      analyze_image_file(load_image(path), path, file);
    }
  });
}

AnalyzedFile analyze_file(std::vector<std::uint8_t> bytes, const std::string &name) {
  return analyze_caught(name, [&](AnalyzedFile &file) {
    if (is_pdf(bytes)) {
      pdf::Document document(std::move(bytes), name);
      analyze_document(document, file);
    } else {
      analyze_image_file(load_image(bytes, name), name, file);
    }
  });
}

std::string verdict_text(const analysis::Verdict &verdict) {
  if (!verdict.hidden)
    return "no sign of hidden data by these tests";
  return "likely carries hidden data in about " + std::to_string(verdict.percent) +
         " % of its capacity";
}

} // namespace kavlen::protect
