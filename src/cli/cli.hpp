#pragma once

#include <string>
#include <vector>

namespace kavlen::cli {

// Runs one kavlen-cli command line (without the program name) on the standard streams. Returns
// the exit status: 0 on success, 1 when the work failed (the reason on standard error), 2 for a
// usage mistake.
int run(const std::vector<std::string> &args);

} // namespace kavlen::cli
