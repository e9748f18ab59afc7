#include "cli/cli.hpp"
#include "core/atomic_file.hpp"

#include <string>
#include <vector>

int main(int argc, char **argv) {
  kavlen::remove_temporary_files_on_signals();
  return kavlen::cli::run(std::vector<std::string>(argv + 1, argv + argc));
}
