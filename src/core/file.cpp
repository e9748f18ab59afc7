/*
 * Reads files and streams whole or in pieces, writes to descriptors, and keeps temporary files
 * that vanish with their owner or on a signal. A TemporaryFile prefers to have no name; when it
 * must keep one, it enters the path in a fixed table shared with the signal handler, and takes it
 * out on destruction. StandardInputFile builds on both sides: it reads through FileReader and
 * spools into a TemporaryFile when standard input cannot simply be opened again by path.
 */
#include "core/file.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavlen {

namespace {

// A static inside the function is built on first use, so the hook can be set or asked at any time
// during start-up.
std::function<int(FileStep)> &fault_hook() {
  static std::function<int(FileStep)> hook;
  return hook;
}

// The remembered temporary files, where a signal handler can reach them: fixed slots,
// so that the handler neither allocates nor follows pointers that may be freed under it. A slot
// is free, claimed (being filled) or live; the handler removes only live ones.
enum SlotState { free_slot, claimed_slot, live_slot };
// The path may be read only while state is live_slot; PATH_MAX counts the closing NUL.
struct TemporarySlot {
  std::atomic<int> state{free_slot};
  char path[PATH_MAX];
};
std::array<TemporarySlot, 64> temporary_slots;

// Ends with _exit, as exit would run destructors and atexit functions, which a signal handler must
// not do. SIGINT, number 2, gives status 130.
extern "C" void remove_temporaries_and_exit(int signal_number) {
  remove_temporary_files();
  ::_exit(128 + signal_number);
}

} // namespace

int remember_temporary(const std::string &path) {
  if (path.size() >= PATH_MAX)
    return -1;
  for (std::size_t i = 0; i < temporary_slots.size(); ++i) {
    TemporarySlot &slot = temporary_slots[i];
    // Reset on each turn, because a failed exchange overwrites it with the state it found.
    int expected = free_slot;
    if (!slot.state.compare_exchange_strong(expected, claimed_slot))
      continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    // Released only after the path is copied; paired with the acquire in remove_temporary_files,
    // this means a handler that sees a live slot sees the whole path.
    slot.state.store(live_slot, std::memory_order_release);
    return int(i);
  }
  return -1; // more live files than slots: such a file is only removed by its object
}

void remove_temporary_files() noexcept {
  for (TemporarySlot &slot : temporary_slots)
    if (slot.state.load(std::memory_order_acquire) == live_slot)
      ::unlink(slot.path);
}

// Takes the -1 of a file that never got a slot and does nothing.
void forget_temporary(int slot) {
  if (slot >= 0)
    temporary_slots[std::size_t(slot)].state.store(free_slot, std::memory_order_release);
}

void set_file_fault_hook(std::function<int(FileStep)> hook) { fault_hook() = std::move(hook); }

void remove_temporary_files_on_signals() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_exit;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    sigaction(signal_number, &action, nullptr);
}

int injected_fault(FileStep step) { return fault_hook() ? fault_hook()(step) : 0; }

FileReader::FileReader(const std::string &path, std::string what)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), what_(std::move(what)) {
  if (fd_ < 0)
    throw Error("cannot read " + what_ + ": " + system_reason(errno));
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || S_ISDIR(status.st_mode)) {
    // The reason is taken before close, which may change errno. For a folder fstat succeeded and
    // set no errno, so EISDIR is supplied. The descriptor is closed by hand because a constructor
    // that throws gets no destructor call.
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(fd_);
    throw Error("cannot read " + what_ + ": " + system_reason(error));
  }
  if (S_ISREG(status.st_mode))
    regular_size_ = std::size_t(status.st_size);
}

FileReader::~FileReader() { ::close(fd_); }

