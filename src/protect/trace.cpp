/*
 * Looks for a robust mark in pictures and words the result for the user. One route goes through
 * the pictures of a file and gathers a detection for each; the other decodes a single PDF image
 * and can be stopped. Both rest on mark::detect, whose result detection_text turns into one line.
 */
#include "protect/trace.hpp"

#include "pictures.hpp"

#include "core/error.hpp"
#include "pdf/reader.hpp"

#include <cmath>
#include <cstdio>
#include <functional>

namespace kavlen::protect {

TracedFile trace_file(const std::string &path, const std::string &name, std::string_view key) {
  TracedFile file{name, {}, {}};
  try {
    visit_pictures(path, name, [&](const Picture &picture) {
      file.images.push_back({picture.where, picture.image.width(), picture.image.height(),
                             mark::detect(picture.image, key)});
    });
  } catch (const Error &error) {
    // Pictures pushed before the failure stay in the list, so a partial trace is returned with its
    // error.
    file.error = error.what();
  }
  return file;
}

std::optional<mark::Detection> trace_first_image(const std::string &path, std::string_view key,
                                                 const std::atomic<bool> *stop) {
  pdf::Document document(path, path);
  // Set before the walk starts, so that the flag covers reading as well as detection.
  document.stop_when(stop);
  std::optional<mark::Detection> found;
  document.visit_images(pdf::Walk::own_else_forms,
                        [&](const pdf::DocumentImage &, const std::function<Image()> &decode) {
                          found = mark::detect(decode(), key, stop);
                          return true;
                        });
  // Still empty when the walk met no image and the callback never ran.
  return found;
}

std::string detection_text(const mark::Detection &detection) {
  char text[160];
  if (!detection.found) {
    std::snprintf(text, sizeof text, "no robust mark of this key (false alarm %.2g)",
                  detection.false_alarm);
    return text;
  }
  std::snprintf(text, sizeof text, "robust mark found (false alarm %.2g)", detection.false_alarm);
  // Copied out because the buffer is written again below.
  std::string said = text;
  said += detection.id ? ", recipient " + std::to_string(*detection.id) : ", no recipient number";
  // Adding 0.0 turns a negative zero into a plain one: an offset of -0.3 rounds to -0 and would
  // otherwise print as "-0".
  std::snprintf(text, sizeof text, ", scale %.2f, angle %.1f°, offset %.0f, %.0f", detection.scale,
                detection.angle + 0.0, std::round(detection.offset_x) + 0.0,
                std::round(detection.offset_y) + 0.0);
  return said + text;
}

} // namespace kavlen::protect
