#pragma once

// The page on which the writer edits one chapter: the pending AI edit strip,
// the tool strip with word count and save button, the conflict banner, the
// find and replace bar, the text (or its formatted preview) and the status
// line. A view on ChapterDocument: edits go to the document as they happen,
// and the page redraws from it.

#include "projects/ui/workbench/chapter_editor_view.h"
#include "writing/chapter_document.h"
#include "writing/ui/accept_together.h"
#include "writing/ui/editor_look.h"

#include <QFuture>
#include <QPlainTextEdit>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QTimer;
class QToolButton;

namespace pnd {

class ChapterEditorPage;
class ChapterGenerationPanel;
struct ChapterGenerationServices;
class ElidingLabel;
class OpenChapters;
class PendingEditsStore;
class ProjectFilesSignal;

// What the page uses beyond its tab's inputs.
struct ChapterPageServices {
  // The owner of the open chapters, whose document the page shows; none: the
  // page keeps one of its own over the tab's document service.
  OpenChapters* chapters = nullptr;
  ProjectFilesSignal* filesSignal = nullptr;
  // Opens the review dialog of a pending edit; answers whether it was
  // accepted. Empty: the review is not available yet.
  std::function<QCoro::Task<bool>(QString projectRoot, PendingEdit edit, QWidget* context)> reviewPendingEdit;
  // Lists the chapters the cloud sync brought to the novel and, once the
  // writer confirms, accepts them all. Empty: one at a time only.
  std::function<QCoro::Task<std::optional<AcceptedTogether>>(QString projectRoot, QWidget* context)> acceptEverySyncEdit;
  // Replace the writer and the reader of the page's own chapters (tests
  // inject failing ones); ignored with `chapters`.
  ChapterTextWriter writer;
  ChapterReader reader;
  // The AI writing box and candidate card; none: shown as not connected.
  std::shared_ptr<const ChapterGenerationServices> generation;
  // "修改记录": the chapter's versions over the page (the novel folder is
  // given); answers the version it went back to. Empty: disabled.
  std::function<QCoro::Task<std::optional<QString>>(ChapterEditorView& page, QString projectRoot)> openVersionHistory;
  // The row naming the model in use, made for the tool strip. Empty: none.
  std::function<QWidget*(QWidget* parent)> modelLabel;
};

// The text area: Ctrl+F/H/B/I/K go to the page before the editor sees them.
class ChapterTextArea : public QPlainTextEdit {
 public:
  explicit ChapterTextArea(ChapterEditorPage* page);
  // Whether the writer is pressing on the text (or just let go).
  EditorPointerTracker& pointer() { return *pointer_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  ChapterEditorPage* page_;
  EditorPointerTracker* pointer_;
};

class ChapterEditorPage : public ChapterEditorView {
  Q_OBJECT
 public:
  ChapterEditorPage(ChapterEditorInputs inputs, ChapterPageServices services, QWidget* parent = nullptr);
  ~ChapterEditorPage() override;

  // The workspace's view of the page.
  bool loaded() const override;
  void whenTextArrives(std::function<void()> then) override;
  void whenFirstReadEnds(std::function<void()> then) override;
  QString text() const override;
  void setText(const QString& text) override;
  void setAutosaveDelay(std::chrono::milliseconds delay) override { doc_->setAutosaveDelay(delay); }
  void setNoticeSink(std::function<void(const QString&)> sink) override { notice_ = std::move(sink); }
  void setIsCurrent(std::function<bool()> isCurrent) override { isCurrent_ = std::move(isCurrent); }
  void retarget(const ProjectDocument& document) override { doc_->retarget(document); }
  QCoro::Task<void> saveNow() override;
  QCoro::Task<VoidResult> takeProgramText(QString text, QString reason) override;
  QCoro::Task<void> closeTab() override;

  const ProjectDocument& document() const override {
    return doc_->document() ? *doc_->document() : in_.document;
  }
  ChapterDocument& chapter() { return *doc_; }
  ChapterTextArea* textArea() const { return edit_; }
  ChapterGenerationPanel* generationPanel() const { return generation_; }
  // The last notice shown (tests and screenshots).
  const QString& lastNotice() const { return lastNotice_; }

  // Every editing command, by action id (toolbar, keys, find bar).
  void runAction(const QString& id);
  // The key handler of the text area; true when the key was taken.
  bool handleEditorKey(QKeyEvent* e);

  // Find and replace.
  void showFind();
  void showReplace();
  void toggleFind();
  void closeFind();
  bool findOpen() const { return findOpen_; }
  int currentMatch() const { return currentMatch_; }
  void nextMatch();
  void previousMatch();
  void replaceCurrent();
  void replaceAll();
  QLineEdit* findField() const { return findField_; }
  QLineEdit* replaceField() const { return replaceField_; }

