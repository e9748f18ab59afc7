#include "cli/cli.hpp"

#include "cli/args.hpp"
#include "core/image_io.hpp"
#include "core/png.hpp"
#include "imaging/watermark.hpp"
#include "protect/image_info.hpp"
#include "protect/protect.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace kavlen::cli {

namespace {

constexpr std::string_view version = "kavlen-cli 0.1.0";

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

Run 'kavlen-cli COMMAND --help' for the options of a command; --version shows the version.
)";

struct Command {
  std::string_view name;
  std::string_view usage;
  std::vector<OptionSpec> options;
  std::function<void(const Args &, std::ostream &, std::ostream &)> run;
};

const OptionSpec key_options[] = {{"--key", true}, {"--key-file", true}};
constexpr std::size_t max_key_bytes = 1 << 20;

std::vector<OptionSpec> with_common(std::vector<OptionSpec> options) {
  options.push_back({"--help"});
  return options;
}

std::string read_key(const Args &args) {
  if (args.has("--key") && args.has("--key-file"))
    throw UsageError("give either --key or --key-file, not both");
  if (const auto path = args.value("--key-file")) {
    const std::string failure = "cannot read key file '" + *path + "': ";
    if (std::filesystem::is_directory(*path))
      throw Error(failure + "it is a folder");
    std::ifstream in(*path, std::ios::binary);
    if (!in)
      throw Error(failure + std::strerror(errno));
    // The file's bytes exactly: a trailing newline is part of the key. The bound keeps an endless
    // file (/dev/zero) or a mistaken large one from filling the memory.
    std::string key(max_key_bytes + 1, '\0');
    in.read(key.data(), std::streamsize(key.size()));
    if (in.bad())
      throw Error(failure + "read error");
    key.resize(std::size_t(in.gcount()));
    if (key.size() > max_key_bytes)
      throw Error(failure + "it holds more than 1 MiB, too much for a key");
    return key;
  }
  return args.value("--key").value_or("");
}

int parse_number(const std::string &option, const std::string &text, int low, int high) {
  int value = 0;
  std::size_t used = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < low || value > high)
    throw UsageError("option '" + option + "' takes a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not '" + text + "'");
  return value;
}

// 1 to 4; 0 stands for "auto" where allow_auto is set.
int read_bits(const Args &args, bool allow_auto = false) {
  const auto text = args.value("--bits");
  if (!text)
    return 1;
  if (allow_auto && *text == "auto")
    return 0;
  return parse_number("--bits", *text, 1, 4);
}

int read_max_dim(const Args &args) {
  const auto text = args.value("--max-dim");
  return text ? parse_number("--max-dim", *text, 0, 1 << 30) : 1024;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size())
    return false;
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// The -o file: named, and not a folder.
std::optional<std::string> output_file(const Args &args) {
  const auto path = args.value("-o");
  if (path && (path->empty() || path->back() == '/'))
    throw UsageError("the output '" + *path + "' names no file: give a file name after -o");
  return path;
}

std::string png_output(const Args &args) {
  const auto path = output_file(args);
  if (!path)
    throw UsageError("the output file is missing: give it with -o FILE.png");
  if (!ends_with(*path, ".png"))
    throw UsageError("the output '" + *path +
                     "' must end in .png: only a lossless format keeps the hidden bits");
  return *path;
}

void expect_operands(const Args &args, std::size_t count, std::string_view what) {
  if (args.operands().size() != count)
    throw UsageError("expected " + std::string(what) + ", got " +
                     std::to_string(args.operands().size()) + " operand(s)");
}

void embed(const Args &args, std::ostream &out, std::ostream &) {
  const std::string output = png_output(args);
  expect_operands(args, 2, "COVER and SECRET");
  if (args.has("--gray") && !args.has("--fit"))
    throw UsageError("--gray works through --fit: give both");
  protect::refuse_overwriting_inputs(output, args.operands());
  protect::EmbedSettings settings;
  settings.cover = args.operands()[0];
  settings.secret = args.operands()[1];
  settings.n_bits = read_bits(args);
  settings.key = read_key(args);
  settings.fit = args.has("--fit");
  settings.gray = args.has("--gray");
  const protect::Embedded embedded = protect::embed(settings);
  save_png(embedded.stego, output);
  if (embedded.note)
    out << *embedded.note << "\n";
  out << output << " written\n";
}

void extract(const Args &args, std::ostream &out, std::ostream &) {
  const std::string output = png_output(args);
  expect_operands(args, 1, "one STEGO image");
  protect::refuse_overwriting_inputs(output, args.operands());
  const int n_bits = read_bits(args);
  const Image secret = protect::extract(args.operands()[0], read_key(args), n_bits);
  save_png(secret, output);
  out << output << " written: " << size_text(secret.width(), secret.height()) << " "
      << mode_name(secret.mode()) << "\n";
}

