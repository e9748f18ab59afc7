/*
 * Picks the command named by the first argument, lets CLI11 parse the rest into that command's
 * fields, runs it, and turns whatever happens into an exit status. Mistakes on the command line,
 * found by CLI11 or by the command itself, end in usage_error() and status 2; failures of the work
 * give 1. run() wraps this with checked standard streams, so a report that could not be written
 * also counts as a failure.
 */
#include "cli/cli.hpp"

#include "cli/command.hpp"
#include "cli/output.hpp"
#include "core/utf8.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace kavlen::cli {

namespace {

constexpr std::string_view overview = R"(Usage: kavlen-cli COMMAND [OPTIONS] ...

Hide an image in the low-order bits of cover images and publish the covers as a PDF,
or take the hidden image out again.

Commands:
  protect   make a protected PDF from cover images, a secret and a watermark
  reveal    read the secret from the first image of a protected PDF
  embed     hide a secret in one cover image, written as PNG
  extract   read the secret from a PNG written by embed
  info      show format, mode, size and resolution of image files
  capacity  show how much secret each cover can carry
  analyze   look for traces of hidden data in PDFs and image files
  trace     look for the robust mark of a key, and the recipient number it carries

Run 'kavlen-cli COMMAND --help' for the options of a command; --version shows the version.
The key comes from --key, --key-file (one line; - for standard input), the KAVLEN_KEY
variable, or a prompt on the terminal; --no-key uses none on purpose. --json output is
described in docs/json.md.
)";

// The commands in the order the overview lists them, each with the summary its --help opens with.
struct Entry {
  // A row of the table that run_command() searches: the name is matched exactly against the first
  // argument, and define builds the command on a fresh CLI11 app.
  std::string_view name;
  std::string_view summary;
  std::unique_ptr<Command> (*define)(CLI::App &app);
};

constexpr Entry commands[] = {
    {"protect",
     "Makes one PDF page per cover: reduced to --max-dim, watermarked, carrying the secret.",
     protect_command},
    {"reveal", "Reads the secret hidden in the first image of IN.pdf and writes it as PNG.",
     reveal_command},
    {"embed", "Hides SECRET in COVER and writes the result as PNG.", embed_command},
    {"extract", "Reads the secret hidden in STEGO.png and writes it as PNG.", extract_command},
    {"info", "Shows format, mode, size and resolution of image files.", info_command},
    {"capacity",
     "Shows each cover's size after --max-dim and how many bytes of secret pixels it carries at "
     "each bit depth; with --secret, the size the secret is fitted to.",
     capacity_command},
    {"analyze",
     "Looks for traces of hidden data in every image of the PDFs and image files. For each colour\n"
     "channel: the RS, SPA and WS estimates of the share of lowest bits that carry a message\n"
     "(near 0 clean, near 1 full) and the parity bias (the share of odd bytes less 0.5); for each\n"
     "image, a verdict. Passing these tests does not prove that nothing is hidden. Exits 0\n"
     "whatever the verdict, 1 when a file cannot be read.",
     analyze_command},
    {"trace",
     "Looks for the robust mark of the key in every image of the PDFs and image files: whether\n"
     "it is there, the probability that a picture without it scores as high (found below 1e-8),\n"
     "the recipient number when it is read with confidence, and the scale and offset found.\n"
     "Exits 0 whether or not a mark is found, 1 when a file cannot be read.",
     trace_command},
};

// CLI11's "--fill: 1 required 1-100 missing" in the words of the other usage messages: "option
// '--fill' needs a value (1-100)".
std::string missing_value(const std::string &message) {
  // In "--fill: 1 required 1-100 missing" the colon is at 6 and " required " at 9, so the type
  // starts at 19; the text has 32 characters, and 32 - 19 - 8 leaves the 5 of "1-100". A message
  // of another shape is returned as it is, so a change of wording in CLI11 costs only the nicer
  // text.
  const std::size_t colon = message.find(": ");
  const std::size_t required = message.find(" required ");
  if (!message.starts_with("-") || colon == std::string::npos || required == std::string::npos ||
      !message.ends_with(" missing"))
    return message;
  const std::size_t type = required + std::string_view(" required ").size();
  return "option '" + message.substr(0, colon) + "' needs a value (" +
         message.substr(type, message.size() - type - std::string_view(" missing").size()) + ")";
}

