#include "cli/commands.hpp"

#include "core/file.hpp"
#include "core/image_io.hpp"
#include "core/png.hpp"
#include "imaging/watermark.hpp"
#include "protect/analyze.hpp"
#include "protect/image_info.hpp"
#include "protect/protect.hpp"
#include "protect/reveal.hpp"
#include "protect/single_image.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include <unistd.h>

namespace kavlen::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view program = "kavlen-cli";

int whole_number(const std::string &option, const std::string &text, int low, int high) {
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

// 1 to 4; 0 stands for "auto" where allowed.
int bit_depth(const Options &options, bool allow_auto = false) {
  const std::string text = options.bits.value_or("1");
  if (allow_auto && text == "auto")
    return 0;
  return whole_number("--bits", text, 1, 4);
}

// The -o file: named, and not a folder; "-" is standard output, refused on a terminal.
std::string output_file(const Options &options, const Streams &streams, const char *example) {
  const std::string &path = options.output;
  if (path.empty())
    throw UsageError(std::string("the output file is missing: give it with -o ") + example);
  if (path.back() == '/')
    throw UsageError("the output '" + path + "' names no file: give a file name after -o");
  if (path == "-" && streams.out_is_terminal)
    throw UsageError("standard output is a terminal: redirect it to a file or a pipe to write "
                     "there with -o -");
  return path;
}

std::string png_output(const Options &options, const Streams &streams) {
  std::string path = output_file(options, streams, "FILE.png");
  if (path != "-" && !protect::has_extension(path, ".png"))
    throw UsageError("the output '" + path +
                     "' must end in .png: only a lossless format keeps the hidden bits");
  return path;
}

void expect_operands(const Options &options, std::size_t count, std::string_view what) {
  if (options.operands.size() != count)
    throw UsageError("expected " + std::string(what) + ", got " +
                     std::to_string(options.operands.size()) + " operand(s)");
}

// An input of "-" is standard input, read once.
bool is_standard_input(const std::string &path) { return path == "-"; }
const std::string standard_input_name = "standard input";

std::vector<std::uint8_t> read_standard_input(const std::string &what) {
  return read_file("/dev/stdin", what);
}

// Writes bytes to standard output, every write checked.
void write_standard_output(std::span<const std::uint8_t> bytes) {
  std::cout.flush();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      throw Error("cannot write to standard output: " + system_reason(written < 0 ? errno : EIO));
    done += std::size_t(written);
  }
}

// Saves a PNG to the output file, or to standard output for "-".
void write_png(const Image &image, const std::string &output) {
  if (output == "-")
    write_standard_output(encode_png(image));
  else
    save_png(image, output);
}

// Where the summary lines go: standard output, unless it carries the output file itself.
std::ostream &report_stream(const std::string &output, const Streams &streams) {
  return output == "-" ? streams.err : streams.out;
}

// Said once the secret is hidden, so that a failed run says only why it failed.
void warn_without_key(const std::string &key, const Options &options, const Streams &streams) {
  if (key.empty() && !options.quiet)
    streams.err << program << ": warning: without a key anyone can read the hidden image\n";
}

// A share from 0 to 1 as a percentage with one decimal, in JSON and in text.
double percent(double share) { return std::round(share * 1000) / 10; }

std::string percent_text(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", percent(share));
  return text;
}

Json dpi_json(const Resolution &dpi) {
  return dpi ? Json::array({dpi->first, dpi->second}) : Json();
}

// Characters, not bytes, of a UTF-8 text: the × sign is one character but two bytes.
std::size_t characters(const std::string &text) {
  return std::size_t(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

std::string pad(const std::string &text, std::size_t width) {
  return text + std::string(width - std::min(width, characters(text)), ' ');
}

void print_table(const std::vector<std::vector<std::string>> &rows, std::ostream &out) {
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto &row : rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], characters(row[i]));
  for (const auto &row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? pad(row[i], widths[i] + 2) : row[i];
    out << line << "\n";
  }
}

