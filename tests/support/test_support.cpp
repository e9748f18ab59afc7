/*
 * Helpers for tests that need a second process: one runs a callback in a forked child and carries
 * its error text back through a pipe, the other lays out an argument vector ahead of exec. A
 * printer for images in assertion messages stands beside them.
 */
#include "support/test_support.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavlen {

void PrintTo(const Image &image, std::ostream *out) {
  *out << image.width() << " x " << image.height() << " " << mode_name(image.mode()) << ":";
  for (std::size_t i = 0; i < std::min<std::size_t>(image.pixels().size(), 48); ++i)
    *out << " " << int(image.pixels()[i]);
}

} // namespace kavlen

namespace kavlen::test {

std::string with_file_size_limit(unsigned long limit, const std::function<void()> &body) {
  int ends[2];
  if (::pipe(ends) != 0)
    throw Error("cannot make a pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    std::string report;
    try {
      body();
    } catch (const std::exception &error) {
      report = error.what();
    }
    (void)!::write(ends[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string report;
  char buffer[512];
  // Reading ends only when both processes have closed their write ends. Reaping comes after it,
  // because a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, std::size_t(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child died";
  return report;
}

Command::Command(const std::string &program, const std::vector<std::string> &args)
    : words_{program} {
  words_.insert(words_.end(), args.begin(), args.end());
  // Pointers are taken once words_ has its final size; growing it later could move the strings and
  // leave argv_ dangling.
  for (auto &word : words_)
    argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

void Command::exec() {
  execv(argv_[0], argv_.data());
  _exit(127);
}

} // namespace kavlen::test
