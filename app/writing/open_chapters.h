#pragma once

// The owner of the open chapters: one ChapterDocument per document id, made
// when the first page shows it and saved and dropped when the last page
// goes. Pages are views on these documents; the saving, the reload when a
// project file changed elsewhere, the retry of a failed save when the
// program comes back to the front and the save before the window closes
// are done here once for all of them.
//
// land() is how the program changes a document text: into the open
// document as one edit the writer can undo (after the writer's own unsaved
// typing has landed), or through the manuscript store when no page holds
// the file.

#include "writing/chapter_document.h"
#include "writing/manuscript_store.h"
#include "writing/review_confirm.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

namespace pnd {

class ProjectFilesSignal;

inline constexpr std::chrono::milliseconds kCloseSaveCap{2000};

class OpenChapters : public QObject {
  Q_OBJECT
 public:
  // `store` may be empty (a page on its own in a test): program texts for
  // closed files are then refused. `writer` and `reader` replace the
  // store's save and the file reader (tests inject failing ones).
  OpenChapters(ManuscriptStore* store, ProjectFilesSignal* filesSignal, QObject* parent = nullptr);

  void setWriter(ChapterTextWriter writer) { writer_ = std::move(writer); }
  void setReader(ChapterReader reader) { reader_ = std::move(reader); }

  struct Opened {
    ChapterDocument* document = nullptr;
    bool fresh = false;  // made now: the caller opens it (reads the file)
  };
  // The document of this chapter for one more view.
  Opened acquire(const ProjectDocument& document);
  // A view is gone; after the last one the unsaved text is saved detached
  // and the document dropped. `announce` receives a rescue-copy notice.
  void release(ChapterDocument* document, std::function<void(const QString&)> announce = {});

  ChapterDocument* find(const QString& absolutePath) const;
  QList<ChapterDocument*> documents() const;
  QList<ChapterDocument*> modified() const;
  bool empty() const { return docs_.isEmpty(); }

  // Saves every modified document.
  QCoro::Task<void> saveAll();
  // Saves the modified documents of the file at `path` or under the folder.
  QCoro::Task<void> saveUnder(QString path);
  // The window closes: every document saves at the same time, each given at
  // most `cap`; one that does not finish in time leaves its rescue copy.
  // Never fails.
  QCoro::Task<void> flushBeforeClose(std::chrono::milliseconds cap = kCloseSaveCap);
  // The titles of the chapters whose text is neither saved nor in a rescue
  // copy (after flushBeforeClose): while there is one, the close stops.
  QStringList unsafeTexts() const;

  // A program text (see the header comment). Answers the absolute path.
  QCoro::Task<MutationResult<QString>> land(ProgramText text);
  ProgramTextLanding landing();
  // The text of the page of a file while it holds typing the file lacks.
  std::optional<QString> unsavedText(const QString& absolutePath) const;
  UnsavedPageText unsavedTextSource();

 private:
  struct Entry {
    ChapterDocument* document = nullptr;
    int views = 0;
  };
  QHash<QString, Entry> docs_;  // by document id
  QPointer<ManuscriptStore> store_;
  ChapterTextWriter writer_;
  ChapterReader reader_;
};

// Counts finished close-time saves.
class CloseSaveWaiter : public QObject {
  Q_OBJECT
 public:
  explicit CloseSaveWaiter(int count) : remaining_(count) {}
  int remaining() const { return remaining_; }
  void finishOne();

 Q_SIGNALS:
  // Once, when the last save has finished.
  void finished();

 private:
  int remaining_;
};

}  // namespace pnd