  // The whole chapter becomes `text` in one change (tidy, replace all,
  // punctuation); the caret stays at its offset.
  void replaceWholeText(const QString& text);
  void tidy();
  void copyWholeChapter();
  QCoro::Task<void> convertPunctuation();
  QCoro::Task<void> insertMarkdownLink();
  void wrapSelection(const QString& marker);
  bool previewMode() const { return previewMode_; }

  void showLoggedNotice(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  QWidget* buildToolbar();
  QWidget* buildFindBar();
  QWidget* buildConflictBanner();
  QWidget* buildPendingStrip();
  void render();
  void renderFindBar();
  void swapIn(const QString& text);
  // The first text of a long chapter, filled into a document on a worker.
  QCoro::Task<void> placeFirstText();
  void followEditorDocument();
  void endFirstRead();
  void onContentsChange(int position, int removed, int added);
  QList<qsizetype> matches() const;
  void selectMatch(const QList<qsizetype>& m, int index);
  void linkPendingEdit();
  // `aiText`: the staged text the review showed, to tell the AI's version
  // from one the writer changed in the dialog.
  // `typingKept`: the page held unsaved typing, which the landing kept as
  // a version before the accepted text replaced it.
  QCoro::Task<void> resolvePendingEdit(bool accepted, std::optional<QString> aiText = std::nullopt,
                                       bool typingKept = false, bool fromSync = false);
  QCoro::Task<void> reviewPendingEdit();
  QCoro::Task<void> discardPendingEdit();
  // "全部接受": shown on a chapter the cloud sync brought while others of
  // the novel wait too.
  void showAcceptEverySyncEdit();
  QCoro::Task<void> acceptEverySyncEdit();
  void saveCommand();
  QCoro::Task<void> openVersionHistory();
  void refreshWordCount();

  ChapterEditorInputs in_;
  ChapterPageServices services_;
  OpenChapters* chapters_;
  ChapterDocument* doc_;
  ChapterTextArea* edit_;
  ChapterGenerationPanel* generation_;
  // A moment of the first read: it comes once, and who asks after it is
  // answered at once.
  struct Moment {
    bool passed = false;
    std::vector<std::function<void()>> waiting;
  };
  void waitFor(Moment& moment, std::function<void()> then);
  // Runs the moment's waiters; false when one of them closed the page.
  bool pass(Moment& moment);
  Moment firstReadEnded_;
  Moment textArrived_;
  QTextBrowser* preview_;
  QWidget* pendingStrip_;
  ElidingLabel* pendingText_;
  int waitingVersions_ = 0;  // of this chapter: the assistant's and the cloud's
  QPushButton* reviewButton_;
  QPushButton* acceptAllButton_ = nullptr;
  QWidget* conflictBanner_;
  QWidget* findBar_;
  QLineEdit* findField_;
  QLineEdit* replaceField_;
  QToolButton* prevButton_;
  QToolButton* nextButton_;
  QLabel* countLabel_;
  QPushButton* replaceButton_;
  QPushButton* replaceAllButton_;
  QLabel* wordCount_;
  QLabel* statusCount_;
  ElidingLabel* statusText_;
  QStringList shownStatusLook_;  // what the status and save button were last set from
  QLabel* statusCheck_;
  QPushButton* saveButton_;
  QTimer* wordTimer_;
  std::function<void(const QString&)> notice_;
  std::function<bool()> isCurrent_;
  QString lastNotice_;
  int words_ = 0;
  bool swapping_ = false;
  // A chapter this long gets its first text from a document made aside.
  static constexpr qsizetype kTextMadeAside = 64 * 1024;
  bool readingFirst_ = false;
  std::optional<QString> firstText_;
  // The first text's document, made on the reading thread; cancelled
  // without one when the reader could not make it.
  QFuture<std::shared_ptr<MadeEditorDocument>> firstMade_;
  ChapterTextHook firstDocumentMaker();
  quint64 editorEdits_ = 0;  // changes of the area's text, any source
  QMetaObject::Connection contentsFollow_;
  bool findOpen_ = false;
  int currentMatch_ = -1;
  bool previewMode_ = false;
  bool reviewOpen_ = false;
};

// The "修改记录" dialog's way back to a version: the landing of program texts
// (into the open page, else through the manuscript store), as a version
// restore, with the reason "回滚到历史版本".
std::function<QCoro::Task<VoidResult>(QString root, QString relativePath, QString text)> versionRestoreWrite(
    ProgramTextLanding land);

// The factory the workspace makes its document pages with.
ChapterEditorFactory chapterEditorFactory(ChapterPageServices services);

}  // namespace pnd
