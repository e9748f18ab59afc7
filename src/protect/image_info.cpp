/*
 * Turns an image's format, mode, size and resolution into name and value pairs, and those into
 * lines of text. The route that decodes the file and the one that reads its header end in the same
 * summary helper, so both word their values alike.
 */
#include "protect/image_info.hpp"

#include "imageio/load.hpp"

#include <cmath>
#include <cstdio>

namespace kavlen::protect {

namespace {

std::string resolution_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", rounded_dpi(value));
  std::string result = text;
  // The point stops this loop, so zeros of the whole part stay: 100.00 becomes "100." and then
  // "100", while 72.50 becomes "72.5".
  while (result.back() == '0')
    result.pop_back();
  if (result.back() == '.')
    result.pop_back();
  return result;
}

ImageSummary summary(const std::string &format, Mode mode, int width, int height,
                     const imageio::Resolution &dpi) {
  return {{
      {"Format", format},
      {"Mode", std::string(mode_name(mode))},
      {"Size", size_text(width, height)},
      {"DPI", dpi_text(dpi)},
  }};
}

} // namespace

double rounded_dpi(double value) {
  // Resolutions stored per metre seldom convert to whole numbers: 2835 pixels per metre are 72.009
  // dpi, shown as 72, while 72.126 is too far off and becomes 72.13.
  if (std::abs(value - std::round(value)) < 0.05)
    return std::round(value);
  return std::round(value * 100) / 100;
}

std::string dpi_text(const std::optional<std::pair<double, double>> &dpi) {
  if (!dpi)
    return "N/A";
  return "(" + resolution_text(dpi->first) + ", " + resolution_text(dpi->second) + ")";
}

std::pair<ImageSummary, Image> get_image_info(const std::string &path) {
  imageio::ImageFile file = imageio::load_image(path);
  // A braced list is evaluated in order, so the summary reads the image before it is moved out.
  return {
      summary(file.format, file.image.mode(), file.image.width(), file.image.height(), file.dpi),
      std::move(file.image)};
}

ImageSummary read_image_summary(const std::string &path) {
  return image_summary(imageio::read_image_header(path));
}

ImageSummary image_summary(const imageio::ImageHeader &header) {
  return summary(header.format, header.mode, header.width, header.height, header.dpi);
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
