#include "core/atomic_file.hpp"

#include "core/error.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavlen {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t buffer_size = std::size_t(1) << 20;

std::function<int(FileStep)> &fault_hook() {
  static std::function<int(FileStep)> hook;
  return hook;
}

// The error a step fails with: the hook's, else the system call's.
int injected(FileStep step) { return fault_hook() ? fault_hook()(step) : 0; }

// The temporary files of live AtomicFiles, where a signal handler can reach them: fixed slots,
// so that the handler neither allocates nor follows pointers that may be freed under it. A slot
// is free, claimed (being filled) or live; the handler removes only live ones.
enum SlotState { free_slot, claimed_slot, live_slot };
struct TemporarySlot {
  std::atomic<int> state{free_slot};
  char path[PATH_MAX];
};
std::array<TemporarySlot, 64> temporary_slots;

int register_temporary(const std::string &path) {
  if (path.size() >= PATH_MAX)
    return -1;
  for (std::size_t i = 0; i < temporary_slots.size(); ++i) {
    TemporarySlot &slot = temporary_slots[i];
    int expected = free_slot;
    if (!slot.state.compare_exchange_strong(expected, claimed_slot))
      continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(live_slot, std::memory_order_release);
    return int(i);
  }
  return -1; // more live files than slots: such a file is only removed by its object
}

void unregister_temporary(int slot) {
  if (slot >= 0)
    temporary_slots[std::size_t(slot)].state.store(free_slot, std::memory_order_release);
}

extern "C" void remove_temporaries_and_exit(int signal_number) {
  for (TemporarySlot &slot : temporary_slots)
    if (slot.state.load(std::memory_order_acquire) == live_slot)
      ::unlink(slot.path);
  ::_exit(128 + signal_number);
}

// What a write to path really replaces: the file a symbolic link names, else path itself.
std::string resolved_target(const std::string &path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code error;
    const fs::path target = fs::weakly_canonical(path, error);
    if (!error)
      return target.string();
  }
  return path;
}

} // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  if (path_.empty())
    throw Error("cannot write a file without a name");
  target_ = resolved_target(path_);
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode))
    throw file_error("write", path_, EISDIR);

  const fs::path target(target_);
  // Long names are cut, so that the suffix stays within the file system's limit on a name.
  const std::string stem = "." + target.filename().string().substr(0, 200) + ".";
  std::random_device entropy;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", entropy());
    temp_ = (target.parent_path() / (stem + suffix + ".tmp")).string();
    // 0666 before the umask: a new file gets the permissions the user's umask allows.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST)
      throw file_error("write", path_, errno);
  }
  if (fd_ < 0)
    throw file_error("write", path_, EEXIST);
  slot_ = register_temporary(temp_);
  if (exists) {
    if (::fchmod(fd_, existing.st_mode & 07777) != 0)
      fail(errno);
    // Only the owner's own files or root's may change hands; where that is not allowed, the
    // group alone may still be kept. Neither failure stops the write.
    if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0)
      (void)!::fchown(fd_, uid_t(-1), existing.st_gid);
  }
  buffer_.reserve(buffer_size);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (!temp_.empty())
    ::unlink(temp_.c_str());
  temp_.clear();
  unregister_temporary(slot_);
  slot_ = -1;
}

void AtomicFile::fail(int error) {
  discard();
  throw file_error("write", path_, error);
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
  if (temp_.empty())
    throw Error("cannot write '" + path_ + "': the file is already closed");
  if (buffer_.size() + bytes.size() > buffer_size) {
    flush_buffer();
    if (bytes.size() >= buffer_size) { // a large piece goes to the file as it is
      write_all(bytes);
      return;
    }
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void AtomicFile::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
}

void AtomicFile::flush_buffer() {
  write_all(buffer_);
  buffer_.clear();
}

void AtomicFile::write_all(std::span<const std::uint8_t> bytes) {
  const std::uint8_t *next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    if (const int error = injected(FileStep::write))
      fail(error);
    const ssize_t written = ::write(fd_, next, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      fail(written < 0 ? errno : EIO);
    next += written;
    left -= std::size_t(written);
  }
}

void AtomicFile::commit(const std::function<void(const std::string &temp_path)> &before_rename) {
  if (temp_.empty())
    throw Error("cannot write '" + path_ + "': the file is already closed");
  flush_buffer();
  // On the disk before the rename, so that a crash cannot leave an empty file in its place.
  if (const int error = injected(FileStep::sync); error || ::fsync(fd_) != 0)
    fail(error ? error : errno);
  const int fd = std::exchange(fd_, -1);
  if (const int error = injected(FileStep::close); error || ::close(fd) != 0)
    fail(error ? error : errno);
  if (before_rename) {
    try {
      before_rename(temp_);
    } catch (...) {
      discard();
      throw;
    }
  }
  if (const int error = injected(FileStep::rename);
      error || std::rename(temp_.c_str(), target_.c_str()) != 0)
    fail(error ? error : errno);
  unregister_temporary(slot_);
  slot_ = -1;
  temp_.clear();

  // The rename itself reaches the disk only with the folder. A file system that cannot sync a
  // folder (EINVAL) has nothing to do here.
  const std::string folder = fs::path(target_).parent_path().empty()
                                 ? std::string(".")
                                 : fs::path(target_).parent_path().string();
  int error = injected(FileStep::sync_folder);
  if (!error) {
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0 || (::fsync(folder_fd) != 0 && errno != EINVAL))
      error = errno;
    if (folder_fd >= 0)
      ::close(folder_fd);
  }
  if (error)
    throw file_error("write", path_, error);
}

void write_file_atomically(const std::string &path, std::span<const std::uint8_t> bytes) {
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

void set_file_fault_hook(std::function<int(FileStep)> hook) { fault_hook() = std::move(hook); }

void remove_temporary_files_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_exit;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal_number, &action, nullptr);
}

} // namespace kavlen
