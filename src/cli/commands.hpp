#pragma once

// The commands of kavlen-cli: each reads its options, calls the workflows and prints the result.

#include "cli/key.hpp"

#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::cli {

// The program's name, as its messages and --version give it.
inline constexpr std::string_view program = "kavlen-cli";

// What every command's options come to, read from the command line by CLI11.
struct Options {
  std::string output;
  KeySources key;
  std::optional<std::string> bits;
  bool quiet = false;
  bool verbose = false;
  bool json = false;
  std::vector<std::string> operands; // in order, whichever of the three below a command takes
  std::string input;                 // reveal's and extract's one operand
  std::string cover;                 // embed's two operands
  std::string secret_file;
  // protect, embed and capacity
  std::optional<std::string> secret;
  std::optional<std::string> watermark;
  std::vector<std::string> anchors;
  std::string max_dim = "1024";
  bool no_auto_fit = false;
  bool no_gray = false;
  std::optional<std::string> fill; // percent
  bool stealth = false;
  bool exact_secret = false;
  std::string author;
  std::string note;
  bool allow_ai_training = false;
  bool verify = false;
  bool search = false;
  bool fit = false;
  bool gray = false;
};

// The standard streams as a command uses them.
struct Streams {
  std::ostream &out; // the results, unless standard output carries a file
  std::ostream &err;
  bool out_is_terminal;
  bool err_is_terminal;
};

// Thrown once a command has reported its failures itself (some of its inputs could not be read):
// exit status 1, nothing more to say.
class ReportedFailure : public std::exception {};

void protect_command(const Options &options, const Streams &streams);
void reveal(const Options &options, const Streams &streams);
void embed(const Options &options, const Streams &streams);
void extract(const Options &options, const Streams &streams);
void info(const Options &options, const Streams &streams);
void capacity(const Options &options, const Streams &streams);
void analyze(const Options &options, const Streams &streams);

} // namespace kavlen::cli
