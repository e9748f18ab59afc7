#include "core/atomic_file.hpp"

#include "core/error.hpp"
#include "core/file.hpp"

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

#include <dirent.h>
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

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text)
    hash = (hash ^ std::uint8_t(c)) * 16777619u;
  return hash;
}

// What names a temporary file after its maker: the host, so that another machine's files on a
// shared folder are left alone, and this boot of it, so that files of a process from before a
// restart count as gone although their number may be in use again.
struct Maker {
  std::uint32_t host = 0;
  std::uint32_t boot = 0;
};

const Maker &this_maker() {
  static const Maker maker = [] {
    char host[256] = {};
    (void)::gethostname(host, sizeof host - 1);
    char boot[64] = {};
    if (FILE *file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
      (void)!std::fgets(boot, sizeof boot, file);
      std::fclose(file);
    }
    return Maker{fnv1a(host), fnv1a(boot)};
  }();
  return maker;
}

// ".<target name>.": the start of every temporary file's name for the target; long names are cut,
// so that the rest stays within the file system's limit on a name.
std::string temporary_prefix(const fs::path &target) {
  return "." + target.filename().string().substr(0, 180) + ".";
}

// Removes the temporary files for the target that a process of this host left behind when it
// was killed: those whose maker is gone. Others are left, and so is a name that does not parse.
void remove_stale_temporaries(const std::string &folder, const fs::path &target) {
  const std::string prefix = temporary_prefix(target);
  DIR *listing = ::opendir(folder.c_str());
  if (!listing)
    return;
  const Maker &maker = this_maker();
  while (const dirent *entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
      continue;
    const std::string middle(name.substr(prefix.size(), name.size() - prefix.size() - 4));
    unsigned host = 0, boot = 0, random = 0;
    int pid = 0, used = 0;
    if (std::sscanf(middle.c_str(), "%8x-%8x-%d-%8x%n", &host, &boot, &pid, &random, &used) != 4 ||
        std::size_t(used) != middle.size() || host != maker.host || pid <= 0)
      continue;
    const bool gone = boot != maker.boot || (::kill(pid, 0) != 0 && errno == ESRCH);
    if (gone)
      ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

} // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  if (path_.empty())
    throw Error("cannot write a file without a name");
  buffer_.reserve(buffer_size);
  if (path_ == standard_output) {
    path_ = "standard output";
    fd_ = open_unnamed_file(temporary_folder());
    unnamed_ = to_standard_output_ = true;
    return;
  }
  target_ = resolved_target(path_);
  struct stat existing {};
  const bool exists = ::stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode))
    throw file_error("write", path_, EISDIR);

  const fs::path parent = fs::path(target_).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  remove_stale_temporaries(folder, target_);
  // 0666 before the umask: a new file gets the permissions the user's umask allows. A file without
  // a name needs /proc to be given one.
  int error = injected(FileStep::open_unnamed);
  if (!error && ::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    error = fd_ < 0 ? errno : 0;
  } else if (!error) {
    error = EOPNOTSUPP;
  }
  if (fd_ >= 0)
    unnamed_ = true;
  else if (error == EOPNOTSUPP || error == EISDIR) // no O_TMPFILE here, or in this kernel
    open_named(folder);
  else
    throw file_error("write", path_, error);

  if (exists) {
    if (::fchmod(fd_, existing.st_mode & 07777) != 0)
      fail(errno);
    // Only the owner's own files or root's may change hands; where that is not allowed, the
    // group alone may still be kept. Neither failure stops the write.
    if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0)
      (void)!::fchown(fd_, uid_t(-1), existing.st_gid);
  }
}

// A hidden temporary file beside the target, named for its maker (see remove_stale_temporaries).
void AtomicFile::open_named(const std::string &folder) {
  name_temporary(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != EEXIST)
      break;
    name_temporary(folder);
  }
  if (fd_ < 0) {
    const int error = errno;
    temp_.clear();
    throw file_error("write", path_, error);
  }
  slot_ = register_temporary(temp_);
}

void AtomicFile::name_temporary(const std::string &folder) {
  static std::random_device entropy;
  const Maker &maker = this_maker();
  char middle[64];
  std::snprintf(middle, sizeof middle, "%08x-%08x-%d-%08x.tmp", maker.host, maker.boot,
                int(::getpid()), entropy());
  temp_ = (fs::path(folder) / (temporary_prefix(target_) + middle)).string();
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
  if (fd_ < 0)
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
  if (bytes.empty())
    return;
  if (const int error = injected(FileStep::write))
    fail(error);
  if (const int error = kavlen::write_all(fd_, bytes))
    fail(error);
}

// Copies the finished file to standard output in pieces: a large one is never held whole.
void AtomicFile::copy_to_standard_output() {
  std::vector<std::uint8_t> piece(buffer_size);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd_, piece.data(), piece.size(), offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      fail(errno);
    if (got == 0)
      break;
    offset += got;
    if (const int error =
            kavlen::write_all(STDOUT_FILENO, std::span(piece).first(std::size_t(got))))
      fail(error);
  }
  discard();
}

void AtomicFile::commit(const std::function<void(const std::string &temp_path)> &before_rename) {
  if (fd_ < 0)
    throw Error("cannot write '" + path_ + "': the file is already closed");
  flush_buffer();
  const auto check = [&](const std::string &temp_path) {
    if (!before_rename)
      return;
    try {
      before_rename(temp_path);
    } catch (...) {
      discard();
      throw;
    }
  };
  if (to_standard_output_) {
    check(descriptor_path(fd_));
    copy_to_standard_output();
    return;
  }
  // On the disk before the rename, so that a crash cannot leave an empty file in its place.
  if (const int error = injected(FileStep::sync); error || ::fsync(fd_) != 0)
    fail(error ? error : errno);
  if (unnamed_) {
    check(descriptor_path(fd_));
    // A link cannot replace the target: the file gets a temporary name of its own, then the
    // rename below puts it in place.
    const fs::path parent = fs::path(target_).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_temporary(folder);
      slot_ = register_temporary(temp_);
      error = injected(FileStep::link);
      if (!error && ::linkat(AT_FDCWD, descriptor_path(fd_).c_str(), AT_FDCWD, temp_.c_str(),
                             AT_SYMLINK_FOLLOW) != 0)
        error = errno;
      if (error != EEXIST)
        break;
      unregister_temporary(std::exchange(slot_, -1));
    }
    if (error) {
      temp_.clear(); // not made: nothing of that name is ours to remove
      fail(error);
    }
  }
  const int fd = std::exchange(fd_, -1);
  if (const int error = injected(FileStep::close); error || ::close(fd) != 0)
    fail(error ? error : errno);
  if (!unnamed_)
    check(temp_);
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
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaction(signal_number, &action, nullptr);
}

} // namespace kavlen
