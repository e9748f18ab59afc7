/*
 * Turns a PDF colour space object into the component count and pixel mode of the decoded image,
 * and an indexed space's colour table into a full palette. Both public steps work on the object
 * alone and keep no state. An indexed space takes two calls: its base goes through
 * plain_colour_space(), and the result sizes the entries in palette_of().
 */
#include "pdf/colour_space.hpp"

#include "core/error.hpp"
#include "pdf/stream_data.hpp"

#include <algorithm>
#include <cstring>

namespace kavlen::pdf {

std::string family_of(QPDFObjectHandle space) {
  if (space.isName())
    return space.getName();
  if (space.isArray() && space.getArrayNItems() > 0 && space.getArrayItem(0).isName())
    return space.getArrayItem(0).getName();
  return "";
}

ColourSpace plain_colour_space(QPDFObjectHandle space) {
  const std::string family = family_of(space);
  if (family.empty())
    throw Error("its colour space is missing or malformed");
  if (family == "/DeviceGray" || family == "/G" || family == "/CalGray")
    return {1, Mode::L};
  if (family == "/DeviceRGB" || family == "/RGB" || family == "/CalRGB")
    return {3, Mode::RGB};
  if (family == "/DeviceCMYK" || family == "/CMYK")
    return {4, Mode::CMYK};
  // The profile itself is not read: its /N entry alone picks the mode.
  if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
    auto n = space.getArrayItem(1).getDict().getKey("/N");
    if (n.isInteger()) {
      switch (n.getIntValue()) {
      case 1: return {1, Mode::L};
      case 3: return {3, Mode::RGB};
      case 4: return {4, Mode::CMYK};
      }
    }
    throw Error("an /ICCBased colour space without 1, 3 or 4 components is not supported");
  }
  throw Error("the " + family + " colour space is not supported");
}

// Reads items 2 and 3 without checking the array's length, so the caller makes sure there are four
// items.
std::vector<std::uint8_t> palette_of(QPDFObjectHandle space, const ColourSpace &base) {
  if (!space.getArrayItem(2).isInteger())
    throw Error("its /Indexed colour space is malformed");
  // The highest index, not a count: 255 means 256 colours.
  const long long hival = space.getArrayItem(2).getIntValue();
  if (hival < 0 || hival > 255)
    throw Error("its /Indexed colour space has " + std::to_string(hival + 1) + " colours");
  const std::size_t entry = std::size_t(base.components);
  const std::size_t table_size = std::size_t(hival + 1) * entry;
  auto lookup = space.getArrayItem(3);
  std::vector<std::uint8_t> table;
  if (lookup.isString()) {
    const std::string bytes = lookup.getStringValue();
    table.assign(bytes.begin(), bytes.end());
  } else if (lookup.isStream()) {
    const std::string failure = "its /Indexed colour table cannot be decoded";
    table = bounded_data(lookup, with_slack(table_size), failure, failure);
  } else {
    throw Error("its /Indexed colour space has no colour table");
  }
  table.resize(table_size, 0);
  std::vector<std::uint8_t> palette(256 * entry);
  // With hival 3 over RGB the table has 12 bytes, and entries 4 to 255 repeat bytes 9 to 11. A
  // full palette lets pixels be looked up without a range check.
  for (std::size_t i = 0; i < 256; ++i)
    std::memcpy(&palette[i * entry], &table[std::min<std::size_t>(i, std::size_t(hival)) * entry],
                entry);
  return palette;
}

} // namespace kavlen::pdf
