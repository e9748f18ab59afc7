#include "core/file.hpp"

#include "core/error.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavlen {

std::vector<std::uint8_t> read_file(const std::string &path, const std::string &what,
                                    std::size_t limit) {
  const auto failure = [&](int error) {
    return Error("cannot read " + what + ": " + system_reason(error));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw failure(errno);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw failure(error);
  }
  std::vector<std::uint8_t> bytes;
  // A regular file's size is known; a pipe or device grows the buffer as it reads.
  if (S_ISREG(status.st_mode))
    bytes.reserve(std::min<std::size_t>(std::size_t(status.st_size), limit));
  std::uint8_t chunk[1 << 16];
  while (bytes.size() < limit) {
    const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw failure(error);
    }
    if (got == 0)
      break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  ::close(fd);
  return bytes;
}

bool same_file(const std::string &a, const std::string &b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace kavlen
