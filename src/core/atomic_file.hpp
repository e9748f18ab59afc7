#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen {

// A file that is written in full or not at all. The bytes go to a temporary file in the target's
// folder: one without a name (O_TMPFILE) where the file system allows it, else a hidden one named
// after the target, the host and the process, which a later AtomicFile for the same target removes
// once that process is gone. commit() flushes it to the disk and renames it over the target. Until
// then the target is untouched, and when anything fails, or the object dies uncommitted, the
// temporary file is removed. A new file gets 0666 & ~umask; a replaced file keeps its mode, and its
// owner and group where the process may set them. A target that is a symbolic link is written
// through the link. The path "-" is standard output: the bytes gather in an unnamed file in the
// temporary folder and are copied there by commit(). Every failure throws Error "cannot write
// '<path>': <system reason>".
class AtomicFile {
public:
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);

  // Makes the written bytes the target's content. before_rename, when set, is called with the
  // temporary file's path once its bytes are on the disk, and may throw to abort.
  // For standard output, before_rename is called before the copy.
  void commit(const std::function<void(const std::string &temp_path)> &before_rename = {});

  const std::string &path() const { return path_; }

  static constexpr std::string_view standard_output = "-";

private:
  void open_named(const std::string &folder);
  void name_temporary(const std::string &folder);
  void flush_buffer();
  void write_all(std::span<const std::uint8_t> bytes);
  void copy_to_standard_output();
  [[noreturn]] void fail(int error);
  void discard() noexcept;

  std::string path_;   // as given, for messages
  std::string target_; // where the rename goes: path_, or what its symbolic link names
  std::string temp_;   // the temporary file's name, while it has one
  int fd_ = -1;
  bool unnamed_ = false; // fd_ is a file without a name
  bool to_standard_output_ = false;
  int slot_ = -1; // in the list of temporary files that a signal removes
  std::vector<std::uint8_t> buffer_;
};

// Writes the bytes to path through an AtomicFile.
void write_file_atomically(const std::string &path, std::span<const std::uint8_t> bytes);

// The steps of a commit, for the fault hook below.
enum class FileStep { open_unnamed, write, sync, link, close, rename, sync_folder };

// A test seam: when set, it is asked before every step, and a non-zero errno it returns makes
// that step fail with that error. Not for production use.
void set_file_fault_hook(std::function<int(FileStep)> hook);

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove every temporary file of a
// live AtomicFile and then end the process with status 128 + the signal number, silently: a reader
// that closed its end of a pipe stops the program as cleanly as an interrupt. For programs, not
// libraries; call once at start-up.
void remove_temporary_files_on_signals();

} // namespace kavlen
