#include "core/atomic_file.hpp"

#include "support/test_support.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavlen {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> folder_entries(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const std::string &path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

void write_text(const std::string &path, std::string_view text) {
  AtomicFile file(path);
  file.write(text);
  file.commit();
}

// A file system without O_TMPFILE, as the fault hook makes it: the temporary file gets a name.
int without_unnamed_files(FileStep step) { return step == FileStep::open_unnamed ? EOPNOTSUPP : 0; }

TEST(atomic_file, a_new_file_gets_what_the_umask_allows) {
  for (const bool unnamed : {true, false}) {
    TempDir dir;
    set_file_fault_hook(unnamed ? nullptr : without_unnamed_files);
    for (const auto &[umask_bits, expected] :
         {std::pair(0022u, 0644u), std::pair(0077u, 0600u), std::pair(0002u, 0664u)}) {
      const mode_t old = ::umask(umask_bits);
      const std::string path = dir.file("new-" + std::to_string(umask_bits));
      write_text(path, "content");
      ::umask(old);
      EXPECT_EQ(mode_of(path), expected) << "umask " << umask_bits;
      EXPECT_EQ(file_text(path), "content");
    }
    set_file_fault_hook({});
  }
}

TEST(atomic_file, a_replaced_file_keeps_its_mode_and_a_link_stays_a_link) {
  TempDir dir;
  const std::string path = dir.file("secret.png");
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0600);
  write_text(path, "new");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(file_text(path), "new");

  // Who owns a replaced file stays who owned it, where the process may set that (root may).
  if (::geteuid() == 0 && ::chown(path.c_str(), 1, 1) == 0) {
    write_text(path, "owned");
    struct stat status {};
    ::stat(path.c_str(), &status);
    EXPECT_EQ(status.st_uid, 1u);
    EXPECT_EQ(status.st_gid, 1u);
  }

  const std::string link = dir.file("link.png");
  fs::create_symlink("secret.png", link);
  write_text(link, "through the link");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(file_text(path), "through the link");
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"link.png", "secret.png"}));

  // A link to nothing is refused, not replaced by a file nor followed to wherever it points.
  const std::string dangling = dir.file("dangling.png");
  fs::create_symlink("gone/secret.png", dangling);
  EXPECT_ERROR(write_text(dangling, "lost"),
               "cannot write '" + dangling +
                   "': it is a symbolic link to 'gone/secret.png', which does not exist");
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(folder_entries(dir.path()).size(), 3u);
}

// FAT, for one, stores no modes: setting one fails, and the file is written all the same.
TEST(atomic_file, a_file_system_without_modes_still_replaces_the_file) {
  for (const int error : {ENOSYS, EOPNOTSUPP, EPERM}) {
    TempDir dir;
    const std::string path = dir.file("out.pdf");
    std::ofstream(path) << "old";
    set_file_fault_hook([error](FileStep step) { return step == FileStep::chmod ? error : 0; });
    write_text(path, "new");
    set_file_fault_hook({});
    EXPECT_EQ(file_text(path), "new") << error;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pdf"});
  }
}

// A file system whose files without a name cannot be opened again by path (FUSE, say) gets a
// hidden named file instead, gone with its object; so does one without O_TMPFILE at all.
TEST(temporary_file, opens_again_by_path_on_any_file_system_and_leaves_nothing) {
  const std::vector<std::function<int(FileStep)>> file_systems = {
      nullptr, without_unnamed_files,
      [](FileStep step) { return step == FileStep::reopen ? ENOENT : 0; }};
  for (const auto &file_system : file_systems) {
    TempDir dir;
    set_file_fault_hook(file_system);
    {
      const TemporaryFile file(dir.path().string());
      ASSERT_EQ(::write(file.descriptor(), "spooled", 7), 7);
      EXPECT_EQ(file_text(file.path()), "spooled");
    }
    set_file_fault_hook({});
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  EXPECT_ERROR(TemporaryFile("/nonexistent-folder"),
               "cannot make a temporary file in '/nonexistent-folder': No such file or directory");
}

TEST(atomic_file, every_failing_step_leaves_the_target_and_no_temporary) {
  struct Case {
    FileStep step;
    int error;
    const char *reason;
    bool target_replaced; // the folder's sync comes after the rename
  };
  for (const bool unnamed : {true, false}) {
    for (const Case &c : {Case{FileStep::write, ENOSPC, "No space left on device", false},
                          Case{FileStep::sync, EIO, "Input/output error", false},
                          Case{FileStep::link, EMLINK, "Too many links", false},
                          Case{FileStep::close, EDQUOT, "Disk quota exceeded", false},
                          Case{FileStep::rename, EXDEV, "Invalid cross-device link", false},
                          Case{FileStep::sync_folder, EIO, "Input/output error", true}}) {
      if (c.step == FileStep::link && !unnamed)
        continue; // a named file needs no link
      TempDir dir;
      const std::string path = dir.file("out.pdf");
      std::ofstream(path) << "old";
      set_file_fault_hook([&](FileStep step) {
        return step == c.step ? c.error : unnamed ? 0 : without_unnamed_files(step);
      });
      EXPECT_ERROR(write_text(path, "new"), "cannot write '" + path + "': " + c.reason);
      set_file_fault_hook({});
      EXPECT_EQ(file_text(path), c.target_replaced ? "new" : "old") << c.reason;
      EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"out.pdf"}) << c.reason;
    }
  }
}

