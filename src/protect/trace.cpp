#include "protect/trace.hpp"

#include "pictures.hpp"

#include "core/error.hpp"

#include <cstdio>

namespace kavlen::protect {

TracedFile trace_file(const std::string &path, const std::string &name, std::string_view key) {
  TracedFile file{name, {}, {}};
  try {
    visit_pictures(path, name, [&](const Picture &picture) {
      file.images.push_back({picture.where, picture.image.width(), picture.image.height(),
                             mark::detect(picture.image, key)});
    });
  } catch (const Error &error) {
    file.error = error.what();
  }
  return file;
}

std::string detection_text(const mark::Detection &detection) {
  char text[160];
  if (!detection.found) {
    std::snprintf(text, sizeof text, "no robust mark of this key (false alarm %.2g)",
                  detection.false_alarm);
    return text;
  }
  std::snprintf(text, sizeof text, "robust mark found (false alarm %.2g)", detection.false_alarm);
  std::string said = text;
  said += detection.id ? ", recipient " + std::to_string(*detection.id) : ", no recipient number";
  std::snprintf(text, sizeof text, ", scale %.2f, angle %.1f°, offset %.0f, %.0f",
                detection.scale, detection.angle + 0.0, detection.offset_x, detection.offset_y);
  return said + text;
}

} // namespace kavlen::protect
