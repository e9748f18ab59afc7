/*
 * Turns file paths and settings into finished results for one cover at a time, leaving the pixel
 * work to the codec, imaging and mark modules. Embedding loads the cover first because its loaded
 * size decides how the secret is prepared; both extract overloads differ only in where the image
 * comes from. The capacity listing goes through headers and arithmetic alone, so it decodes no
 * pixels. Failures pass to the caller as exceptions, save a secret that does not fit while
 * capacities are listed.
 */
#include "protect/single_image.hpp"

#include "codec/autofit.hpp"
#include "codec/stego.hpp"
#include "core/error.hpp"
#include "imageio/load.hpp"
#include "imageio/load_reduced.hpp"
#include "imaging/cover.hpp"
#include "protect/secret.hpp"

#include <tuple>

namespace kavlen::protect {

Embedded embed(const EmbedSettings &settings) {
  codec::check_bit_depth(settings.n_bits);
  Image cover = imaging::load_cover(settings.cover, 0);
  // Marking changes cover pixels, so it comes before encode_stego; done afterwards it would
  // disturb the bits that carry the secret.
  if (settings.mark)
    mark::embed(cover, settings.mark->key, settings.mark->id);
  // Kept beside the prepared copy because secret_note compares the two to say what changed.
  const Image original = imageio::load_image(settings.secret).image;
  const PreparedSecret secret =
      prepare_secret(original, cover.width(), cover.height(),
                     {settings.n_bits, settings.fit, settings.gray, settings.fill_percent,
                      settings.embedding, settings.exact_secret});
  return {codec::encode_stego(std::move(cover), secret.image, settings.key, settings.n_bits,
                              settings.embedding),
          secret_note(original, secret.image, secret.storage)};
}

Image extract(const std::string &path, std::string_view key, int n_bits) {
  return codec::decode_stego(imageio::load_image(path).image, key, n_bits);
}

Image extract(std::span<const std::uint8_t> bytes, std::string_view what, std::string_view key,
              int n_bits) {
  return codec::decode_stego(imageio::load_image(bytes, what).image, key, n_bits);
}

std::vector<CoverCapacity> capacity(const CapacitySettings &settings) {
  std::optional<imageio::ImageHeader> secret;
  // Read once, outside the try below: an unreadable secret ends the whole call instead of looking
  // like one that does not fit.
  if (settings.secret)
    secret = imageio::read_image_header(*settings.secret);
  std::vector<CoverCapacity> covers;
  for (const std::string &path : settings.covers) {
    const imageio::ImageHeader header = imageio::read_image_header(path);
    CoverCapacity cover{path, header.width, header.height, {}, {}};
    if (const auto size =
            imaging::checked_cover_size(header.width, header.height, settings.max_dim, path))
      std::tie(cover.width, cover.height) = *size;
    for (int n_bits = 1; n_bits <= 4; ++n_bits) {
      cover.bytes[std::size_t(n_bits - 1)] =
          codec::capacity_bytes(cover.width, cover.height, 3, n_bits);
      if (!secret)
        continue;
      // A secret too large for one depth leaves that entry empty, and the loop goes on to the next
      // depth.
      try {
        const codec::FitSize fit =
            codec::autofit_size(secret->width, secret->height, secret->mode, cover.width,
                                cover.height, n_bits, settings.gray, settings.fill_percent);
        // Widened before multiplying, so large sizes do not overflow int. A fit of 341 × 256 takes
        // 87296 bytes as L and 261888 as RGB.
        const std::size_t bytes = std::size_t(fit.width) * std::size_t(fit.height) *
                                  std::size_t(fit.mode == Mode::L ? 1 : 3);
        cover.fits[std::size_t(n_bits - 1)] =
            SecretFit{fit.width, fit.height, fit.mode,
                      codec::fill_share(cover.width, cover.height, bytes, n_bits)};
      } catch (const Error &) {
      }
    }
    covers.push_back(std::move(cover));
  }
  return covers;
}

} // namespace kavlen::protect
