#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace pnd {

// Where the local mode starts: the works folder configured in settings.json
// when that file can be read and names one, else Documents/Pendraleth. An
// error text instead when neither can be told.
struct LocalModeFolder {
  QString path;
  QString error;
};
LocalModeFolder localModeStartFolder();

// The home of a failed start: a small editor that needs no service. It shows
// the start-up error, lists the novels of a works folder with the chapters
// in their "章节内容" (and loose Markdown files), opens one file at a time,
// saves it (reporting a failed save on screen) and creates new chapters.
class LocalModeScreen : public QWidget {
  Q_OBJECT
 public:
  explicit LocalModeScreen(const QString& startError, QWidget* parent = nullptr);

  QString workingDirectory() const { return workingDirectory_; }
  QString currentFile() const { return currentFile_; }
  QStringList chapterFiles() const { return chapterFiles_; }
  QString statusText() const;

  void setWorkingDirectory(const QString& folder);
  void refreshChapterFiles();
  void openChapter(const QString& path);
  bool saveCurrentChapter();
  QString createChapter();

 private:
  void confirmDirectory();
  void pickDirectory();
  void showStatus(const QString& text, bool error);
  QString targetFolderForNewChapter() const;

  QString workingDirectory_;
  QString currentFile_;
  QStringList chapterFiles_;
  QLabel* folderLabel_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* fileName_ = nullptr;
  QLineEdit* dirInput_ = nullptr;
  QLineEdit* chapterTitle_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* emptyHint_ = nullptr;
};

}  // namespace pnd
