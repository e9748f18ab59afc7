#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kavlen {

// The one exception type of the project; its message is complete and meant for the user.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The system's reason for an errno value: "No space left on device".
std::string system_reason(int error);

// "cannot <action> '<path>': <system reason>", e.g. cannot write 'out.pdf': No space left on
// device.
Error file_error(std::string_view action, std::string_view path, int error);

} // namespace kavlen
