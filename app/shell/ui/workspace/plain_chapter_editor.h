#pragma once

// The document tab's editor until the full chapter editor exists: the file's
// text in a plain text editor, saved through the document service with the
// save state of ChapterEditorSession. A save never writes over a file that
// another program changed since it was read: the text is then held as a
// conflict until the writer decides, and closing leaves a rescue copy.

#include "core/chapter_editor_session.h"
#include "projects/store/project_document.h"
#include "shell/ui/workspace/chapter_editor_view.h"
#include "shell/workspace/screen_scope.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace pnd {

class CommandBus;
class DocumentService;

class PlainChapterEditor : public ChapterEditorView {
  Q_OBJECT
 public:
  PlainChapterEditor(DocumentService* documents, ProjectDocument document, CommandBus* bus,
                     QWidget* parent = nullptr);
  ~PlainChapterEditor() override;

  const ProjectDocument& document() const override { return document_; }
  bool loaded() const override { return loaded_; }
  QString text() const override;
  void setText(const QString& text) override;
  ChapterEditorSession& session() { return session_; }
  QPlainTextEdit* textEdit() const { return edit_; }
  const std::optional<QString>& lastRescuePath() const { return lastRescuePath_; }

  // Notices for the writer (the workspace shows them).
  void setNoticeSink(std::function<void(const QString&)> sink) override { notice_ = std::move(sink); }
  // Whether this editor is the one the writer sees (window commands go there).
  void setIsCurrent(std::function<bool()> isCurrent) override { isCurrent_ = std::move(isCurrent); }
  void setAutosaveDelay(std::chrono::milliseconds delay) override;

  // The tab now points at the same chapter in its new place.
  void retarget(const ProjectDocument& document) override;

  // Runs the save loop, or asks the running loop for one more round, and
  // completes when the loop has ended.
  QCoro::Task<void> saveNow() override;
  // The close-time save: saves when dirty; a conflict or a failed save
  // leaves a rescue copy.
  QCoro::Task<void> flushBeforeClose();
  // Writes the current text beside the chapter once per distinct text.
  std::optional<QString> leaveRescueCopy();
  // The tab is being closed: save what is unsaved (or rescue it).
  QCoro::Task<void> closeTab() override;

  // Conflict choices.
  void keepDiskVersion();
  QCoro::Task<void> overwriteDiskVersion();

 Q_SIGNALS:
  void saveLoopFinished();
  void stateChanged();

 private:
  void load();
  void startSaveLoop();
  QCoro::Task<void> runSaveLoop();
  void renderState();

  DocumentService* documents_;
  ProjectDocument document_;
  QPointer<CommandBus> bus_;
  ChapterEditorSession session_;
  ScreenScope scope_;
  QPlainTextEdit* edit_;
  QLabel* status_;
  QWidget* conflictBar_;
  QTimer* autosave_;
  std::function<void(const QString&)> notice_;
  std::function<bool()> isCurrent_;
  std::optional<QString> baseline_;  // the disk text as last read or written
  std::optional<QString> lastRescueKey_;
  std::optional<QString> lastRescuePath_;
  bool loaded_ = false;
  bool settingText_ = false;
  bool alive_ = true;
};

}  // namespace pnd
