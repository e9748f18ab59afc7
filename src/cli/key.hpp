#pragma once

#include "cli/command.hpp"
#include "codec/stego.hpp"
#include "core/error.hpp"

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kavlen::cli {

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

// Declares --key, --key-file and --no-key on a command.
void add_key_options(CLI::App &app, KeySources &sources);

// The key of the mark's key file F: its one line, as --key-file F reads it.
std::string mark_key(const std::string &file);

// Runs work with the key. When a key file's line opens nothing but the file ended in a line
// ending, the file's exact bytes are tried too: key files were once used whole.
template <typename Work>
auto with_key(const Key &key, const Streams &streams, const Work &work) -> decltype(work("")) {
  try {
    return work(key.text);
  } catch (const codec::WrongKey &) {
    if (!key.file_bytes)
      throw;
    const std::exception_ptr first = std::current_exception();
    try {
      auto result = work(*key.file_bytes);
      streams.err << program
                  << ": warning: opened with the key file's exact bytes, its line ending "
                     "included, as key files were read before; the key is now the line alone\n";
      return result;
    } catch (const Error &) {
      std::rethrow_exception(first);
    }
  }
}

} // namespace kavlen::cli
