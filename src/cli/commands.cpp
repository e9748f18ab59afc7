/*
 * Turns parsed Options into the work of a command and its report. The commands that write a file
 * check the options and the output name before they read a key or an image, so a usage mistake
 * shows up at once, and they report after the output is written. Those that take many inputs go on
 * past one that cannot be read and fail at the end. With "-" as the output, standard output
 * carries the file itself, so the summary moves to standard error.
 */
#include "cli/commands.hpp"

#include "cli/json.hpp"
#include "codec/stego.hpp"
#include "core/atomic_file.hpp"
#include "core/file.hpp"
#include "core/utf8.hpp"
#include "imageio/load.hpp"
#include "imageio/png.hpp"
#include "imaging/watermark.hpp"
#include "pdf/reader.hpp"
#include "protect/analyze.hpp"
#include "protect/image_info.hpp"
#include "protect/protect.hpp"
#include "protect/reveal.hpp"
#include "protect/single_image.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include <unistd.h>

namespace kavlen::cli {

namespace {

namespace fs = std::filesystem;

// Both bounds are included. stoi() stops at the first character that is no digit, so the count it
// used is compared with the length: "3x" uses 1 of 2 characters and is refused. Text without
// digits and numbers too large for an int make it throw, which ends in the same message.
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
  // A missing --bits means 1, even where "auto" is allowed; trying the depths has to be asked for.
  // The 0 returned for auto cannot clash with a depth, since whole_number() starts at 1 here.
  const std::string text = options.bits.value_or("1");
  if (allow_auto && text == "auto")
    return 0;
  return whole_number("--bits", text, 1, 4);
}

// The -o file: named, and not a folder; "-" is standard output, refused on a terminal.
std::string output_file(const Options &options, const Streams &streams, const char *example) {
  const std::string &path = options.output;
  // The test for an empty path comes first because back() on an empty string is undefined.
  if (path.empty())
    throw UsageError(std::string("the output file is missing: give it with -o ") + example);
  if (path.back() == '/')
    throw UsageError("the output '" + path + "' names no file: give a file name after -o");
  if (path == "-" && streams.out_is_terminal)
    throw UsageError("standard output is a terminal: redirect it to a file or a pipe to write "
                     "there with -o -");
  return path;
}

// The output's file name, which ends in `ending`, must hold more than blanks before it.
void check_name_before(const std::string &output, const std::string &file_name,
                       std::string_view ending) {
  // The last component of file_name must be at least as long as the ending, or the subtraction
  // wraps around; callers check or add the ending first. ".png" leaves nothing and " .png" a
  // blank, and both are refused, while "a.png" passes.
  const std::string name = fs::path(file_name).filename().string();
  if (name.substr(0, name.size() - ending.size()).find_first_not_of(" \t\n\r\f\v") ==
      std::string::npos)
    throw UsageError("the output '" + output + "' names no file: give a name before " +
                     std::string(ending));
}

std::string png_output(const Options &options, const Streams &streams) {
  std::string path = output_file(options, streams, "FILE.png");
  // Standard output has no name, so neither the ending nor the part before it is checked.
  if (path == "-")
    return path;
  if (!protect::has_extension(path, ".png"))
    throw UsageError("the output '" + path +
                     "' must end in .png: only a lossless format keeps the hidden bits");
  check_name_before(path, path, ".png");
  return path;
}

// protect's -o: the name completed with ".pdf" must name a file, not only the ending.
void check_pdf_name(const std::string &output) {
  check_name_before(output, protect::pdf_file_name(output), ".pdf");
}

// A text for the document's metadata: UTF-8 that its XML can carry, so that the document
// information and the XMP metadata say the same.
void check_metadata_option(const std::string &option, const std::string &text) {
  // The UTF-8 check comes first so that the loop below decodes only well-formed text.
  if (const auto offset = invalid_utf8_offset(text))
    throw UsageError("option '" + option + "' is not valid UTF-8 text (bad byte at offset " +
                     std::to_string(*offset) + ")");
  // next_character() moves at past the character it returns, so the loop has no step of its own,
  // and start keeps the character's offset for the message. The offset counts bytes: after one "é"
  // the next character is at offset 2.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (const char32_t c = next_character(text, at); !xml_allows(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
      throw UsageError("option '" + option + "' holds " + code + " (at offset " +
                       std::to_string(start) + "), which a document's XML metadata cannot carry");
    }
  }
}

