#pragma once

#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace kavlen::app {

// The local file paths a drag carries, in its order; none when it carries anything else.
std::vector<std::string> dropped_files(const QMimeData *data);

// Lets `target` take files dropped on it while it is enabled: a drag of 1 to `max_files` local
// files is accepted, and their paths go to `dropped` when they are let go.
void accept_file_drops(QWidget *target, int max_files,
                       std::function<void(std::vector<std::string>)> dropped);

} // namespace kavlen::app
