#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavlen {

// The offset of the first byte at which text stops being valid UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF), or none.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

// The text with each byte that is not part of a valid UTF-8 character replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// The text as a terminal may show it: backslashes, control characters (C0, DEL and C1) and bytes
// that are not part of a valid UTF-8 character written as C escapes ("\\", "\n", "\x1b",
// "\u009b", "\xff"); everything else as it is. Names from files and documents are shown so.
std::string printable(std::string_view text);

// The character of valid UTF-8 text that starts at offset at, which moves past it.
char32_t next_character(std::string_view text, std::size_t &at);

// Whether XML 1.0 allows the character in a document: tab, line feed, carriage return, and
// U+0020 and above but for the surrogates, U+FFFE and U+FFFF.
bool xml_allows(char32_t character);

} // namespace kavlen
