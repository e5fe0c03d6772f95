#pragma once
// The novel's trash ("回收站"): every entry of ".pendraleth/trash" with its
// former place and time, restored, deleted for good, emptied, or the folder
// shown in the file manager. Opened from the file tree's trash button;
// answers whether anything changed, so the tree knows to reload.
#include "projects/store/project_file_manager.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class AppDialog;

// Shows a folder in the file manager; none on success, else the message.
using RevealFolder = std::function<std::optional<QString>(const QString& path)>;

class ProjectTrashView : public QWidget {
  Q_OBJECT
 public:
  // `changed` (may be null) follows the changed flag, for the opener to
  // read after the dialog is gone however it was closed.
  ProjectTrashView(QString root, ProjectFileManager files, RevealFolder reveal, AppDialog* dialog,
                   std::shared_ptr<bool> changed = {}, QWidget* parent = nullptr);

  void load();
  QCoro::Task<void> restore(ProjectTrashEntry entry);
  QCoro::Task<void> deleteForever(ProjectTrashEntry entry);
  QCoro::Task<void> emptyAll();
  void openFolder();

  bool changed() const { return *changed_; }
  bool isLoading() const { return loading_; }
  const QList<ProjectTrashEntry>& entries() const { return entries_; }
  QString message() const { return message_; }

 private:
  void setMessage(const QString& text);
  void rebuildList();
  QWidget* makeRow(const ProjectTrashEntry& entry);

  QString root_;
  ProjectFileManager files_;
  RevealFolder reveal_;
  QList<ProjectTrashEntry> entries_;
  bool loading_ = true;
  std::shared_ptr<bool> changed_;
  QPointer<AppDialog> dialog_;
  QString message_;
  QWidget* list_ = nullptr;
  QVBoxLayout* listColumn_ = nullptr;
  QLabel* messageLabel_ = nullptr;
  QPushButton* emptyButton_ = nullptr;
};

// Opens the dialog over the window of `context`; true when anything changed.
QCoro::Task<bool> openProjectTrashDialog(QString root, ProjectFileManager files, RevealFolder reveal,
                                         QWidget* context);

}  // namespace pnd
