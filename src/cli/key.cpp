#include "cli/key.hpp"

#include "core/file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kavlen::cli {

namespace {

// The bound keeps an endless file (/dev/zero) or a mistaken large one from filling the memory.
constexpr std::size_t max_key_bytes = std::size_t(1) << 20;

std::string key_from_file(const std::string &path) {
  const std::string what = path == "-" ? "the key from standard input" : "key file '" + path + "'";
  const auto bytes = read_file(path == "-" ? "/dev/stdin" : path, what, max_key_bytes + 1);
  if (bytes.size() > max_key_bytes)
    throw Error("cannot read " + what + ": it holds more than 1 MiB, too much for a key");
  return std::string(bytes.begin(), bytes.end());
}

// Asks on the terminal, with echo off, and takes the line without its line break.
std::string prompt(int tty, const char *question) {
  const auto say = [tty](std::string_view text) { (void)!::write(tty, text.data(), text.size()); };
  // Echo goes off before the question shows, so that nothing typed in answer is flushed away.
  termios saved{};
  const bool can_hide = ::tcgetattr(tty, &saved) == 0;
  if (can_hide) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  say(question);
  std::string line;
  char c = 0;
  ssize_t got = 0;
  while ((got = ::read(tty, &c, 1)) == 1 && c != '\n' && line.size() <= max_key_bytes)
    line += c;
  const int error = got < 0 ? errno : 0;
  if (can_hide)
    ::tcsetattr(tty, TCSANOW, &saved);
  say("\n");
  if (error)
    throw Error("cannot read the key from the terminal: " + system_reason(error));
  if (got == 0 && line.empty())
    throw Error("no key was typed");
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

std::string key_from_terminal(bool confirm) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0)
    throw UsageError("no key given, and no terminal to ask on: give --key-file F, --key TEXT, "
                     "KAVLEN_KEY, or --no-key for none");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{tty};
  std::string key = prompt(tty, "Key: ");
  if (confirm && prompt(tty, "Repeat key: ") != key)
    throw Error("the two keys typed differ");
  return key;
}

} // namespace

std::string read_key(const KeySources &sources, bool confirm) {
  if (sources.key && sources.key_file)
    throw UsageError("give either --key or --key-file, not both");
  if (sources.no_key && (sources.key || sources.key_file))
    throw UsageError("--no-key says there is no key: give it without --key or --key-file");
  if (sources.key)
    return *sources.key;
  if (sources.key_file)
    return key_from_file(*sources.key_file);
  if (sources.no_key)
    return "";
  if (const char *variable = std::getenv("KAVLEN_KEY"))
    return variable;
  if (!::isatty(STDIN_FILENO))
    throw UsageError("no key given: give --key-file F, --key TEXT or KAVLEN_KEY, or --no-key to "
                     "use none on purpose");
  return key_from_terminal(confirm);
}

} // namespace kavlen::cli
