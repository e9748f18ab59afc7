#pragma once

// What happened to a secret on its way into a cover, said to the user.

#include "core/image.hpp"

#include <optional>
#include <string>

namespace kavlen::protect {

// The secret as embedding stores it: L stays L, every other mode becomes RGB.
Image stored_form(Image secret);

// How the secret was changed on its way into a cover: "secret 400 × 300 RGB stored as 341 × 256 L
// (auto-fit, grey)", naming a reduction, a colour secret made grey and alpha that was dropped; none
// when it was stored as it is.
std::optional<std::string> secret_note(const Image &original, const Image &stored);

} // namespace kavlen::protect
