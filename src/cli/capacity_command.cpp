// capacity: how much secret each cover carries at each bit depth, and the size a secret is
// fitted to.

#include "cli/command.hpp"
#include "cli/json.hpp"
#include "cli/options.hpp"
#include "cli/report.hpp"
#include "core/utf8.hpp"
#include "protect/single_image.hpp"

#include <CLI/CLI.hpp>

#include <filesystem>

namespace kavlen::cli {

namespace {

// Shows the room in each cover, as a table or as JSON. The constructor ties the options to the
// fields, run() measures the covers one at a time, and entry() and print() format the same
// CoverCapacity for the two kinds of output.
class Capacity : public Command {
public:
  explicit Capacity(CLI::App &app) {
    add_bits_option(app, bits_, "show this bit depth only (default: 1 to 4)");
    secret_options_.add_fill(app);
    add_max_dim_option(app, max_dim_);
    app.add_option("--secret", secret_, "the secret to fit to each cover")->type_name("S");
    app.add_flag("--no-gray", no_gray_, "fit a colour secret in colour");
    add_json_flag(app, json_);
    add_operand(app, "COVER", covers_, "the cover images");
  }

  void run(const Streams &streams) const override {
    protect::CapacitySettings settings;
    settings.max_dim = max_dim_;
    settings.secret = secret_;
    settings.gray = !no_gray_;
    settings.fill_percent = secret_options_.fill_percent(true, secret_.has_value());
    // The secret alone first: a secret that cannot be read fails the command, not each cover.
    protect::capacity(settings);
    std::vector<protect::CoverCapacity> covers;
    Json list = Json::array();
    // read_each runs the lambda for a path and tells at the end whether all could be read, so one
    // bad cover does not hide the figures of the others.
    const bool all_read =
        read_each(covers_, streams.err, json_ ? &list : nullptr, [&](const std::string &path) {
          // The same settings are used again with a single cover in them, so the result holds that
          // cover's figures at the front.
          settings.covers = {path};
          covers.push_back(protect::capacity(settings).front());
          if (json_)
            list.push_back(entry(covers.back()));
        });
    // JSON is written even when no cover could be read; the table is left out then, since it would
    // be a header without rows.
    if (json_)
      streams.out << json_text(json_document({{"covers", list}})) << "\n";
    else if (!covers.empty())
      print(covers, streams.out);
    // Thrown only after the covers that could be read have been shown. The caller turns it into
    // exit status 1 without a further message.
    if (!all_read)
      throw ReportedFailure();
  }

private:
  // The depths to show, in column order: --bits 3 gives {3}, and the default 0 gives 1 to 4. Depth
  // n is found at index n - 1 of cover.bytes and cover.fits, so a value outside 1 to 4 must not
  // get in here.
  std::vector<int> depths() const { return bits_ ? std::vector{bits_} : std::vector{1, 2, 3, 4}; }

  // Both objects are keyed by the depth as a string, for example {"1": 900, "2": 1841}, and hold
  // only the depths asked for.
  Json entry(const protect::CoverCapacity &cover) const {
    Json bytes = Json::object(), fits = Json::object();
    for (const int n : depths()) {
      // Room of zero or less becomes null in JSON, where the table says "none".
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
    Json fields = name_field("path", cover.path);
    fields.update(Json{{"width", cover.width}, {"height", cover.height}, {"secret_bytes", bytes}});
    // Without --secret the key is left out altogether, so a null inside secret_fit means that a
    // given secret does not fit at that depth.
    if (secret_)
      fields["secret_fit"] = fits;
    return fields;
  }

  // Header and rows are built in the same order: name, size, one column per depth, then with a
  // secret one more column per depth. A column added to one has to be added to the other at the
  // same place.
  void print(const std::vector<protect::CoverCapacity> &covers, std::ostream &out) const {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header = {"COVER", "SIZE"};
    for (const int n : depths())
      header.push_back(std::to_string(n) + " BIT" + (n > 1 ? "S" : ""));
    if (secret_)
      for (const int n : depths())
        header.push_back("SECRET AT " + std::to_string(n));
    rows.push_back(header);
    for (const auto &cover : covers) {
      // The table shows the bare file name, so covers of the same name from two folders look alike
      // here; JSON carries the full path.
      std::vector<std::string> row = {
          printable(std::filesystem::path(cover.path).filename().string()),
          size_text(cover.width, cover.height)};
      for (const int n : depths()) {
        const std::int64_t bytes = cover.bytes[std::size_t(n - 1)];
        row.push_back(bytes > 0 ? std::to_string(bytes) + " B" : "none");
      }
      if (secret_)
        for (const int n : depths()) {
          // A fit that is absent prints as "does not fit". Mode L is called grey and any other
          // mode colour.
          const auto &fit = cover.fits[std::size_t(n - 1)];
          row.push_back(fit ? size_text(fit->width, fit->height) +
                                  (fit->mode == Mode::L ? " grey, " : " colour, ") +
                                  percent_text(fit->share)
                            : "does not fit");
        }
      rows.push_back(row);
    }
    print_table(rows, out);
    out << "Capacity is what a secret's pixel bytes may take (payload minus its 41-byte "
           "header).\n";
  }

  int bits_ = 0; // 0: every depth
  SecretOptions secret_options_;
  int max_dim_ = 1024;
  std::optional<std::string> secret_;
  bool no_gray_ = false;
  bool json_ = false;
  std::vector<std::string> covers_;
};

} // namespace

std::unique_ptr<Command> capacity_command(CLI::App &app) { return std::make_unique<Capacity>(app); }

} // namespace kavlen::cli
