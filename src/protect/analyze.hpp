#pragma once

// The analysis of documents and image files for traces of hidden data in their lowest bits.

#include "analysis/steganalysis.hpp"
#include "core/image.hpp"
#include "pdf/location.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::protect {

struct AnalyzedImage {
  std::optional<pdf::ImageLocation> where; // none for an image file
  int width = 0;
  int height = 0;
  Mode mode = Mode::RGB;
  bool lossy = false;  // stored as JPEG, which keeps no hidden bits
  int sample_bits = 8; // as stored or as the pixels show; the tests run only on 8
  std::vector<analysis::ChannelFigures> channels; // none when the tests did not run
  analysis::Verdict verdict;
};

struct AnalyzedFile {
  std::string path;
  std::vector<AnalyzedImage> images; // those analysed before any error; none in a document
                                     // without images
  std::optional<std::string> error;  // why the file, or one of its images, could not be read
};

// Analyses every image of the PDF at path (those inside forms too, each once), or the image of
// an image file; which one it is comes from the content. name stands in for the path in what is
// said (for standard input kept in a file). Never throws for what the file holds: a failure ends
// the file's analysis and is its error.
AnalyzedFile analyze_file(const std::string &path, const std::string &name);
inline AnalyzedFile analyze_file(const std::string &path) { return analyze_file(path, path); }

// "no sign of hidden data by these tests", "likely carries hidden data in about N % of its
// capacity", or why the tests cannot tell ("cannot tell: …").
std::string verdict_text(const AnalyzedImage &image);

// Said with every analysis.
inline constexpr std::string_view analysis_caveat =
    "Passing these tests does not prove that nothing is hidden.";

} // namespace kavlen::protect
