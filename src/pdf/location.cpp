/*
 * Words an image's place for messages.
 */
#include "pdf/location.hpp"

namespace kavlen::pdf {

std::string location_text(const ImageLocation &location) {
  std::string text = "page " + std::to_string(location.page);
  // Only the last name counts as the image; without names the text stays "page 2".
  for (std::size_t i = 0; i < location.objects.size(); ++i)
    text += (i + 1 < location.objects.size() ? " form " : " image ") + location.objects[i];
  return text;
}

} // namespace kavlen::pdf
