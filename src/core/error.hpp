#pragma once

#include <stdexcept>

namespace kavlen {

// The one exception type of the project; its message is complete and meant for the user.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace kavlen
