#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Writes all of bytes to the descriptor, again after an interruption; returns 0, or the errno of
// the failure.
int write_all(int descriptor, std::span<const std::uint8_t> bytes);

// The folder for temporary files: $TMPDIR when it is set, else /tmp.
std::string temporary_folder();

// A path that opens the file of this process's open descriptor again, also for another process
// of the same user: "/proc/PID/fd/N".
std::string descriptor_path(int descriptor);

// A file without a name in folder, open for reading and writing: made with O_TMPFILE where the
// file system allows it, else made and unlinked at once. Nothing of it stays behind when its
// descriptor is closed, whatever ends the process. Throws Error "cannot make a temporary file in
// '<folder>': <system reason>".
int open_unnamed_file(const std::string &folder);

// Standard input as a file that can be opened by path, read at random and read again: the file
// itself when standard input is a regular file read from its start, else its bytes copied into an
// unnamed temporary file. check_start is shown the first KiB (all of a shorter input) before the
// rest is read, and throws to stop at once on input that cannot be what is asked for: an endless
// stream of something else is refused without filling the disk. Errors say "cannot read <what>:
// <reason>".
class StandardInputFile {
public:
  StandardInputFile(const std::string &what,
                    const std::function<void(std::span<const std::uint8_t> start)> &check_start);
  ~StandardInputFile();
  StandardInputFile(const StandardInputFile &) = delete;
  StandardInputFile &operator=(const StandardInputFile &) = delete;

  const std::string &path() const { return path_; }

private:
  int copy_ = -1;
  std::string path_;
};

// Whether the two paths name the same existing file (the same device and inode), also through
// symbolic or hard links.
bool same_file(const std::string &a, const std::string &b);

} // namespace kavlen