// Tries again when a signal interrupts. Do not pass an empty span: its 0 would look like the end
// of the file.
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
  // Runs to the end of the data or the limit, not to the size seen at opening, so a file that has
  // grown since is still read. With a limit of 70000 the reads ask for at most 65536 bytes, then
  // 4464.
  while (bytes.size() < limit) {
    const std::size_t got =
        file.read(std::span(chunk).first(std::min(sizeof chunk, limit - bytes.size())));
    if (got == 0)
      break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

std::string temporary_folder() {
  const char *folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return folder && *folder ? folder : "/tmp";
}

std::string descriptor_path(int descriptor) {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(descriptor);
}

namespace {

// Whether a file without a name opens again through descriptor_path(): over FUSE an unlinked
// file may be gone for every call but close.
bool opens_again(int descriptor) {
  if (injected_fault(FileStep::reopen) != 0)
    return false;
  const int again = ::open(descriptor_path(descriptor).c_str(), O_RDONLY | O_CLOEXEC);
  if (again >= 0)
    ::close(again);
  return again >= 0;
}

} // namespace

// Tries three forms in turn: a file that never had a name, a named one unlinked at once, and a
// named one kept until destruction. The first two are accepted only if opens_again() confirms that
// path_ will work.
TemporaryFile::TemporaryFile(const std::string &folder) {
  const auto fail = [&](int error) {
    throw Error("cannot make a temporary file in '" + folder + "': " + system_reason(error));
  };
  int error = injected_fault(FileStep::open_unnamed);
  if (!error) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    error = fd_ < 0 ? errno : 0;
  }
  // EOPNOTSUPP: a file system without O_TMPFILE; EISDIR: a kernel without it.
  if (error && error != EOPNOTSUPP && error != EISDIR)
    fail(error);
  if (fd_ >= 0 && opens_again(fd_)) {
    path_ = descriptor_path(fd_);
    return;
  }
  // Leaves -1 behind, so that fd_ does not hold a closed number while the next form is tried.
  if (fd_ >= 0)
    ::close(std::exchange(fd_, -1));
  // A named file, unlinked at once where it still opens again, else kept until this goes.
  for (const bool unlink_at_once : {true, false}) {
    // Built afresh each turn, since mkostemp overwrites the X's with the name it chose.
    path_ = (std::filesystem::path(folder) / ".kavlen-XXXXXX").string();
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0)
      fail(errno);
    if (!unlink_at_once) {
      named_ = true;
      slot_ = remember_temporary(path_);
      return;
    }
    ::unlink(path_.c_str());
    if (opens_again(fd_)) {
      path_ = descriptor_path(fd_);
      return;
    }
    ::close(std::exchange(fd_, -1));
  }
}

TemporaryFile::~TemporaryFile() {
  ::close(fd_);
  if (named_)
    ::unlink(path_.c_str());
  // Comes after the unlink: with the slot freed first, a signal in between would leave the file
  // behind.
  forget_temporary(slot_);
}

int write_all(int descriptor, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    // A write of 0 bytes is reported as EIO, as repeating it could loop for ever.
    if (written <= 0)
      return written < 0 ? errno : EIO;
    done += std::size_t(written);
  }
  return 0;
}

void write_standard_output(std::span<const std::uint8_t> bytes) {
  if (const int error = write_all(STDOUT_FILENO, bytes))
    throw Error("cannot write to standard output: " + system_reason(error));
}

StandardInputFile::StandardInputFile(
    const std::string &what,
    const std::function<void(std::span<const std::uint8_t> start)> &check_start) {
  constexpr std::size_t start_size = 1024;
  std::vector<std::uint8_t> chunk(std::size_t(1) << 16);
  struct stat status {};
  // The offset must be 0, because opening the path again starts at the first byte and would bring
  // back what was already consumed.
  if (::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
      ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) {
    // pread leaves the shared offset of standard input where it is.
    const ssize_t got = ::pread(STDIN_FILENO, chunk.data(), start_size, 0);
    if (got < 0)
      throw Error("cannot read " + what + ": " + system_reason(errno));
    check_start(std::span(chunk).first(std::size_t(got)));
    path_ = "/dev/stdin";
    return;
  }
  FileReader input("/dev/stdin", what);
  std::size_t held = 0; // bytes in chunk not yet copied
  bool checked = false;
  // A failure below drops the copy with the object under construction.
  copy_.emplace(temporary_folder());
  for (;;) {
    // The space left is never empty: a full chunk is past start_size, so it has been checked,
    // written out and held reset to 0 below.
    const std::size_t got = input.read(std::span(chunk).subspan(held));
    held += got;
    // Short reads add up before the check: two of 600 bytes give 1200 held, and the first 1024 are
    // shown. Input that ends sooner, even empty, is shown as it is.
    if (!checked && (held >= start_size || got == 0)) {
      check_start(std::span(chunk).first(std::min(held, start_size)));
      checked = true;
    }
    if (checked && (held == chunk.size() || got == 0)) {
      if (const int error = write_all(copy_->descriptor(), std::span(chunk).first(held)))
        throw Error("cannot read " + what +
                    ": cannot keep a copy in a temporary file: " + system_reason(error));
      held = 0;
    }
    if (got == 0)
      break;
  }
  path_ = copy_->path();
}

StandardInputFile::~StandardInputFile() = default;

// False when either path cannot be examined, so two equal names of a missing file do not count as
// the same.
bool same_file(const std::string &a, const std::string &b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace kavlen
