#include "protect/image_info.hpp"

#include "core/image_io.hpp"

#include <cmath>
#include <cstdio>

namespace kavlen::protect {

namespace {

std::string resolution_text(double value) {
  char text[32];
  if (std::abs(value - std::round(value)) < 0.05)
    std::snprintf(text, sizeof text, "%.0f", std::round(value));
  else
    std::snprintf(text, sizeof text, "%.2f", value);
  std::string result = text;
  if (result.find('.') != std::string::npos) {
    while (result.back() == '0')
      result.pop_back();
    if (result.back() == '.')
      result.pop_back();
  }
  return result;
}

} // namespace

std::string dpi_text(const std::optional<std::pair<double, double>> &dpi) {
  if (!dpi)
    return "N/A";
  return "(" + resolution_text(dpi->first) + ", " + resolution_text(dpi->second) + ")";
}

std::pair<ImageSummary, Image> get_image_info(const std::string &path) {
  ImageFile file = load_image(path);
  ImageSummary summary = {{
      {"Format", file.format},
      {"Mode", std::string(mode_name(file.image.mode()))},
      {"Size",
       std::to_string(file.image.width()) + " \u00d7 " + std::to_string(file.image.height())},
      {"DPI", dpi_text(file.dpi)},
  }};
  return {std::move(summary), std::move(file.image)};
}

std::string summary_text(const ImageSummary &summary, const std::string &indent, bool final_break) {
  std::string text;
  for (const SummaryItem &item : summary) {
    if (!text.empty())
      text += '\n';
    text += indent + item.name + ": " + item.value;
  }
  return final_break ? text + '\n' : text;
}

} // namespace kavlen::protect
