#pragma once

#include "core/image.hpp"

#include <string>

namespace kavlen::bench {

// Smooth gradients with a little grain, like a photograph; seed varies the picture.
Image photo(int width, int height, unsigned seed);

// Runs a python3 script (with Debian's python3, only ever a yardstick) that prints a number of
// seconds; returns it, or 0 when python3 or the script failed.
double python_seconds(const std::string &script);

} // namespace kavlen::bench
