#include "protect/analyze.hpp"

#include "core/error.hpp"
#include "core/file.hpp"
#include "imageio/load.hpp"
#include "pdf/reader.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <utility>

namespace kavlen::protect {

namespace {

AnalyzedImage analyze(const Image &image, std::optional<pdf::ImageLocation> where, bool lossy,
                      int stored_bits) {
  analysis::ImageAnalysis analysis = analysis::analyze_image(image, stored_bits);
  return {std::move(where),
          image.width(),
          image.height(),
          image.mode(),
          lossy,
          analysis.sample_bits,
          std::move(analysis.channels),
          analysis.verdict};
}

void analyze_image_file(const imageio::ImageFile &file, AnalyzedFile &analyzed) {
  analyzed.images.push_back(analyze(file.image, {}, file.format == "JPEG", file.sample_bits));
}

// An image that cannot be decoded ends the walk; those before it stay analysed.
void analyze_document(pdf::Document &document, AnalyzedFile &file) {
  document.visit_images(pdf::Walk::everything, [&](const pdf::DocumentImage &image,
                                                   const std::function<Image()> &decode) {
    file.images.push_back(analyze(decode(), image.where, image.lossy, image.bits));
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

AnalyzedFile analyze_file(const std::string &path, const std::string &name) {
  return analyze_caught(name, [&](AnalyzedFile &file) {
    if (pdf::file_has_pdf_header(path, "'" + name + "'")) {
      pdf::Document document(path, name);
      analyze_document(document, file);
    } else if (path == name) {
      analyze_image_file(imageio::load_image(path), file);
    } else { // a file that stands for another input, read under that input's name
      analyze_image_file(imageio::load_image(read_file(path, name), name), file);
    }
  });
}

std::string verdict_text(const AnalyzedImage &image) {
  switch (image.verdict.finding) {
  case analysis::Finding::no_sign: return "no sign of hidden data by these tests";
  case analysis::Finding::hidden:
    return "likely carries hidden data in about " + std::to_string(image.verdict.percent) +
           " % of its capacity";
  case analysis::Finding::too_small: return "cannot tell: the picture is too small for these tests";
  case analysis::Finding::unfit:
    return "cannot tell: the picture is too uniform or too noisy for these tests";
  case analysis::Finding::not_eight_bit: break;
  }
  return "cannot tell: analysis needs 8-bit samples; this image has " +
         std::to_string(image.sample_bits) + "-bit samples";
}

} // namespace kavlen::protect
