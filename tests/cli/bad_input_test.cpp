// Bad input through the built kavlen-cli, one row per kind: each fails with exit 1 and a message
// naming what was wrong (a usage mistake with exit 2 and a pointer to the usage), leaves the folder
// exactly as it was (no new output, no temporary file, an existing output untouched; the folder is
// also the run's temporary folder), and stays within a bounded peak memory. The runs have no
// terminal.
#include "codec/stego.hpp"
#include "imageio/jpeg.hpp"
#include "imageio/png.hpp"
#include "pdf/writer.hpp"
#include "support/test_support.hpp"

#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A forked child starts out with this process's resident memory, and its peak counts it. In the
// sanitizer build, memory freed here (the large fixtures) would linger in the quarantine and
// raise every later row's peak; a small quarantine keeps this process small.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer asks for this very name.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=4"; }

namespace kavlen {
namespace {

using test::noise_image;
namespace fs = std::filesystem;

// Peak resident memory of one run. The CLI's own baseline (the image library, and the
// sanitizers' shadow memory and quarantine in the sanitizer build), and what the forked child
// still shares with this test process before it runs the CLI, stay well below this.
constexpr long default_peak_kb = 256 * 1024;

// The peak of a run that must stay small whatever its input declares: the program and its
// libraries, and under the sanitizers their shadow and quarantine (up to 80 MB there).
constexpr long small_run_kb = 96 * 1024;

struct Outcome {
  int status = -1; // the exit status, or -1 when a signal ended the process
  std::string output;
  long peak_kb = 0; // the child's ru_maxrss
  double cpu_seconds = 0;
};

// What a run reads on standard input through a pipe: start, then piece over and over until size
// bytes are written, or for as long as the reader takes them when size is 0.
struct PipedInput {
  std::string start;
  std::string piece;
  std::size_t size = 0;
};

// How a row's run differs from a plain one.
struct RunWith {
  unsigned long file_size_limit = 0;    // as on a nearly full disk
  unsigned long cpu_limit_seconds = 0;  // of processor time, for work that must stay linear
  std::optional<PipedInput> input = {}; // else /dev/null
  std::vector<std::pair<std::string, std::string>> environment = {};
  bool output_closed = false; // standard output is a pipe whose reader has gone
  bool output_full = false;   // standard output is a full device (/dev/full)
};

// Starts a process that writes the input into a pipe; gives the pipe's reading end and the
// process.
std::pair<int, pid_t> feed(const PipedInput &input) {
  int ends[2];
  if (pipe(ends) != 0)
    throw Error("cannot make a pipe");
  const pid_t feeder = fork();
  if (feeder == 0) {
    close(ends[0]);
    std::signal(SIGPIPE, SIG_IGN); // a reader that stops early ends the feeding with EPIPE
    const auto put = [&](const std::string &bytes) {
      return bytes.empty() || write(ends[1], bytes.data(), bytes.size()) > 0;
    };
    bool open = put(input.start);
    for (std::size_t sent = input.start.size(); open && (input.size == 0 || sent < input.size);
         sent += input.piece.size())
      open = put(input.piece);
    _exit(0);
  }
  close(ends[1]);
  return {ends[0], feeder};
}

// Runs the CLI in `folder` with stdout and stderr captured together; wait4 gives its peak memory.
Outcome run_cli(const std::vector<std::string> &args, const fs::path &folder,
                const RunWith &with = {}) {
  test::Command command(KAVLEN_CLI, args);
  const std::string where = folder.string();

  int pipe_ends[2];
  if (pipe(pipe_ends) != 0)
    throw Error("cannot make a pipe");
  int closed_ends[2] = {-1, -1};
  if (with.output_closed && pipe(closed_ends) != 0)
    throw Error("cannot make a pipe");
  const auto [input, feeder] =
      with.input ? feed(*with.input) : std::pair(open("/dev/null", O_RDONLY), pid_t(-1));
  const pid_t child = fork();
  if (child == 0) {
    setsid();                   // no terminal to ask for a key on
    if (with.file_size_limit) { // writes past it fail with EFBIG, as on a full disk
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit cap{with.file_size_limit, with.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &cap);
    }
    if (with.cpu_limit_seconds) { // the kernel ends the run past it, with SIGXCPU or SIGKILL
      const rlimit cap{with.cpu_limit_seconds, with.cpu_limit_seconds + 1};
      setrlimit(RLIMIT_CPU, &cap);
    }
    setenv("TMPDIR", where.c_str(), 1);
    for (const auto &[name, value] : with.environment)
      setenv(name.c_str(), value.c_str(), 1);
    if (with.output_closed)
      close(closed_ends[0]);
    const int output = with.output_closed ? closed_ends[1]
                       : with.output_full ? open("/dev/full", O_WRONLY)
                                          : pipe_ends[1];
    if (chdir(where.c_str()) == 0 && dup2(input, 0) >= 0 && dup2(output, 1) >= 0 &&
        dup2(pipe_ends[1], 2) >= 0) {
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      command.exec();
    }
    _exit(127);
  }
  close(input);
  if (with.output_closed) {
    close(closed_ends[0]);
    close(closed_ends[1]);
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
    throw Error("cannot run " KAVLEN_CLI);
  if (feeder > 0)
    waitpid(feeder, nullptr, 0); // it stops once nothing reads the pipe any more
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

using fixtures::text_of;

std::string file_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A complete 8-bit RGBA PNG whose image data holds only `rows` bytes of rows.
std::string rgba_png(std::uint32_t width, std::uint32_t height, const std::string &rows) {
  return fixtures::png({width, height, 8, 6, rows});
}

// An uncompressed RGB TIFF of width x height pixels whose one strip holds only 10 bytes.
std::string short_rgb_tiff(std::uint32_t width, std::uint32_t height) {
  return fixtures::tiff({width, height, 3, 8, 2, 1, std::string(10, '\0'), width * height * 3});
}

using fixtures::one_image_pdf;
using fixtures::zlib;

// Zlib data of `start` and then `size` zero bytes, made without ever holding them: the deflate
// data of one MiB of zeros, which a full flush ends on a byte and cuts off from what came before,
// is repeated, and the checksum is put together to match.
std::string zlib_zeros(std::size_t size, std::string_view start = {}) {
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string out;
  const auto feed = [&](std::string_view input, int flush) {
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = uInt(input.size());
    do {
      stream.next_out = reinterpret_cast<Bytef *>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  const auto bytes = [](std::string_view data) {
    return reinterpret_cast<const Bytef *>(data.data());
  };
  const std::string zeros(1 << 20, '\0');
  feed(start, Z_FULL_FLUSH);
  uLong checksum = adler32(adler32(0, nullptr, 0), bytes(start), uInt(start.size()));
  if (size >= zeros.size()) {
    const std::size_t piece_start = out.size();
    feed(zeros, Z_FULL_FLUSH);
    const std::string piece = out.substr(piece_start);
    const uLong piece_checksum = adler32(adler32(0, nullptr, 0), bytes(zeros), uInt(zeros.size()));
    for (std::size_t i = 0; i < size / zeros.size(); ++i) {
      if (i > 0)
        out += piece;
      checksum = adler32_combine(checksum, piece_checksum, z_off_t(zeros.size()));
    }
  }
  const std::string_view rest = std::string_view(zeros).substr(0, size % zeros.size());
  feed(rest, Z_FINISH);
  deflateEnd(&stream);
  checksum = adler32(checksum, bytes(rest), uInt(rest.size()));
  out.replace(out.size() - 4, 4, fixtures::big_endian32(std::uint32_t(checksum)));
  return out;
}

// The files a row needs, made in its own folder.
struct Folder {
  fs::path path;

  std::string file(const std::string &name) const { return (path / name).string(); }
  void image(const std::string &name, const Image &pixels) const {
    imageio::save_png(pixels, file(name));
  }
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
  std::string words;              // expected in the output
  const char *existing = "";      // an output file that is there before the run and must stay
  int status = 1;                 // 2 for a usage mistake; 141 for a reader that has gone
  bool needs_permissions = false; // meaningless for root, who writes anywhere
  long peak_limit_kb = default_peak_kb;
  RunWith with = {};
  int lines = 0; // of output, where not the one line (two for a usage mistake) of a failure
};

// The memory budget of a reveal, in kB, for the first image's declared pixels (see the README):
// the image and its payload, with a key its shuffle and the image's bytes in its order, and a
// constant for the program and its libraries. Under the sanitizers the heap's shadow and redzones
// add an eighth and more.
long reveal_budget_kb(double pixels, bool key) {
  const double per_pixel = 3 + 3.0 / 8 + (key ? 12 + 3 : 0);
  return long(per_pixel * pixels * 1.25 / 1024) + default_peak_kb;
}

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
         const std::string jpeg = text_of(imageio::encode_jpeg(noise_image(64, 64, Mode::RGB, 6)));
         f.text("cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3));
       },
       {"protect", "-o", "out.pdf", "cut.jpg"},
       "kavlen-cli: cannot read image 'cut.jpg': "},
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
                              text_of(imageio::encode_jpeg(noise_image(32, 32, Mode::RGB, 3)))));
       },
       {"reveal", "-o", "out.png", "photo.pdf"},
       "kavlen-cli: Wrong key, bit depth, or corrupted data (the page image is stored as JPEG, "
       "which destroys hidden data)"},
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
      {"trace_png_declaring_a_huge_size",
       [](const Folder &f) { f.text("huge.png", rgba_png(13000, 13000, std::string(100, '\0'))); },
       {"trace", "--key", "k", "huge.png"},
       "kavlen-cli: cannot read image 'huge.png': the PNG file is truncated or damaged",
       "",
       1,
       false,
       default_peak_kb,
       {},
       2},
      {"trace_huge_declared_image",
       [](const Folder &f) {
         f.text("huge.pdf", one_image_pdf("/Width 100000 /Height 100000 /ColorSpace /DeviceRGB "
                                          "/BitsPerComponent 8 /Filter /FlateDecode",
                                          zlib(std::string(1000, '\0'))));
       },
       {"trace", "--key", "k", "huge.pdf"},
       "image /Im0: its declared size of 100000 × 100000 pixels is above the limit of "
       "178956970 pixels",
       "",
       1,
       false,
       default_peak_kb,
       {},
       2},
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
                                            zlib_zeros(4000ul * 4000 * 3), 60));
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
      {"disk_full_pdf",
       [](const Folder &f) { f.image("cover.png", noise_image(300, 200, Mode::RGB, 1)); },
       {"protect", "-o", "out.pdf", "--max-dim", "0", "cover.png"},
       "kavlen-cli: cannot write 'out.pdf': File too large",
       "out.pdf",
       1,
       false,
       default_peak_kb,
       {4096}},
      {"disk_full_png",
       [](const Folder &f) { f.document(); },
       {"reveal", "-o", "out.png", "doc.pdf"},
       "kavlen-cli: cannot write 'out.png': File too large",
       "out.png",
       1,
       false,
       default_peak_kb,
       {40}},
      {"output_is_the_secret",
       [](const Folder &f) {
         f.cover();
         f.secret("secret.pdf"); // an image with a document's name
       },
       {"protect", "-o", "secret.pdf", "--secret", "secret.pdf", "cover.png"},
       "kavlen-cli: output 'secret.pdf' is one of the inputs"},
      {"output_is_the_cover_by_a_hard_link",
       [](const Folder &f) {
         f.cover();
         f.secret();
         fs::create_hard_link(f.file("cover.png"), f.file("copy.png"));
       },
       {"embed", "-o", "copy.png", "cover.png", "secret.png"},
       "kavlen-cli: output 'copy.png' is one of the inputs"},
      {"output_is_the_stego_by_a_link",
       [](const Folder &f) {
         f.stego();
         fs::create_symlink("stego.png", f.file("link.png"));
       },
       {"extract", "-o", "link.png", "stego.png"},
       "kavlen-cli: output 'link.png' is one of the inputs"},
      {"truncated_bmp",
       [](const Folder &f) {
         const std::string bmp = fixtures::bmp({40, 30, 24, std::vector<std::string>(30, "x")});
         f.text("cut.bmp", bmp.substr(0, bmp.size() - 100));
       },
       {"protect", "-o", "out.pdf", "cut.bmp"},
       "kavlen-cli: cannot read image 'cut.bmp': the BMP file is truncated",
       "out.pdf"},
      {"bmp_declaring_a_huge_size",
       [](const Folder &f) {
         f.text("huge.bmp",
                fixtures::bmp(
                    {13000, 13000, 8, {}, std::string(6, 'x'), 1, std::string("\x00\x01", 2)}));
       },
       {"protect", "-o", "out.pdf", "huge.bmp"},
       "kavlen-cli: cannot read image 'huge.bmp': the BMP file is truncated or damaged"},
      {"truncated_ppm",
       [](const Folder &f) { f.text("cut.ppm", "P6 4000 3000 255\n" + std::string(100, 'x')); },
       {"protect", "-o", "out.pdf", "cut.ppm"},
       "kavlen-cli: cannot read image 'cut.ppm': "},
      {"ppm_without_a_size",
       [](const Folder &f) { f.text("flat.ppm", "P6 0 1 255\n"); },
       {"info", "flat.ppm"},
       "kavlen-cli: cannot read image 'flat.ppm': the PPM header gives no usable size"},
      {"truncated_gif",
       [](const Folder &f) { f.text("cut.gif", std::string("GIF89a\x10\0\x10\0\x80\0\0", 13)); },
       {"protect", "-o", "out.pdf", "cut.gif"},
       "kavlen-cli: cannot read image 'cut.gif': "},
      {"search_finds_nothing",
       [](const Folder &f) {
         f.text("logo.pdf",
                fixtures::pdf_pages({"/Im0 4 0 R"},
                                    {fixtures::pdf_image(noise_image(8, 8, Mode::RGB))}));
       },
       {"reveal", "--search", "-o", "out.png", "logo.pdf"},
       "kavlen-cli: Wrong key, bit depth, or corrupted data (none of the 1 images of 'logo.pdf' "
       "holds a secret for this key and bit depth)",
       "out.png"},
      // A small file may declare an image within the pixel limit that takes a great deal of memory
      // to decode: reveal keeps to its stated budget, info and capacity read only the header.
      {"reveal_of_a_huge_declared_image",
       [](const Folder &f) {
         f.text("huge.pdf", one_image_pdf("/Width 13000 /Height 13000 /ColorSpace /DeviceRGB "
                                          "/BitsPerComponent 8 /Filter /FlateDecode",
                                          zlib_zeros(13000ul * 13000 * 3)));
       },
       {"reveal", "-o", "out.png", "huge.pdf"},
       "kavlen-cli: Wrong key, bit depth, or corrupted data",
       "out.png",
       1,
       false,
       reveal_budget_kb(13000.0 * 13000, false)},
      {"keyed_reveal_of_a_large_declared_image",
       [](const Folder &f) {
         f.text("large.pdf", one_image_pdf("/Width 4000 /Height 4000 /ColorSpace /DeviceRGB "
                                           "/BitsPerComponent 8 /Filter /FlateDecode",
                                           zlib_zeros(4000ul * 4000 * 3)));
       },
       {"reveal", "--key", "k", "-o", "out.png", "large.pdf"},
       "kavlen-cli: Wrong key, bit depth, or corrupted data",
       "",
       1,
       false,
       reveal_budget_kb(4000.0 * 4000, true)},
      {"capacity_of_a_huge_declared_image",
       [](const Folder &f) {
         f.text("huge.png", fixtures::png({13000, 13000, 8, 2, zlib_zeros(100)}));
         f.text("secret.png", "not an image");
       },
       {"capacity", "--secret", "secret.png", "huge.png"},
       "kavlen-cli: cannot read image 'secret.png': not a known image format",
       "",
       1,
       false,
       small_run_kb},
      // Protect with no covers at all, as when a pattern matches nothing: refused before the
      // output is opened, so an earlier document survives.
      {"protect_without_covers",
       [](const Folder &f) { f.secret(); },
       {"protect", "-o", "album.pdf", "--secret", "secret.png", "--key", "k"},
       "kavlen-cli protect: COVER is required",
       "album.pdf",
       2},
      {"output_name_only_blanks",
       [](const Folder &f) { f.cover(); },
       {"protect", "-o", " ", "cover.png"},
       "the output ' ' names no file: give a name before .pdf",
       "",
       2},
      {"output_name_only_blanks_in_a_folder",
       [](const Folder &f) {
         f.cover();
         f.folder("sub");
       },
       {"protect", "-o", "sub/ ", "cover.png"},
       "the output 'sub/ ' names no file",
       "",
       2},
      // Standard input is kept in an unnamed file and read as one, and what cannot be a document
      // is refused at its start: an endless stream neither fills the memory nor the disk.
      {"endless_standard_input",
       {},
       {"reveal", "-o", "out.png", "-"},
       "kavlen-cli: cannot read PDF 'standard input': not a PDF file",
       "out.png",
       1,
       false,
       small_run_kb,
       {.input = PipedInput{"", std::string(1 << 16, 'y'), 0}}},
      {"endless_standard_input_image",
       {},
       {"info", "-"},
       "kavlen-cli: cannot read image from standard input: not a known image format",
       "",
       1,
       false,
       default_peak_kb,
       {.input = PipedInput{"", std::string(1 << 16, '\0'), 0}}},
      {"long_standard_input_read_as_a_file",
       {},
       {"reveal", "-o", "out.png", "-"},
       "kavlen-cli: cannot read PDF 'standard input': ",
       "out.png",
       1,
       false,
       small_run_kb,
       {.input = PipedInput{"%PDF-1.7\n", std::string(1 << 16, '\0'), 100u << 20}}},
      {"png_with_a_second_header",
       [](const Folder &f) {
         f.cover();
         // Read by other programs as the RGB image of its first header, but as a bitmap after the
         // second one, its secret would silently turn black and white.
         std::string png = rgba_png(4, 2, std::string(2 * 17, '\x40'));
         const std::string bitmap_header = std::string("\0\0\0\4\0\0\0\2\1\0\0\0\0", 13);
         png.insert(png.size() - 12, fixtures::png_chunk("IHDR", bitmap_header));
         f.text("secret.png", png);
       },
       {"protect", "-o", "out.pdf", "--no-gray", "--secret", "secret.png", "cover.png"},
       "kavlen-cli: cannot read image 'secret.png': the PNG file is damaged: it has more than one "
       "IHDR chunk",
       "out.pdf"},
      {"png_declaring_the_largest_size",
       [](const Folder &f) { f.text("wide.png", rgba_png(0x7fffffff, 0x7fffffff, "")); },
       {"info", "wide.png"},
       "kavlen-cli: cannot read image 'wide.png': 2147483647 × 2147483647 pixels is more than the "
       "178956970 allowed"},
      // An empty key given on purpose is no key only with --no-key.
      {"empty_key_option",
       [](const Folder &f) {
         f.cover();
         f.secret();
       },
       {"protect", "-o", "out.pdf", "--key", "", "--secret", "secret.png", "cover.png"},
       "the key given with --key is empty: give --no-key to use no key on purpose",
       "out.pdf",
       2},
      {"empty_key_variable",
       [](const Folder &f) { f.document(); },
       {"reveal", "-o", "out.png", "doc.pdf"},
       "KAVLEN_KEY is empty: give --no-key",
       "",
       2,
       false,
       default_peak_kb,
       {.environment = {{"KAVLEN_KEY", ""}}}},
      {"empty_key_file",
       [](const Folder &f) {
         f.stego();
         f.text("empty.key", "\n");
       },
       {"extract", "-o", "out.png", "--key-file", "empty.key", "stego.png"},
       "key file 'empty.key' is empty: give --no-key",
       "",
       2},
      {"key_file_of_two_lines",
       [](const Folder &f) {
         f.document();
         f.text("two.key", "first line\nsecond line\n");
       },
       {"reveal", "-o", "out.png", "--key-file", "two.key", "doc.pdf"},
       "kavlen-cli: cannot read key file 'two.key': it holds more than one line, and a key is one "
       "line",
       "out.png"},
      {"key_file_and_document_both_from_standard_input",
       {},
       {"reveal", "-o", "out.png", "--key-file", "-", "-"},
       "--key-file - and the input - would both read standard input",
       "",
       2},
      {"no_key_and_no_terminal",
       [](const Folder &f) { f.document(); },
       {"reveal", "-o", "out.png", "-"},
       "no key given, and no terminal to ask on",
       "",
       2,
       false,
       default_peak_kb,
       {.input = PipedInput{"", std::string(1000, 'x'), 1000}}},
      {"output_is_the_key_file",
       [](const Folder &f) {
         f.document();
         f.text("key.png", "a key\n");
       },
       {"reveal", "-o", "key.png", "--key-file", "key.png", "doc.pdf"},
       "kavlen-cli: output 'key.png' is one of the inputs"},
      // Document texts that are not UTF-8, or hold what XML cannot carry, would make the document
      // information and the XMP metadata disagree.
      {"author_not_utf8",
       [](const Folder &f) { f.cover(); },
       {"protect", "-o", "out.pdf", "--author", "Caf\xe9", "cover.png"},
       "option '--author' is not valid UTF-8 text (bad byte at offset 3)",
       "out.pdf",
       2},
      {"note_with_an_overlong_slash",
       [](const Folder &f) { f.cover(); },
       {"protect", "-o", "out.pdf", "--note", std::string("a\xc0\xaf") + "b", "cover.png"},
       "option '--note' is not valid UTF-8 text (bad byte at offset 1)",
       "",
       2},
      {"author_with_a_noncharacter",
       [](const Folder &f) { f.cover(); },
       {"protect", "-o", "out.pdf", "--author", "A\xef\xbf\xbe", "cover.png"},
       "option '--author' holds U+FFFE (at offset 1), which a document's XML metadata cannot carry",
       "",
       2},
      {"capacity_of_a_cover_that_shrinks_to_nothing",
       [](const Folder &f) { f.image("narrow.png", noise_image(1, 2000, Mode::RGB)); },
       {"capacity", "narrow.png"},
       "kavlen-cli: cannot shrink cover 'narrow.png' of 1 × 2000 to 0 × 1024: a side would be 0 "
       "pixels"},
      {"protect_of_a_cover_that_shrinks_to_nothing",
       [](const Folder &f) { f.image("narrow.png", noise_image(1, 2000, Mode::RGB)); },
       {"protect", "-o", "out.pdf", "narrow.png"},
       "kavlen-cli: cannot shrink cover 'narrow.png' of 1 × 2000 to 0 × 1024: a side would be 0 "
       "pixels"},
      {"png_taller_than_the_image_library_takes",
       [](const Folder &f) {
         f.text("tall.png", fixtures::png({1, 178956970, 8, 0, std::string(2000, '\0')}));
       },
       {"info", "tall.png"},
       "kavlen-cli: cannot read image 'tall.png': 1 × 178956970 pixels has a side longer than the "
       "10000000 pixels allowed"},
      {"fill_without_a_secret",
       [](const Folder &f) { f.cover(); },
       {"capacity", "--fill", "50", "cover.png"},
       "--fill sets the share the secret is fitted to: give the secret with --secret",
       "",
       2},
      {"protect_fill_without_a_secret",
       [](const Folder &f) { f.cover(); },
       {"protect", "-o", "out.pdf", "--fill", "50", "cover.png"},
       "--fill sets the share the secret is fitted to: give the secret with --secret",
       "",
       2},
      {"png_output_of_only_its_ending",
       [](const Folder &f) { f.stego(); },
       {"extract", "-o", " .png", "stego.png"},
       "the output ' .png' names no file: give a name before .png",
       "",
       2},
      {"cover_from_standard_input",
       {},
       {"protect", "-o", "out.pdf", "-"},
       "protect reads its images from files, not from standard input: give a file name instead "
       "of -",
       "",
       2},
      {"output_through_a_dangling_link",
       [](const Folder &f) {
         f.stego();
         fs::create_symlink("gone/secret.png", f.path / "out.png");
       },
       {"extract", "-o", "out.png", "stego.png"},
       "kavlen-cli: cannot write 'out.png': it is a symbolic link to 'gone/secret.png', which does "
       "not exist"},
      {"piped_protect_with_a_full_temporary_folder",
       [](const Folder &f) { f.image("cover.png", noise_image(300, 200, Mode::RGB)); },
       {"protect", "-o", "-", "cover.png"},
       "kavlen-cli: cannot write standard output: cannot keep the output in a temporary file in '",
       "",
       1,
       false,
       default_peak_kb,
       {.file_size_limit = 4096}},
      // A reader that stops early ends a piped protect at once, silently, leaving nothing in the
      // temporary folder.
      {"protect_to_a_closed_pipe",
       [](const Folder &f) { f.image("cover.png", noise_image(300, 200, Mode::RGB)); },
       {"protect", "-o", "-", "cover.png"},
       "",
       "",
       141,
       false,
       default_peak_kb,
       {.output_closed = true}},
  };

  // Documents made to cost more than their size: a walk of pages and forms that must stay linear,
  // and images declaring far more pixels than their data holds, for which no key order is made.
  const auto short_image = [](int width) {
    return fixtures::pdf_stream(
        "/Type /XObject /Subtype /Image /Width " + std::to_string(width) +
            " /Height 13000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
        zlib(std::string(10 * 13000 * 3, '\0'), 9));
  };
  const std::vector<Row> costly = {
      {"form_fan_out_on_every_page",
       [](const Folder &f) {
         // 10,000 pages name one form that names 5,000 empty forms: 50 million forms to enter if
         // each page entered them again.
         std::string named;
         for (int i = 0; i < 5000; ++i)
           named += "/F" + std::to_string(i) + " " + std::to_string(10004 + i) + " 0 R ";
         std::vector<std::string> forms(5001, fixtures::pdf_form(""));
         forms[0] = fixtures::pdf_form(named);
         f.text("fan.pdf",
                fixtures::pdf_pages(std::vector<std::string>(10000, "/Fm0 10003 0 R"), forms));
       },
       {"reveal", "--search", "--key", "k", "-o", "out.png", "fan.pdf"},
       "kavlen-cli: 'fan.pdf' holds no image to read a secret from",
       "out.png",
       1,
       false,
       2 * default_peak_kb, // the 15,000 objects parsed, and under the sanitizers what they freed
       {.cpu_limit_seconds = 10}},
      {"short_huge_image_with_a_key",
       [&](const Folder &f) {
         f.text("short.pdf", fixtures::pdf_pages({"/Im0 4 0 R"}, {short_image(13000)}));
       },
       {"reveal", "--key", "k", "-o", "out.png", "short.pdf"},
       "bytes of data cannot hold its declared 13000 × 13000 pixels",
       "out.png",
       1,
       false,
       small_run_kb},
      {"four_short_huge_images_searched_with_a_key",
       [&](const Folder &f) {
         f.text("short.pdf",
                fixtures::pdf_pages({"/Im0 7 0 R", "/Im0 8 0 R", "/Im0 9 0 R", "/Im0 10 0 R"},
                                    {short_image(13000), short_image(12999), short_image(12998),
                                     short_image(12997)}));
       },
       {"reveal", "--search", "--key", "k", "-o", "out.png", "short.pdf"},
       "kavlen-cli: cannot read PDF 'short.pdf': page 1 image /Im0: its 413 bytes of data cannot "
       "hold its declared 13000 × 13000 pixels (none of the 4 images can be read)",
       "out.png",
       1,
       false,
       small_run_kb},
  };
  table.insert(table.end(), costly.begin(), costly.end());

  // A report that cannot be written is a failure, said on standard error; a reader that has gone
  // ends the run silently, as a closed pipe does for any command-line program.
  const std::vector<std::vector<std::string>> reports = {
      {"info", "cover.png"},     {"info", "--json", "cover.png", "cover.png"},
      {"capacity", "cover.png"}, {"capacity", "--json", "cover.png"},
      {"analyze", "doc.pdf"},    {"analyze", "--json", "doc.pdf"},
      {"info", "--help"},        {"--version"}};
  for (const auto &args : reports) {
    std::string name = "report_of";
    for (const std::string &arg : args)
      name +=
          "_" + std::string(arg.starts_with("--") ? arg.substr(2) : arg.substr(0, arg.find('.')));
    const auto make = [](const Folder &f) {
      f.cover();
      f.document();
    };
    table.push_back({name + "_to_a_full_device",
                     make,
                     args,
                     "kavlen-cli: cannot write the report: No space left on device",
                     "",
                     1,
                     false,
                     default_peak_kb,
                     {.output_full = true}});
    table.push_back({name + "_to_a_closed_pipe",
                     make,
                     args,
                     "",
                     "",
                     141,
                     false,
                     default_peak_kb,
                     {.output_closed = true}});
  }

  // Documents of a few kB whose filters, stacked on one another, give far more than their data
  // may inflate to, all the layers together: each is refused within a second of processor time
  // and 200 MB, however it is read.
  const auto image = [](const std::string &entries, std::string_view data) {
    return fixtures::pdf_stream("/Type /XObject /Subtype /Image " + entries, data);
  };
  const auto stacked = [&](const Folder &f) {
    // 507 MB of samples in about a kB.
    static const std::string over =
        image("/Width 13000 /Height 13000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
              "/Filter [/FlateDecode /FlateDecode]",
              zlib(zlib_zeros(13000ul * 13000 * 3), 9));
    // A middle layer gives 1 GB, of which the last one reads only the start.
    static const std::string burst =
        image("/Width 32 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
              "/Filter [/FlateDecode /FlateDecode /FlateDecode /FlateDecode]",
              zlib(zlib(zlib_zeros(1ul << 30, zlib(std::string(32 * 32 * 3, '\0'))), 9), 9));
    // 169 million pixels from 660 kB of JPEG data, which noise keeps from compressing further.
    static const std::string jpeg = image(
        "/Width 13000 /Height 13000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Filter [/FlateDecode /FlateDecode /DCTDecode]",
        zlib(zlib(fixtures::flat_jpeg(13000, 13000, text_of(noise_image(40, 25, Mode::L).pixels())),
                  9),
             9));
    f.text("over.pdf", fixtures::pdf_pages({"/Im0 4 0 R"}, {over}));
    f.text("burst.pdf", fixtures::pdf_pages({"/Im0 4 0 R"}, {burst}));
    f.text("jpeg.pdf", fixtures::pdf_pages({"/Im0 4 0 R"}, {jpeg}));
    f.text("stacked.pdf",
           fixtures::pdf_pages({"/Im0 6 0 R", "/Im0 7 0 R", "/Im0 8 0 R"}, {over, burst, jpeg}));
  };
  const RunWith one_second = {.cpu_limit_seconds = 1};
  const std::vector<Row> stacked_filters = {
      {"flate_over_flate_with_a_key",
       stacked,
       {"reveal", "--key", "k", "-o", "out.png", "over.pdf"},
       "bytes of data cannot hold its declared 13000 × 13000 pixels",
       "out.png",
       1,
       false,
       200 * 1024,
       one_second},
      {"stacked_filters_searched_with_a_key",
       stacked,
       {"reveal", "--search", "--key", "k", "-o", "out.png", "stacked.pdf"},
       "kavlen-cli: cannot read PDF 'stacked.pdf': page 1 image /Im0: its 1483 bytes of data "
       "cannot hold its declared 13000 × 13000 pixels (none of the 3 images can be read)",
       "out.png",
       1,
       false,
       200 * 1024,
       one_second},
      {"stacked_filters_analysed",
       stacked,
       {"analyze", "over.pdf", "burst.pdf", "jpeg.pdf"},
       "kavlen-cli: 3 of 3 files could not be analysed in full",
       "",
       1,
       false,
       200 * 1024,
       one_second,
       5}, // each file's error, the summary, and the reminder of what the tests prove
  };
  table.insert(table.end(), stacked_filters.begin(), stacked_filters.end());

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
  // The runs have no terminal to ask for a key on: a row that needs a key and names none says
  // --no-key, unless the key is what it is about (a usage mistake).
  for (Row &row : table) {
    const auto &args = row.args;
    const bool needs_key =
        args[0] == "reveal" || args[0] == "extract" || args[0] == "embed" ||
        (args[0] == "protect" && std::find(args.begin(), args.end(), "--secret") != args.end());
    const bool names_key = std::any_of(args.begin(), args.end(), [](const std::string &arg) {
      return arg == "--key" || arg == "--key-file" || arg == "--no-key";
    });
    if (needs_key && !names_key && row.status != 2)
      row.args.insert(row.args.begin() + 1, "--no-key");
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

  const Outcome outcome = run_cli(row.args, dir.path(), row.with);
  EXPECT_EQ(outcome.status, row.status) << outcome.output;
  EXPECT_NE(outcome.output.find(row.words), std::string::npos)
      << "expected \"" << row.words << "\" in:\n"
      << outcome.output;
  // The message is all there is: one line, nothing from the libraries underneath; a usage mistake
  // adds where to read the usage, a command of several files how many failed, and a reader that
  // went away is no failure to speak of.
  const long lines = row.lines ? row.lines : row.status == 141 ? 0 : row.status == 2 ? 2 : 1;
  EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), lines)
      << outcome.output;
  if (lines > 0) {
    EXPECT_EQ(outcome.output.rfind(row.status == 2 ? "kavlen-cli " : "kavlen-cli: ", 0), 0u)
        << outcome.output;
  }
  if (lines == 2 && row.status == 2) {
    EXPECT_NE(outcome.output.find("\nRun 'kavlen-cli "), std::string::npos) << outcome.output;
  }
  EXPECT_EQ(snapshot(dir.path()), before) << "the folder changed";
  EXPECT_LT(outcome.peak_kb, row.peak_limit_kb);
  RecordProperty("peak_kb", std::to_string(outcome.peak_kb));
  RecordProperty("cpu_ms", std::to_string(int(outcome.cpu_seconds * 1000)));

  std::error_code ignored; // let the folder be removed again
  for (const auto &entry : fs::recursive_directory_iterator(dir.path(), ignored))
    if (entry.is_directory())
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

INSTANTIATE_TEST_SUITE_P(cli, bad_input, testing::ValuesIn(rows()),
                         [](const auto &param_info) { return param_info.param.name; });

} // namespace
} // namespace kavlen
