#include "core/file.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cerrno>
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

bool same_file(const std::string &a, const std::string &b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace kavlen
