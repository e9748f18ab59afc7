// fuzz_seeds FOLDER: writes the seed inputs of every fuzz target to FOLDER/<target>/.
#include "fuzz/entries.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

// Asks seeds() for the inputs of each entry in targets() and stores them as numbered files; exits
// with 2 on a wrong argument count and 1 on an exception, which leaves earlier files in place.
int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds FOLDER\n";
    return 2;
  }
  try {
    for (const auto &target : kavlen::fuzz::targets()) {
      const auto folder = std::filesystem::path(argv[1]) / target.name;
      std::filesystem::create_directories(folder);
      int number = 0;
      // seeds() throws std::invalid_argument for a name it has no branch for, which ends the whole
      // run.
      for (const auto &seed : kavlen::fuzz::seeds(target.name)) {
        char name[16];
        // Numbering restarts at seed-01 per folder, so a rerun overwrites the same names; 16 bytes
        // fit "seed-", ten digits and the terminator.
        std::snprintf(name, sizeof name, "seed-%02d", ++number);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(seed.data()), std::streamsize(seed.size()));
      }
    }
  } catch (const std::exception &error) {
    std::cerr << "fuzz_seeds: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
