/*
 * Words how a stored secret differs from its original, and converts a secret to the form it is
 * stored in. secret_note works from the two images alone, comparing size and mode and scanning the
 * original's alpha, and gives nothing when no change is found. stored_form keeps L and turns every
 * other mode into RGB.
 */
#include "protect/secret_note.hpp"

#include "core/convert.hpp"

#include <vector>

namespace kavlen::protect {

namespace {

// Whether any pixel is less than opaque: alpha that embedding drops loses something only then.
bool has_transparency(const Image &image) {
  const int step = bytes_per_pixel(image.mode());
  const int alpha = image.mode() == Mode::LA ? 1 : 3;
  if (image.mode() != Mode::LA && image.mode() != Mode::RGBA && image.mode() != Mode::P)
    return false;
  const auto pixels = image.pixels();
  for (std::size_t i = std::size_t(alpha); i < pixels.size(); i += std::size_t(step))
    if (pixels[i] != 255)
      return true;
  return false;
}

// Whether a mode can hold colour, which a grey secret loses.
bool is_colour(Mode mode) {
  return mode != Mode::L && mode != Mode::LA && mode != Mode::One && mode != Mode::I16;
}

} // namespace

std::optional<std::string> secret_note(const Image &original, const Image &stored) {
  std::vector<std::string> changes;
  if (stored.width() != original.width() || stored.height() != original.height())
    changes.push_back("auto-fit");
  if (stored.mode() == Mode::L && is_colour(original.mode()))
    changes.push_back("grey");
  // Asked of the original, since a stored L or RGB image has no alpha left to look at.
  if (has_transparency(original))
    changes.push_back("alpha dropped");
  if (changes.empty())
    return std::nullopt;
  std::string list;
  // The comma goes before each entry but the first, giving "auto-fit, grey".
  for (const auto &change : changes)
    list += (list.empty() ? "" : ", ") + change;
  return "secret " + size_text(original.width(), original.height()) + " " +
         std::string(mode_name(original.mode())) + " stored as " +
         size_text(stored.width(), stored.height()) + " " + std::string(mode_name(stored.mode())) +
         " (" + list + ")";
}

Image stored_form(Image secret) {
  return secret.mode() == Mode::L ? std::move(secret) : convert(std::move(secret), Mode::RGB);
}

} // namespace kavlen::protect
