#include "cli/cli.hpp"

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "core/utf8.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>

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

Run 'kavlen-cli COMMAND --help' for the options of a command; --version shows the version.
The key comes from --key, --key-file (one line; - for standard input), the KAVLEN_KEY
variable, or a prompt on the terminal; --no-key uses none on purpose. --json output is
described in docs/json.md.
)";

struct Command {
  std::string_view name;
  std::string_view summary;
  void (*run)(const Options &, const Streams &);
};

constexpr Command commands[] = {
    {"protect",
     "Makes one PDF page per cover: reduced to --max-dim, watermarked, carrying the secret.",
     protect_command},
    {"reveal", "Reads the secret hidden in the first image of IN.pdf and writes it as PNG.",
     reveal},
    {"embed", "Hides SECRET in COVER and writes the result as PNG.", embed},
    {"extract", "Reads the secret hidden in STEGO.png and writes it as PNG.", extract},
    {"info", "Shows format, mode, size and resolution of image files.", info},
    {"capacity",
     "Shows each cover's size after --max-dim and how many bytes of secret pixels it carries at "
     "each bit depth; with --secret, the size the secret is fitted to.",
     capacity},
    {"analyze",
     "Looks for traces of hidden data in every image of the PDFs and image files. For each colour\n"
     "channel: the RS, SPA and WS estimates of the share of lowest bits that carry a message\n"
     "(near 0 clean, near 1 full) and the parity bias (the share of odd bytes less 0.5); for each\n"
     "image, a verdict. Passing these tests does not prove that nothing is hidden. Exits 0\n"
     "whatever the verdict, 1 when a file cannot be read.",
     analyze},
};

// The options of each command; CLI11 fills `options` as it parses.
void define(CLI::App &command, std::string_view name, Options &options) {
  const bool takes_key =
      name == "protect" || name == "reveal" || name == "embed" || name == "extract";
  if (name != "info" && name != "capacity" && name != "analyze")
    command
        .add_option("-o,--output", options.output,
                    name == "protect" ? "the document to write, .pdf added (- standard output)"
                                      : "the PNG file to write (- standard output)")
        ->type_name(name == "protect" ? "OUT.pdf" : "OUT.png");
  if (takes_key) {
    command.add_option("--key", options.key.key, "the key (seen by others in the process list)")
        ->type_name("TEXT");
    command
        .add_option("--key-file", options.key.key_file,
                    "the key: the first line of F (- standard input)")
        ->type_name("F");
    command.add_flag("--no-key", options.key.no_key, "use no key, on purpose");
  }
  if (name == "capacity")
    command.add_option("--bits", options.bits, "show this bit depth only (default: 1 to 4)")
        ->type_name("1-4");
  else if (name != "info" && name != "analyze")
    command
        .add_option("--bits", options.bits,
                    name == "reveal" ? "low bits per channel byte, auto tries 1 to 4 (default 1)"
                                     : "low bits per channel byte (default 1)")
        ->type_name(name == "reveal" ? "1-4|auto" : "1-4");
  if (name == "protect") {
    command.add_option("--secret", options.secret, "the image to hide in every page")
        ->type_name("S");
    command.add_option("--watermark", options.watermark, "an image stamped on every page")
        ->type_name("W");
    command
        .add_option("--anchor", options.anchors, "where to stamp it, repeatable (bottom_center)")
        ->type_name("NAME");
    command.add_flag("--no-auto-fit", options.no_auto_fit,
                     "the secret at its own size (fails when too large)");
    command.add_flag("--no-gray", options.no_gray, "keep a colour secret in colour");
    command.add_option("--max-dim", options.max_dim, "longest side of a page, 0 keeps it (1024)")
        ->type_name("0|N");
    command.add_option("--author", options.author, "the document's creator entry")->type_name("A");
    command.add_option("--note", options.note, "the document's title entry")->type_name("N");
    command.add_flag("--allow-ai-training", options.allow_ai_training,
                     "the software subject, not \"human viewing only\"");
    command.add_flag("--verify", options.verify,
                     "read the document back and check it before it replaces anything");
  }
  if (name == "protect" || name == "embed") {
    command.add_flag("--stealth", options.stealth,
                     "harder to detect: smallest changes, balanced bits (any reader reads it)");
    command.add_flag("--exact-secret", options.exact_secret,
                     "with --stealth, store the secret's pixels unchanged");
  }
  if (name == "protect" || name == "embed" || name == "capacity")
    command
        .add_option("--fill", options.fill,
                    "fit the secret to this share of each cover's capacity (default 100)")
        ->type_name("1-100");
  if (name == "reveal")
    command.add_flag("--search", options.search,
                     "try every image in order until one holds the secret");
  if (name == "embed") {
    command.add_flag("--fit", options.fit, "shrink the secret until it fits");
    command.add_flag("--gray", options.gray, "make the secret grey first (with --fit)");
  }
  if (name == "capacity") {
    command.add_option("--max-dim", options.max_dim, "longest side of a page, 0 keeps it (1024)")
        ->type_name("0|N");
    command.add_option("--secret", options.secret, "the secret to fit to each cover")
        ->type_name("S");
    command.add_flag("--no-gray", options.no_gray, "fit a colour secret in colour");
  }
  if (name != "embed" && name != "extract")
    command.add_flag("--json", options.json, "print the result as one JSON document");
  // info and capacity print nothing but their result: silence and stage times are for the
  // commands that write files.
  if (takes_key) {
    command.add_flag("-q,--quiet", options.quiet, "print only errors and warnings");
    command.add_flag("-v,--verbose", options.verbose, "say how long each stage took");
  }
  struct Operand {
    const char *name;
    const char *help;
    std::string *one; // else several, into options.operands
  };
  const std::map<std::string_view, std::vector<Operand>> operands = {
      {"protect", {{"COVER", "the cover images, one page each", nullptr}}},
      {"reveal", {{"IN.pdf", "the document (- standard input)", &options.input}}},
      {"embed",
       {{"COVER", "the cover image", &options.cover},
        {"SECRET", "the image to hide", &options.secret_file}}},
      {"extract", {{"STEGO.png", "the image embed wrote (- standard input)", &options.input}}},
      {"info", {{"IMAGE", "the image files (- standard input)", nullptr}}},
      {"capacity", {{"COVER", "the cover images", nullptr}}},
      {"analyze", {{"FILE", "the PDFs and image files (- standard input)", nullptr}}}};
  for (const Operand &operand : operands.at(name))
    (operand.one ? command.add_option(operand.name, *operand.one, operand.help)
                 : command.add_option(operand.name, options.operands, operand.help))
        ->required()
        ->type_name("");
}

