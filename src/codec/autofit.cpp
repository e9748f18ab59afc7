/*
 * Works out how far a secret must shrink from sizes alone: the cover's free bytes divided by the
 * bytes per pixel give a pixel limit, and both sides are scaled by the square root of its ratio to
 * the secret's pixels.
 */
#include "codec/autofit.hpp"

#include "codec/stego.hpp"
#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace kavlen::codec {

FitSize autofit_size(int secret_width, int secret_height, Mode secret_mode, int cover_width,
                     int cover_height, int n_bits, bool grayscale, int fill_percent) {
  if (secret_width <= 0 || secret_height <= 0)
    throw Error("the secret image is empty (" + size_text(secret_width, secret_height) +
                " pixels)");
  FitSize fit{secret_width, secret_height, grayscale ? Mode::L : secret_mode, false};
  // Every mode but L is counted at 3 bytes a pixel.
  const std::int64_t channels = fit.mode == Mode::L ? 1 : 3;
  if (fill_percent < 1 || fill_percent > 100)
    throw Error("the fill limit must be 1 to 100 %, not " + std::to_string(fill_percent));
  const std::int64_t room = capacity_bytes(cover_width, cover_height, 3, n_bits, fill_percent);
  // Negative room means not even the header fits. Room of 0 passes here and fails below, when the
  // sides shrink to 0.
  if (room < 0)
    throw Error("the cover of " + size_text(cover_width, cover_height) +
                " pixels is too small to hide any image at bit depth " + std::to_string(n_bits) +
                ": it holds " +
                std::to_string(std::int64_t(cover_width) * cover_height * 3 * n_bits) + " bits" +
                (fill_percent < 100 ? ", " + std::to_string(fill_percent) + " % of them" : "") +
                ", the header alone needs " + std::to_string(payload_fixed_bytes * 8));
  const std::int64_t max_pixels = room / channels;
  const double secret_pixels = double(secret_width) * double(secret_height);
  // A grey secret of 400 × 300 has 120000 pixels; with room for 30000 the scale is sqrt(0.25) =
  // 0.5, giving 200 × 150. The cap at 1.0 keeps small secrets from being enlarged.
  const double scale = std::min(1.0, std::sqrt(double(max_pixels) / secret_pixels));
  if (!(scale < 1.0))
    return fit;

  // Cutting off the fraction, not rounding, keeps the product within max_pixels. A thin secret can
  // lose a side: 1000 × 10 with a limit of 50 pixels scales by about 0.07 to 70 × 0, which throws.
  fit.width = int(double(secret_width) * scale);
  fit.height = int(double(secret_height) * scale);
  if (fit.width == 0 || fit.height == 0)
    throw Error("the secret of " + size_text(secret_width, secret_height) +
                " pixels cannot be fitted to the cover of " + size_text(cover_width, cover_height) +
                " pixels at bit depth " + std::to_string(n_bits) + ": it would shrink to " +
                size_text(fit.width, fit.height));
  // Other modes are resampled in the form embedding stores them in.
  fit.mode = stored_mode(fit.mode);
  fit.reduced = true;
  return fit;
}

} // namespace kavlen::codec
