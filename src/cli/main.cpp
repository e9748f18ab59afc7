#include "cli/cli.hpp"
#include "core/atomic_file.hpp"

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  kavlen::remove_temporary_files_on_signals();
  // A file size limit (ulimit -f) then fails the write that passes it, as a full disk does, with
  // a message, instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  return kavlen::cli::run(std::vector<std::string>(argv + 1, argv + argc));
}
