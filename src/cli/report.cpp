/*
 * Turns results into what the user reads and decides which stream carries it. Column widths are
 * counted in characters, so that a cell holding × still lines up. StageTimes gathers one line over
 * the stages it runs and prints it when it is destroyed. For the output "-", write_png puts the
 * image on standard output and report_stream moves the summary to standard error, so the two don't
 * mix.
 */
#include "cli/report.hpp"

#include "core/file.hpp"
#include "core/utf8.hpp"
#include "imageio/png.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

namespace kavlen::cli {

namespace {

// Characters, not bytes, of a UTF-8 text: the × sign is one character but two bytes.
std::size_t characters(const std::string &text) {
  return std::size_t(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

// Taking the smaller of width and length keeps the unsigned subtraction from wrapping: a text
// longer than width gets no spaces.
std::string pad(const std::string &text, std::size_t width) {
  return text + std::string(width - std::min(width, characters(text)), ' ');
}

} // namespace

StageTimes::~StageTimes() {
  // The destructor also runs while an exception unwinds the stack; the times are then left out.
  if (verbose_ && !line_.empty() && std::uncaught_exceptions() == 0)
    streams_.err << program << ": " << line_ << "\n";
}

void StageTimes::operator()(const char *stage, const std::function<void()> &body) {
  const auto start = std::chrono::steady_clock::now();
  // If body throws, the stage adds nothing to the line and the exception goes on to the caller.
  body();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  char time[64];
  std::snprintf(time, sizeof time, "%s%s %.3f s", line_.empty() ? "" : ", ", stage, took.count());
  line_ += time;
}

void write_png(const Image &image, const std::string &output, const Streams &streams) {
  if (output != "-") {
    imageio::save_png(image, output);
    return;
  }
  // Text still buffered in the stream has to leave before the PNG bytes, which are not written
  // through it.
  streams.out.flush();
  write_standard_output(imageio::encode_png(image));
}

std::ostream &report_stream(const std::string &output, const Streams &streams) {
  return output == "-" ? streams.err : streams.out;
}

std::string output_name(const std::string &output) {
  return output == "-" ? "standard output" : printable(output);
}

void warn_without_key(const std::string &key, const Streams &streams) {
  if (key.empty())
    streams.err << program << ": warning: without a key anyone can read the hidden image\n";
}

// 0.2374 becomes 237.4, rounds to 237 and gives 23.7.
double percent(double share) { return std::round(share * 1000) / 10; }

std::string percent_text(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", percent(share));
  return text;
}

void print_table(const std::vector<std::vector<std::string>> &rows, std::ostream &out) {
  // Needs at least one row, and no row may have more cells than the first, which sets the number
  // of widths.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto &row : rows)
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], characters(row[i]));
  for (const auto &row : rows) {
    std::string line;
    // The last cell is not padded, so it adds no trailing spaces.
    for (std::size_t i = 0; i < row.size(); ++i)
      line += i + 1 < row.size() ? pad(row[i], widths[i] + 2) : row[i];
    out << line << "\n";
  }
}

} // namespace kavlen::cli
