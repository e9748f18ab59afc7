#pragma once

#include "core/image.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavlen::imaging {

// The watermark anchors in their fixed order; a Placements value is indexed the same way.
inline constexpr std::array<std::string_view, 9> anchor_names = {
    "top_left",     "top_center",  "top_right",     "center_left", "center",
    "center_right", "bottom_left", "bottom_center", "bottom_right"};

// Which anchors are ticked, indexed like anchor_names.
using Placements = std::array<bool, 9>;

// Distance in pixels between an edge-aligned watermark and that edge of the cover.
inline constexpr int watermark_margin = 20;

// The index of an anchor name in anchor_names, or none for an unknown name.
std::optional<std::size_t> anchor_index(std::string_view name);

// Where the watermark's top-left pixel lands for anchor `index` (< 9) on a base of
// base_width × base_height with a watermark of mark_width × mark_height. May be negative or
// reach past the base; centring rounds toward negative infinity (a difference of −5 gives −3).
std::pair<int, int> anchor_position(std::size_t index, int base_width, int base_height,
                                    int mark_width, int mark_height);

// The positions of the ticked anchors, in anchor order.
std::vector<std::pair<int, int>> placements(const Placements &positions, int base_width,
                                            int base_height, int mark_width, int mark_height);

// The RGBA watermark reduced (Lanczos-3, colour premultiplied by alpha) to at most a tenth of
// cover_width, rounded down, keeping its aspect ratio; the watermark itself when it is narrow
// enough. Throws Error when it is not RGBA or a side would become 0 pixels.
Image scale_watermark(const Image &watermark, int cover_width);

// Composites the RGBA watermark over the RGBA base (straight-alpha source-over) at every
// ticked anchor, in anchor order, dropping what falls outside the base; returns base.
// Throws Error when either image is not RGBA.
Image &apply_watermark_positions(Image &base, const Image &watermark, const Placements &positions);

// A new RGB copy of the cover with the RGBA watermark, already scaled to it, stamped at every
// ticked anchor.
Image stamp_watermark(const Image &cover, const Image &scaled, const Placements &positions);

// The watermark file as watermark_cover reads it: decoded, in RGBA.
Image load_watermark(const std::string &watermark_path);

// A new RGB copy of the cover with the watermark file, read afresh and scaled to the cover,
// stamped at every ticked anchor. The file is read even when no anchor is ticked; throws Error
// when it cannot be read or the watermark cannot be scaled to this cover.
Image watermark_cover(const Image &cover, const std::string &watermark_path,
                      const Placements &positions);

} // namespace kavlen::imaging
