#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "core/file.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

bool is_set(const char *name) {
  const char *value = std::getenv(name);
  return value && *value;
}

QStringList arguments_of(int argc, char **argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

struct CommandLine {
  QCommandLineParser parser;
  QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
  QCommandLineOption version{{"v", "version"}, "Show the version and exit."};

  CommandLine() {
    parser.setApplicationDescription(
        "Hides an image in cover images published as the pages of a PDF, and reveals it again.");
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(
        "FILE", "A protected PDF to open on the DECODE tab, or cover images to list.",
        "[FILE.pdf | IMAGE...]");
  }
};

// Answers --help and --version, or says what is wrong with the arguments; none when the window
// is to open.
std::optional<int> answer(CommandLine &line, const QStringList &arguments) {
  if (!line.parser.parse(arguments)) {
    std::cerr << "kavlen: " << line.parser.errorText().toStdString()
              << "\nRun 'kavlen --help' for the usage.\n";
    return 2;
  }
  if (line.parser.isSet(line.help)) {
    // Before the toolkit starts, the parser cannot know the program's name.
    std::cout << line.parser.helpText().replace("<executable_name>", "kavlen").toStdString();
    return 0;
  }
  if (line.parser.isSet(line.version)) {
    std::cout << "kavlen " << KAVLEN_VERSION << "\n";
    return 0;
  }
  return std::nullopt;
}

std::vector<std::string> files_of(const CommandLine &line) {
  std::vector<std::string> files;
  for (const QString &file : line.parser.positionalArguments())
    files.push_back(file.toStdString());
  return files;
}

} // namespace

int main(int argc, char **argv) {
  // --help and --version need no display. Arguments meant for the toolkit are known only once it
  // has taken them out, so with a display, arguments that do not parse yet are looked at again
  // then.
  const bool display = is_set("QT_QPA_PLATFORM") || is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
  {
    CommandLine line;
    if (line.parser.parse(arguments_of(argc, argv)) || !display)
      if (const auto status = answer(line, arguments_of(argc, argv)))
        return *status;
  }
  // Without a window system the toolkit aborts with a long report; say it in one line first.
  if (!display) {
    std::cerr << "kavlen: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are "
                 "unset)\n";
    return 1;
  }
  QApplication application(argc, argv);
  CommandLine line;
  if (const auto status = answer(line, QApplication::arguments()))
    return *status;
  try {
    QWidget main_window;
    kavlen::app::QtDialogs dialogs(&main_window);
    const auto app = kavlen::app::open_main_window(main_window, dialogs);
    main_window.show();
    app->open(files_of(line));
    QApplication::exec();
    // The window is gone: work still running is asked to stop and given a moment. What takes
    // longer (a decode inside one long call) is not waited for; its temporary files are removed
    // and the process ends at once.
    if (!app->stop_work_within(std::chrono::milliseconds(300))) {
      kavlen::remove_temporary_files();
      std::_Exit(0);
    }
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "kavlen: " << error.what() << "\n";
    return 1;
  }
}
