// Bad input through the built kavlen-cli, one row per kind: each fails with exit 1 and a message
// naming what was wrong, leaves the folder exactly as it was (no new output, no temporary file, an
// existing output untouched), and stays within a bounded peak memory.
#include "codec/stego.hpp"
#include "core/image_io.hpp"
#include "core/png.hpp"
#include "pdf/pdf.hpp"
#include "support/test_support.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A forked child starts out with this process's resident memory, and its peak counts it. In the
// sanitizer build, memory freed here (the large fixtures) would linger in the quarantine and
// raise every later row's peak; a small quarantine keeps this process small.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=4"; }

namespace kavlen {
namespace {

using test::noise_image;
namespace fs = std::filesystem;

// Peak resident memory of one run. The CLI's own baseline (the image library, and the
// sanitizers' shadow memory and quarantine in the sanitizer build), and what the forked child
// still shares with this test process before it runs the CLI, stay well below this.
constexpr long peak_limit_kb = 256 * 1024;

struct Outcome {
  int status = -1; // the exit status, or -1 when a signal ended the process
  std::string output;
  long peak_kb = 0; // the child's ru_maxrss
  double cpu_seconds = 0;
};

// Runs the CLI in `folder` with stdout and stderr captured together; wait4 gives its peak memory.
Outcome run_cli(const std::vector<std::string> &args, const fs::path &folder) {
  std::vector<std::string> words = {KAVLEN_CLI};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string where = folder.string();

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0)
    throw Error("cannot make a pipe");
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(where.c_str()) == 0 && dup2(pipe_ends[1], 1) >= 0 && dup2(pipe_ends[1], 2) >= 0) {
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      execv(argv[0], argv.data());
    }
    _exit(127);
  }
  close(pipe_ends[1]);
  Outcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    outcome.output.append(buffer, std::size_t(n));
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child)
    throw Error("cannot run " + words[0]);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.peak_kb = usage.ru_maxrss;
  outcome.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return outcome;
}

// Every entry under folder: its kind and, for a file, its size and a hash of its bytes.
std::map<std::string, std::string> snapshot(const fs::path &folder) {
  std::map<std::string, std::string> entries;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_directory()) {
      entries[name] = "folder";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      entries[name] = std::to_string(bytes.size()) + " bytes, hash " +
                      std::to_string(std::hash<std::string>()(bytes));
    }
  }
  return entries;
}

void put_file(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string text_of(const std::vector<std::uint8_t> &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string zlib(const std::string &data) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(9), &libdeflate_free_compressor);
  std::string out(libdeflate_zlib_compress_bound(compressor.get(), data.size()), '\0');
  out.resize(
      libdeflate_zlib_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
  return out;
}

std::string big_endian32(std::uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string png_chunk(const std::string &type, const std::string &data) {
  const std::string body = type + data;
  return big_endian32(std::uint32_t(data.size())) + body +
         big_endian32(libdeflate_crc32(0, body.data(), body.size()));
}

// A complete 8-bit RGBA PNG by its chunks whose image data holds only `rows` bytes of rows.
std::string rgba_png(std::uint32_t width, std::uint32_t height, const std::string &rows) {
  return "\x89PNG\r\n\x1a\n" +
         png_chunk("IHDR",
                   big_endian32(width) + big_endian32(height) + std::string("\x08\x06\0\0\0", 5)) +
         png_chunk("IDAT", zlib(rows)) + png_chunk("IEND", "");
}

// An uncompressed RGB TIFF of width x height pixels whose one strip holds only 10 bytes.
std::string short_rgb_tiff(std::uint32_t width, std::uint32_t height) {
  const auto le16 = [](unsigned value) { return std::string{char(value), char(value >> 8)}; };
  const auto le32 = [&](std::uint32_t value) { return le16(value & 0xffff) + le16(value >> 16); };
  // (tag, type: 3 short or 4 long, value); the strip follows the directory.
  const std::uint32_t entries[][3] = {
      {256, 4, width}, {257, 4, height}, {258, 3, 8},
      {259, 3, 1},     {262, 3, 2},      {273, 4, 8 + 2 + 9 * 12 + 4},
      {277, 3, 3},     {278, 4, height}, {279, 4, 10}};
  std::string tiff = "II*" + std::string(1, '\0') + le32(8) + le16(9);
  for (const auto &[tag, type, value] : entries)
    tiff += le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
  return tiff + le32(0) + std::string(10, '\0');
}

// A document by hand whose `pages` pages all name one image: the image dictionary's entries
// (without /Length) and its stream data.
std::string one_image_pdf(const std::string &image_dict, const std::string &data, int pages = 1) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      "<< /Type /XObject /Subtype /Image " + image_dict + " /Length " +
          std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream",
      "<< /Length 33 >>\nstream\nq 32 0 0 32 0 0 cm /Im0 Do Q\n\nendstream"};
  std::string kids;
  for (int page = 0; page < pages; ++page) {
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 32 32] /Resources << /XObject "
                      "<< /Im0 3 0 R >> >> /Contents 4 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  const std::string size = std::to_string(objects.size() + 1);
  pdf += "xref\n0 " + size + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  return pdf + "trailer\n<< /Size " + size + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
}

