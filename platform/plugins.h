#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pnd::platform {

// Four facilities the window offers the application, registered once by the
// runner in this order: file drop, file dialogs, protected storage, URL
// opening. The application reaches them through plugins().

// Files dropped on the window, as local paths in drop order.
class FileDropPlugin {
 public:
  virtual ~FileDropPlugin() = default;
  using DropHandler = std::function<void(const QStringList& paths)>;
  using HoverHandler = std::function<void(bool hovering)>;
  virtual void setDropHandler(DropHandler handler) = 0;
  virtual void setHoverHandler(HoverHandler handler) = 0;
};

struct FileDialogFilter {
  QString label;           // "文本文件"
  QStringList extensions;  // {"txt", "md"}
};

// Open and save dialogs and the folder picker. An empty answer means the
// writer cancelled.
class FileDialogPlugin {
 public:
  virtual ~FileDialogPlugin() = default;
  virtual QString openFile(const QString& title, const QString& startFolder,
                           const QList<FileDialogFilter>& filters) = 0;
  virtual QStringList openFiles(const QString& title, const QString& startFolder,
                                const QList<FileDialogFilter>& filters) = 0;
  virtual QString saveFile(const QString& title, const QString& startFolder, const QString& suggestedName,
                           const QList<FileDialogFilter>& filters) = 0;
  virtual QString pickFolder(const QString& title, const QString& startFolder) = 0;
};

// A text kept under a key in the operating system user's protected storage.
struct ProtectedRead {
  enum class Status { found, missing, failed };
  Status status = Status::missing;
  QString value;
  QString error;
};

class ProtectedStoragePlugin {
 public:
  virtual ~ProtectedStoragePlugin() = default;
  virtual QCoro::Task<ProtectedRead> read(QString key) = 0;
  // An empty optional on success, else the error text.
  virtual QCoro::Task<std::optional<QString>> write(QString key, QString value) = 0;
  virtual QCoro::Task<std::optional<QString>> remove(QString key) = 0;
};

// Opens a web address in the default browser. Only http, https and mailto
// addresses are opened.
class UrlOpenerPlugin {
 public:
  virtual ~UrlOpenerPlugin() = default;
  virtual bool openUrl(const QUrl& url) = 0;
};

class PluginRegistry {
 public:
  void registerFileDrop(std::unique_ptr<FileDropPlugin> p);
  void registerFileDialogs(std::unique_ptr<FileDialogPlugin> p);
  void registerProtectedStorage(std::unique_ptr<ProtectedStoragePlugin> p);
  void registerUrlOpener(std::unique_ptr<UrlOpenerPlugin> p);

  FileDropPlugin* fileDrop() const { return fileDrop_.get(); }
  FileDialogPlugin* fileDialogs() const { return fileDialogs_.get(); }
  ProtectedStoragePlugin* protectedStorage() const { return protectedStorage_.get(); }
  UrlOpenerPlugin* urlOpener() const { return urlOpener_.get(); }

  // Names in the order of registration, for checking the order.
  const QStringList& registrationOrder() const { return order_; }

 private:
  std::unique_ptr<FileDropPlugin> fileDrop_;
  std::unique_ptr<FileDialogPlugin> fileDialogs_;
  std::unique_ptr<ProtectedStoragePlugin> protectedStorage_;
  std::unique_ptr<UrlOpenerPlugin> urlOpener_;
  QStringList order_;
};

// The process-wide registry the runner fills.
PluginRegistry& plugins();

// Registers the four implementations of this platform on `window`, in order.
void registerPlugins(PluginRegistry& registry, QWidget* window);

// The implementations, also usable on their own (tests, other windows).
std::unique_ptr<FileDropPlugin> makeFileDropPlugin(QWidget* window);
std::unique_ptr<FileDialogPlugin> makeFileDialogPlugin(QWidget* parent);
// `service` names the keyring entries' service attribute.
std::unique_ptr<ProtectedStoragePlugin> makeProtectedStoragePlugin(const QString& service = QStringLiteral("Pendraleth"));
std::unique_ptr<UrlOpenerPlugin> makeUrlOpenerPlugin();

// True for the schemes the URL opener hands on.
bool isOpenableUrl(const QUrl& url);

}  // namespace pnd::platform
