// analyze: the figures of every image of each file, a verdict for each image, and the caveat.

#include "cli/command.hpp"
#include "cli/json.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/standard_input.hpp"
#include "core/file.hpp"
#include "core/utf8.hpp"
#include "protect/analyze.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>

namespace kavlen::cli {

namespace {

// Figures are given to three decimals (adding 0 makes −0 plain 0); a test that had too few
// samples gives none.
double rounded(double figure) { return std::round(figure * 1000) / 1000 + 0.0; }

// NaN marks a figure that could not be computed and prints as "n/a". Otherwise 0.12345 gives
// "0.123", or "+0.123" with the sign; -0.0002 rounds to plain zero and so gives "+0.000", not
// "-0.000".
std::string figure_text(double figure, bool with_sign) {
  if (std::isnan(figure))
    return "n/a";
  char text[16];
  std::snprintf(text, sizeof text, with_sign ? "%+.3f" : "%.3f", rounded(figure));
  return text;
}

// JSON has no NaN, so a missing figure becomes null.
Json figure_json(double figure) { return std::isnan(figure) ? Json() : Json(rounded(figure)); }

void print_analysis(const protect::AnalyzedFile &file, std::ostream &out) {
  for (const protect::AnalyzedImage &image : file.images) {
    out << printable(file.path + (image.where ? " " + pdf::location_text(*image.where) : ""))
        << ", " << size_text(image.width, image.height) << " " << mode_name(image.mode)
        << (image.lossy ? ", stored as JPEG" : "") << "\n";
    std::vector<std::vector<std::string>> rows = {{"  CHANNEL", "RS", "SPA", "WS", "PARITY"}};
    for (const analysis::ChannelFigures &channel : image.channels)
      rows.push_back({"  " + std::string(channel.name), figure_text(channel.rs, false),
                      figure_text(channel.spa, false), figure_text(channel.ws, false),
                      figure_text(channel.parity, true)});
    if (!image.channels.empty())
      print_table(rows, out);
    out << "  " << protect::verdict_text(image) << "\n";
  }
  // A file that failed before it yielded an image prints nothing here: its error has gone to
  // standard error, and saying that it holds no images would mislead.
  if (file.images.empty() && !file.error)
    out << printable(file.path) << ": no images to analyse\n";
}

// Why an image has no verdict, for scripts; null when it has one.
Json undecided_json(analysis::Finding finding) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when Finding gains a value. The two decided findings leave the switch and give null.
  switch (finding) {
  case analysis::Finding::too_small: return "too_small";
  case analysis::Finding::unfit: return "too_uniform_or_noisy";
  case analysis::Finding::not_eight_bit: return "not_8_bit";
  case analysis::Finding::no_sign:
  case analysis::Finding::hidden: break;
  }
  return nullptr;
}

Json image_json(const protect::AnalyzedImage &image) {
  Json channels = Json::array();
  for (const analysis::ChannelFigures &channel : image.channels)
    channels.push_back({{"channel", channel.name},
                        {"rs", figure_json(channel.rs)},
                        {"spa", figure_json(channel.spa)},
                        {"ws", figure_json(channel.ws)},
                        {"parity", figure_json(channel.parity)}});
  // hidden, percent and undecided are read together. A too small image gives null, null and
  // "too_small"; one without a sign gives false, null and null; one with hidden data gives true,
  // its percentage and null.
  const bool hidden = image.verdict.finding == analysis::Finding::hidden;
  const Json undecided = undecided_json(image.verdict.finding);
  // An image without a location still gets both keys, as null, so scripts find the same fields in
  // every entry.
  Json entry =
      image.where ? where_json(*image.where) : Json{{"page", nullptr}, {"object", nullptr}};
  entry.update(Json{{"width", image.width},
                    {"height", image.height},
                    {"mode", mode_name(image.mode)},
                    {"lossy", image.lossy},
                    {"sample_bits", image.sample_bits},
                    {"channels", channels},
                    {"hidden", undecided.is_null() ? Json(hidden) : Json()},
                    {"percent", hidden ? Json(image.verdict.percent) : Json()},
                    {"undecided", undecided},
                    {"verdict", protect::verdict_text(image)}});
  return entry;
}

// path is the operand as it was typed, so "-" is passed on as "-" here, while the text form prints
// file.path. An error and the images read in spite of it can stand side by side.
Json analysis_json(const std::string &path, const protect::AnalyzedFile &file) {
  Json images = Json::array();
  for (const protect::AnalyzedImage &image : file.images)
    images.push_back(image_json(image));
  Json entry = name_field("path", path);
  entry.update(
      Json{{"error", file.error ? Json(printable(*file.error)) : Json()}, {"images", images}});
  return entry;
}

// Standard input is analysed through the path of a StandardInputFile, under a display name. An
// Error raised on that way becomes a result with no images and the error text, so run() counts it
// like any other failed file and goes on to the next.
protect::AnalyzedFile analyze_path(const std::string &path) {
  if (path != "-")
    return protect::analyze_file(path);
  try {
    const StandardInputFile piped(standard_input_name, document_or_image_start);
    return protect::analyze_file(piped.path(), standard_input_name);
  } catch (const Error &error) {
    return {standard_input_name, {}, error.what()};
  }
}

// The constructor hands its fields to the option helpers, and parsing fills them afterwards, so
// the object has to stay where it is until run() has read them.
class Analyze : public Command {
public:
  explicit Analyze(CLI::App &app) {
    add_json_flag(app, json_);
    add_operand(app, "FILE", paths_, "the PDFs and image files (- standard input)");
  }

  void run(const Streams &streams) const override {
    // Checked before any file is opened, because standard input can be consumed only once.
    check_standard_input_once(paths_);
    Json files = Json::array();
    std::size_t failed = 0;
    for (const std::string &path : paths_) {
      // A file with an error is still passed to the report below, so whatever images it did yield
      // are shown. Text goes out file by file, while JSON is collected and written as one document
      // after the loop.
      const protect::AnalyzedFile file = analyze_path(path);
      if (file.error) {
        ++failed;
        streams.err << program << ": " << printable(*file.error) << "\n";
      }
      if (json_)
        files.push_back(analysis_json(path, file));
      else
        print_analysis(file, streams.out);
    }
    if (json_)
      streams.out << json_text(
                         json_document({{"files", files}, {"note", protect::analysis_caveat}}))
                  << "\n";
    else
      streams.out << protect::analysis_caveat << "\n";
    // Thrown after the report and the caveat are out. With 2 failures among 5 files the message
    // starts "2 of 5", following the two errors already printed, and the exit status becomes 1.
    if (failed)
      throw Error(std::to_string(failed) + " of " + std::to_string(paths_.size()) +
                  " files could not be analysed in full");
  }

private:
  bool json_ = false;
  std::vector<std::string> paths_;
};

} // namespace

std::unique_ptr<Command> analyze_command(CLI::App &app) { return std::make_unique<Analyze>(app); }

} // namespace kavlen::cli