// The files a row needs, made in its own folder.
struct Folder {
  fs::path path;

  std::string file(const std::string &name) const { return (path / name).string(); }
  void image(const std::string &name, const Image &pixels) const { save_png(pixels, file(name)); }
  void cover(const std::string &name = "cover.png") const {
    image(name, noise_image(40, 30, Mode::RGB, 1));
  }
  void secret(const std::string &name = "secret.png") const {
    image(name, noise_image(6, 5, Mode::RGB, 2));
  }
  // A protected document whose first page carries a secret, without a key, at bit depth 1.
  void document(const std::string &name = "doc.pdf") const {
    const Image page = codec::encode_stego(noise_image(40, 30, Mode::RGB, 1),
                                           noise_image(6, 5, Mode::L, 2), "", 1);
    pdf::images_to_pdf(std::vector<Image>{page}, file(name), {});
  }
  void stego(const std::string &name = "stego.png") const {
    image(name, codec::encode_stego(noise_image(40, 30, Mode::RGB, 1),
                                    noise_image(6, 5, Mode::L, 2), "", 1));
  }
  void text(const std::string &name, const std::string &bytes) const {
    put_file(file(name), bytes);
  }
  void folder(const std::string &name) const { fs::create_directory(path / name); }
};

struct Row {
  std::string name;
  std::function<void(const Folder &)> make;
  std::vector<std::string> args;
  std::string words;         // expected in the output
  const char *existing = ""; // an output file that is there before the run and must stay
  int status = 1;
  bool needs_permissions = false; // meaningless for root, who writes anywhere
};

void PrintTo(const Row &row, std::ostream *out) { *out << row.name; }

