/*
 * Implements the window's four facilities with Qt and QtKeychain and keeps them in a registry that
 * owns them. The runner fills the registry for a window, and the application then fetches each
 * facility from it by raw pointer. Drops arrive through an event filter on the window, dialogs
 * block until the user answers, and keyring calls are coroutines that resume when their job has
 * finished. Addresses are checked before they go to the desktop.
 */
#include "platform/plugins.h"
#include "platform/session_bus.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include <qt6keychain/keychain.h>

namespace pnd::platform {

// Registering again destroys the earlier plugin, so pointers taken from fileDrop() before that are
// no longer valid, and adds the name to the order a second time. The other three work the same
// way.
void PluginRegistry::registerFileDrop(std::unique_ptr<FileDropPlugin> p) {
  fileDrop_ = std::move(p);
  order_.append(QStringLiteral("file_drop"));
}
void PluginRegistry::registerFileDialogs(std::unique_ptr<FileDialogPlugin> p) {
  fileDialogs_ = std::move(p);
  order_.append(QStringLiteral("file_dialogs"));
}
void PluginRegistry::registerProtectedStorage(std::unique_ptr<ProtectedStoragePlugin> p) {
  protectedStorage_ = std::move(p);
  order_.append(QStringLiteral("protected_storage"));
}
void PluginRegistry::registerUrlOpener(std::unique_ptr<UrlOpenerPlugin> p) {
  urlOpener_ = std::move(p);
  order_.append(QStringLiteral("url_opener"));
}

PluginRegistry& plugins() {
  // Made on the first call and kept until the process exits, so the plugins in it can outlive the
  // window they were made for.
  static PluginRegistry registry;
  return registry;
}

void registerPlugins(PluginRegistry& registry, QWidget* window) {
  registry.registerFileDrop(makeFileDropPlugin(window));
  registry.registerFileDialogs(makeFileDialogPlugin(window));
  registry.registerProtectedStorage(makeProtectedStoragePlugin());
  registry.registerUrlOpener(makeUrlOpenerPlugin());
}

// ---- file drop ----------------------------------------------------------

namespace {

// Watches the window's drag events and takes only those that carry local files; others go on to
// the window unhandled. Either handler may be unset, so each is tested before its call.
class DropFilter : public QObject {
 public:
  FileDropPlugin::DropHandler onDrop;
  FileDropPlugin::HoverHandler onHover;

  static QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter: {
        auto* e = static_cast<QDragEnterEvent*>(event);
        if (localPaths(e->mimeData()).isEmpty()) return false;
        e->acceptProposedAction();
        if (onHover) onHover(true);
        return true;
      }
      case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (localPaths(e->mimeData()).isEmpty()) return false;
        e->acceptProposedAction();
        return true;
      }
      // A leave event has no data to test, so hovering ends unconditionally and the window still
      // sees the event.
      case QEvent::DragLeave:
        if (onHover) onHover(false);
        return false;
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const QStringList paths = localPaths(e->mimeData());
        if (paths.isEmpty()) return false;
        e->acceptProposedAction();
        // A drop is not followed by a leave event, so hovering must end here, before the handler
        // gets the paths.
        if (onHover) onHover(false);
        if (onDrop) onDrop(paths);
        return true;
      }
      default:
        return QObject::eventFilter(watched, event);
    }
  }
};

// The window owns the filter, and both are held weakly: once the window is gone, setting a handler
// does nothing. The same holds when it was made without a window.
class QtFileDropPlugin : public FileDropPlugin {
 public:
  explicit QtFileDropPlugin(QWidget* window) : window_(window) {
    if (!window) return;
    filter_ = new DropFilter;
    filter_->setParent(window);
    // Qt delivers no drag events to a widget that does not accept drops, so the filter depends on
    // this.
    window->setAcceptDrops(true);
    window->installEventFilter(filter_);
  }
  void setDropHandler(DropHandler handler) override {
    if (filter_) filter_->onDrop = std::move(handler);
  }
  void setHoverHandler(HoverHandler handler) override {
    if (filter_) filter_->onHover = std::move(handler);
  }

 private:
  QPointer<QWidget> window_;
  QPointer<DropFilter> filter_;
};

// Builds Qt's filter text: the label "Text" with txt and md gives "Text (*.txt *.md)", and several
// filters are joined by ";;".
QString nameFilters(const QList<FileDialogFilter>& filters) {
  QStringList parts;
  for (const auto& f : filters) {
    QStringList globs;
    for (const auto& ext : f.extensions) globs.append(QStringLiteral("*.") + ext);
    parts.append(f.label + QStringLiteral(" (") + globs.join(u' ') + u')');
  }
  return parts.join(QStringLiteral(";;"));
}

