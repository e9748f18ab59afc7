#pragma once

// What every command of kavlen-cli is: a unit that declares its options on the CLI11 app it is
// given, which fills the command's own fields as it parses, and then runs with them.

#include "core/error.hpp"

#include <exception>
#include <iosfwd>
#include <memory>
#include <string_view>

namespace CLI {
class App;
}

namespace kavlen::cli {

// The program's name, as its messages and --version give it.
inline constexpr std::string_view program = "kavlen-cli";

// The standard streams as a command uses them.
struct Streams {
  std::ostream &out; // the results, unless standard output carries a file
  std::ostream &err;
  bool out_is_terminal;
  bool err_is_terminal;
};

// A mistake in the command line: reported with a pointer to the usage, exit status 2.
class UsageError : public Error {
public:
  using Error::Error;
};

// Thrown once a command has reported its failures itself (some of its inputs could not be read):
// exit status 1, nothing more to say.
class ReportedFailure : public std::exception {};

class Command {
public:
  Command() = default;
  virtual ~Command() = default;
  Command(const Command &) = delete;
  Command &operator=(const Command &) = delete;

  // Runs with the options parsed. Throws UsageError for a mistake CLI11 cannot see (options that
  // need each other, say), Error when the work fails.
  virtual void run(const Streams &streams) const = 0;
};

// The commands, each in a file of its own: each declares its options and operands on `app` and
// returns the command that runs with them.
std::unique_ptr<Command> protect_command(CLI::App &app);
std::unique_ptr<Command> reveal_command(CLI::App &app);
std::unique_ptr<Command> embed_command(CLI::App &app);
std::unique_ptr<Command> extract_command(CLI::App &app);
std::unique_ptr<Command> info_command(CLI::App &app);
std::unique_ptr<Command> capacity_command(CLI::App &app);
std::unique_ptr<Command> analyze_command(CLI::App &app);
std::unique_ptr<Command> trace_command(CLI::App &app);

} // namespace kavlen::cli
