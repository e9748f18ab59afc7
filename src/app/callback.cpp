/*
 * Turns a caught exception into a one-line report for the user and for stderr.
 */
#include "app/callback.hpp"

#include "core/error.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <typeinfo>

namespace kavlen::app {

std::string exception_kind(const std::exception &error) {
  if (dynamic_cast<const Error *>(&error))
    return "Error";
  const char *mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so free must release it.
  std::unique_ptr<char, void (*)(void *)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

void report_callback_failure(const std::string &report) {
  std::cerr << "Exception in callback: " << report << std::endl;
}

std::string current_failure_report() {
  try {
    // Rethrows the exception in flight to learn its type; called outside a catch block, this would
    // end the program.
    throw;
  } catch (const std::exception &error) {
    return exception_kind(error) + ": " + error.what();
  } catch (...) {
    return "unknown exception: ";
  }
}

} // namespace kavlen::app