void info(const Args &args, std::ostream &out, std::ostream &) {
  if (args.operands().empty())
    throw UsageError("expected at least one IMAGE");
  const bool several = args.operands().size() > 1;
  for (const std::string &path : args.operands()) {
    const auto summary = protect::read_image_summary(path);
    if (several)
      out << path << "\n";
    out << protect::summary_text(summary, several ? "  " : "", true);
  }
}

void protect_command(const Args &args, std::ostream &out, std::ostream &) {
  const auto output = output_file(args);
  if (!output)
    throw UsageError("the output file is missing: give it with -o FILE.pdf");
  protect::ProtectSettings settings;
  settings.covers = args.operands();
  settings.output_name = *output;
  settings.key = read_key(args);
  settings.n_bits = read_bits(args);
  settings.max_dim = read_max_dim(args);
  settings.auto_fit = !args.has("--no-auto-fit");
  settings.gray_secret = !args.has("--no-gray");
  settings.no_ai_training = !args.has("--allow-ai-training");
  settings.author = args.value("--author").value_or("");
  settings.title = args.value("--note").value_or("");
  settings.verify = args.has("--verify");
  settings.watermark = args.value("--watermark");
  if (const auto anchors = args.values("--anchor"); !anchors.empty()) {
    if (!settings.watermark)
      throw UsageError("--anchor places a watermark: give one with --watermark");
    settings.anchors = {};
    for (const std::string &name : anchors) {
      const auto index = imaging::anchor_index(name);
      if (!index)
        throw UsageError("unknown anchor '" + name +
                         "' (known: top_left, top_center, "
                         "top_right, center_left, center, center_right, bottom_left, "
                         "bottom_center, bottom_right)");
      settings.anchors[*index] = true;
    }
  }
  if (const auto secret = args.value("--secret")) {
    protect::refuse_overwriting_inputs(protect::output_path("", protect::pdf_file_name(*output)),
                                       std::vector{*secret});
    settings.secret = load_image(*secret).image;
    settings.secret_path = *secret;
  }
  const auto written = protect::protect(settings);
  for (const std::string &note : written.notes)
    out << note << "\n";
  out << written.path << " created: " << settings.covers.size() << " page(s)"
      << (settings.verify ? ", verified" : "") << "\n";
}

void reveal(const Args &args, std::ostream &out, std::ostream &err) {
  const std::string output = png_output(args);
  expect_operands(args, 1, "one IN.pdf");
  protect::refuse_overwriting_inputs(output, args.operands());
  const int n_bits = read_bits(args, true);
  const bool search = args.has("--search");
  const auto revealed = protect::reveal(args.operands()[0], read_key(args), n_bits, search);
  if (search)
    err << "kavlen-cli: the secret is in " << revealed.where << "\n";
  if (n_bits == 0)
    err << "kavlen-cli: the secret is hidden at bit depth " << revealed.n_bits << "\n";
  save_png(revealed.secret, output);
  out << output << " written: " << size_text(revealed.secret.width(), revealed.secret.height())
      << " " << mode_name(revealed.secret.mode()) << "\n";
}

// Characters, not bytes, of a UTF-8 text: the × sign is one character but two bytes.
std::size_t characters(const std::string &text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; });
}

std::string pad(const std::string &text, std::size_t width) {
  return text + std::string(width - std::min(width, characters(text)), ' ');
}

void capacity(const Args &args, std::ostream &out, std::ostream &) {
  if (args.operands().empty())
    throw UsageError("expected at least one COVER");
  protect::CapacitySettings settings;
  settings.covers = args.operands();
  settings.max_dim = read_max_dim(args);
  settings.secret = args.value("--secret");
  settings.gray = !args.has("--no-gray");
  std::vector<int> depths = {1, 2, 3, 4};
  if (args.has("--bits"))
    depths = {read_bits(args)};
  const auto covers = protect::capacity(settings);

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"COVER", "SIZE"};
  for (int n : depths)
    header.push_back(std::to_string(n) + " BIT" + (n > 1 ? "S" : ""));
  if (settings.secret)
    for (int n : depths)
      header.push_back("SECRET AT " + std::to_string(n));
  rows.push_back(header);
  for (const auto &cover : covers) {
    std::vector<std::string> row = {std::filesystem::path(cover.path).filename().string(),
                                    size_text(cover.width, cover.height)};
    for (int n : depths) {
      const std::int64_t bytes = cover.bytes[std::size_t(n - 1)];
      row.push_back(bytes > 0 ? std::to_string(bytes) + " B" : "none");
    }
    if (settings.secret) {
      for (int n : depths) {
        const auto &fit = cover.fits[std::size_t(n - 1)];
        row.push_back(fit ? size_text(fit->width, fit->height) +
                                (fit->mode == Mode::L ? " grey" : " colour")
                          : "does not fit");
      }
    }
    rows.push_back(row);
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto &row : rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], characters(row[i]));
  for (const auto &row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? pad(row[i], widths[i] + 2) : row[i];
    out << line << "\n";
  }
  out << "Capacity is what a secret's pixel bytes may take (payload minus its 41-byte header).\n";
}

