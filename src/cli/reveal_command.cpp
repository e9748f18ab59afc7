// reveal: the secret of a protected PDF, written as PNG.

#include "cli/command.hpp"
#include "cli/json.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "cli/standard_input.hpp"
#include "core/file.hpp"
#include "core/utf8.hpp"
#include "protect/reveal.hpp"

#include <CLI/CLI.hpp>

#include <optional>

namespace kavlen::cli {

namespace {

// The constructor ties the options to the members, and run() reads them after parsing. CLI11 keeps
// references to variables such as search_, so the object must stay alive at the same address until
// the arguments are parsed.
class Reveal : public Command {
public:
  explicit Reveal(CLI::App &app) {
    add_output_option(app, output_, "the PNG file to write (- standard output)", "OUT.png");
    add_key_options(app, key_);
    add_bits_option(app, bits_, "low bits per channel byte, auto tries 1 to 4 (default 1)", true);
    app.add_flag("--search", search_, "try every image in order until one holds the secret");
    add_json_flag(app, json_);
    add_report_flags(app, quiet_, verbose_);
    add_operand(app, "IN.pdf", input_, "the document (- standard input)");
  }

  void run(const Streams &streams) const override {
    const std::string output = png_output(output_, streams);
    // The JSON document and the PNG would otherwise both land on standard output.
    if (output == "-" && json_)
      throw UsageError("--json needs standard output: write the secret to a file with -o");
    // This and the overwrite check come before the key is read, so a refused command has not
    // consumed standard input or written the PNG.
    check_standard_input_once(input_, key_);
    refuse_overwriting_inputs(output, {input_}, key_);
    const Key key = read_key(key_, false);
    // Lives until run() ends, so its line follows the summary, and the early returns for --json
    // and -q print it too.
    StageTimes times(verbose_, streams);
    protect::Revealed revealed;
    times("reveal", [&] {
      // Declared inside the stage, so the time includes copying standard input, and the copy
      // outlives the reveal call that reads it.
      std::optional<StandardInputFile> piped;
      if (input_ == "-")
        piped.emplace(standard_input_name, document_start);
      revealed = with_key(key, streams, [&](std::string_view text) {
        // Both a path to read and a name for messages are passed: for a piped document the name is
        // "standard input", not the path of the copy.
        return protect::reveal(piped ? piped->path() : input_, piped ? standard_input_name : input_,
                               text, {bits_, search_, protect::KeepPage::no});
      });
    });
    // Reached only when the reveal stage returned, so a failed reveal doesn't get as far as
    // writing the PNG.
    times("write", [&] { write_png(revealed.secret, output, streams); });
    // Tested before quiet_, so -q does not suppress the JSON.
    if (json_) {
      Json fields = name_field("output", output);
      fields.update(Json{{"width", revealed.secret.width()},
                         {"height", revealed.secret.height()},
                         {"mode", mode_name(revealed.secret.mode())},
                         {"bits", revealed.n_bits}});
      fields.update(where_json(revealed.where));
      streams.out << json_text(json_document(fields)) << "\n";
      return;
    }
    if (quiet_)
      return;
    if (search_)
      streams.err << program << ": the secret is in "
                  << printable(pdf::location_text(revealed.where)) << "\n";
    // With auto the user did not choose a depth, so the one found is told; a depth given by hand
    // is not repeated.
    if (bits_ == 0)
      streams.err << program << ": the secret is hidden at bit depth " << revealed.n_bits << "\n";
    report_stream(output, streams)
        << output_name(output)
        << " written: " << size_text(revealed.secret.width(), revealed.secret.height()) << " "
        << mode_name(revealed.secret.mode()) << "\n";
  }

private:
  std::string output_;
  KeySources key_;
  int bits_ = 1; // 0: auto
  bool search_ = false;
  bool json_ = false;
  bool quiet_ = false;
  bool verbose_ = false;
  std::string input_;
};

} // namespace

std::unique_ptr<Command> reveal_command(CLI::App &app) { return std::make_unique<Reveal>(app); }

} // namespace kavlen::cli
