#pragma once
// The "修改记录" dialog of one document: the versions kept before the
// program overwrote it, newest first, each with its time, word count and
// reason; the text of the selected one; and a way back to it. Going back
// keeps the document's current text as a version first, so it can itself
// be undone. The dialog never writes the document: its opener says how.
#include "core/mutation_result.h"
#include "projects/store/project_document.h"
#include "projects/store/version_history_store.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace pnd {

class AppDialog;
class ChapterEditorView;
class DocumentService;

// How a version goes back into the document.
struct VersionRestore {
  // Lands what is unsaved and answers the document's text now (empty when
  // the file is missing); a failure stops the restore with its message.
  std::function<QCoro::Task<MutationResult<QString>>()> currentText;
  // Puts the text in place of the document's.
  std::function<QCoro::Task<VoidResult>(QString text)> replaceText;
  // Beside a version the cloud sync kept from the server (its name holds
  // "云端版本"): the writer keeps this computer's text instead; answers
  // the line the dialog shows. Unset: no such choice.
  std::function<QString()> keepMine;
  // Why the text could not be put in place, asked before anything is kept
  // or written; empty: nothing stands in the way.
  std::function<QString()> refusal;
};

// Writes a document's text the way the program writes its own texts: into
// the open page (after its unsaved typing has landed) or through the one
// writer of document texts. Filled by the composition root.
using DocumentTextWrite = std::function<QCoro::Task<VoidResult>(QString root, QString relativePath, QString text)>;

// The one way a document's text is put back: its current text is the open
// page's (its unsaved typing landed first) or the file's, and the version
// goes back through `write`. `openPage` is asked at each step, so a page
// opened while the dialog is up is used too.
VersionRestore documentVersionRestore(std::function<ChapterEditorView*()> openPage, DocumentService* documents,
                                      DocumentTextWrite write, QString root, ProjectDocument document);

// What the dialog is about: the novel folder, the document's path inside
// it, and what it is called on screen.
struct VersionHistoryTarget {
  QString root;
  QString relativePath;
  QString title;
};

class VersionHistoryView : public QWidget {
  Q_OBJECT
 public:
  static constexpr char kRestoreReason[] = "回滚到历史版本";

  VersionHistoryView(VersionHistoryTarget target, VersionHistoryStore versions, VersionRestore restore,
                     AppDialog* dialog, QWidget* parent = nullptr);

  // The document's versions from every key it is kept under, newest first.
  void load();
  void select(const QString& versionId);
  // Keeps the current text as a version, then puts the version back; on
  // success the dialog closes with the version's id.
  QCoro::Task<void> restore(DocumentVersion version);

  const QList<DocumentVersion>& versions() const { return versions_; }
  const QString& selectedId() const { return selected_; }
  QString message() const { return message_; }
  bool busy() const { return busy_; }
  QPlainTextEdit* preview() const { return preview_; }

 private:
  void setMessage(const QString& text);
  void setBusy(bool busy);
  void rebuildList();
  QWidget* makeRow(const DocumentVersion& version);

  VersionHistoryTarget target_;
  VersionHistoryStore store_;
  VersionRestore restore_;
  QPointer<AppDialog> dialog_;
  QList<DocumentVersion> versions_;
  QString selected_;
  QString message_;
  bool busy_ = false;
  QWidget* list_ = nullptr;
  QVBoxLayout* listColumn_ = nullptr;
  QHash<QString, QWidget*> rows_;  // by version id
  QPlainTextEdit* preview_ = nullptr;
  QLabel* messageLabel_ = nullptr;
};

// The keys a document's versions are kept under: its path inside the novel
// (edits) and its full path (chapters written by the pipeline).
QStringList versionKeysFor(const QString& root, const QString& relativePath);

// Opens the dialog over the window of `context`; the id of the version the
// document went back to, none when it was closed without one.
QCoro::Task<std::optional<QString>> openVersionHistoryDialog(VersionHistoryTarget target, VersionHistoryStore versions,
                                                             VersionRestore restore, QWidget* context);

// The dialog of the chapter an editor page has open, opened over the page;
// a version goes back through the page itself.
QCoro::Task<std::optional<QString>> openPageVersionHistory(ChapterEditorView& page, QString root,
                                                           VersionHistoryStore versions, DocumentService* documents,
                                                           DocumentTextWrite write);

// The notice after a version went back.
QString versionRestoredNotice();

}  // namespace pnd