// Refuses an output that names one of the inputs or the key file.
void refuse_overwriting_inputs(const std::string &output, std::vector<std::string> inputs,
                               const Options &options) {
  // Standard output names no file, so there is nothing to compare with the inputs.
  if (output == "-")
    return;
  // The key file is an input as well, and losing it to the output could cost the key. inputs is a
  // copy, so adding to it leaves the caller's operands alone.
  if (options.key.key_file && *options.key.key_file != "-")
    inputs.push_back(*options.key.key_file);
  protect::refuse_overwriting_inputs(output, inputs);
}

// Standard input is read once: by the input "-" or by --key-file -, not both.
void check_standard_input_once(const Options &options) {
  // key_file is optional, and an empty optional compares unequal to "-", so no separate test is
  // needed.
  if (options.input == "-" && options.key.key_file == "-")
    throw UsageError("--key-file - and the input - would both read standard input: give the key "
                     "another way");
}

const std::string standard_input_name = "standard input";

// A document or image given as "-": standard input as a file, refused at its first KiB when it
// cannot be one (an endless stream of something else would fill the disk).
void document_start(std::span<const std::uint8_t> start) {
  // Views the bytes as text without copying them, so that the PDF header test can look at them. An
  // empty start is let through here and left to the code that reads the file.
  const std::string_view text(reinterpret_cast<const char *>(start.data()), start.size());
  if (!start.empty() && !pdf::has_pdf_header(text))
    throw Error("cannot read PDF '" + standard_input_name + "': not a PDF file");
}

const std::string image_from_standard_input = "image from standard input";

// analyze takes both kinds of file, so the input is refused only when it looks like neither.
void document_or_image_start(std::span<const std::uint8_t> start) {
  const std::string_view text(reinterpret_cast<const char *>(start.data()), start.size());
  if (!start.empty() && !pdf::has_pdf_header(text) && !is_image_start(start))
    throw Error("cannot read '" + standard_input_name +
                "': neither a PDF nor a known image format");
}

// The check for commands that take nothing but an image; a PDF is refused here too.
void image_start(std::span<const std::uint8_t> start) {
  if (!start.empty() && !is_image_start(start))
    throw Error("cannot read " + image_from_standard_input + ": not a known image format");
}

// Runs work with the key. When a key file's line opens nothing but the file ended in a line
// ending, the file's exact bytes are tried too: key files were once used whole.
template <typename Work>
auto with_key(const Key &key, const Streams &streams, const Work &work) -> decltype(work("")) {
  // work can run twice, so it must be repeatable: anything it uses up, such as standard input, has
  // to be read before this call. Only WrongKey leads to the second try; other errors pass straight
  // through.
  try {
    return work(key.text);
  } catch (const codec::WrongKey &) {
    // Without file_bytes there is no second form of the key to try, and the same exception goes on
    // to the caller.
    if (!key.file_bytes)
      throw;
    // Kept because a plain throw in the inner handler would pass on the second error. The user
    // should hear why the key's line failed, not why the fallback did.
    const std::exception_ptr first = std::current_exception();
    try {
      auto result = work(*key.file_bytes);
      // Said only once the second try has succeeded, so a key that is simply wrong gives no
      // misleading hint.
      streams.err << program
                  << ": warning: opened with the key file's exact bytes, its line ending "
                     "included, as key files were read before; the key is now the line alone\n";
      return result;
    } catch (const Error &) {
      std::rethrow_exception(first);
    }
  }
}

// With -v, the time each stage took, said on standard error once the work is done:
// "kavlen-cli: reveal 0.412 s, write 0.031 s".
class StageTimes {
public:
  // Keeps a reference to the streams, so the object must not outlive them. The commands create it
  // before the first stage, and its destructor prints after their summary lines.
  StageTimes(const Options &options, const Streams &streams)
      : verbose_(options.verbose), streams_(streams) {}
  ~StageTimes() {
    // While an exception unwinds the stack the count is above zero, and the line is dropped: a
    // failed run reports its error and no times.
    if (verbose_ && !line_.empty() && std::uncaught_exceptions() == 0)
      streams_.err << program << ": " << line_ << "\n";
  }
  StageTimes(const StageTimes &) = delete;
  StageTimes &operator=(const StageTimes &) = delete;