// CLI11's "--bits: takes a whole number from 1 to 4, not '5'" as "option '--bits' takes …".
std::string invalid_value(const std::string &message) {
  // Splits at the first ": " and skips its two characters. A message that does not start with an
  // option, such as one about an operand, passes unchanged.
  const std::size_t colon = message.find(": ");
  if (!message.starts_with("-") || colon == std::string::npos)
    return message;
  return "option '" + message.substr(0, colon) + "' " + message.substr(colon + 2);
}

// The message may quote what the user typed, so it goes through printable() before it reaches the
// terminal.
int usage_error(std::string_view command, const std::string &message, std::ostream &err) {
  err << program << " " << command << ": " << printable(message) << "\n"
      << "Run '" << program << " " << command << " --help' for its usage.\n";
  return 2;
}

int run_command(const std::vector<std::string> &args, const Streams &streams) {
  // Asking for help is a success and goes to standard output; giving no command is a mistake, so
  // the same text goes to standard error with status 2. Past this point args[0] exists.
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? streams.err : streams.out) << overview;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    streams.out << program << " " << KAVLEN_VERSION << "\n";
    return 0;
  }
  const auto command = std::find_if(std::begin(commands), std::end(commands),
                                    [&](const Entry &c) { return c.name == args[0]; });
  if (command == std::end(commands)) {
    streams.err << program << ": unknown command '" << printable(args[0]) << "'\n"
                << "Run '" << program << " --help' for the list of commands.\n";
    return 2;
  }

  CLI::App app(std::string(command->summary), std::string(program) + " " + args[0]);
  app.get_formatter()->column_width(26);
  // The command owns the fields that the app's options write to, so it is kept alive here through
  // both the parse and the run.
  const std::unique_ptr<Command> run = command->define(app);
  try {
    // rend() - 1 leaves out args[0], the command's name: {"info", "a", "b"} becomes {"b", "a"}.
    std::vector<std::string> words(args.rbegin(), args.rend() - 1); // CLI11 reads them reversed
    app.parse(words);
  } catch (const CLI::CallForHelp &) {
    // CLI11 reports --help as an exception. It derives from ParseError, as the two specific errors
    // below do, so the general handler has to come last or it would take them all.
    streams.out << app.help();
    return 0;
  } catch (const CLI::ArgumentMismatch &error) {
    return usage_error(command->name, missing_value(error.what()), streams.err);
  } catch (const CLI::ValidationError &error) {
    return usage_error(command->name, invalid_value(error.what()), streams.err);
  } catch (const CLI::ParseError &error) {
    return usage_error(command->name, error.what(), streams.err);
  }
  // The order of the handlers matters here too: ReportedFailure and UsageError are both
  // std::exceptions, and the last handler would print a second message for the one and return 1
  // instead of 2 for the other.
  try {
    run->run(streams);
    return 0;
  } catch (const ReportedFailure &) {
    return 1;
  } catch (const UsageError &error) {
    return usage_error(command->name, error.what(), streams.err);
  } catch (const std::exception &error) {
    streams.err << program << ": " << printable(error.what()) << "\n";
    return 1;
  }
}

} // namespace

int run(const std::vector<std::string> &args) {
  CheckedStream out(STDOUT_FILENO), err(STDERR_FILENO);
  // Flushes after each output, so warnings and progress appear at once and not when the program
  // ends.
  err << std::unitbuf;
  const Streams streams{out, err, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
  int status = run_command(args, streams);
  // finish() gives the error number of a failed write, zero when there was none. Standard output
  // is finished first, while standard error can still say what went wrong. max() raises a 0 to 1
  // but leaves a 2 as it is.
  if (const int error = out.finish()) {
    err << program << ": cannot write the report: " << system_reason(error) << "\n";
    status = std::max(status, 1);
  }
  // When standard error itself fails there is nowhere left to say so, and the exit status alone
  // carries it.
  return err.finish() == 0 ? status : std::max(status, 1);
}

} // namespace kavlen::cli
