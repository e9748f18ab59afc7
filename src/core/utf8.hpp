#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kavlen {

// The offset of the first byte at which text stops being valid UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF), or none.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

// The character of valid UTF-8 text that starts at offset at, which moves past it.
char32_t next_character(std::string_view text, std::size_t &at);

// Whether XML 1.0 allows the character in a document: tab, line feed, carriage return, and
// U+0020 and above but for the surrogates, U+FFFE and U+FFFF.
bool xml_allows(char32_t character);

} // namespace kavlen
