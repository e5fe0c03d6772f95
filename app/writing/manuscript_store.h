#pragma once

// The one writer of a novel's document texts: the editor's saves, accepted
// and kept AI edits, the agent's direct writes, adopted candidates and
// generated chapters all reach the disk here, under one set of rules:
//
// - compare-and-write: a text is written only while the file still holds
//   what its writer last saw, so a change made meanwhile is never lost;
// - a save never makes a file again that was trashed or moved away;
// - every write the program makes on its own keeps the file's previous
//   text in the version history first, where the writer can restore it;
// - the index row follows; a save of the writer's own text then tells who
//   counts the day's words (chapterSaved()); a program's text does not, as
//   the day's words are the writer's.
//
// Chapters do not go through the mutation protocol. The protocol is the
// approval record of the project's structured files (the brief in
// project.json, the assets registry); a chapter is the writer's own prose,
// saved by the editor every 30 seconds outside any approval, so a journal
// of chapter content would only ever hold the AI's part of it, and two
// writers with two conflict rules for one file is how edits were lost. The
// version history is what a writer restores a chapter from, and every AI
// write of a chapter lands there before the file changes.
//
// A text meant for a chapter that is open in a page goes into that page's
// document instead (OpenChapters::land); this class writes the files no
// page holds.

#include "core/mutation_result.h"
#include "projects/store/document_service.h"
#include "projects/store/project_document.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class VersionHistoryStore;

using ChapterWriteOutcome = DocumentService::SaveOutcome;

// Writes `text` only while the file still holds `baseline`; the editor's
// save.
using ChapterTextWriter =
    std::function<QCoro::Task<ChapterWriteOutcome>(ProjectDocument document, QString baseline, QString text)>;

// A text the program writes on its own initiative.
struct ProgramText {
  QString root;          // the novel folder
  QString relativePath;  // normalised and confined again before anything is written
  QString text;
  QString reason;  // the reason the kept version carries ("AI 改动确认前", …)
  // Written only while the file (or the open page) still holds this text.
  std::optional<QString> expected;
  // The text this one was made from (an AI edit's "before"). When the file,
  // or the open page, moved on from it, only the passages this text changed
  // go into the newer text, so what was written since stays; a passage
  // changed on both sides refuses the write (a revision conflict).
  std::optional<QString> base;
};

// The text a program write with a base leaves: `text` itself while the
// current text is the base, else its changes put into `current`; nothing
// on a clash.
std::optional<QString> textOverBase(const ProgramText& write, const QString& current);
MutationError baseClash(const QString& relativePath);

// Lands a program text: into the open page when the file is open, else on
// disk. Answers the file's absolute path.
using ProgramTextLanding = std::function<QCoro::Task<MutationResult<QString>>(ProgramText text)>;

struct ResolvedDocumentPath {
  QString key;       // the normalised project-relative path (the version key)
  QString absolute;  // inside the novel after resolving links
};
// Nothing when the path is not a plain path inside the novel.
std::optional<ResolvedDocumentPath> resolveDocumentPath(const QString& root, const QString& relativePath);
// The target of a program text: the path as above, and the novel's version
// folder inside the novel, since the text the write replaces is kept there
// first. A failure carries the sentence the writer sees.
MutationResult<ResolvedDocumentPath> programTextTarget(const QString& root, const QString& relativePath);

// A new document with a text of its own (an imported file).
struct NewDocument {
  QString root;       // the novel folder
  QString folder;     // absolute, inside the novel
  QString projectId;
  QString title;
  QString text;
  std::optional<QString> fileName;  // without ".md"; empty: the title
};

class ManuscriptStore : public QObject {
  Q_OBJECT
 public:
  // Both outlive the store.
  ManuscriptStore(DocumentService* documents, std::shared_ptr<VersionHistoryStore> versions, QObject* parent = nullptr);

  // The editor's save of an open chapter.
  QCoro::Task<ChapterWriteOutcome> saveEdit(ProjectDocument document, QString baseline, QString text);
  // A program text went into the open page of `path`: the page's next save
  // carries it, and counts only the words written beyond it.
  void expectProgramSave(const QString& path, const QString& text);
  ChapterTextWriter editorWriter();

  // A program text for a file no page holds: its previous text kept as a
  // version, the compare-and-write, the index row, the announcement.
  QCoro::Task<MutationResult<QString>> writeProgramText(ProgramText write);
  // Creates the document exclusively: a file of its name, even one that
  // appears while the text is written, keeps what it holds and the answer
  // is DOCUMENT_ALREADY_EXISTS. There is no previous text to keep, and an
  // imported text is no writing of the day, so nothing is announced.
  QCoro::Task<MutationResult<ProjectDocument>> createDocument(NewDocument document);
  // Keeps `text` as a version of the file (an open page's text before a
  // program edit goes into it); a failure is logged, never fatal.
  QCoro::Task<void> keepVersion(QString root, QString key, QString text, QString reason);

  DocumentService* documents() const { return documents_; }

 Q_SIGNALS:
  // The writer's own text of a document reached the disk.
  void chapterSaved(const QString& path, qint64 wordsBefore, qint64 wordsAfter);

 private:
  QHash<QString, QString> programSaves_;  // by path: the program text a page's next save carries
  DocumentService* documents_;
  std::shared_ptr<VersionHistoryStore> versions_;
};

}  // namespace pnd
