#pragma once

#include "core/image.hpp"
#include "imageio/header.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace kavlen::protect {

struct SummaryItem {
  std::string name;  // "Format", "Mode", "Size", "DPI"
  std::string value; // "PNG", "RGB", "800 × 600", "(72, 72)" or "N/A"
};

using ImageSummary = std::array<SummaryItem, 4>;

// Opens and decodes the image file at path; returns its summary and the decoded image in the
// mode the file stores. Throws Error naming the path.
std::pair<ImageSummary, Image> get_image_info(const std::string &path);

// The summary alone, from the file's header: the pixels are not decoded. Throws Error.
ImageSummary read_image_summary(const std::string &path);

// The summary of what a header says.
ImageSummary image_summary(const imageio::ImageHeader &header);

// The summary as lines "Name: value", each behind `indent`, joined by line breaks, with a
// line break after the last only when `final_break` is set.
std::string summary_text(const ImageSummary &summary, const std::string &indent, bool final_break);

// A resolution as it is shown: whole within 0.05 of a whole number, else to two decimals.
double rounded_dpi(double value);

// "(72, 72)" for a stored resolution, "N/A" for none, each rounded_dpi and written without
// trailing zeros.
std::string dpi_text(const std::optional<std::pair<double, double>> &dpi);

} // namespace kavlen::protect
