// protect: one PDF page per cover, reduced, watermarked and carrying the secret.

#include "cli/command.hpp"
#include "cli/json.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "core/utf8.hpp"
#include "imageio/load.hpp"
#include "imaging/watermark.hpp"
#include "protect/protect.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>

namespace kavlen::cli {

namespace {

// A text for the document's metadata: UTF-8 that its XML can carry, so that the document
// information and the XMP metadata say the same.
void check_metadata_option(const std::string &option, const std::string &text) {
  // The text must be known to be valid UTF-8 before the loop below takes it apart character by
  // character.
  if (const auto offset = invalid_utf8_offset(text))
    throw UsageError("option '" + option + "' is not valid UTF-8 text (bad byte at offset " +
                     std::to_string(*offset) + ")");
  for (std::size_t at = 0; at < text.size();) {
    // next_character moves at past the character it returns, so the start is kept for the message.
    const std::size_t start = at;
    if (const char32_t c = next_character(text, at); !xml_allows(c)) {
      char code[16];
      // Pads to at least four digits, so a form feed is reported as U+000C.
      std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
      throw UsageError("option '" + option + "' holds " + code + " (at offset " +
                       std::to_string(start) + "), which a document's XML metadata cannot carry");
    }
  }
}

imaging::Placements anchors_of(const std::vector<std::string> &names) {
  // Starts with no anchor chosen. Each name sets its own flag, so a repeated name changes nothing
  // and the order of the names does not matter.
  imaging::Placements anchors{};
  for (const std::string &name : names) {
    const auto index = imaging::anchor_index(name);
    if (!index) {
      std::string known;
      // The known names are gathered only for the message, from the library's own table, so the
      // list follows that table when it changes.
      for (const std::string_view anchor : imaging::anchor_names)
        known += (known.empty() ? "" : ", ") + std::string(anchor);
      throw UsageError("unknown anchor '" + name + "' (known: " + known + ")");
    }
    anchors[*index] = true;
  }
  return anchors;
}

// Prints a line per page as it is written, with -v the time of each stage too.
class ProgressLines {
public:
  // Keeps a reference to the streams, which must outlive this object.
  ProgressLines(const Streams &streams, bool verbose) : streams_(streams), verbose_(verbose) {}

  // Takes one report per finished stage and stores its time under the page number, so the stages
  // of different pages may arrive interleaved without mixing. The report of the write stage
  // completes the page and prints its line.
  void operator()(const protect::Progress &progress) {
    // The first report of a page creates its entry with four zeros, so a stage that sent no report
    // is shown as 0.000 s.
    auto &seconds = stage_seconds_[progress.page];
    // The stage's numeric value is the slot. The text below prints slots 0 to 3 as load, prepare,
    // embed and write, so the enumeration must keep that order and stay below four.
    seconds[std::size_t(progress.stage)] = progress.seconds;
    if (progress.stage != protect::Stage::write)
      return;
    streams_.err << "[" << progress.page << "/" << progress.pages << "] "
                 << printable(std::filesystem::path(progress.cover).filename().string())
                 << ": written";
    if (verbose_) {
      char times[128];
      std::snprintf(times, sizeof times,
                    " (load %.3f s, prepare %.3f s, embed %.3f s, write %.3f s)", seconds[0],
                    seconds[1], seconds[2], seconds[3]);
      streams_.err << times;
    }
    streams_.err << "\n";
    // Drops the finished page, so the map holds only pages in progress. The reference seconds is
    // invalid from here on.
    stage_seconds_.erase(progress.page);
  }

private:
  const Streams &streams_;
  bool verbose_;
  std::map<std::size_t, std::array<double, 4>> stage_seconds_;
};

// Gathers the options into the settings of protect::protect(), which does the work, and reports
// the result. run() first makes the checks that need no file, then loads the secret, then obtains
// the key, so that a wrong option is reported before an image is decoded or a key is asked for.
class Protect : public Command {
public:
  explicit Protect(CLI::App &app) {
    add_output_option(app, output_, "the document to write, .pdf added (- standard output)",
                      "OUT.pdf");
    add_key_options(app, key_);
    add_bits_option(app, bits_, "low bits per channel byte (default 1)");
    app.add_option("--secret", secret_, "the image to hide in every page")->type_name("S");
    app.add_option("--watermark", watermark_, "an image stamped on every page")->type_name("W");
    // One name per occurrence, or several joined by commas: never the covers that follow.
    app.add_option("--anchor", anchors_,
                   "where to stamp it: NAME or NAME,NAME..., repeatable (bottom_center)")
        ->type_name("NAME")
        ->allow_extra_args(false)
        ->delimiter(',');
    app.add_flag("--no-auto-fit", no_auto_fit_,
                 "the secret at its own size (fails when too large)");
    app.add_flag("--no-gray", no_gray_, "keep a colour secret in colour");
    add_max_dim_option(app, max_dim_);
    app.add_option("--author", author_, "the document's creator entry")->type_name("A");
    app.add_option("--note", note_, "the document's title entry")->type_name("N");
    app.add_flag("--allow-ai-training", allow_ai_training_,
                 "the software subject, not \"human viewing only\"");
    app.add_flag("--verify", verify_,
                 "read the document back and check it before it replaces anything");
    secret_options_.add_embedding(app);
    secret_options_.add_fill(app);
    mark_.add(app);
    add_json_flag(app, json_);
    add_report_flags(app, quiet_, verbose_);
    add_operand(app, "COVER", covers_, "the cover images, one page each");
  }

