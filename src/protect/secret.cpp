/*
 * Readies a secret image for one cover size and words what was done to it. prepare_secret fits the
 * secret when asked, brings it to its stored form and, for the stealth embedding, evens out its
 * bits, recording this in a Storage. secret_note compares the original with the stored image and
 * reads that Storage, so the image and the Storage must come from the same preparation.
 */
#include "protect/secret.hpp"

#include "codec/autofit.hpp"
#include "core/convert.hpp"
#include "imageio/resample.hpp"

#include <cstdio>
#include <vector>

namespace kavlen::protect {

namespace {

// Whether any pixel is less than opaque: alpha that embedding drops loses something only then.
bool has_transparency(const Image &image) {
  const int step = bytes_per_pixel(image.mode());
  // Alpha is the second byte of an LA pixel and the fourth of an RGBA one, so for RGBA the loop
  // reads bytes 3, 7, 11 and on.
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
  // The mode decides, not the pixels: an RGB secret that shows only greys still counts as colour.
  return mode != Mode::L && mode != Mode::LA && mode != Mode::One && mode != Mode::I16;
}

std::string joined(const std::vector<std::string> &parts) {
  std::string list;
  for (const auto &part : parts)
    list += (list.empty() ? "" : ", ") + part;
  return list;
}

} // namespace

Image autofit_secret(const Image &secret, int cover_width, int cover_height, int n_bits,
                     bool grayscale, int fill_percent) {
  const codec::FitSize fit =
      codec::autofit_size(secret.width(), secret.height(), secret.mode(), cover_width, cover_height,
                          n_bits, grayscale, fill_percent);
  // Done before the early return, because grey applies even to a secret that need not shrink.
  Image fitted = grayscale ? convert(secret, Mode::L) : secret;
  if (!fit.reduced)
    return fitted;
  return imageio::resample(convert(std::move(fitted), fit.mode), fit.width, fit.height);
}

PreparedSecret prepare_secret(const Image &secret, int cover_width, int cover_height,
                              const SecretSettings &settings) {
  PreparedSecret prepared{
      codec::stored_form(settings.auto_fit
                             ? autofit_secret(secret, cover_width, cover_height, settings.n_bits,
                                              settings.gray, settings.fill_percent)
                             : secret),
      {settings.embedding, {}, {}}};
  // Works on the fitted, stored pixels: resampling or converting them afterwards would disturb the
  // evened bits.
  if (settings.embedding == codec::Embedding::stealth && !settings.exact)
    prepared.storage.balance = codec::balance_secret(prepared.image, settings.n_bits);
  // Counts the stored bytes, not the original's. The standard embedding at 100 leaves the share
  // empty, which keeps it out of the note.
  if (settings.embedding == codec::Embedding::stealth || settings.fill_percent < 100)
    prepared.storage.share = codec::fill_share(cover_width, cover_height,
                                               prepared.image.pixels().size(), settings.n_bits);
  return prepared;
}

std::optional<std::string> secret_note(const Image &original, const Image &stored,
                                       const Storage &storage) {
  std::vector<std::string> changes;
  if (stored.width() != original.width() || stored.height() != original.height())
    changes.push_back("auto-fit");
  if (stored.mode() == Mode::L && is_colour(original.mode()))
    changes.push_back("grey");
  if (has_transparency(original))
    changes.push_back("alpha dropped");
  if (storage.balance && storage.balance->pixels_changed > 0)
    changes.push_back(std::to_string(storage.balance->pixels_changed) +
                      " pixels balanced by up to ±" +
                      std::to_string(storage.balance->largest_change));
  std::vector<std::string> how;
  if (storage.embedding == codec::Embedding::stealth)
    how.emplace_back("stealth embedding");
  if (storage.share) {
    char share[32];
    // A share of 0.25 prints as "25.0 % of capacity".
    std::snprintf(share, sizeof share, "%.1f %% of capacity", *storage.share * 100);
    how.emplace_back(share);
  }
  // The two lists are independent: an unchanged secret stored by stealth still gets a note,
  // "stored as it is; stealth embedding" and its share.
  if (changes.empty() && how.empty())
    return std::nullopt;
  std::string note = "secret " + size_text(original.width(), original.height()) + " " +
                     std::string(mode_name(original.mode()));
  if (changes.empty())
    note += " stored as it is";
  else
    note += " stored as " + size_text(stored.width(), stored.height()) + " " +
            std::string(mode_name(stored.mode())) + " (" + joined(changes) + ")";
  if (!how.empty())
    note += "; " + joined(how);
  return note;
}

} // namespace kavlen::protect