// --fill: 1 to 100, where the secret is fitted.
int fill_percent(const Options &options, bool fitted) {
  if (!options.fill)
    return 100;
  if (!fitted)
    throw UsageError("--fill sets the share the secret is fitted to: it needs the fit on");
  return whole_number("--fill", *options.fill, 1, 100);
}

// --stealth, and --exact-secret with it.
codec::Embedding embedding_of(const Options &options) {
  if (options.exact_secret && !options.stealth)
    throw UsageError("--exact-secret keeps the secret unchanged by --stealth: give both");
  return options.stealth ? codec::Embedding::stealth : codec::Embedding::standard;
}

imaging::Placements anchors_of(const Options &options) {
  imaging::Placements anchors{};
  for (const std::string &name : options.anchors) {
    const auto index = imaging::anchor_index(name);
    if (!index)
      throw UsageError("unknown anchor '" + name +
                       "' (known: top_left, top_center, top_right, center_left, center, "
                       "center_right, bottom_left, bottom_center, bottom_right)");
    anchors[*index] = true;
  }
  return anchors;
}

// Prints a line per page as it is written, with -v the time of each stage too.
class ProgressLines {
public:
  ProgressLines(const Streams &streams, bool verbose) : streams_(streams), verbose_(verbose) {}

  void operator()(const protect::Progress &progress) {
    auto &seconds = stage_seconds_[progress.page];
    seconds[std::size_t(progress.stage)] = progress.seconds;
    if (progress.stage != protect::Stage::write)
      return;
    streams_.err << "[" << progress.page << "/" << progress.pages << "] "
                 << fs::path(progress.cover).filename().string() << ": written";
    if (verbose_) {
      char times[128];
      std::snprintf(times, sizeof times,
                    " (load %.3f s, prepare %.3f s, embed %.3f s, write %.3f s)", seconds[0],
                    seconds[1], seconds[2], seconds[3]);
      streams_.err << times;
    }
    streams_.err << "\n";
    stage_seconds_.erase(progress.page);
  }

private:
  const Streams &streams_;
  bool verbose_;
  std::map<std::size_t, std::array<double, 4>> stage_seconds_;
};

// The protected document goes to standard output through a file of its own in a private
// temporary folder: it is written and checked as any other, then copied.
class StandardOutputDocument {
public:
  StandardOutputDocument() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = (fs::path(base && *base ? base : "/tmp") / "kavlen-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw Error("cannot make a temporary folder for standard output: " + system_reason(errno));
    folder_ = pattern;
  }
  ~StandardOutputDocument() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string folder() const { return folder_.string(); }
  // Copies the document in pieces: a large one is never held whole.
  void send(const std::string &path) const {
    FileReader document(path, "the document written for standard output");
    std::vector<std::uint8_t> piece(std::size_t(1) << 20);
    while (const std::size_t got = document.read(piece))
      write_standard_output(std::span(piece).first(got));
  }

private:
  fs::path folder_;
};

} // namespace

void embed(const Options &options, const Streams &streams) {
  const std::string output = png_output(options, streams);
  expect_operands(options, 2, "COVER and SECRET");
  if (options.gray && !options.fit)
    throw UsageError("--gray works through --fit: give both");
  if (output != "-")
    protect::refuse_overwriting_inputs(output, options.operands);
  protect::EmbedSettings settings;
  settings.cover = options.operands[0];
  settings.secret = options.operands[1];
  settings.n_bits = bit_depth(options);
  settings.fit = options.fit;
  settings.gray = options.gray;
  settings.fill_percent = fill_percent(options, options.fit);
  settings.embedding = embedding_of(options);
  settings.exact_secret = options.exact_secret;
  settings.key = read_key(options.key, true);
  const protect::Embedded embedded = protect::embed(settings);
  write_png(embedded.stego, output);
  warn_without_key(settings.key, options, streams);
  if (options.quiet)
    return;
  std::ostream &report = report_stream(output, streams);
  if (embedded.note)
    report << *embedded.note << "\n";
  report << output << " written\n";
}

