#pragma once
// 小说拆解: find a web novel by its title or upload a TXT, tick up to 20
// chapters, and one model request gives their outlines and a world-view
// summary. Nothing is stored; the result can be copied.
#include "dissect/book_dissect.h"
#include "dissect/chapter_selection.h"
#include "tools/tool_enums.h"

#include <QCoro/QCoroTask>
#include "ai/event_stream.h"

#include <QFrame>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace pnd {

class AppDialog;
class ChapterPickList;
class ToolDialogFrame;

struct BookDissectDeps {
  std::optional<QString> title;  // the novel open in the panel
  // The open-file dialog → a path, or none. Empty: the shared pickers.
  std::function<std::optional<QString>(QWidget* context)> pickTxt;
  // The two sites as configured (tests point them at a loopback server).
  WebNovelSourcesOptions sources;
};

class BookDissectDialog : public QFrame {
 public:
  BookDissectDialog(BookDissectDeps deps, AppDialog* dialog, QWidget* parent);
  ~BookDissectDialog() override;

  QCoro::Task<void> search();
  QCoro::Task<void> openHit(int index);
  QCoro::Task<void> uploadTxt();
  QCoro::Task<void> loadTxt(QString path);
  QCoro::Task<void> startDissection();
  QCoro::Task<void> regenerate();
  void copyAll();
  void goBack();

  DissectStep step() const { return step_; }
  bool busy() const { return searching_ || loadingChapters_ || dissecting_; }
  const ChapterSelection& selection() const { return selection_; }
  ChapterSelection& selection() { return selection_; }

 private:
  QCoro::Task<void> runDissection();
  void clearChapterSelection();
  void render();

  BookDissectDeps deps_;
  ToolDialogFrame* frame_;
  QLineEdit* keyword_;
  QPushButton* clear_;
  QPushButton* upload_;
  QPushButton* searchButton_;
  QVBoxLayout* notices_;
  QLabel* searchErrorLine_;
  QLabel* chaptersErrorLine_;
  QStackedWidget* views_;
  QWidget* hintView_;
  QLabel* searchingLine_;
  QWidget* resultsView_;
  QLabel* resultCount_;
  QVBoxLayout* hitList_;
  QWidget* chaptersView_;
  QLabel* loadingLine_;
  QWidget* bookBox_;
  QLabel* bookTitle_;
  QLabel* checkNotice_;
  ChapterPickList* chapterList_;
  QPushButton* generate_;
  QLabel* batchCost_;
  QWidget* outlineView_;
  QLabel* outlineTitle_;
  QPushButton* copy_;
  QPushButton* regenerateButton_;
  QLabel* generating_;
  QLabel* summary_;
  QLabel* truncatedLine_;
  QLabel* puaLine_;
  QLabel* runErrorLine_;
  QPlainTextEdit* answer_;
  QPushButton* back_;
  class QToolButton* headerClose_ = nullptr;

  DissectStep step_ = DissectStep::hint;
  QList<WebNovelHit> hits_;
  QStringList notices_text_;
  bool searching_ = false;
  std::optional<QString> searchError_;
  std::optional<DissectBook> book_;
  bool loadingChapters_ = false;
  std::optional<QString> chaptersError_;
  ChapterSelection selection_;
  QList<int> batch_;
  QList<DissectChapterStats> stats_;
  std::optional<QString> result_;
  bool dissecting_ = false;
  std::optional<QString> runError_;
  int runCounter_ = 0;
  // The running request; a new run, a stop or the dialog's end aborts it.
  CancelToken requests_;
  std::unique_ptr<WebNovelSources> sources_;
};

QCoro::Task<void> showBookDissectDialog(QWidget* context, BookDissectDeps deps);

}  // namespace pnd
