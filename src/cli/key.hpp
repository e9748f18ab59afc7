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

struct Key {
  std::string text;
  // A key file's exact bytes, when they end in the line ending that text lacks: documents made
  // while key files were used byte for byte open with these.
  std::optional<std::string> file_bytes;
};

// The key: from --key; from --key-file, one line without its line ending (LF or CRLF); empty
// with --no-key; from the KAVLEN_KEY variable; or else asked on the terminal (/dev/tty, also when
// standard input is a pipe) without echo ("Key: ", and with `confirm` "Repeat key: " too), the
// typed line without its line ending. An interrupt during the question leaves the terminal as it
// was. Throws UsageError when no source is given and there is no terminal, and for an empty key
// from any source but --no-key; Error when a source cannot be read, a key file holds more than
// one line, or the two typed keys differ.
Key read_key(const KeySources &sources, bool confirm);

} // namespace kavlen::cli
