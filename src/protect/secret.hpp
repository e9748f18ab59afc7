#pragma once

// The secret on its way into a cover: fitted, prepared for the embedding, and what happened to
// it said to the user.

#include "codec/balance.hpp"
#include "codec/stego.hpp"
#include "core/image.hpp"

#include <optional>
#include <string>

namespace kavlen::protect {

// How a secret went into a cover, beyond its size and mode.
struct Storage {
  codec::Embedding embedding = codec::Embedding::standard;
  std::optional<codec::Balance> balance; // when its bits were evened out
  std::optional<double> share;           // of the cover's capacity, when a fill limit was asked
};

// How a secret is made ready for a cover.
struct SecretSettings {
  int n_bits = 1;
  bool auto_fit = true;
  bool gray = true;
  int fill_percent = 100; // 1 to 100
  codec::Embedding embedding = codec::Embedding::standard;
  bool exact = false; // with the stealth embedding, leave its bits uneven
};

// The secret made to fit a cover as codec::autofit_size says: grey when grayscale is set, and
// reduced with Lanczos-3 when it must shrink; one that already fits comes back as it is. Throws
// Error as autofit_size does.
Image autofit_secret(const Image &secret, int cover_width, int cover_height, int n_bits,
                     bool grayscale, int fill_percent = 100);

struct PreparedSecret {
  Image image; // in the mode it is stored in
  Storage storage;
};

// The secret as it goes into a cover of cover_width × cover_height: fitted to fill_percent of
// its capacity when auto_fit is on, in its stored mode, and for the stealth embedding its bits
// evened out unless `exact`. Throws Error when it cannot be fitted.
PreparedSecret prepare_secret(const Image &secret, int cover_width, int cover_height,
                              const SecretSettings &settings);

// How the secret was changed on its way into a cover: "secret 400 × 300 RGB stored as 341 × 256 L
// (auto-fit, grey)", naming a reduction, a colour secret made grey, alpha that was dropped and
// pixels changed to even out its bits; then "; stealth embedding, 25.0 % of capacity" for the
// stealth embedding and a fill limit. None when it was stored as it is in the standard way.
std::optional<std::string> secret_note(const Image &original, const Image &stored,
                                       const Storage &storage = {});

} // namespace kavlen::protect
