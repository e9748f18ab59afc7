/*
 * Builds the texts of system failures; file_error puts action and path before the reason strerror
 * gives.
 */
#include "core/error.hpp"

#include <cstring>

namespace kavlen {

std::string system_reason(int error) { return std::strerror(error); }

Error file_error(std::string_view action, std::string_view path, int error) {
  return Error("cannot " + std::string(action) + " '" + std::string(path) +
               "': " + system_reason(error));
}

} // namespace kavlen
