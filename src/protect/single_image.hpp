#pragma once

// The workflows on single image files: hiding a secret in one cover written as PNG, taking it
// out again, and what covers can carry.

#include "codec/stego.hpp"
#include "core/image.hpp"
#include "mark/mark.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::protect {

struct EmbedSettings {
  std::string cover;  // path; used at its own size
  std::string secret; // path
  std::string key;
  int n_bits = 1;
  bool fit = false;       // shrink the secret until it fits
  bool gray = false;      // make it grey first (with fit)
  int fill_percent = 100; // the share of the cover's capacity the fit aims at
  codec::Embedding embedding = codec::Embedding::standard;
  bool exact_secret = false; // with the stealth embedding, leave the secret's bits uneven
  std::optional<mark::MarkSettings> mark; // added to the cover before the secret
};

struct Embedded {
  Image stego; // the cover, upright as RGB, carrying the secret
  // When the secret was stored changed or in another than the standard way: "secret 400 × 300
  // RGB stored as 341 × 256 L (auto-fit, grey)".
  std::optional<std::string> note;
};

// Hides the secret file in the cover file. Throws Error.
Embedded embed(const EmbedSettings &settings);

// Reads the secret hidden in the image file at path. Throws Error.
Image extract(const std::string &path, std::string_view key, int n_bits);

// The same for image bytes, named `what` in messages.
Image extract(std::span<const std::uint8_t> bytes, std::string_view what, std::string_view key,
              int n_bits);

struct SecretFit {
  int width = 0;
  int height = 0;
  Mode mode = Mode::L;
  double share = 0; // of the cover's capacity at that depth
};

// What one cover can carry once reduced to the dimension limit.
struct CoverCapacity {
  std::string path;
  int width = 0; // after the limit
  int height = 0;
  std::array<std::int64_t, 4> bytes{}; // secret pixel bytes at depths 1 to 4; negative: none
  // With a secret: the size and mode its auto-fit gets at depths 1 to 4; none where it cannot fit.
  std::array<std::optional<SecretFit>, 4> fits{};
};

struct CapacitySettings {
  std::vector<std::string> covers;
  int max_dim = 1024;
  std::optional<std::string> secret; // path
  bool gray = true;
  int fill_percent = 100;
};

// Each cover's capacity, from the files' headers alone. Throws Error.
std::vector<CoverCapacity> capacity(const CapacitySettings &settings);

} // namespace kavlen::protect