std::vector<Row> rows() {
  std::vector<Row> table = {
      {"missing_cover",
       {},
       {"protect", "-o", "out.pdf", "missing.png"},
       "kavlen-cli: cannot read image 'missing.png': No such file or directory",
       "out.pdf"},
      {"missing_document",
       {},
       {"reveal", "-o", "out.png", "missing.pdf"},
       "kavlen-cli: cannot read PDF 'missing.pdf': No such file or directory"},
      {"folder_as_image",
       [](const Folder &f) { f.folder("photos.png"); },
       {"extract", "-o", "out.png", "photos.png"},
       "kavlen-cli: cannot read image 'photos.png': Is a directory",
       "out.png"},
      {"folder_as_document",
       [](const Folder &f) { f.folder("docs.pdf"); },
       {"reveal", "-o", "out.png", "docs.pdf"},
       "kavlen-cli: cannot read PDF 'docs.pdf': Is a directory"},
      {"empty_image",
       [](const Folder &f) { f.text("empty.png", ""); },
       {"protect", "-o", "out.pdf", "empty.png"},
       "kavlen-cli: cannot read image 'empty.png': the file is empty"},
      {"empty_document",
       [](const Folder &f) { f.text("empty.pdf", ""); },
       {"reveal", "-o", "out.png", "empty.pdf"},
       "kavlen-cli: cannot read PDF 'empty.pdf': the file is empty",
       "out.png"},
      {"truncated_png",
       [](const Folder &f) {
         f.cover("whole.png");
         const std::string png = file_text(f.file("whole.png"));
         f.text("cut.png", png.substr(0, png.size() / 2));
       },
       {"protect", "-o", "out.pdf", "cut.png"},
       "kavlen-cli: cannot read image 'cut.png': the PNG file is truncated",
       "out.pdf"},
      {"truncated_secret",
       [](const Folder &f) {
         f.cover();
         f.secret("whole.png");
         const std::string png = file_text(f.file("whole.png"));
         f.text("cut.png", png.substr(0, png.size() - 20));
       },
       {"embed", "-o", "out.png", "cover.png", "cut.png"},
       "kavlen-cli: cannot read image 'cut.png': the PNG file is truncated"},
      {"truncated_jpeg",
       [](const Folder &f) {
         const std::string jpeg = text_of(encode_jpeg(noise_image(64, 64, Mode::RGB, 6)));
         f.text("cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3));
       },
       {"protect", "-o", "out.pdf", "cut.jpg"},
       "kavlen-cli: cannot read image 'cut.jpg': VipsJpeg: Premature end of input file"},
      {"png_declaring_a_huge_size",
       [](const Folder &f) { f.text("huge.png", rgba_png(13000, 13000, std::string(100, '\0'))); },
       {"protect", "-o", "out.pdf", "huge.png"},
       "kavlen-cli: cannot read image 'huge.png': the PNG file is truncated or damaged",
       "out.pdf"},
      {"tiff_declaring_a_huge_size",
       [](const Folder &f) { f.text("scan.tif", short_rgb_tiff(13000, 13000)); },
       {"protect", "-o", "out.pdf", "scan.tif"},
       "kavlen-cli: cannot read image 'scan.tif': "},
      {"truncated_document",
       [](const Folder &f) {
         f.document("whole.pdf");
         const std::string pdf = file_text(f.file("whole.pdf"));
         f.text("cut.pdf", pdf.substr(0, pdf.size() / 2));
       },
       {"reveal", "-o", "out.png", "cut.pdf"},
       "kavlen-cli: cannot read PDF 'cut.pdf': ",
       "out.png"},
      {"not_a_pdf",
       [](const Folder &f) { f.text("notes.pdf", "shopping: milk, bread\n"); },
       {"reveal", "-o", "out.png", "notes.pdf"},
       "kavlen-cli: cannot read PDF 'notes.pdf': not a PDF file"},
      {"image_named_pdf",
       [](const Folder &f) { f.cover("photo.pdf"); },
       {"reveal", "-o", "out.png", "photo.pdf"},
       "kavlen-cli: cannot read PDF 'photo.pdf': not a PDF file"},
      {"document_without_pages",
       [](const Folder &f) { pdf::images_to_pdf({}, f.file("blank.pdf"), {}); },
       {"reveal", "-o", "out.png", "blank.pdf"},
       "kavlen-cli: 'blank.pdf' holds no image to read a secret from",
       "out.png"},
      {"jpeg_first_image",
       [](const Folder &f) {
         f.text("photo.pdf",
                one_image_pdf("/Width 32 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                              "/Filter /DCTDecode",
                              text_of(encode_jpeg(noise_image(32, 32, Mode::RGB, 3)))));
       },
       {"reveal", "-o", "out.png", "photo.pdf"},
       "kavlen-cli: Wrong key, bit depth, or corrupted data"},
      {"password_protected",
       [](const Folder &f) {
         f.document("plain.pdf");
         const std::string command = "qpdf --encrypt user owner 256 -- '" + f.file("plain.pdf") +
                                     "' '" + f.file("locked.pdf") + "'";
         ASSERT_EQ(std::system(command.c_str()), 0) << command;
         fs::remove(f.file("plain.pdf"));
       },
       {"reveal", "-o", "out.png", "locked.pdf"},
       "kavlen-cli: cannot read PDF 'locked.pdf': the document is protected by a password",
       "out.png"},
      {"huge_declared_image",
       [](const Folder &f) {
         f.text("huge.pdf", one_image_pdf("/Width 100000 /Height 100000 /ColorSpace /DeviceRGB "
                                          "/BitsPerComponent 8 /Filter /FlateDecode",
                                          zlib(std::string(1000, '\0'))));
       },
       {"reveal", "-o", "out.png", "huge.pdf"},
       "image /Im0: its declared size of 100000 × 100000 pixels is above the limit of "
       "178956970 pixels"},
      {"stream_inflating_past_its_size",
       [](const Folder &f) {
         // About 10 kB of Flate data that inflates to 10 MB, for a 32 x 32 RGB image.
         f.text("bomb.pdf", one_image_pdf("/Width 32 /Height 32 /ColorSpace /DeviceRGB "
                                          "/BitsPerComponent 8 /Filter /FlateDecode",
                                          zlib(std::string(10 << 20, '\0'))));
       },
       {"reveal", "-o", "out.png", "bomb.pdf"},
       "image /Im0: its data decodes to more than the declared 3072 bytes",
       "out.png"},
      {"one_image_on_many_pages",
       [](const Folder &f) {
         // 60 pages name one 4000 x 4000 image of a few kB: 2.9 GB if each got its own copy.
         // The reveal decodes the first and no other.
         f.text("shared.pdf", one_image_pdf("/Width 4000 /Height 4000 /ColorSpace /DeviceRGB "
                                            "/BitsPerComponent 8 /Filter /FlateDecode",
                                            zlib(std::string(4000 * 4000 * 3, '\0')), 60));
       },
       {"reveal", "-o", "out.png", "shared.pdf"},
       "kavlen-cli: Wrong key, bit depth, or corrupted data"},
      {"key_file_not_utf8",
       [](const Folder &f) {
         f.cover();
         f.secret();
         f.text("key.bin", "\xff\xfe k\xe9y");
       },
       {"protect", "-o", "out.pdf", "--secret", "secret.png", "--key-file", "key.bin", "cover.png"},
       "kavlen-cli: the key is not valid UTF-8 text (bad byte at offset 0)",
       "out.pdf"},
      {"key_file_not_utf8_reveal",
       [](const Folder &f) {
         f.document();
         f.text("key.bin", "caf\xe9");
       },
       {"reveal", "-o", "out.png", "--key-file", "key.bin", "doc.pdf"},
       "kavlen-cli: the key is not valid UTF-8 text (bad byte at offset 3)"},
      {"key_file_missing",
       [](const Folder &f) { f.document(); },
       {"reveal", "-o", "out.png", "--key-file", "no.key", "doc.pdf"},
       "kavlen-cli: cannot read key file 'no.key': No such file or directory",
       "out.png"},
      {"key_file_too_large",
       [](const Folder &f) {
         f.document();
         f.text("movie.key", std::string(2 << 20, 'k')); // without a bound /dev/zero never ends
       },
       {"reveal", "-o", "out.png", "--key-file", "movie.key", "doc.pdf"},
       "kavlen-cli: cannot read key file 'movie.key': it holds more than 1 MiB, too much for a "
       "key"},
      {"output_folder_missing",
       [](const Folder &f) { f.cover(); },
       {"protect", "-o", "nowhere/out.pdf", "cover.png"},
       "kavlen-cli: cannot write 'nowhere/out.pdf': No such file or directory"},
      {"output_folder_missing_png",
       [](const Folder &f) { f.document(); },
       {"reveal", "-o", "nowhere/out.png", "doc.pdf"},
       "kavlen-cli: cannot write 'nowhere/out.png': No such file or directory"},
      {"output_folder_read_only",
       [](const Folder &f) {
         f.cover();
         f.folder("locked");
         f.text("locked/out.pdf", "an earlier document");
         fs::permissions(f.path / "locked", fs::perms(0555));
       },
       {"protect", "-o", "locked/out.pdf", "cover.png"},
       "kavlen-cli: cannot write 'locked/out.pdf': Permission denied",
       "",
       1,
       true},
      {"output_folder_read_only_png",
       [](const Folder &f) {
         f.stego();
         f.folder("locked");
         fs::permissions(f.path / "locked", fs::perms(0555));
       },
       {"extract", "-o", "locked/out.png", "stego.png"},
       "kavlen-cli: cannot write 'locked/out.png': Permission denied",
       "",
       1,
       true},
      {"output_is_a_folder",
       [](const Folder &f) {
         f.cover();
         f.folder("out.pdf");
         f.text("out.pdf/inside.txt", "kept");
       },
       {"protect", "-o", "out.pdf", "cover.png"},
       "kavlen-cli: cannot write 'out.pdf': Is a directory"},
      {"output_is_a_folder_png",
       [](const Folder &f) {
         f.stego();
         f.folder("out.png");
       },
       {"extract", "-o", "out.png", "stego.png"},
       "kavlen-cli: cannot write 'out.png': Is a "
       "directory"},
  };

  // A cover just below the 41-byte header at each depth (fewer than 328 bits of capacity).
  const char *covers[] = {"109", "54", "36", "27"};
  for (int bits = 1; bits <= 4; ++bits) {
    const std::string depth = std::to_string(bits);
    const std::string width = covers[bits - 1];
    const auto make = [width = std::stoi(width)](const Folder &f) {
      f.image("narrow.png", noise_image(width, 1, Mode::RGB, 4));
      f.image("secret.png", noise_image(1, 1, Mode::L, 5));
    };
    const std::vector<std::string> args = {"protect", "-o",        "out.pdf",    "--bits",
                                           depth,     "--secret",  "secret.png", "--key",
                                           "k",       "narrow.png"};
    auto without_fit = args;
    without_fit.insert(without_fit.end() - 1, "--no-auto-fit");
    table.push_back({"cover_below_header_bits_" + depth, make, args,
                     "kavlen-cli: the cover of " + width +
                         " × 1 pixels is too small to hide any "
                         "image at bit depth " +
                         depth,
                     "out.pdf"});
    table.push_back({"cover_below_header_no_fit_bits_" + depth, make, without_fit,
                     "kavlen-cli: Secret too large for selected bit depth"});
  }
  return table;
}

class bad_input : public testing::TestWithParam<Row> {};

TEST_P(bad_input, fails_cleanly_and_leaves_the_folder_as_it_was) {
  const Row &row = GetParam();
  if (row.needs_permissions && geteuid() == 0)
    GTEST_SKIP() << "running as root, who may write into a folder without write permission";
  test::TempDir dir;
  const Folder folder{dir.path()};
  if (row.make)
    row.make(folder);
  if (*row.existing)
    folder.text(row.existing, "an earlier output that must survive");
  const auto before = snapshot(dir.path());

  const Outcome outcome = run_cli(row.args, dir.path());
  EXPECT_EQ(outcome.status, row.status) << outcome.output;
  EXPECT_NE(outcome.output.find(row.words), std::string::npos)
      << "expected \"" << row.words << "\" in:\n"
      << outcome.output;
  // The message is all there is: one line, nothing from the libraries underneath.
  EXPECT_EQ(outcome.output.rfind("kavlen-cli: ", 0), 0u) << outcome.output;
  EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
  EXPECT_EQ(snapshot(dir.path()), before) << "the folder changed";
  EXPECT_LT(outcome.peak_kb, peak_limit_kb);
  RecordProperty("peak_kb", std::to_string(outcome.peak_kb));
  RecordProperty("cpu_ms", std::to_string(int(outcome.cpu_seconds * 1000)));

  std::error_code ignored; // let the folder be removed again
  for (const auto &entry : fs::recursive_directory_iterator(dir.path(), ignored))
    if (entry.is_directory())
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

INSTANTIATE_TEST_SUITE_P(cli, bad_input, testing::ValuesIn(rows()),
                         [](const auto &info) { return info.param.name; });

} // namespace
} // namespace kavlen
