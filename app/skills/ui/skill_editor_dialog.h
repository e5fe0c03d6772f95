#pragma once

// The editor of one skill's text files: a tab per file, each with its own
// text field, and a status line counting the files changed. It answers with
// the changed files only (path, new text, in tab order); a file nobody
// edited is never among them, whatever its line breaks or spaces.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;
class QTabBar;

namespace pnd {

class AppDialog;

using SkillTextFiles = QList<QPair<QString, QString>>;

class SkillEditorView : public QWidget {
  Q_OBJECT
 public:
  SkillEditorView(QString skillId, SkillTextFiles files, AppDialog* dialog, QWidget* parent = nullptr);

  SkillTextFiles changedFiles() const;
  QString statusText() const;

 private:
  void updateStatus();
  void finish(bool save);

  SkillTextFiles files_;
  QStringList shownAtStart_;
  QList<QPlainTextEdit*> editors_;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel* status_ = nullptr;
  QPointer<AppDialog> dialog_;
  bool done_ = false;
};

// The face the editor uses: "JetBrains Mono" when installed, else the
// system's monospaced font; 13 pixels.
QFont skillEditorFont();

// None when cancelled or dismissed; the changed files (maybe none) on save.
QCoro::Task<std::optional<SkillTextFiles>> showSkillEditor(QString skillId, SkillTextFiles files, QWidget* context);

}  // namespace pnd
