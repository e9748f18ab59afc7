/*
 * Runs the hidden-data tests over the pictures of a file and puts a verdict into words.
 * visit_pictures drives the callback, which adds one result to file.images per picture analysed.
 * An Error ends that walk and becomes file.error, beside the results gathered before it.
 */
#include "protect/analyze.hpp"

#include "pictures.hpp"

#include "core/error.hpp"

#include <utility>

namespace kavlen::protect {

AnalyzedFile analyze_file(const std::string &path, const std::string &name) {
  AnalyzedFile file{name, {}, {}};
  try {
    visit_pictures(path, name, [&](const Picture &picture) {
      analysis::ImageAnalysis analysis =
          analysis::analyze_image(picture.image, picture.stored_bits);
      // Only figures are kept here: picture.image is a reference that ends with the visit, so the
      // pixels must not be held on to.
      file.images.push_back({picture.where, picture.image.width(), picture.image.height(),
                             picture.image.mode(), picture.lossy, analysis.sample_bits,
                             std::move(analysis.channels), analysis.verdict});
    });
  } catch (const Error &error) {
    file.error = error.what();
  }
  return file;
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
  // Leaves the switch for the return below, which names the sample size that kept the tests from
  // running.
  case analysis::Finding::not_eight_bit: break;
  }
  return "cannot tell: analysis needs 8-bit samples; this image has " +
         std::to_string(image.sample_bits) + "-bit samples";
}

} // namespace kavlen::protect