  void operator()(const char *stage, const std::function<void()> &body) {
    // steady_clock does not jump when the system time is set. A body that throws skips the lines
    // after it, so its stage is not recorded.
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    char time[64];
    std::snprintf(time, sizeof time, "%s%s %.3f s", line_.empty() ? "" : ", ", stage, took.count());
    line_ += time;
  }

private:
  bool verbose_;
  const Streams &streams_;
  std::string line_;
};

// Writes bytes to standard output, every write checked.
void write_standard_output(std::span<const std::uint8_t> bytes, const Streams &streams) {
  // The bytes go straight to the descriptor, past the stream's buffer. Without the flush, text
  // still waiting in that buffer would come out after them.
  streams.out.flush();
  if (const int error = write_all(STDOUT_FILENO, bytes))
    throw Error("cannot write to standard output: " + system_reason(error));
}

// Saves a PNG to the output file, or to standard output for "-".
void write_png(const Image &image, const std::string &output, const Streams &streams) {
  if (output == "-")
    write_standard_output(encode_png(image), streams);
  else
    save_png(image, output);
}

// Where the summary lines go: standard output, unless it carries the output file itself.
std::ostream &report_stream(const std::string &output, const Streams &streams) {
  return output == "-" ? streams.err : streams.out;
}

// The output as the summary lines name it.
std::string output_name(const std::string &output) {
  return output == "-" ? "standard output" : printable(output);
}

// Said once the secret is hidden, so that a failed run says only why it failed; -q does not
// silence it.
void warn_without_key(const std::string &key, const Streams &streams) {
  // Tests the key itself, so it makes no difference whether the empty key came from --no-key or
  // from another source.
  if (key.empty())
    streams.err << program << ": warning: without a key anyone can read the hidden image\n";
}

// A share from 0 to 1 as a percentage with one decimal, in JSON and in text.
double percent(double share) { return std::round(share * 1000) / 10; }

// A share of 0.4567 becomes 456.7, rounds to 457 and prints as "45.7 %". JSON uses the same
// percent(), so the two forms agree.
std::string percent_text(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", percent(share));
  return text;
}

// A resolution as the text form rounds it: 300, not 299.9994.
Json dpi_json(const Resolution &dpi) {
  // A figure that is whole after rounding is stored as an integer and any other as a fraction, so
  // 300 and 72.5 both keep their natural form. An image without a resolution gives null, not an
  // empty array.
  const auto value = [](double dots) {
    const double rounded = protect::rounded_dpi(dots);
    return rounded == double(std::int64_t(rounded)) ? Json(std::int64_t(rounded)) : Json(rounded);
  };
  return dpi ? Json::array({value(dpi->first), value(dpi->second)}) : Json();
}

// An image's place as {"page": 2, "object": "/Fm0 /Im1"}: the page, and the names of the
// resources from the page down to the image.
Json where_json(const pdf::ImageLocation &where) {
  // Names are joined with one blank, and the first gets none before it. An empty list of names
  // gives an empty string.
  std::string object;
  for (const std::string &name : where.objects)
    object += (object.empty() ? "" : " ") + name;
  Json fields = {{"page", where.page}};
  fields.update(name_field("object", object));
  return fields;
}

