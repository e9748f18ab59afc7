// Writing four 1024 × 768 photo-like pages whose every low bit carries payload, and reading them
// back. The yardstick for writing is qpdf given the raw pixels and left to compress them itself,
// timed in the same run; for size, the same pixels saved as PNG by the image library. The ratios
// are printed after the table.
#include "core/error.hpp"
#include "imageio/png.hpp"
#include "pdf/reader.hpp"
#include "pdf/writer.hpp"
#include "support.hpp"

#include <benchmark/benchmark.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kavlen;
namespace fs = std::filesystem;

// A photo-like page whose every low bit is random, as an embedded payload at depth 1 leaves it.
Image page(int width, int height, unsigned seed) {
  Image image = bench::photo(width, height, seed);
  // Seeded with the page's own number, so the bits differ between pages but repeat from run to
  // run.
  std::minstd_rand payload(seed);
  // The mask clears the lowest bit and the random one takes its place: 200 becomes 200 or 201.
  // Such bits hardly compress, which keeps the sizes realistic for pages that carry a payload.
  for (auto &byte : image.pixels())
    byte = std::uint8_t((byte & ~1) | (payload() & 1));
  return image;
}

// Four different pages, from seeds 1 to 4, made on the first call. Every benchmark here works on
// this one list, which is what makes their times and sizes comparable.
const std::vector<Image> &pages() {
  static const std::vector<Image> images = [] {
    std::vector<Image> list;
    for (unsigned i = 0; i < 4; ++i)
      list.push_back(page(1024, 768, i + 1));
    return list;
  }();
  return images;
}

// At three bytes a pixel this is 4 × 1024 × 768 × 3 = 9,437,184 bytes, the base of every rate and
// percentage printed.
std::int64_t raw_bytes() {
  std::int64_t total = 0;
  for (const auto &image : pages())
    total += std::int64_t(image.pixels().size());
  return total;
}

const fixtures::TempDir &folder() {
  static const fixtures::TempDir instance;
  return instance;
}

// Filled by the writing benchmarks as they finish and read by main. A repetition overwrites its
// own entry, and a benchmark that did not run leaves none.
std::map<std::string, double> sizes; // bytes of each way of storing the pages

void settings(benchmark::internal::Benchmark *run) { bench::fastest_of(run, 5); }

void images_to_pdf_4_pages(benchmark::State &state) {
  const std::string path = folder().file("kavlen.pdf");
  for (auto _ : state)
    pdf::images_to_pdf(pages(), path, {{"/Title", "bench"}});
  // Expects the total over all iterations, hence the product; the library turns it into a rate.
  state.SetBytesProcessed(state.iterations() * raw_bytes());
  sizes["images_to_pdf"] = double(fs::file_size(path));
}
BENCHMARK(images_to_pdf_4_pages)->Apply(settings);

// qpdf's own stream compression: raw pixels in, QPDFWriter's default Flate out.
void qpdf_default_4_pages(benchmark::State &state) {
  const std::string path = folder().file("qpdf.pdf");
  for (auto _ : state) {
    // A new document for every iteration, so that pages do not pile up from one to the next.
    QPDF document;
    document.emptyPDF();
    for (const auto &image : pages()) {
      auto pixels = image.pixels();
      // The length is passed explicitly because pixel data may contain zero bytes, at which a
      // plain C string would end.
      auto stream = document.newStream(
          std::string(reinterpret_cast<const char *>(pixels.data()), pixels.size()));
      // No /Filter is set: the data is handed over as raw samples, and compressing it is left to
      // the writer. Width, height, colour space and depth tell a viewer how to read them.
      stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
      stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
      stream.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(image.width()));
      stream.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(image.height()));
      stream.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
      stream.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
      auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 1024 768] >>");
      auto resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
      // getKey returns a handle to the same inner dictionary, so the image added here shows up in
      // resources.
      resources.getKey("/XObject").replaceKey("/Im0", stream);
      page.replaceKey("/Resources", resources);
      // A PDF image is painted into the unit square; the matrix stretches it to 1024 × 768, the
      // whole MediaBox.
      page.replaceKey("/Contents", document.newStream("q 1024 0 0 768 0 0 cm /Im0 Do Q"));
      // The page must be an indirect object to join the page tree; false appends it at the end,
      // which keeps the pages in order.
      document.addPage(document.makeIndirectObject(page), false);
    }
    QPDFWriter writer(document, path.c_str());
    writer.write();
  }
  state.SetBytesProcessed(state.iterations() * raw_bytes());
  sizes["qpdf default"] = double(fs::file_size(path));
}
BENCHMARK(qpdf_default_4_pages)->Apply(settings);

void encode_png_4_pages(benchmark::State &state) {
  double total = 0;
  for (auto _ : state) {
    // Reset in each iteration, so that the figure kept at the end is one pass over the four pages
    // and not the sum of all passes.
    total = 0;
    for (const auto &image : pages())
      total += double(imageio::encode_png(image).size());
  }
  state.SetBytesProcessed(state.iterations() * raw_bytes());
  sizes["PNG"] = total;
}
BENCHMARK(encode_png_4_pages)->Apply(settings);

void extract_images_from_pdf_4_pages(benchmark::State &state) {
  const std::string path = folder().file("read.pdf");
  // Writes its own input, so this benchmark also works when a filter leaves the writing ones out.
  pdf::images_to_pdf(pages(), path, {});
  // Checked once before the timing: a fast reader that altered a single pixel would make the
  // figure worthless.
  if (pdf::extract_images_from_pdf(path) != pages()) {
    state.SkipWithError("the pages did not come back unchanged");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(pdf::extract_images_from_pdf(path).data());
  state.SetBytesProcessed(state.iterations() * raw_bytes());
}
BENCHMARK(extract_images_from_pdf_4_pages)->Apply(settings);

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  bench::TimeKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double raw = double(raw_bytes());
  std::printf("\n");
  const auto &s = reporter.milliseconds;
  // Bytes per millisecond divided by 1,000 are decimal megabytes per second: 9,437,184 bytes in 50
  // ms give 188.7 MB/s.
  for (const auto &[name, ms] : s)
    std::printf("%-34s %7.1f MB/s of raw pixels\n", name.c_str(), raw / ms / 1e3);
  // Both names must be present, since at throws for a missing one. The yardstick's time is on top,
  // so a figure above 1 means images_to_pdf is faster.
  if (s.count("images_to_pdf_4_pages") && s.count("qpdf_default_4_pages"))
    std::printf("images_to_pdf writes %.1fx as fast as qpdf's own compression\n",
                s.at("qpdf_default_4_pages") / s.at("images_to_pdf_4_pages"));
  for (const auto &[name, bytes] : sizes)
    std::printf("%-14s %9.0f bytes (%.1f %% of the raw pixels)\n", name.c_str(), bytes,
                100 * bytes / raw);
  return 0;
}
