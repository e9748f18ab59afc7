#pragma once

#include "core/error.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::cli {

// A mistake in the command line: reported with the usage, exit status 2.
class UsageError : public Error {
public:
  using Error::Error;
};

struct OptionSpec {
  std::string_view name; // "--bits" or "-o"
  bool takes_value = false;
  bool repeatable = false;
};

// The options and operands of one command line.
class Args {
public:
  // Accepts "--name value", "--name=value" and "-o value"; "--" ends the options. Throws
  // UsageError for an unknown option, a missing value or a repeated one-time option.
  Args(std::span<const std::string> words, std::span<const OptionSpec> specs);

  bool has(std::string_view name) const { return values_.count(std::string(name)) > 0; }
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  const std::vector<std::string> &operands() const { return operands_; }

private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::vector<std::string> operands_;
};

} // namespace kavlen::cli
