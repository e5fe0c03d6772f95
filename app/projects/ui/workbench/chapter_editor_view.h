#pragma once

// What the workspace needs of the page that edits one chapter in a document
// tab. The page itself belongs to the chapter-writing screens; the workspace
// makes it through a factory that the composition root fills.

#include "core/mutation_result.h"
#include "projects/store/project_document.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>

namespace pnd {

class CommandBus;
class DocumentService;
class PendingEditsStore;
class ProjectFilesSignal;

class ChapterEditorView : public QWidget {
 public:
  using QWidget::QWidget;

  // The chapter the page edits.
  virtual const ProjectDocument& document() const = 0;
  virtual bool loaded() const = 0;
  // Calls `then` once the chapter's first read has ended, its text shown or
  // the read failed; at once when it has already.
  virtual void whenFirstReadEnds(std::function<void()> then) = 0;
  // Calls `then` once the first read has brought the text (it may still be on
  // its way into the page, made ready on a worker) or has ended: work of the
  // interface thread that the first frame needs fits in that wait.
  virtual void whenTextArrives(std::function<void()> then) = 0;
  virtual QString text() const = 0;
  virtual void setText(const QString& text) = 0;
  virtual void setAutosaveDelay(std::chrono::milliseconds delay) = 0;
  // Notices for the writer (the workspace shows them).
  virtual void setNoticeSink(std::function<void(const QString&)> sink) = 0;
  // Whether this page is the one the writer sees (window commands go there).
  virtual void setIsCurrent(std::function<bool()> isCurrent) = 0;
  // The tab now points at the same chapter in its new place.
  virtual void retarget(const ProjectDocument& document) = 0;
  // Runs the save loop and completes when it has ended.
  virtual QCoro::Task<void> saveNow() = 0;
  // A text of the program's own (a version the writer went back to) into
  // the page's document as one edit the writer can undo, saved through it
  // like the writer's typing; `reason` names the version the replaced text
  // is kept as. Fails with the sentence the writer sees when the text did
  // not reach the file.
  virtual QCoro::Task<VoidResult> takeProgramText(QString text, QString reason) = 0;
  // The tab is being closed: save what is unsaved (or rescue it).
  virtual QCoro::Task<void> closeTab() = 0;
};

struct ChapterEditorInputs {
  DocumentService* documents = nullptr;
  ProjectDocument document;
  CommandBus* bus = nullptr;
  QString projectId;
  QString projectRoot;
  PendingEditsStore* pendingEdits = nullptr;
};

using ChapterEditorFactory = std::function<ChapterEditorView*(const ChapterEditorInputs& inputs, QWidget* parent)>;

}  // namespace pnd