const std::vector<Command> &commands() {
  static const std::vector<Command> list = {
      {"protect",
       "Usage: kavlen-cli protect -o OUT.pdf [options] COVER...\n\n"
       "Makes one PDF page per cover: reduced to --max-dim, watermarked, carrying the secret.\n\n"
       "  -o OUT.pdf            the document to write (\".pdf\" is appended when missing)\n"
       "  --secret S            the image to hide in every page\n"
       "  --watermark W         an image stamped on every page\n"
       "  --anchor NAME         where to stamp it; repeatable (default bottom_center):\n"
       "                        top_left top_center top_right center_left center\n"
       "                        center_right bottom_left bottom_center bottom_right\n"
       "  --key TEXT            the key that shuffles the hidden bits (default: none)\n"
       "  --key-file F          the key as the exact bytes of file F\n"
       "  --bits 1-4            low bits per channel byte that carry the secret (default 1)\n"
       "  --no-auto-fit         embed the secret at its own size (fails when too large)\n"
       "  --no-gray             keep a colour secret in colour when fitting it\n"
       "  --max-dim 0|N         longest side of a page; 0 keeps the size (default 1024)\n"
       "  --author A            the document's creator entry\n"
       "  --note N              the document's title entry\n"
       "  --allow-ai-training   use the software subject instead of \"human viewing only\"\n"
       "  --verify              read the document back and check every page before it is\n"
       "                        put in place (costs about one reveal per page)\n",
       with_common({{"-o", true},
                    {"--secret", true},
                    {"--watermark", true},
                    {"--anchor", true, true},
                    key_options[0],
                    key_options[1],
                    {"--bits", true},
                    {"--no-auto-fit"},
                    {"--no-gray"},
                    {"--max-dim", true},
                    {"--author", true},
                    {"--note", true},
                    {"--allow-ai-training"},
                    {"--verify"}}),
       protect_command},
      {"reveal",
       "Usage: kavlen-cli reveal -o SECRET.png [--key TEXT | --key-file F] [--bits 1-4|auto] "
       "IN.pdf\n\n"
       "Reads the secret hidden in the first image of IN.pdf and writes it as PNG.\n"
       "--bits auto tries the depths 1 to 4.\n",
       with_common({{"-o", true}, key_options[0], key_options[1], {"--bits", true}, {"--search"}}),
       reveal},
      {"embed",
       "Usage: kavlen-cli embed -o STEGO.png [--key TEXT | --key-file F] [--bits 1-4] [--fit "
       "[--gray]] COVER SECRET\n\n"
       "Hides SECRET in COVER and writes the result as PNG. --fit shrinks the secret until it\n"
       "fits; --gray makes it grey first.\n",
       with_common(
           {{"-o", true}, key_options[0], key_options[1], {"--bits", true}, {"--fit"}, {"--gray"}}),
       embed},
      {"extract",
       "Usage: kavlen-cli extract -o SECRET.png [--key TEXT | --key-file F] [--bits 1-4] "
       "STEGO.png\n\n"
       "Reads the secret hidden in STEGO.png and writes it as PNG.\n",
       with_common({{"-o", true}, key_options[0], key_options[1], {"--bits", true}}), extract},
      {"info", "Usage: kavlen-cli info IMAGE...\n\nShows format, mode, size and resolution.\n",
       with_common({}), info},
      {"capacity",
       "Usage: kavlen-cli capacity [--bits 1-4] [--max-dim 0|N] [--secret S] [--no-gray] "
       "COVER...\n\n"
       "Shows each cover's size after --max-dim and how many bytes of secret pixels it carries\n"
       "at each bit depth; with --secret, the size the secret is fitted to.\n",
       with_common({{"--bits", true}, {"--max-dim", true}, {"--secret", true}, {"--no-gray"}}),
       capacity},
  };
  return list;
}

} // namespace

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? err : out) << overview;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    out << version << "\n";
    return 0;
  }
  const auto &list = commands();
  const auto command =
      std::find_if(list.begin(), list.end(), [&](const Command &c) { return c.name == args[0]; });
  if (command == list.end()) {
    err << "kavlen-cli: unknown command '" << args[0] << "'\n"
        << "Run 'kavlen-cli --help' for the list of commands.\n";
    return 2;
  }
  try {
    const Args parsed(std::span<const std::string>(args).subspan(1), command->options);
    if (parsed.has("--help")) {
      out << command->usage;
      return 0;
    }
    command->run(parsed, out, err);
    return 0;
  } catch (const UsageError &error) {
    err << "kavlen-cli " << command->name << ": " << error.what() << "\n"
        << "Run 'kavlen-cli " << command->name << " --help' for its usage.\n";
    return 2;
  } catch (const std::exception &error) {
    err << "kavlen-cli: " << error.what() << "\n";
    return 1;
  }
}

} // namespace kavlen::cli