// CLI11's "--fill: 1 required 1-100 missing" in the words of the other usage messages: "option
// '--fill' needs a value (1-100)".
std::string missing_value(const std::string &message) {
  const std::size_t colon = message.find(": ");
  const std::size_t required = message.find(" required ");
  if (!message.starts_with("-") || colon == std::string::npos || required == std::string::npos ||
      !message.ends_with(" missing"))
    return message;
  const std::size_t type = required + std::string_view(" required ").size();
  return "option '" + message.substr(0, colon) + "' needs a value (" +
         message.substr(type, message.size() - type - std::string_view(" missing").size()) + ")";
}

int usage_error(std::string_view command, const std::string &message, std::ostream &err) {
  err << program << " " << command << ": " << printable(message) << "\n"
      << "Run '" << program << " " << command << " --help' for its usage.\n";
  return 2;
}

int run_command(const std::vector<std::string> &args, const Streams &streams) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? streams.err : streams.out) << overview;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    streams.out << program << " " << KAVLEN_VERSION << "\n";
    return 0;
  }
  const auto command = std::find_if(std::begin(commands), std::end(commands),
                                    [&](const Command &c) { return c.name == args[0]; });
  if (command == std::end(commands)) {
    streams.err << program << ": unknown command '" << printable(args[0]) << "'\n"
                << "Run '" << program << " --help' for the list of commands.\n";
    return 2;
  }

  Options options;
  CLI::App app(std::string(command->summary), std::string(program) + " " + args[0]);
  app.get_formatter()->column_width(26);
  define(app, command->name, options);
  try {
    std::vector<std::string> words(args.rbegin(), args.rend() - 1); // CLI11 reads them reversed
    app.parse(words);
  } catch (const CLI::CallForHelp &) {
    streams.out << app.help();
    return 0;
  } catch (const CLI::ArgumentMismatch &error) {
    return usage_error(command->name, missing_value(error.what()), streams.err);
  } catch (const CLI::ParseError &error) {
    return usage_error(command->name, error.what(), streams.err);
  }
  for (const std::string *operand : {&options.input, &options.cover, &options.secret_file})
    if (!operand->empty())
      options.operands.push_back(*operand);
  try {
    command->run(options, streams);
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
  err << std::unitbuf;
  const Streams streams{out, err, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
  int status = run_command(args, streams);
  if (const int error = out.finish()) {
    err << program << ": cannot write the report: " << system_reason(error) << "\n";
    status = std::max(status, 1);
  }
  return err.finish() == 0 ? status : std::max(status, 1);
}

} // namespace kavlen::cli
