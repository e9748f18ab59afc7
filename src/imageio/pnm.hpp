#pragma once

// Inside the image layer: what libvips does not say of a PBM, PGM or PPM file.

#include <cstdint>
#include <optional>
#include <span>

namespace kavlen::imageio {

// What a PBM, PGM or PPM header declares: its size and, but for PBM, its largest sample value.
struct PnmHeader {
  long width = 0;
  long height = 0;
  long maxval = 1;
};

// The header of a PBM, PGM or PPM file, or none for other files or a damaged header.
std::optional<PnmHeader> pnm_header(std::span<const std::uint8_t> head);

} // namespace kavlen::imageio
