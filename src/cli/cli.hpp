#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kavlen::cli {

// Runs one kavlen-cli command line (without the program name). Returns the exit status: 0 on
// success, 1 when the work failed (the reason on err), 2 for a usage mistake.
int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace kavlen::cli
