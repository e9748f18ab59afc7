/*
 * Lets a widget take dropped files through an event filter instead of a subclass. The filter is a
 * child of its target, so it is deleted with it and finds it again through parent(). The same test
 * runs on entering, moving and dropping, because the target may be disabled in between.
 */
#include "app/file_drop.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace kavlen::app {

namespace {

class FileDrop : public QObject {
public:
  FileDrop(QWidget *target, int max_files, std::function<void(std::vector<std::string>)> dropped)
      : QObject(target), max_files_(max_files), dropped_(std::move(dropped)) {}

  // True ends the event here; false hands it on to the target's own handling.
  bool eventFilter(QObject *, QEvent *event) override {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto *drag = static_cast<QDropEvent *>(event);
      if (!wanted(drag->mimeData()))
        return false;
      drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto *drop = static_cast<QDropEvent *>(event);
      if (!wanted(drop->mimeData()))
        return false;
      drop->acceptProposedAction();
      dropped_(dropped_files(drop->mimeData()));
      return true;
    }
    default: return false;
    }
  }

private:
  bool wanted(const QMimeData *data) const {
    if (!static_cast<QWidget *>(parent())->isEnabled())
      return false;
    // A drag with too many files is refused whole: with max_files_ at 1, two files fail 2 <= 1 and
    // neither is taken.
    const std::size_t count = dropped_files(data).size();
    return count >= 1 && count <= std::size_t(max_files_);
  }

  int max_files_;
  std::function<void(std::vector<std::string>)> dropped_;
};

} // namespace

std::vector<std::string> dropped_files(const QMimeData *data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls())
    return paths;
  for (const QUrl &url : data->urls()) {
    if (!url.isLocalFile())
      return {};
    paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

void accept_file_drops(QWidget *target, int max_files,
                       std::function<void(std::vector<std::string>)> dropped) {
  // Without this, Qt sends the widget no drag events for the filter to see.
  target->setAcceptDrops(true);
  target->installEventFilter(new FileDrop(target, max_files, std::move(dropped)));
}

} // namespace kavlen::app
