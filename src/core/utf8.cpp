#include "core/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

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

namespace {

// The length of the valid character at offset at, 0 when the byte there starts none.
std::size_t valid_length(std::string_view text, std::size_t at) {
  const std::size_t length = sequence_length(static_cast<std::uint8_t>(text[at]));
  if (length == 0 || at + length > text.size())
    return 0;
  for (std::size_t t = 1; t < length; ++t)
    if ((static_cast<std::uint8_t>(text[at + t]) & 0xc0) != 0x80)
      return 0;
  std::size_t next = at;
  const char32_t code = next_character(text, next);
  constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
    return 0;
  return length;
}

// Calls valid(character, its bytes) for each valid character and invalid(byte) for each byte that
// is not part of one, in order.
template <typename Valid, typename Invalid>
void for_each_character(std::string_view text, const Valid &valid, const Invalid &invalid) {
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t length = valid_length(text, at)) {
      std::size_t next = at;
      valid(next_character(text, next), text.substr(at, length));
      at += length;
    } else {
      invalid(static_cast<std::uint8_t>(text[at++]));
    }
  }
}

} // namespace

std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = valid_length(text, at);
    if (length == 0) {
      // The offset of the byte that breaks the sequence: a missing continuation byte is blamed,
      // not the lead before it.
      const std::size_t announced = sequence_length(static_cast<std::uint8_t>(text[at]));
      if (announced == 0 || at + announced > text.size())
        return at;
      for (std::size_t t = 1; t < announced; ++t)
        if ((static_cast<std::uint8_t>(text[at + t]) & 0xc0) != 0x80)
          return at + t;
      return at;
    }
    at += length;
  }
  return std::nullopt;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for_each_character(
      text, [&](char32_t, std::string_view bytes) { replaced += bytes; },
      [&](std::uint8_t) { replaced += "\xEF\xBF\xBD"; });
  return replaced;
}

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&](const char *format, unsigned value) {
    char code[8];
    std::snprintf(code, sizeof code, format, value);
    shown += code;
  };
  for_each_character(
      text,
      [&](char32_t c, std::string_view bytes) {
        if (c == '\\')
          shown += "\\\\";
        else if (c == '\n')
          shown += "\\n";
        else if (c == '\t')
          shown += "\\t";
        else if (c == '\r')
          shown += "\\r";
        else if (c < 0x20 || c == 0x7f)
          escape("\\x%02x", unsigned(c));
        else if (c >= 0x80 && c < 0xa0) // C1 controls: an 8-bit CSI acts as ESC [ does
          escape("\\u%04x", unsigned(c));
        else
          shown += bytes;
      },
      [&](std::uint8_t byte) { escape("\\x%02x", byte); });
  return shown;
}

bool xml_allows(char32_t character) {
  return character == '\t' || character == '\n' || character == '\r' ||
         (character >= 0x20 && character < 0xd800) ||
         (character > 0xdfff && character != 0xfffe && character != 0xffff);
}

} // namespace kavlen