void extract(const Options &options, const Streams &streams) {
  const std::string output = png_output(options, streams);
  expect_operands(options, 1, "one STEGO image");
  const std::string &input = options.operands[0];
  if (output != "-")
    protect::refuse_overwriting_inputs(output, options.operands);
  const int n_bits = bit_depth(options);
  const Image secret =
      is_standard_input(input)
          ? protect::extract(read_standard_input("image from standard input"),
                             "image from standard input", read_key(options.key, false), n_bits)
          : protect::extract(input, read_key(options.key, false), n_bits);
  write_png(secret, output);
  if (!options.quiet)
    report_stream(output, streams)
        << output << " written: " << size_text(secret.width(), secret.height()) << " "
        << mode_name(secret.mode()) << "\n";
}

void info(const Options &options, const Streams &streams) {
  if (options.operands.empty())
    throw UsageError("expected at least one IMAGE");
  if (std::count(options.operands.begin(), options.operands.end(), "-") > 1)
    throw UsageError("standard input can be read only once");
  const bool several = options.operands.size() > 1;
  Json images = Json::array();
  for (const std::string &path : options.operands) {
    const ImageHeader header =
        is_standard_input(path)
            ? read_image_header(read_standard_input("image from standard input"),
                                "image from standard input")
            : read_image_header(path);
    if (options.json) {
      images.push_back({{"path", path},
                        {"format", header.format},
                        {"mode", mode_name(header.mode)},
                        {"width", header.width},
                        {"height", header.height},
                        {"dpi", dpi_json(header.dpi)}});
      continue;
    }
    if (several)
      streams.out << path << "\n";
    streams.out << protect::summary_text(protect::image_summary(header), several ? "  " : "", true);
  }
  if (options.json)
    streams.out << Json{{"images", images}}.dump(2) << "\n";
}

void capacity(const Options &options, const Streams &streams) {
  if (options.operands.empty())
    throw UsageError("expected at least one COVER");
  protect::CapacitySettings settings;
  settings.covers = options.operands;
  settings.max_dim = whole_number("--max-dim", options.max_dim, 0, 1 << 30);
  settings.secret = options.secret;
  settings.gray = !options.no_gray;
  settings.fill_percent = fill_percent(options, true);
  std::vector<int> depths = {1, 2, 3, 4};
  if (options.bits)
    depths = {bit_depth(options)};
  const auto covers = protect::capacity(settings);

  if (options.json) {
    Json list = Json::array();
    for (const auto &cover : covers) {
      Json bytes = Json::object(), fits = Json::object();
      for (int n : depths) {
        const std::int64_t room = cover.bytes[std::size_t(n - 1)];
        bytes[std::to_string(n)] = room > 0 ? Json(room) : Json();
        if (const auto &fit = cover.fits[std::size_t(n - 1)])
          fits[std::to_string(n)] = {{"width", fit->width},
                                     {"height", fit->height},
                                     {"mode", mode_name(fit->mode)},
                                     {"share", percent(fit->share)}};
        else
          fits[std::to_string(n)] = nullptr;
      }
      Json entry = {{"path", cover.path},
                    {"width", cover.width},
                    {"height", cover.height},
                    {"secret_bytes", bytes}};
      if (settings.secret)
        entry["secret_fit"] = fits;
      list.push_back(entry);
    }
    streams.out << Json{{"covers", list}}.dump(2) << "\n";
    return;
  }

  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"COVER", "SIZE"};
  for (int n : depths)
    header.push_back(std::to_string(n) + " BIT" + (n > 1 ? "S" : ""));
  if (settings.secret)
    for (int n : depths)
      header.push_back("SECRET AT " + std::to_string(n));
  rows.push_back(header);
  for (const auto &cover : covers) {
    std::vector<std::string> row = {fs::path(cover.path).filename().string(),
                                    size_text(cover.width, cover.height)};
    for (int n : depths) {
      const std::int64_t bytes = cover.bytes[std::size_t(n - 1)];
      row.push_back(bytes > 0 ? std::to_string(bytes) + " B" : "none");
    }
    if (settings.secret)
      for (int n : depths) {
        const auto &fit = cover.fits[std::size_t(n - 1)];
        row.push_back(fit ? size_text(fit->width, fit->height) +
                                (fit->mode == Mode::L ? " grey, " : " colour, ") +
                                percent_text(fit->share)
                          : "does not fit");
      }
    rows.push_back(row);
  }
  print_table(rows, streams.out);
  streams.out << "Capacity is what a secret's pixel bytes may take (payload minus its 41-byte "
                 "header).\n";
}

