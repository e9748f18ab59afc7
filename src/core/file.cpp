#include "core/file.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavlen {

FileReader::FileReader(const std::string &path, std::string what)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), what_(std::move(what)) {
  if (fd_ < 0)
    throw Error("cannot read " + what_ + ": " + system_reason(errno));
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || S_ISDIR(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(fd_);
    throw Error("cannot read " + what_ + ": " + system_reason(error));
  }
  if (S_ISREG(status.st_mode))
    regular_size_ = std::size_t(status.st_size);
}

FileReader::~FileReader() { ::close(fd_); }

std::size_t FileReader::read(std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t got = ::read(fd_, into.data(), into.size());
    if (got >= 0)
      return std::size_t(got);
    if (errno != EINTR)
      throw Error("cannot read " + what_ + ": " + system_reason(errno));
  }
}

std::vector<std::uint8_t> read_file(const std::string &path, const std::string &what,
                                    std::size_t limit) {
  FileReader file(path, what);
  std::vector<std::uint8_t> bytes;
  // A regular file's size is known; a pipe or device grows the buffer as it reads.
  bytes.reserve(std::min(file.regular_size(), limit));
  std::uint8_t chunk[1 << 16];
  while (bytes.size() < limit) {
    const std::size_t got =
        file.read(std::span(chunk).first(std::min(sizeof chunk, limit - bytes.size())));
    if (got == 0)
      break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

std::string temporary_folder() {
  const char *folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

std::string descriptor_path(int descriptor) {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(descriptor);
}

int open_unnamed_file(const std::string &folder) {
  int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // EOPNOTSUPP: a file system without O_TMPFILE; EISDIR: a kernel without it.
  if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string pattern = (std::filesystem::path(folder) / ".kavlen-XXXXXX").string();
    descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0)
      ::unlink(pattern.c_str());
  }
  if (descriptor < 0)
    throw Error("cannot make a temporary file in '" + folder + "': " + system_reason(errno));
  return descriptor;
}

int write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return written < 0 ? errno : EIO;
    done += std::size_t(written);
  }
  return 0;
}

StandardInputFile::StandardInputFile(
    const std::string &what,
    const std::function<void(std::span<const std::uint8_t> start)> &check_start) {
  constexpr std::size_t start_size = 1024;
  std::vector<std::uint8_t> chunk(std::size_t(1) << 16);
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
      ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
    const ssize_t got = ::pread(STDIN_FILENO, chunk.data(), start_size, 0);
    if (got < 0)
      throw Error("cannot read " + what + ": " + system_reason(errno));
    check_start(std::span(chunk).first(std::size_t(got)));
    path_ = "/dev/stdin";
    return;
  }
  FileReader input("/dev/stdin", what);
  std::size_t held = 0; // bytes in chunk not yet copied
  bool checked = false;
  copy_ = open_unnamed_file(temporary_folder());
  try {
    for (;;) {
      const std::size_t got = input.read(std::span(chunk).subspan(held));
      held += got;
      if (!checked && (held >= start_size || got == 0)) {
        check_start(std::span(chunk).first(std::min(held, start_size)));
        checked = true;
      }
      if (checked && (held == chunk.size() || got == 0)) {
        if (const int error = write_all(copy_, std::span(chunk).first(held)))
          throw Error("cannot read " + what +
                      ": cannot keep a copy in a temporary file: " + system_reason(error));
        held = 0;
      }
      if (got == 0)
        break;
    }
  } catch (...) {
    ::close(copy_);
    throw;
  }
  path_ = descriptor_path(copy_);
}

StandardInputFile::~StandardInputFile() {
  if (copy_ >= 0)
    ::close(copy_);
}

bool same_file(const std::string &a, const std::string &b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace kavlen
