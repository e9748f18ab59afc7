#pragma once

#include <QAbstractButton>
#include <QObject>

#include <exception>
#include <string>
#include <utility>

namespace kavlen::app {

// "Error" for kavlen::Error, otherwise the exception's own type name ("std::out_of_range").
std::string exception_kind(const std::exception &error);

// Writes "Exception in callback: <kind>: <message>" and a line break to std::cerr.
void report_callback_failure(const std::string &kind, const std::string &message);

// Runs a handler so that no exception leaves it: a failure ends the handler and is reported
// on std::cerr; what the handler changed before it stays changed.
template <class Handler> void run_callback(Handler &&handler) noexcept {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception &error) {
    report_callback_failure(exception_kind(error), error.what());
  } catch (...) {
    report_callback_failure("unknown exception", "");
  }
}

// Connects a button's click to a handler that runs under run_callback.
template <class Handler> void on_click(QAbstractButton *button, Handler handler) {
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [handler = std::move(handler)] { run_callback(handler); });
}

} // namespace kavlen::app