void protect_command(const Options &options, const Streams &streams) {
  const std::string output = output_file(options, streams, "FILE.pdf");
  protect::ProtectSettings settings;
  settings.covers = options.operands;
  settings.n_bits = bit_depth(options);
  settings.max_dim = whole_number("--max-dim", options.max_dim, 0, 1 << 30);
  settings.auto_fit = !options.no_auto_fit;
  settings.gray_secret = !options.no_gray;
  settings.fill_percent = fill_percent(options, settings.auto_fit);
  settings.embedding = embedding_of(options);
  settings.exact_secret = options.exact_secret;
  settings.no_ai_training = !options.allow_ai_training;
  settings.author = options.author;
  settings.title = options.note;
  settings.verify = options.verify;
  settings.watermark = options.watermark;
  if (!options.anchors.empty()) {
    if (!settings.watermark)
      throw UsageError("--anchor places a watermark: give one with --watermark");
    settings.anchors = anchors_of(options);
  }
  std::optional<StandardOutputDocument> piped;
  if (output == "-") {
    piped.emplace();
    settings.output_dir = piped->folder();
    settings.output_name = "protected.pdf";
  } else {
    settings.output_name = output;
  }
  if (options.secret) {
    if (output != "-")
      protect::refuse_overwriting_inputs(protect::pdf_file_name(output),
                                         std::vector{*options.secret});
    settings.secret = load_image(*options.secret).image;
    settings.secret_path = *options.secret;
  }
  // Without a secret there is nothing to shuffle, and no key to ask for.
  if (settings.secret)
    settings.key = read_key(options.key, true);

  protect::Control control;
  ProgressLines lines(streams, options.verbose);
  if (!options.quiet && (streams.err_is_terminal || options.verbose))
    control.progress = [&lines](const protect::Progress &progress) { lines(progress); };
  const auto written = protect::protect(settings, control);
  if (piped)
    piped->send(written.path);
  if (settings.secret)
    warn_without_key(settings.key, options, streams);
  if (options.quiet)
    return;
  std::ostream &report = report_stream(output, streams);
  for (const std::string &note : written.notes)
    report << note << "\n";
  report << (piped ? std::string("standard output") : written.path)
         << " created: " << settings.covers.size() << " page(s)"
         << (settings.verify ? ", verified" : "") << "\n";
}

void reveal(const Options &options, const Streams &streams) {
  const std::string output = png_output(options, streams);
  expect_operands(options, 1, "one IN.pdf");
  const std::string &input = options.operands[0];
  if (output == "-" && options.json)
    throw UsageError("--json needs standard output: write the secret to a file with -o");
  if (output != "-")
    protect::refuse_overwriting_inputs(output, options.operands);
  const int n_bits = bit_depth(options, true);
  const std::string key = read_key(options.key, false);
  const auto revealed =
      is_standard_input(input)
          ? protect::reveal(read_standard_input("PDF from standard input"), standard_input_name,
                            key, n_bits, options.search, protect::KeepPage::no)
          : protect::reveal(input, key, n_bits, options.search, protect::KeepPage::no);
  write_png(revealed.secret, output);
  if (options.json) {
    streams.out << Json{{"output", output},
                        {"width", revealed.secret.width()},
                        {"height", revealed.secret.height()},
                        {"mode", mode_name(revealed.secret.mode())},
                        {"bits", revealed.n_bits},
                        {"where", revealed.where}}
                       .dump(2)
                << "\n";
    return;
  }
  if (options.quiet)
    return;
  if (options.search)
    streams.err << program << ": the secret is in " << revealed.where << "\n";
  if (n_bits == 0)
    streams.err << program << ": the secret is hidden at bit depth " << revealed.n_bits << "\n";
  report_stream(output, streams) << output << " written: "
                                 << size_text(revealed.secret.width(), revealed.secret.height())
                                 << " " << mode_name(revealed.secret.mode()) << "\n";
}

