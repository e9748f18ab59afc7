// embed: a secret hidden in one cover image, written as PNG.

#include "cli/command.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "protect/single_image.hpp"

#include <CLI/CLI.hpp>

namespace kavlen::cli {

namespace {

// Binds the command line to one call of protect::embed. The constructor hands the fields to the
// option helpers, so parsing must come between construction and run, which is const and only reads
// them. run settles the output and refuses bad combinations first, then gathers the settings,
// embeds, writes the PNG and reports last.
class Embed : public Command {
public:
  explicit Embed(CLI::App &app) {
    add_output_option(app, output_, "the PNG file to write (- standard output)", "OUT.png");
    add_key_options(app, key_);
    add_bits_option(app, bits_, "low bits per channel byte (default 1)");
    secret_options_.add_embedding(app);
    secret_options_.add_fill(app);
    app.add_flag("--fit", fit_, "shrink the secret until it fits");
    app.add_flag("--gray", gray_, "make the secret grey first (with --fit)");
    mark_.add(app);
    add_report_flags(app, quiet_, verbose_);
    add_operand(app, "COVER", cover_, "the cover image");
    add_operand(app, "SECRET", secret_, "the image to hide");
  }

  void run(const Streams &streams) const override {
    const std::string output = png_output(output_, streams);
    if (gray_ && !fit_)
      throw UsageError("--gray works through --fit: give both");
    // Compares the output as png_output returned it, not the raw option, and must stay ahead of
    // the write stage.
    refuse_overwriting_inputs(output, {cover_, secret_}, key_);
    protect::EmbedSettings settings;
    settings.cover = cover_;
    settings.secret = secret_;
    settings.n_bits = bits_;
    settings.fit = fit_;
    settings.gray = gray_;
    settings.fill_percent = secret_options_.fill_percent(fit_, true);
    settings.embedding = secret_options_.embedding();
    settings.exact_secret = secret_options_.exact_secret;
    settings.key = read_key(key_, true).text;
    // Takes the key read just above, so settings.key has to be filled first.
    settings.mark = mark_.settings(settings.key);
    StageTimes times(verbose_, streams);
    // Declared outside the stages because the write stage and the report both use it after
    // embedding ends.
    protect::Embedded embedded;
    times("embed", [&] { embedded = protect::embed(settings); });
    times("write", [&] { write_png(embedded.stego, output, streams); });
    warn_without_key(settings.key, streams);
    // Comes after the key warning, so --quiet drops only the note and the closing line.
    if (quiet_)
      return;
    std::ostream &report = report_stream(output, streams);
    if (embedded.note)
      report << *embedded.note << "\n";
    report << output_name(output) << " written\n";
  }

private:
  std::string output_;
  KeySources key_;
  int bits_ = 1;
  SecretOptions secret_options_;
  MarkOptions mark_;
  bool fit_ = false;
  bool gray_ = false;
  bool quiet_ = false;
  bool verbose_ = false;
  std::string cover_;
  std::string secret_;
};

} // namespace

std::unique_ptr<Command> embed_command(CLI::App &app) { return std::make_unique<Embed>(app); }

} // namespace kavlen::cli
