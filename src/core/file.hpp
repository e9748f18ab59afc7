#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace kavlen {

// A file open for reading, closed when this goes. Errors say "cannot read <what>: <system
// reason>".
class FileReader {
public:
  // Opens the file at path; a folder is refused.
  FileReader(const std::string &path, std::string what);
  ~FileReader();
  FileReader(const FileReader &) = delete;
  FileReader &operator=(const FileReader &) = delete;

  // The size of a regular file when it was opened; 0 for a pipe or a device.
  std::size_t regular_size() const { return regular_size_; }
  // The next bytes, at most into.size() of them: 0 only at the end of the file.
  std::size_t read(std::span<std::uint8_t> into);

private:
  int fd_;
  std::string what_;
  std::size_t regular_size_ = 0;
};

// The bytes of the file at path, at most `limit` of them (the start of the file when it is
// longer). Throws Error "cannot read <what>: <system reason>", e.g. for a missing file or a
// folder.
std::vector<std::uint8_t> read_file(const std::string &path, const std::string &what,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

// Whether the two paths name the same existing file (the same device and inode), also through
// symbolic or hard links.
bool same_file(const std::string &a, const std::string &b);

} // namespace kavlen
