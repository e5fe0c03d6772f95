#pragma once

// "回收站" of whole novels: what lies in <works root>/.回收站, restore,
// delete for good, empty, open the folder.

#include "library/novel_shelf.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class NovelRecycleBinView : public QWidget {
  Q_OBJECT
 public:
  NovelRecycleBinView(QString worksRoot, NovelShelf shelf, PathRevealFunction reveal, QWidget* parent = nullptr);
  // Lists the bin again on a worker thread; the list shows a progress bar
  // until it is read.
  QCoro::Task<void> reload();
  QCoro::Task<void> restore(NovelRecycleBinEntry entry);
  QCoro::Task<void> deleteForever(NovelRecycleBinEntry entry);
  QCoro::Task<void> emptyAll();
  void openFolder();
  bool changed() const { return changed_; }
  // Listing, or a restore, deletion or emptying running on a worker thread;
  // the actions are disabled meanwhile.
  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  const QList<NovelRecycleBinEntry>& entries() const { return entries_; }
  QString message() const { return message_; }
  std::function<void()> onDone;

 private:
  void showMessage(const QString& m);
  void rebuildList(const std::optional<QString>& readError);
  void setBusy(bool busy);
  // The shelf call on a worker thread, awaited.
  template <typename Call>
  auto offThread(Call call) const;
  QString root_;
  NovelShelf shelf_;
  PathRevealFunction reveal_;
  QList<NovelRecycleBinEntry> entries_;
  bool changed_ = false;
  bool loading_ = true;
  bool busy_ = false;
  std::optional<QString> readError_;
  QString message_;
  QVBoxLayout* list_;
  QLabel* messageLabel_;
  QPushButton* empty_;
  QPushButton* done_;
};

// The dialog over the window; whether anything changed.
QCoro::Task<bool> showNovelRecycleBin(QString worksRoot, PathRevealFunction reveal, QWidget* context);

}  // namespace pnd
