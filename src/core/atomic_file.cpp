#include "core/atomic_file.hpp"

#include "core/error.hpp"
#include "core/file.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// What a write to path really replaces: the file a symbolic link names, else path itself. A link
// that names no file is refused rather than replaced or followed to wherever it points.
std::string resolved_target(const std::string &path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
    return path;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    std::error_code ignored;
    throw Error("cannot write '" + path + "': it is a symbolic link to '" +
                fs::read_symlink(path, ignored).string() + "', which does not exist");
  }
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved.string();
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
    fd_ = spooled_.emplace(temporary_folder()).descriptor();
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
  int error = injected_fault(FileStep::open_unnamed);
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
    // A file system that stores no modes (FAT, say) refuses to set one: the file then has the
    // mode all its files have.
    int refused = injected_fault(FileStep::chmod);
    if (!refused && ::fchmod(fd_, existing.st_mode & 07777) != 0)
      refused = errno;
    if (refused && refused != ENOSYS && refused != EOPNOTSUPP && refused != EPERM)
      fail(refused);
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
  slot_ = remember_temporary(temp_);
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
  if (fd_ >= 0 && !spooled_)
    ::close(fd_);
  fd_ = -1;
  spooled_.reset();
  if (!temp_.empty())
    ::unlink(temp_.c_str());
  temp_.clear();
  forget_temporary(slot_);
  slot_ = -1;
}

void AtomicFile::fail(int error) {
  const bool spooling = spooled_.has_value();
  discard();
  if (spooling)
    throw Error("cannot write " + path_ + ": cannot keep the output in a temporary file in '" +
                temporary_folder() + "': " + system_reason(error));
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
  if (const int error = injected_fault(FileStep::write))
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
    try {
      write_standard_output(std::span(piece).first(std::size_t(got)));
    } catch (const Error &) {
      discard();
      throw;
    }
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
  if (spooled_) {
    check(spooled_->path());
    copy_to_standard_output();
    return;
  }
  // On the disk before the rename, so that a crash cannot leave an empty file in its place.
  if (const int error = injected_fault(FileStep::sync); error || ::fsync(fd_) != 0)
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
      slot_ = remember_temporary(temp_);
      error = injected_fault(FileStep::link);
      if (!error && ::linkat(AT_FDCWD, descriptor_path(fd_).c_str(), AT_FDCWD, temp_.c_str(),
                             AT_SYMLINK_FOLLOW) != 0)
        error = errno;
      if (error != EEXIST)
        break;
      forget_temporary(std::exchange(slot_, -1));
    }
    if (error) {
      temp_.clear(); // not made: nothing of that name is ours to remove
      fail(error);
    }
  }
  const int fd = std::exchange(fd_, -1);
  if (const int error = injected_fault(FileStep::close); error || ::close(fd) != 0)
    fail(error ? error : errno);
  if (!unnamed_)
    check(temp_);
  if (const int error = injected_fault(FileStep::rename);
      error || std::rename(temp_.c_str(), target_.c_str()) != 0)
    fail(error ? error : errno);
  forget_temporary(slot_);
  slot_ = -1;
  temp_.clear();

  // The rename itself reaches the disk only with the folder. A file system that cannot sync a
  // folder (EINVAL) has nothing to do here.
  const std::string folder = fs::path(target_).parent_path().empty()
                                 ? std::string(".")
                                 : fs::path(target_).parent_path().string();
  int error = injected_fault(FileStep::sync_folder);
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

} // namespace kavlen
