#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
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

// write_all to standard output; throws Error "cannot write to standard output: <reason>".
void write_standard_output(std::span<const std::uint8_t> bytes);

// The folder for temporary files: $TMPDIR when it is set, else /tmp.
std::string temporary_folder();

// A path that opens the file of this process's open descriptor again, also for another process
// of the same user: "/proc/PID/fd/N".
std::string descriptor_path(int descriptor);

// A temporary file in folder, open for reading and writing, gone when this goes. Without a name
// where the file system allows a file without a name to be opened again through
// descriptor_path(); else a hidden named file, which remove_temporary_files_on_signals() removes
// too (a file system over FUSE, say, may drop an unlinked file's data). Throws Error "cannot make a
// temporary file in '<folder>': <system reason>".
class TemporaryFile {
public:
  explicit TemporaryFile(const std::string &folder);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  int descriptor() const { return fd_; }
  // A path that opens the file again.
  const std::string &path() const { return path_; }

private:
  int fd_ = -1;
  std::string path_;
  bool named_ = false;
  int slot_ = -1;
};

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
  std::optional<TemporaryFile> copy_;
  std::string path_;
};

// Remembers a temporary file's path where a signal handler can reach it; returns its slot for
// forget_temporary, or -1 when every slot is taken (the file is then removed only by its owner).
int remember_temporary(const std::string &path);
void forget_temporary(int slot);

// Removes every remembered temporary file; safe in a signal handler.
void remove_temporary_files() noexcept;

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove every remembered temporary
// file and then end the process with status 128 + the signal number, silently: a reader that
// closed its end of a pipe stops the program as cleanly as an interrupt. For programs, not
// libraries; call once at start-up.
void remove_temporary_files_on_signals();

// The steps of writing a file, for the fault hook below.
enum class FileStep { open_unnamed, reopen, chmod, write, sync, link, close, rename, sync_folder };

// A test seam: when set, it is asked before every step, and a non-zero errno it returns makes
// that step fail with that error. Not for production use.
void set_file_fault_hook(std::function<int(FileStep)> hook);

// The error the hook gives for a step, 0 without one.
int injected_fault(FileStep step);

// Whether the two paths name the same existing file (the same device and inode), also through
// symbolic or hard links.
bool same_file(const std::string &a, const std::string &b);

} // namespace kavlen
