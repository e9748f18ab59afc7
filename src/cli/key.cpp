#include "cli/key.hpp"

#include "core/file.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kavlen::cli {

namespace {

// The bound keeps an endless file (/dev/zero) or a mistaken large one from filling the memory.
constexpr std::size_t max_key_bytes = std::size_t(1) << 20;

UsageError empty_key(const std::string &source) {
  return UsageError(source + " is empty: give --no-key to use no key on purpose");
}

Key key_from_file(const std::string &path) {
  const std::string what = path == "-" ? "the key from standard input" : "key file '" + path + "'";
  const auto bytes = read_file(path == "-" ? "/dev/stdin" : path, what, max_key_bytes + 1);
  if (bytes.size() > max_key_bytes)
    throw Error("cannot read " + what + ": it holds more than 1 MiB, too much for a key");
  Key key{std::string(bytes.begin(), bytes.end()), std::nullopt};
  // One line, as a password file is read: its line ending is not part of the key.
  if (key.text.ends_with('\n')) {
    key.file_bytes = key.text;
    key.text.pop_back();
    if (key.text.ends_with('\r'))
      key.text.pop_back();
  }
  if (key.text.find('\n') != std::string::npos)
    throw Error("cannot read " + what + ": it holds more than one line, and a key is one line");
  if (key.text.empty())
    throw empty_key(what);
  return key;
}

// The terminal's settings while a question is asked, for a signal handler to put back: an
// interrupt would otherwise leave the shell without echo.
int asking_terminal = -1;
termios terminal_settings{};
constexpr std::array<int, 4> interrupting_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, interrupting_signals.size()> earlier_actions{};

extern "C" void restore_terminal_and_pass_on(int signal_number) {
  ::tcsetattr(asking_terminal, TCSANOW, &terminal_settings);
  (void)!::write(asking_terminal, "\n", 1);
  // The handler from before takes the signal once this one returns.
  for (std::size_t i = 0; i < interrupting_signals.size(); ++i)
    if (interrupting_signals[i] == signal_number)
      ::sigaction(signal_number, &earlier_actions[i], nullptr);
  ::raise(signal_number);
}

// Echo off on the terminal for as long as this lives.
class EchoOff {
public:
  explicit EchoOff(int tty) {
    termios saved{};
    if (::tcgetattr(tty, &saved) != 0)
      return;
    asking_terminal = tty;
    terminal_settings = saved;
    struct sigaction restore {};
    restore.sa_handler = restore_terminal_and_pass_on;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < interrupting_signals.size(); ++i)
      ::sigaction(interrupting_signals[i], &restore, &earlier_actions[i]);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // Echo goes off before the question shows, so that nothing typed in answer is flushed away.
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    hidden_ = true;
  }
  ~EchoOff() {
    if (!hidden_)
      return;
    ::tcsetattr(asking_terminal, TCSANOW, &terminal_settings);
    for (std::size_t i = 0; i < interrupting_signals.size(); ++i)
      ::sigaction(interrupting_signals[i], &earlier_actions[i], nullptr);
    asking_terminal = -1;
  }
  EchoOff(const EchoOff &) = delete;
  EchoOff &operator=(const EchoOff &) = delete;

private:
  bool hidden_ = false;
};

// Asks on the terminal, with echo off, and takes the line without its line break.
std::string prompt(int tty, const char *question) {
  const auto say = [tty](std::string_view text) { (void)!::write(tty, text.data(), text.size()); };
  std::string line;
  ssize_t got = 0;
  int error = 0;
  {
    const EchoOff hidden(tty);
    say(question);
    char c = 0;
    while ((got = ::read(tty, &c, 1)) == 1 && c != '\n' && line.size() <= max_key_bytes)
      line += c;
    error = got < 0 ? errno : 0;
  }
  say("\n");
  if (error)
    throw Error("cannot read the key from the terminal: " + system_reason(error));
  if (got == 0 && line.empty())
    throw Error("no key was typed");
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  if (line.empty())
    throw empty_key("the key typed");
  return line;
}

std::string key_from_terminal(bool confirm) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0)
    throw UsageError("no key given, and no terminal to ask on: give --key-file F, --key TEXT, "
                     "KAVLEN_KEY, or --no-key to use none on purpose");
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

Key read_key(const KeySources &sources, bool confirm) {
  if (sources.key && sources.key_file)
    throw UsageError("give either --key or --key-file, not both");
  if (sources.no_key && (sources.key || sources.key_file))
    throw UsageError("--no-key says there is no key: give it without --key or --key-file");
  if (sources.key) {
    if (sources.key->empty())
      throw empty_key("the key given with --key");
    return {*sources.key, std::nullopt};
  }
  if (sources.key_file)
    return key_from_file(*sources.key_file);
  if (sources.no_key)
    return {};
  if (const char *variable = std::getenv("KAVLEN_KEY")) {
    if (!*variable)
      throw empty_key("KAVLEN_KEY");
    return {variable, std::nullopt};
  }
  return {key_from_terminal(confirm), std::nullopt};
}

void add_key_options(CLI::App &app, KeySources &sources) {
  app.add_option("--key", sources.key, "the key (seen by others in the process list)")
      ->type_name("TEXT");
  app.add_option("--key-file", sources.key_file, "the key: the first line of F (- standard input)")
      ->type_name("F");
  app.add_flag("--no-key", sources.no_key, "use no key, on purpose");
}

std::string mark_key(const std::string &file) {
  KeySources sources;
  sources.key_file = file;
  return read_key(sources, false).text;
}

} // namespace kavlen::cli
