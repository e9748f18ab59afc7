#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace kavlen::app {

// "Error" for kavlen::Error, otherwise the exception's own type name ("std::out_of_range").
std::string exception_kind(const std::exception &error);

// Writes "Exception in callback: <report>" and a line break to std::cerr.
void report_callback_failure(const std::string &report);

// The report of the exception being handled: "<kind>: <message>".
std::string current_failure_report();

// Runs a handler so that no exception leaves it: a failure ends the handler, is reported on
// std::cerr, and its report ("<kind>: <message>") is returned; what the handler changed before
// it stays changed.
template <class Handler> std::optional<std::string> run_callback(Handler &&handler) noexcept {
  try {
    std::forward<Handler>(handler)();
    return std::nullopt;
  } catch (...) {
    std::string report = current_failure_report();
    report_callback_failure(report);
    return report;
  }
}

} // namespace kavlen::app