  void run(const Streams &streams) const override {
    const std::string output = output_file(output_, streams, "FILE.pdf");
    const bool piped = output == "-";
    // Standard output can carry the document or the JSON report, but not both.
    if (piped && json_)
      throw UsageError("--json needs standard output: write the document to a file with -o");
    if (!piped)
      check_name_before(output, protect::pdf_file_name(output), ".pdf");
    check_metadata_option("--author", author_);
    check_metadata_option("--note", note_);
    // An optional that holds nothing compares unequal to "-", so a secret or watermark that was
    // not given passes.
    if (secret_ == "-" || watermark_ == "-" || std::ranges::find(covers_, "-") != covers_.end())
      throw UsageError("protect reads its images from files, not from standard input: give a "
                       "file name instead of -");
    // Also refuses options that contradict each other, which is why it runs before any image or
    // key is read.
    protect::ProtectSettings settings = settings_for(output);
    // The secret and the key file before they are read; protect() checks the covers.
    if (!piped)
      refuse_overwriting_inputs(protect::pdf_file_name(output),
                                secret_ ? std::vector{*secret_} : std::vector<std::string>{}, key_);
    if (secret_) {
      // Loaded before the key is obtained, so a secret that cannot be read fails before the user
      // types a key twice.
      settings.secret = imageio::load_image(*secret_).image;
      settings.secret_path = *secret_;
    }
    // Without a secret or a mark made with it there is no key to ask for.
    if (secret_ || mark_.uses_key())
      settings.key = read_key(key_, true).text;
    // Needs the key from the step above, which is empty when there is neither a secret nor a mark
    // that uses it. It is called without --mark too, because it is what refuses --mark-id and
    // --mark-key-file on their own.
    settings.mark = mark_.settings(settings.key);
    protect::Control control;
    // Declared outside the callback, which refers to it: the times must last from one report to
    // the next, for as long as protect() runs.
    ProgressLines lines(streams, verbose_);
    // Without -v the lines appear only on a terminal, which keeps them out of a redirected error
    // stream. --quiet wins over -v.
    if (!quiet_ && (streams.err_is_terminal || verbose_))
      control.progress = [&lines](const protect::Progress &progress) { lines(progress); };
    const auto written = protect::protect(settings, control);
    // Concerns only a hidden secret: a mark with an empty key has already been refused by
    // MarkOptions::settings().
    if (settings.secret)
      warn_without_key(settings.key, streams);
    report(settings, written, output, streams);
  }

private:
  // The settings the options give, but for the secret and the key, read later.
  protect::ProtectSettings settings_for(const std::string &output) const {
    protect::ProtectSettings settings;
    settings.covers = covers_;
    settings.n_bits = bits_;
    settings.max_dim = max_dim_;
    settings.auto_fit = !no_auto_fit_;
    settings.gray_secret = !no_gray_;
    // Asks the option and not settings.secret, which is still empty here because the image is
    // loaded later.
    settings.fill_percent = secret_options_.fill_percent(settings.auto_fit, secret_.has_value());
    settings.embedding = secret_options_.embedding();
    // embedding() on the line before has already refused --exact-secret without --stealth, so the
    // flag can be copied as it is.
    settings.exact_secret = secret_options_.exact_secret;
    settings.no_ai_training = !allow_ai_training_;
    settings.author = author_;
    settings.title = note_;
    settings.verify = verify_;
    settings.watermark = watermark_;
    // Without --anchor the settings keep their own default placement. An anchor without a
    // watermark would have nothing to place, so it is refused.
    if (!anchors_.empty()) {
      if (!settings.watermark)
        throw UsageError("--anchor places a watermark: give one with --watermark");
      settings.anchors = anchors_of(anchors_);
    }
    settings.to_standard_output = output == "-";
    settings.output_name = output;
    return settings;
  }

  void report(const protect::ProtectSettings &settings, const protect::Protected &written,
              const std::string &output, const Streams &streams) const {
    // Comes before the test of --quiet: a JSON report that was asked for is printed even with -q.
    if (json_) {
      Json notes = Json::array();
      for (const std::string &note : written.notes)
        notes.push_back(printable(note));
      // Uses the path that protect() returned, which can differ from the text given with -o.
      Json fields = name_field("output", written.path);
      fields.update(Json{{"pages", settings.covers.size()},
                         {"verified", settings.verify},
                         {"embedding", secret_options_.stealth ? "stealth" : "standard"},
                         {"notes", notes}});
      streams.out << json_text(json_document(fields)) << "\n";
      return;
    }
    if (quiet_)
      return;
    std::ostream &out = report_stream(output, streams);
    for (const std::string &note : written.notes)
      out << printable(note) << "\n";
    out << output_name(output == "-" ? output : written.path)
        << " created: " << settings.covers.size() << " page(s)"
        << (settings.verify ? ", verified" : "") << "\n";
  }

  std::string output_;
  KeySources key_;
  int bits_ = 1;
  std::optional<std::string> secret_;
  std::optional<std::string> watermark_;
  std::vector<std::string> anchors_;
  bool no_auto_fit_ = false;
  bool no_gray_ = false;
  // The help text of --max-dim states this default as (1024), so the two must change together.
  int max_dim_ = 1024;
  std::string author_;
  std::string note_;
  bool allow_ai_training_ = false;
  bool verify_ = false;
  SecretOptions secret_options_;
  MarkOptions mark_;
  bool json_ = false;
  bool quiet_ = false;
  bool verbose_ = false;
  std::vector<std::string> covers_;
};

} // namespace

std::unique_ptr<Command> protect_command(CLI::App &app) { return std::make_unique<Protect>(app); }

} // namespace kavlen::cli
