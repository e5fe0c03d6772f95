#pragma once
// The sheet in which the writer picks Markdown files of the open novel to
// send along with the next message ("挑几个文件当上下文"): the novel's
// `.md` files as a tree with check boxes up to a limit, an import of
// outside `.md` / `.txt` files into the novel folder, and the ticked
// project-relative paths as the answer.
#include "projects/store/atomic_file_store.h"
#include "projects/store/novel_folder_scan.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace pnd {

class AppDialog;
class BusySpinner;

// One row of the flattened tree.
struct ProjectFileTreeRow {
  QString name;
  QString relativePath;
  bool isFolder = false;
  int depth = 0;
  bool operator==(const ProjectFileTreeRow&) const = default;
};

// The nodes depth first: a file gives its row; a folder gives its row and
// then its children's rows one level deeper, and nothing at all when no
// file lies anywhere below it.
QList<ProjectFileTreeRow> flattenFileTree(const QList<ProjectFileNode>& nodes, int depth = 0);

// What the sheet knows, apart from its widgets: the rows, the ticked
// files, the load state and the one-line message.
class FileAttachState {
 public:
  explicit FileAttachState(int maxFiles) : maxFiles_(maxFiles) {}

  void loadStarted();
  // The new rows; ticked paths that are no file row any more are dropped.
  void loadDone(QList<ProjectFileTreeRow> rows);
  void loadFailed(const QString& error);
  // Ticks or unticks a file; a tick over the limit leaves the selection and
  // sets the limit message. True when the selection changed.
  bool toggle(const QString& path);
  // Imported files are ticked without regard to the limit.
  void addImported(const QStringList& paths);
  void setMessage(std::optional<QString> message) { message_ = std::move(message); }

  int maxFiles() const { return maxFiles_; }
  bool loading() const { return loading_; }
  const std::optional<QString>& loadError() const { return loadError_; }
  const QList<ProjectFileTreeRow>& rows() const { return rows_; }
  const QStringList& selected() const { return selected_; }
  bool isSelected(const QString& path) const { return selected_.contains(path); }
  const std::optional<QString>& message() const { return message_; }
  // The ticked paths in the order of the rows (any ticked path without a
  // row last, in the order ticked).
  QStringList result() const;

  static QString limitMessage(int maxFiles);

 private:
  int maxFiles_;
  bool loading_ = true;
  std::optional<QString> loadError_;
  QList<ProjectFileTreeRow> rows_;
  QStringList selected_;
  std::optional<QString> message_;
};

// Thrown by a file chooser when this machine has no file dialog.
class FilePickerUnavailable : public std::runtime_error {
 public:
  FilePickerUnavailable() : std::runtime_error("no file dialog") {}
};

// What the sheet uses from outside; every member has a default.
struct FileAttachHooks {
  // The files chosen for import (empty: none). Default: the file-dialog
  // plugin over the remembered import folder.
  std::function<QStringList(const QString& projectRoot, QWidget* context)> chooseFiles;
  // The writer of imported files. Default: a store of its own.
  std::shared_ptr<AtomicFileStore> files;
  // The listing of the novel folder (blocking; run on a worker thread).
  // Default: listProjectFiles.
  std::function<QList<ProjectFileNode>(const QString& projectRoot)> listFiles;
};

class ProjectFileAttachSheet : public QWidget {
  Q_OBJECT
 public:
  // `dialog` (may be null in tests) is closed with the answer.
  ProjectFileAttachSheet(QString projectRoot, int maxFiles, FileAttachHooks hooks, AppDialog* dialog,
                         QWidget* parent = nullptr);

  const FileAttachState& state() const { return state_; }
  bool importing() const { return importing_; }
  int loadCount() const { return loadCount_; }

  QCoro::Task<void> reload();
  QCoro::Task<void> importFiles();
  void toggle(const QString& path);
  // Closes the dialog with the ticked paths.
  void confirm();

  // Emitted with the answer ("确定") or none (closed otherwise); tests
  // without a dialog read it here.
 Q_SIGNALS:
  void finished(std::optional<QStringList> paths);

 private:
  void rebuildList();
  void refreshFooter();
  void finish(std::optional<QStringList> paths);

  QString root_;
  FileAttachHooks hooks_;
  FileAttachState state_;
  QPointer<AppDialog> dialog_;
  bool importing_ = false;
  bool closed_ = false;
  int loadCount_ = 0;

  QScrollArea* scroll_ = nullptr;
  QWidget* listHost_ = nullptr;
  QVBoxLayout* listColumn_ = nullptr;
  QPushButton* importButton_ = nullptr;
  BusySpinner* importSpinner_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* selectedCount_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

// Opens the sheet over the window of `context` for the novel folder
// `projectRoot`; maxFiles 0 or less sets no limit. The ticked paths, or
// none when the sheet was closed without "确定".
QCoro::Task<std::optional<QStringList>> showNovelFilePicker(QWidget* context, QString projectRoot, int maxFiles = 0,
                                                            FileAttachHooks hooks = {});

}  // namespace pnd
