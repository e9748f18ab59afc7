#include "core/utf8.hpp"

#include <cstdint>

namespace kavlen {

namespace {

// The length a lead byte announces, 0 for a byte that cannot lead.
std::size_t sequence_length(std::uint8_t lead) {
  return lead < 0x80             ? 1
         : (lead & 0xe0) == 0xc0 ? 2
         : (lead & 0xf0) == 0xe0 ? 3
         : (lead & 0xf8) == 0xf0 ? 4
                                 : 0;
}

} // namespace

char32_t next_character(std::string_view text, std::size_t &at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  const std::size_t length = sequence_length(lead);
  constexpr std::uint8_t lead_bits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  char32_t code = lead & lead_bits[length];
  for (std::size_t t = 1; t < length; ++t)
    code = code << 6 | (static_cast<std::uint8_t>(text[at + t]) & 0x3f);
  at += length;
  return code;
}

std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(static_cast<std::uint8_t>(text[at]));
    if (length == 0 || at + length > text.size())
      return at;
    for (std::size_t t = 1; t < length; ++t)
      if ((static_cast<std::uint8_t>(text[at + t]) & 0xc0) != 0x80)
        return at + t;
    const std::size_t start = at;
    const char32_t code = next_character(text, at);
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
      return start;
  }
  return std::nullopt;
}

bool xml_allows(char32_t character) {
  return character == '\t' || character == '\n' || character == '\r' ||
         (character >= 0x20 && character < 0xd800) ||
         (character > 0xdfff && character != 0xfffe && character != 0xffff);
}

} // namespace kavlen
