#include "codec/autofit.hpp"

#include "core/error.hpp"
#include "core/image_io.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace kavlen::codec {

namespace {

constexpr std::int64_t header_bits = 328; // header and digest, 41 bytes

std::string size_text(const Image &image) {
  return std::to_string(image.width()) + " x " + std::to_string(image.height());
}

} // namespace

Image autofit_secret(const Image &secret, const Image &cover, int n_bits, bool grayscale) {
  if (secret.empty())
    throw Error("the secret image is empty (" + size_text(secret) + " pixels)");
  Image fitted = grayscale ? convert(secret, Mode::L) : secret;
  const std::int64_t channels = fitted.mode() == Mode::L ? 1 : 3;
  const std::int64_t capacity_bits =
      std::int64_t(cover.width()) * std::int64_t(cover.height()) * 3 * n_bits;
  const std::int64_t available_bits = capacity_bits - header_bits;
  if (available_bits < 0)
    throw Error("the cover of " + size_text(cover) + " pixels is too small to hide any image at " +
                "bit depth " + std::to_string(n_bits) + ": it holds " +
                std::to_string(capacity_bits) + " bits, the header alone needs 328");
  const std::int64_t max_pixels = available_bits / (8 * channels);
  const double secret_pixels = double(fitted.width()) * double(fitted.height());
  const double scale = std::min(1.0, std::sqrt(double(max_pixels) / secret_pixels));
  if (!(scale < 1.0))
    return fitted;

  const int width = int(double(fitted.width()) * scale);
  const int height = int(double(fitted.height()) * scale);
  if (width == 0 || height == 0)
    throw Error("the secret of " + size_text(fitted) + " pixels cannot be fitted to the cover of " +
                size_text(cover) + " pixels at bit depth " + std::to_string(n_bits) +
                ": it would shrink to " + std::to_string(width) + " x " + std::to_string(height));
  // Embedding stores every mode but L as RGB, so other modes are resampled in that form.
  if (fitted.mode() != Mode::L && fitted.mode() != Mode::RGB)
    fitted = convert(fitted, Mode::RGB);
  return resample(fitted, width, height);
}

} // namespace kavlen::codec