// analyze: the figures of every image of each file, a verdict for each image, and the caveat.
namespace {

// Figures are given to three decimals (adding 0 makes −0 plain 0); a test that had too few
// samples gives none.
double rounded(double figure) { return std::round(figure * 1000) / 1000 + 0.0; }

std::string figure_text(double figure, bool with_sign) {
  if (std::isnan(figure))
    return "n/a";
  char text[16];
  std::snprintf(text, sizeof text, with_sign ? "%+.3f" : "%.3f", rounded(figure));
  return text;
}

Json figure_json(double figure) { return std::isnan(figure) ? Json() : Json(rounded(figure)); }

void print_analysis(const protect::AnalyzedFile &file, std::ostream &out) {
  for (const protect::AnalyzedImage &image : file.images) {
    out << file.path << (image.where.empty() ? "" : " " + image.where) << ", "
        << size_text(image.width, image.height) << " " << mode_name(image.mode)
        << (image.lossy ? ", stored as JPEG" : "") << "\n";
    std::vector<std::vector<std::string>> rows = {{"  CHANNEL", "RS", "SPA", "WS", "PARITY"}};
    for (const analysis::ChannelFigures &channel : image.channels)
      rows.push_back({"  " + std::string(channel.name), figure_text(channel.rs, false),
                      figure_text(channel.spa, false), figure_text(channel.ws, false),
                      figure_text(channel.parity, true)});
    print_table(rows, out);
    out << "  " << protect::verdict_text(image.verdict) << "\n";
  }
}

Json analysis_json(const std::string &path, const protect::AnalyzedFile &file) {
  Json images = Json::array();
  for (const protect::AnalyzedImage &image : file.images) {
    Json channels = Json::array();
    for (const analysis::ChannelFigures &channel : image.channels)
      channels.push_back({{"channel", channel.name},
                          {"rs", figure_json(channel.rs)},
                          {"spa", figure_json(channel.spa)},
                          {"ws", figure_json(channel.ws)},
                          {"parity", figure_json(channel.parity)}});
    images.push_back({{"where", image.where.empty() ? Json() : Json(image.where)},
                      {"width", image.width},
                      {"height", image.height},
                      {"mode", mode_name(image.mode)},
                      {"lossy", image.lossy},
                      {"channels", channels},
                      {"hidden", image.verdict.hidden},
                      {"percent", image.verdict.hidden ? Json(image.verdict.percent) : Json()},
                      {"verdict", protect::verdict_text(image.verdict)}});
  }
  return {{"path", path}, {"error", file.error ? Json(*file.error) : Json()}, {"images", images}};
}

} // namespace

void analyze(const Options &options, const Streams &streams) {
  if (options.operands.empty())
    throw UsageError("expected at least one FILE");
  if (std::count(options.operands.begin(), options.operands.end(), "-") > 1)
    throw UsageError("standard input can be read only once");
  Json files = Json::array();
  std::size_t failed = 0;
  for (const std::string &path : options.operands) {
    protect::AnalyzedFile file;
    if (!is_standard_input(path)) {
      file = protect::analyze_file(path);
    } else {
      try {
        file = protect::analyze_file(read_standard_input("the file on standard input"),
                                     standard_input_name);
      } catch (const Error &error) {
        file = {standard_input_name, {}, error.what()};
      }
    }
    if (file.error) {
      ++failed;
      streams.err << program << ": " << *file.error << "\n";
    }
    if (options.json)
      files.push_back(analysis_json(path, file));
    else
      print_analysis(file, streams.out);
  }
  if (options.json) {
    const Json result = {{"version", 1}, {"files", files}, {"note", protect::analysis_caveat}};
    streams.out << result.dump(2) << "\n";
  } else {
    streams.out << protect::analysis_caveat << "\n";
  }
  if (failed)
    throw Error(std::to_string(failed) + " of " + std::to_string(options.operands.size()) +
                " files could not be analysed in full");
}

} // namespace kavlen::cli
