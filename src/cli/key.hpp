#pragma once

#include "core/error.hpp"

#include <optional>
#include <string>

namespace kavlen::cli {

// A mistake in the command line: reported with a pointer to the usage, exit status 2.
class UsageError : public Error {
public:
  using Error::Error;
};

// Where a command's key may come from, as given on the command line.
struct KeySources {
  std::optional<std::string> key;      // --key TEXT
  std::optional<std::string> key_file; // --key-file F, "-" for standard input
  bool no_key = false;                 // --no-key: the empty key, on purpose
};

// The key's bytes, exactly as given: from --key, --key-file, --no-key, the KAVLEN_KEY variable,
// or else, when standard input is a terminal, a prompt on the terminal without echo ("Key: ",
// and with `confirm` "Repeat key: " too), taking the line without its line break. Without any of
// these the run is a usage mistake. Throws UsageError for mistakes, Error when a source cannot
// be read or the two typed keys differ.
std::string read_key(const KeySources &sources, bool confirm);

} // namespace kavlen::cli
