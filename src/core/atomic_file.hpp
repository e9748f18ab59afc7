#pragma once

#include "core/file.hpp"

#include <cstdint>
#include <functional>
#include <optional>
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
// temporary file is removed. A new file gets 0666 & ~umask; a replaced file keeps its mode where
// the file system stores modes, and its owner and group where the process may set them. A target
// that is a symbolic link is written through the link; one that names no file is refused. The path
// "-" is standard output: the bytes gather in an unnamed file in the temporary folder and are
// copied there by commit(). Every failure throws Error "cannot write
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
  bool unnamed_ = false;                 // fd_ is a file without a name
  std::optional<TemporaryFile> spooled_; // for standard output: where the bytes gather
  int slot_ = -1;                        // in the list of temporary files that a signal removes
  std::vector<std::uint8_t> buffer_;
};

// Writes the bytes to path through an AtomicFile.
void write_file_atomically(const std::string &path, std::span<const std::uint8_t> bytes);

} // namespace kavlen