// Characters, not bytes, of a UTF-8 text: the × sign is one character but two bytes.
std::size_t characters(const std::string &text) {
  // The later bytes of a UTF-8 character have the form 10xxxxxx, and only the others are counted.
  // "4×3" is 34 C3 97 33 in hex: 97 is skipped, so four bytes count as three characters.
  return std::size_t(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

std::string pad(const std::string &text, std::size_t width) {
  // min() keeps the unsigned subtraction from wrapping around when the text is already wider than
  // the column; it is then returned without padding.
  return text + std::string(width - std::min(width, characters(text)), ' ');
}

void print_table(const std::vector<std::vector<std::string>> &rows, std::ostream &out) {
  // The first row sets the number of columns, so there must be at least one row and none may be
  // longer than the first. A first pass finds the widest cell of each column before anything is
  // printed.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto &row : rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], characters(row[i]));
  for (const auto &row : rows) {
    std::string line;
    // Cells are padded to the column's width plus two blanks: "abc" in a column of width 5 is
    // filled to 7. The last cell is not padded, so lines do not end in blanks.
    for (std::size_t i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? pad(row[i], widths[i] + 2) : row[i];
    out << line << "\n";
  }
}

// --fill: 1 to 100, where the secret is fitted.
int fill_percent(const Options &options, bool fitted) {
  // Without --fill the secret may take the full share, and the tests below do not apply. Once
  // given, it is refused where it would have no effect, rather than silently ignored.
  if (!options.fill)
    return 100;
  const int percent = whole_number("--fill", *options.fill, 1, 100);
  if (!fitted)
    throw UsageError("--fill sets the share the secret is fitted to: it needs the fit on");
  // The secret arrives in one of two fields: embed takes it from secret_file, protect and capacity
  // from the optional secret. Either one will do.
  if (!options.secret && options.secret_file.empty())
    throw UsageError("--fill sets the share the secret is fitted to: give the secret with "
                     "--secret");
  return percent;
}

// --stealth, and --exact-secret with it.
codec::Embedding embedding_of(const Options &options) {
  // Checked here so that embed and protect refuse --exact-secret without --stealth in the same
  // words.
  if (options.exact_secret && !options.stealth)
    throw UsageError("--exact-secret keeps the secret unchanged by --stealth: give both");
  return options.stealth ? codec::Embedding::stealth : codec::Embedding::standard;
}

imaging::Placements anchors_of(const Options &options) {
  // Starts with no anchor set, so only the named ones are switched on; naming one twice changes
  // nothing. An unknown name is answered with the list of known ones.
  imaging::Placements anchors{};
  for (const std::string &name : options.anchors) {
    const auto index = imaging::anchor_index(name);
    if (!index) {
      std::string known;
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
  ProgressLines(const Streams &streams, bool verbose) : streams_(streams), verbose_(verbose) {}

  void operator()(const protect::Progress &progress) {
    // Times are collected by page number, so the stages of several pages may arrive mixed.
    // operator[] creates four zeros for a new page, and a stage that was not reported prints as
    // 0.000.
    auto &seconds = stage_seconds_[progress.page];
    // The stage serves as the index, so the enumerators have to keep the order of the labels
    // below: load, prepare, embed, write.
    seconds[std::size_t(progress.stage)] = progress.seconds;
    // Writing is the stage that completes a page; earlier ones are only remembered.
    if (progress.stage != protect::Stage::write)
      return;
    streams_.err << "[" << progress.page << "/" << progress.pages << "] "
                 << printable(fs::path(progress.cover).filename().string()) << ": written";
    if (verbose_) {
      char times[128];
      std::snprintf(times, sizeof times,
                    " (load %.3f s, prepare %.3f s, embed %.3f s, write %.3f s)", seconds[0],
                    seconds[1], seconds[2], seconds[3]);
      streams_.err << times;
    }
    streams_.err << "\n";
    // The page is finished, so its times are dropped and the map holds only pages still under way.
    stage_seconds_.erase(progress.page);
  }

private:
  const Streams &streams_;
  bool verbose_;
  std::map<std::size_t, std::array<double, 4>> stage_seconds_;
};

} // namespace

void embed(const Options &options, const Streams &streams) {
  const std::string output = png_output(options, streams);
  // Refused rather than ignored, since without --fit the option would change nothing.
  if (options.gray && !options.fit)
    throw UsageError("--gray works through --fit: give both");
  refuse_overwriting_inputs(output, options.operands, options);
  protect::EmbedSettings settings;
  settings.cover = options.cover;
  settings.secret = options.secret_file;
  settings.n_bits = bit_depth(options);
  settings.fit = options.fit;
  settings.gray = options.gray;
  settings.fill_percent = fill_percent(options, options.fit);
  settings.embedding = embedding_of(options);
  settings.exact_secret = options.exact_secret;
  // The key comes after all the option checks, so nobody is asked for one on a command line that
  // would be refused anyway. The flag is true in the two commands that hide a secret and false in
  // the two that read one.
  settings.key = read_key(options.key, true).text;
  StageTimes times(options, streams);
  // Declared outside the stages because the first fills it, the second writes it, and the report
  // below still needs its note.
  protect::Embedded embedded;
  times("embed", [&] { embedded = protect::embed(settings); });
  times("write", [&] { write_png(embedded.stego, output, streams); });
  warn_without_key(settings.key, streams);
  // -q silences the lines from here on. The warning above and the times of -v are not affected.
  if (options.quiet)
    return;
  std::ostream &report = report_stream(output, streams);
  if (embedded.note)
    report << *embedded.note << "\n";
  report << output_name(output) << " written\n";
}

void extract(const Options &options, const Streams &streams) {
  const std::string output = png_output(options, streams);
  check_standard_input_once(options);
  refuse_overwriting_inputs(output, options.operands, options);
  const int n_bits = bit_depth(options);
  const Key key = read_key(options.key, false);
  StageTimes times(options, streams);
  Image secret;
  times("extract", [&] {
    // A named file is opened inside the work, so a second try with the key file's bytes reads it
    // again.
    if (options.input != "-") {
      secret = with_key(key, streams, [&](std::string_view text) {
        return protect::extract(options.input, text, n_bits);
      });
      return;
    }
    const StandardInputFile piped(image_from_standard_input, image_start);
    // Standard input is read into memory once, before with_key(), so both tries with the key work
    // on the same bytes.
    const auto bytes = read_file(piped.path(), image_from_standard_input);
    secret = with_key(key, streams, [&](std::string_view text) {
      return protect::extract(bytes, image_from_standard_input, text, n_bits);
    });
  });
  times("write", [&] { write_png(secret, output, streams); });
  if (!options.quiet)
    report_stream(output, streams)
        << output_name(output) << " written: " << size_text(secret.width(), secret.height()) << " "
        << mode_name(secret.mode()) << "\n";
}

void info(const Options &options, const Streams &streams) {
  // A second "-" would find standard input already used up, so it is refused before the first
  // input is read.
  if (std::count(options.operands.begin(), options.operands.end(), "-") > 1)
    throw UsageError("standard input can be read only once");
  // With a single file the summary stands alone; with more, each is headed by its path and
  // indented below it.
  const bool several = options.operands.size() > 1;
  Json images = Json::array();
  const bool all_read =
      read_each(options.operands, streams.err, options.json ? &images : nullptr,
                [&](const std::string &path) {
                  // Stays empty for a named file. For "-" it has to live until the header has been
                  // read through its path, so it is declared outside the if.
                  std::optional<StandardInputFile> piped;
                  if (path == "-")
                    piped.emplace(image_from_standard_input, image_start);
                  const ImageHeader header =
                      piped ? read_image_header(piped->path(), image_from_standard_input)
                            : read_image_header(path);
                  if (options.json) {
                    Json entry = name_field("path", path);
                    entry.update(Json{{"format", header.format},
                                      {"mode", mode_name(header.mode)},
                                      {"width", header.width},
                                      {"height", header.height},
                                      {"dpi", dpi_json(header.dpi)}});
                    images.push_back(entry);
                    // Leaves only the lambda: read_each goes on with the next file.
                    return;
                  }
                  if (several)
                    streams.out << printable(path) << "\n";
                  streams.out << protect::summary_text(protect::image_summary(header),
                                                       several ? "  " : "", true);
                });
  if (options.json)
    streams.out << json_text(json_document({{"images", images}})) << "\n";
  // Comes after the output, so the files that could be read are shown even when the exit status is
  // 1.
  if (!all_read)
    throw ReportedFailure();
}

void capacity(const Options &options, const Streams &streams) {
  protect::CapacitySettings settings;
  // Option texts are still strings here. 0 and 1073741824 (1 << 30) are the ends of the accepted
  // range.
  settings.max_dim = whole_number("--max-dim", options.max_dim, 0, 1 << 30);
  settings.secret = options.secret;
  settings.gray = !options.no_gray;
  // Capacity always fits the secret, so the second argument is true, and --fill is refused only
  // when --secret is missing.
  settings.fill_percent = fill_percent(options, true);
  std::vector<int> depths = {1, 2, 3, 4};
  // Narrows the table to one depth. bit_depth() ensures a value from 1 to 4, which the n - 1
  // indexes below rely on.
  if (options.bits)
    depths = {bit_depth(options)};
  // The secret alone first: a secret that cannot be read fails the command, not each cover.
  protect::capacity(settings);
  std::vector<protect::CoverCapacity> covers;
  Json list = Json::array();
  const bool all_read = read_each(
      options.operands, streams.err, options.json ? &list : nullptr, [&](const std::string &path) {
        // One cover at a time, so an unreadable one fails alone. The same settings serve again,
        // and the result holds this cover's figures at the front.
        settings.covers = {path};
        const protect::CoverCapacity cover = protect::capacity(settings).front();
        covers.push_back(cover);
        if (!options.json)
          return;
        Json bytes = Json::object(), fits = Json::object();
        for (int n : depths) {
          // bytes and fits are indexed from 0 for depth 1, so depth 3 is at index 2. Room of zero
          // or less is given as null, and as "none" in the table.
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
        Json entry = name_field("path", cover.path);
        entry.update(
            Json{{"width", cover.width}, {"height", cover.height}, {"secret_bytes", bytes}});
        // Left out when no secret was given, so a null inside it can only mean that the secret
        // does not fit.
        if (settings.secret)
          entry["secret_fit"] = fits;
        list.push_back(entry);
      });

  if (options.json) {
    streams.out << json_text(json_document({{"covers", list}})) << "\n";
  } else if (!covers.empty()) {
    std::vector<std::vector<std::string>> rows;
    // The header sets the number of columns for print_table(), so the rows below must add their
    // cells in the same order and under the same conditions.
    std::vector<std::string> header = {"COVER", "SIZE"};
    for (int n : depths)
      header.push_back(std::to_string(n) + " BIT" + (n > 1 ? "S" : ""));
    if (settings.secret)
      for (int n : depths)
        header.push_back("SECRET AT " + std::to_string(n));
    rows.push_back(header);
    for (const auto &cover : covers) {
      std::vector<std::string> row = {printable(fs::path(cover.path).filename().string()),
                                      size_text(cover.width, cover.height)};
      // With --bits 2 this gives a single cell, under "2 BITS"; without it four cells, from depth
      // 1 to 4.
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
  // The covers that could be read have been reported by now; this only sets the exit status.
  if (!all_read)
    throw ReportedFailure();
}

void protect_command(const Options &options, const Streams &streams) {
  const std::string output = output_file(options, streams, "FILE.pdf");
  const bool piped = output == "-";
  // The document and the JSON report would both go to standard output and spoil each other.
  if (piped && options.json)
    throw UsageError("--json needs standard output: write the document to a file with -o");
  if (!piped)
    check_pdf_name(output);
  check_metadata_option("--author", options.author);
  check_metadata_option("--note", options.note);
  // An optional without a value is unequal to "-", so a missing secret or watermark passes.
  if (options.secret == "-" || options.watermark == "-" ||
      std::ranges::find(options.operands, "-") != options.operands.end())
    throw UsageError("protect reads its images from files, not from standard input: give a "
                     "file name instead of -");
  protect::ProtectSettings settings;
  settings.covers = options.operands;
  settings.n_bits = bit_depth(options);
  settings.max_dim = whole_number("--max-dim", options.max_dim, 0, 1 << 30);
  settings.auto_fit = !options.no_auto_fit;
  settings.gray_secret = !options.no_gray;
  // Uses auto_fit, set just above: with --no-auto-fit nothing is fitted, and --fill is refused.
  settings.fill_percent = fill_percent(options, settings.auto_fit);
  settings.embedding = embedding_of(options);
  settings.exact_secret = options.exact_secret;
  settings.no_ai_training = !options.allow_ai_training;
  settings.author = options.author;
  settings.title = options.note;
  settings.verify = options.verify;
  settings.watermark = options.watermark;
  // Anchors are set only when some are named; otherwise the default in settings stands.
  if (!options.anchors.empty()) {
    if (!settings.watermark)
      throw UsageError("--anchor places a watermark: give one with --watermark");
    settings.anchors = anchors_of(options);
  }
  settings.to_standard_output = piped;
  settings.output_name = output;
  // The secret and the key file before they are read; protect() checks the covers.
  if (!piped)
    refuse_overwriting_inputs(
        protect::pdf_file_name(output),
        options.secret ? std::vector{*options.secret} : std::vector<std::string>{}, options);
  // The secret is loaded here and passed on as an image, with its path beside it.
  if (options.secret) {
    settings.secret = load_image(*options.secret).image;
    settings.secret_path = *options.secret;
  }
  // Without a secret there is nothing to shuffle, and no key to ask for.
  if (settings.secret)
    settings.key = read_key(options.key, true).text;

  protect::Control control;
  ProgressLines lines(streams, options.verbose);
  // Progress is shown to someone watching a terminal, or on request with -v; -q wins over both.
  // The lambda refers to lines, which therefore has to live until protect() has returned.
  if (!options.quiet && (streams.err_is_terminal || options.verbose))
    control.progress = [&lines](const protect::Progress &progress) { lines(progress); };
  const auto written = protect::protect(settings, control);
  // The key is also empty when there was no secret and none was asked for, so the warning needs
  // this test.
  if (settings.secret)
    warn_without_key(settings.key, streams);
  // JSON is written even with -q, which silences only the summary lines.
  if (options.json) {
    Json notes = Json::array();
    for (const std::string &note : written.notes)
      notes.push_back(printable(note));
    Json fields = name_field("output", written.path);
    fields.update(Json{{"pages", settings.covers.size()},
                       {"verified", settings.verify},
                       {"embedding", options.stealth ? "stealth" : "standard"},
                       {"notes", notes}});
    streams.out << json_text(json_document(fields)) << "\n";
    return;
  }
  if (options.quiet)
    return;
  std::ostream &report = report_stream(output, streams);
  for (const std::string &note : written.notes)
    report << printable(note) << "\n";
  // written.path is the name of the file in fact written, which can differ from -o where the
  // ending was added. For "-" the output itself is passed, so that output_name() can recognise it.
  report << output_name(piped ? output : written.path) << " created: " << settings.covers.size()
         << " page(s)" << (settings.verify ? ", verified" : "") << "\n";
}

void reveal(const Options &options, const Streams &streams) {
  const std::string output = png_output(options, streams);
  const std::string &input = options.input;
  // The PNG and the JSON report cannot share standard output.
  if (output == "-" && options.json)
    throw UsageError("--json needs standard output: write the secret to a file with -o");
  check_standard_input_once(options);
  refuse_overwriting_inputs(output, options.operands, options);
  // 0 stands for "auto" and is looked at again below, to decide whether the depth found is worth a
  // line.
  const int n_bits = bit_depth(options, true);
  const Key key = read_key(options.key, false);
  StageTimes times(options, streams);
  protect::Revealed revealed;
  times("reveal", [&] {
    // Declared outside with_key(), so the piped document is still there when a second try with the
    // key file's bytes opens its path again.
    std::optional<StandardInputFile> piped;
    if (input == "-")
      piped.emplace(standard_input_name, document_start);
    revealed = with_key(key, streams, [&](std::string_view text) {
      return protect::reveal(
          piped ? piped->path() : input, piped ? standard_input_name : input, text,
          {.n_bits = n_bits, .search = options.search, .keep = protect::KeepPage::no});
    });
  });
  times("write", [&] { write_png(revealed.secret, output, streams); });
  if (options.json) {
    // The depth and the place come from the result and not from the options, so with auto or
    // --search they tell what was found.
    Json fields = name_field("output", output);
    fields.update(Json{{"width", revealed.secret.width()},
                       {"height", revealed.secret.height()},
                       {"mode", mode_name(revealed.secret.mode())},
                       {"bits", revealed.n_bits}});
    fields.update(where_json(revealed.where));
    streams.out << json_text(json_document(fields)) << "\n";
    return;
  }
  if (options.quiet)
    return;
  // What a search or an automatic depth found goes to standard error even when the summary goes to
  // standard output, so the summary stays one line whichever options were used.
  if (options.search)
    streams.err << program << ": the secret is in " << printable(pdf::location_text(revealed.where))
                << "\n";
  if (n_bits == 0)
    streams.err << program << ": the secret is hidden at bit depth " << revealed.n_bits << "\n";
  report_stream(output, streams) << output_name(output) << " written: "
                                 << size_text(revealed.secret.width(), revealed.secret.height())
                                 << " " << mode_name(revealed.secret.mode()) << "\n";
}

// analyze: the figures of every image of each file, a verdict for each image, and the caveat.
namespace {

// Figures are given to three decimals (adding 0 makes −0 plain 0); a test that had too few
// samples gives none.
double rounded(double figure) { return std::round(figure * 1000) / 1000 + 0.0; }

// NaN stands for a missing figure and prints as "n/a". The sign is forced for the parity bias,
// which can lean either way: 0.0124 gives "+0.012" and -0.0124 gives "-0.012".
std::string figure_text(double figure, bool with_sign) {
  if (std::isnan(figure))
    return "n/a";
  char text[16];
  std::snprintf(text, sizeof text, with_sign ? "%+.3f" : "%.3f", rounded(figure));
  return text;
}

// NaN has no form in JSON, so it becomes null.
Json figure_json(double figure) { return std::isnan(figure) ? Json() : Json(rounded(figure)); }

// Prints a heading, the table of channel figures and the verdict for each image. An image without
// channel figures gets no table, only its verdict.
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
  // Said only when there was no error; otherwise the missing images are explained by the message
  // on standard error.
  if (file.images.empty() && !file.error)
    out << printable(file.path) << ": no images to analyse\n";
}

// Why an image has no verdict, for scripts; null when it has one.
Json undecided_json(analysis::Finding finding) {
  // Without a default case, compilers that check switches over enums can point out a Finding that
  // is not handled here.
  switch (finding) {
  case analysis::Finding::too_small: return "too_small";
  case analysis::Finding::unfit: return "too_uniform_or_noisy";
  case analysis::Finding::not_eight_bit: return "not_8_bit";
  case analysis::Finding::no_sign:
  case analysis::Finding::hidden: break;
  }
  return nullptr;
}

// Takes the operand as typed for the path, while the text form shows file.path, which for "-" is
// the display name.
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
    // Three outcomes share these fields: hidden is true or false when the test could decide and
    // null when it could not. percent is filled only for a hit, and undecided only when there is
    // no verdict.
    const bool hidden = image.verdict.finding == analysis::Finding::hidden;
    const Json undecided = undecided_json(image.verdict.finding);
    // The page and object keys exist for an image without a location too, so readers need not test
    // for them.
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
    images.push_back(entry);
  }
  Json entry = name_field("path", path);
  entry.update(
      Json{{"error", file.error ? Json(printable(*file.error)) : Json()}, {"images", images}});
  return entry;
}

} // namespace

void analyze(const Options &options, const Streams &streams) {
  // Refused before any analysis starts, since the second "-" would have nothing left to read.
  if (std::count(options.operands.begin(), options.operands.end(), "-") > 1)
    throw UsageError("standard input can be read only once");
  Json files = Json::array();
  std::size_t failed = 0;
  for (const std::string &path : options.operands) {
    protect::AnalyzedFile file;
    if (path != "-") {
      file = protect::analyze_file(path);
    } else {
      try {
        // Has to stay alive while analyze_file() reads through its path, hence both in one block.
        const StandardInputFile piped(standard_input_name, document_or_image_start);
        file = protect::analyze_file(piped.path(), standard_input_name);
      } catch (const Error &error) {
        // The failure becomes a result with a name, no images and an error text, so the code below
        // handles it like that of a named file and the loop goes on.
        file = {standard_input_name, {}, error.what()};
      }
    }
    // The error is printed at once, and the file still goes into the report with the images it
    // yielded.
    if (file.error) {
      ++failed;
      streams.err << program << ": " << printable(*file.error) << "\n";
    }
    if (options.json)
      files.push_back(analysis_json(path, file));
    else
      print_analysis(file, streams.out);
  }
  if (options.json)
    streams.out << json_text(json_document({{"files", files}, {"note", protect::analysis_caveat}}))
                << "\n";
  else
    streams.out << protect::analysis_caveat << "\n";
  // Thrown last, so the full report and the caveat are out before the run is marked as failed. One
  // failure among three files gives "1 of 3".
  if (failed)
    throw Error(std::to_string(failed) + " of " + std::to_string(options.operands.size()) +
                " files could not be analysed in full");
}

} // namespace kavlen::cli