// A lower bound for each side, not a fixed size: a hint of 600 by 560 opens at 760 by 560.
constexpr QSize kFolderDialogSize(760, 520);

class QtFileDialogPlugin : public FileDialogPlugin {
 public:
  explicit QtFileDialogPlugin(QWidget* parent) : parent_(parent) {}
  QString openFile(const QString& title, const QString& start, const QList<FileDialogFilter>& filters) override {
    return QFileDialog::getOpenFileName(parent_, title, start, nameFilters(filters));
  }
  QStringList openFiles(const QString& title, const QString& start, const QList<FileDialogFilter>& filters) override {
    return QFileDialog::getOpenFileNames(parent_, title, start, nameFilters(filters));
  }
  QString saveFile(const QString& title, const QString& start, const QString& suggested,
                   const QList<FileDialogFilter>& filters) override {
    // A suggested name is placed in the start folder: "/home/a" and "x.txt" give "/home/a/x.txt".
    // An absolute name is used as it is.
    const QString initial = suggested.isEmpty() ? start : QDir(start).filePath(suggested);
    return QFileDialog::getSaveFileName(parent_, title, initial, nameFilters(filters));
  }
  QString pickFolder(const QString& title, const QString& start) override {
    QFileDialog dialog(parent_, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The toolkit's own dialog opens just big enough for its controls, with
    // the name column cut short; this size shows long Chinese folder names.
    dialog.resize(dialog.sizeHint().expandedTo(kFolderDialogSize));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
  }

 private:
  // Becomes null when the window is destroyed; dialogs then open without a parent.
  QPointer<QWidget> parent_;
};

// The Secret Service keyring through QtKeychain; no plain-text fallback.
class KeychainStoragePlugin : public ProtectedStoragePlugin {
  inline static const QString kNoBus = QStringLiteral("没有桌面会话总线（D-Bus），连不上系统钥匙串");

 public:
  explicit KeychainStoragePlugin(QString service) : service_(std::move(service)) {}

  // The key is taken by value so that it lives in the coroutine's frame while the read is
  // suspended. A missing entry and a failed read are reported apart, so callers can tell an empty
  // keyring from one that did not answer.
  QCoro::Task<ProtectedRead> read(QString key) override {
    if (!sessionBusReachable()) co_return ProtectedRead{ProtectedRead::Status::failed, {}, kNoBus};
    auto* job = new QKeychain::ReadPasswordJob(service_);
    // The finished job deletes itself through the event loop, so its results must be read right
    // after the wait, with no further co_await in between.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    ProtectedRead out;
    if (job->error() == QKeychain::NoError) {
      out.status = ProtectedRead::Status::found;
      out.value = job->textData();
    } else if (job->error() == QKeychain::EntryNotFound) {
      out.status = ProtectedRead::Status::missing;
    } else {
      out.status = ProtectedRead::Status::failed;
      out.error = job->errorString();
    }
    co_return out;
  }

  QCoro::Task<std::optional<QString>> write(QString key, QString value) override {
    if (!sessionBusReachable()) co_return kNoBus;
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() == QKeychain::NoError) co_return std::nullopt;
    co_return job->errorString();
  }

  QCoro::Task<std::optional<QString>> remove(QString key) override {
    if (!sessionBusReachable()) co_return kNoBus;
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // An entry that is already gone counts as removed, so removing twice succeeds.
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    co_return job->errorString();
  }

 private:
  QString service_;
};

class DesktopUrlOpener : public UrlOpenerPlugin {
 public:
  bool openUrl(const QUrl& url) override {
    // Keeps file addresses and other schemes from reaching the desktop's handlers.
    if (!isOpenableUrl(url)) return false;
    return QDesktopServices::openUrl(url);
  }
};

}  // namespace

bool isOpenableUrl(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QStringLiteral("mailto")) return !url.path().isEmpty();
  return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty();
}

std::unique_ptr<FileDropPlugin> makeFileDropPlugin(QWidget* window) {
  return std::make_unique<QtFileDropPlugin>(window);
}
std::unique_ptr<FileDialogPlugin> makeFileDialogPlugin(QWidget* parent) {
  return std::make_unique<QtFileDialogPlugin>(parent);
}
std::unique_ptr<ProtectedStoragePlugin> makeProtectedStoragePlugin(const QString& service) {
  return std::make_unique<KeychainStoragePlugin>(service);
}
std::unique_ptr<UrlOpenerPlugin> makeUrlOpenerPlugin() { return std::make_unique<DesktopUrlOpener>(); }

}  // namespace pnd::platform