// Killed outright, a process leaves no file without a name behind; where the file system gives
// its temporary file a name, the next write of the same target removes it once its maker is gone,
// and leaves those of live processes and of other targets alone.
TEST(atomic_file, what_a_killed_process_leaves_goes_with_the_next_write) {
  for (const bool unnamed : {true, false}) {
    TempDir dir;
    const std::string path = dir.file("out.pdf");
    const pid_t child = ::fork();
    if (child == 0) {
      if (!unnamed)
        set_file_fault_hook(without_unnamed_files);
      AtomicFile file(path);
      file.write(std::string(2 << 20, 'x'));
      ::raise(SIGKILL);
    }
    ::waitpid(child, nullptr, 0);
    const auto left = folder_entries(dir.path());
    EXPECT_EQ(left.size(), unnamed ? 0u : 1u);
    if (unnamed)
      continue;
    // The same name for a live process (this one) and for another target stays.
    const std::string &stale = left.front();
    const std::string pid = "-" + std::to_string(child) + "-";
    std::string live = stale;
    live.replace(live.find(pid), pid.size(), "-" + std::to_string(::getpid()) + "-");
    std::ofstream(dir.file(live)) << "being written";
    std::ofstream(dir.file("." + stale.substr(stale.find(".pdf.") + 1))) << "another target's";
    write_text(path, "done");
    EXPECT_EQ(file_text(path), "done");
    const auto now = folder_entries(dir.path());
    EXPECT_EQ(std::count(now.begin(), now.end(), stale), 0);
    EXPECT_EQ(std::count(now.begin(), now.end(), live), 1);
    EXPECT_EQ(now.size(), 3u);
  }
}

// "-" is standard output: the bytes appear there only once they are complete.
TEST(atomic_file, standard_output_gets_the_bytes_at_the_commit) {
  TempDir dir;
  const std::string path = dir.file("copy.bin");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    AtomicFile file("-");
    file.write(std::string(3 << 20, 'x'));
    ::_exit(fs::file_size(path) == 0 && folder_entries(dir.path()).size() == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bytes or a temporary file showed before the commit";
  EXPECT_EQ(fs::file_size(path), 0u) << "an uncommitted file reached standard output";

  testing::internal::CaptureStdout();
  {
    AtomicFile file("-");
    file.write(std::string(3 << 20, 'y'));
    file.write("end");
    file.commit();
  }
  const std::string copied = testing::internal::GetCapturedStdout();
  EXPECT_EQ(copied.size(), (3u << 20) + 3);
  EXPECT_TRUE(copied.ends_with("yend"));
}

// A failure of the temporary copy is not a failure to write standard output, and says so.
TEST(atomic_file, a_full_temporary_folder_is_named_as_such_for_standard_output) {
  TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  set_file_fault_hook([](FileStep step) { return step == FileStep::write ? ENOSPC : 0; });
  EXPECT_ERROR(write_file_atomically("-", std::vector<std::uint8_t>(10)),
               "cannot write standard output: cannot keep the output in a temporary file in '" +
                   dir.path().string() + "': No space left on device");
  set_file_fault_hook({});
  ::unsetenv("TMPDIR");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(atomic_file, an_object_dropped_unfinished_removes_its_temporary) {
  TempDir dir;
  {
    AtomicFile file(dir.file("out.png"));
    file.write(std::string(3 << 20, 'x')); // past the buffer: some of it is on the disk
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_ERROR(AtomicFile(dir.path().string()), "Is a directory");
  EXPECT_ERROR(AtomicFile(dir.file("missing/out.png")), "No such file or directory");
}

TEST(atomic_file, a_full_disk_fails_the_write_and_keeps_the_old_one) {
  TempDir dir;
  const std::string path = dir.file("secret.png");
  std::ofstream(path) << "an earlier secret";
  const Image image = test::noise_image(300, 200, Mode::RGB);
  const auto bytes = image.pixels();
  for (const unsigned long limit : {100ul, bytes.size() - 10}) {
    EXPECT_EQ(test::with_file_size_limit(limit, [&] { write_file_atomically(path, bytes); }),
              "cannot write '" + path + "': File too large")
        << "limit " << limit;
    EXPECT_EQ(file_text(path), "an earlier secret");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"secret.png"});
  }
  EXPECT_EQ(test::with_file_size_limit(~0ul, [&] { write_file_atomically(path, bytes); }), "");
}

TEST(atomic_file, a_signal_removes_the_temporary_file_and_exits_128_plus_its_number) {
  TempDir dir;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    const pid_t child = ::fork();
    if (child == 0) {
      remove_temporary_files_on_signals();
      set_file_fault_hook(without_unnamed_files); // a named file, which the handler must remove
      AtomicFile file(dir.file("out.pdf"));
      file.write(std::string(2 << 20, 'x'));
      ::raise(signal_number);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "signal " << signal_number;
  }
}

} // namespace
} // namespace kavlen
