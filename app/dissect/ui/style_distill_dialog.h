#pragma once
// 风格蒸馏: a style name and a sample (a local .txt / .md / .docx, chosen,
// dropped, or the free chapters of a web novel), one analysis by the model,
// installed at once as a style skill.
#include "dissect/book_dissect.h"
#include "dissect/chapter_selection.h"
#include "dissect/style_source.h"
#include "tools/tool_enums.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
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
class BusySpinner;
class ChapterPickList;
class SkillStore;
class ToolDialogFrame;

struct StyleDistillDeps {
  std::optional<QString> projectId;  // the novel open in the panel
  SkillStore* skills = nullptr;
  // The open-file dialog (title, extensions) → a path, or none. Empty: the
  // shared pickers.
  std::function<std::optional<QString>(QWidget* context)> pickFile;
  // The two sites as configured (tests point them at a loopback server).
  WebNovelSourcesOptions sources;
};

class StyleDistillDialog : public QFrame {
 public:
  StyleDistillDialog(StyleDistillDeps deps, AppDialog* dialog, QWidget* parent);
  ~StyleDistillDialog() override;

  QCoro::Task<void> chooseFile();
  QCoro::Task<void> loadFile(QString path);
  void dropPaths(const QStringList& paths);
  QCoro::Task<void> run();
  void copySkillMd();
  // The online part.
  void openOnline();
  QCoro::Task<void> search();
  QCoro::Task<void> openHit(int index);
  QCoro::Task<void> sampleChapters();
  void goBack();

  bool running() const { return running_; }
  bool reading() const { return reading_; }
  const std::optional<DistillSample>& sample() const { return sample_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  QWidget* buildFilePage();
  QWidget* buildOnlinePage();
  void render();
  void renderOnline();
  bool onlineBusy() const { return searching_ || loadingChapters_ || fetching_; }
  QStringList droppedPaths(const QMimeData* mime, const QObject* source) const;

  StyleDistillDeps deps_;
  ToolDialogFrame* frame_;
  QStackedWidget* pages_;
  // File page.
  QLineEdit* name_;
  QFrame* dropZone_;
  QLabel* dropTitle_;
  QLabel* dropHint_;
  QPushButton* onlineEntry_;
  QLabel* sourceLine_;
  QLabel* onlineNoteLine_;
  QLabel* privacyLine_;
  QLabel* error_;
  QWidget* progressBox_;
  QWidget* resultBox_;
  QLabel* installed_;
  QLabel* folder_;
  QPlainTextEdit* result_;
  QWidget* emptyBox_;
  QPushButton* copy_;
  QPushButton* start_;
  QPushButton* back_;
  // Online page.
  QLineEdit* keyword_;
  QPushButton* clear_;
  QPushButton* searchButton_;
  QVBoxLayout* notices_;
  QLabel* onlineErrorLine_;
  QLabel* searchingLine_;
  QLabel* loadingLine_;
  QWidget* hintBox_;
  QWidget* resultsBox_;
  QLabel* resultCount_;
  QVBoxLayout* hitList_;
  QWidget* bookBox_;
  QLabel* bookTitle_;
  QPushButton* selectAll_;
  QPushButton* clearAll_;
  QLabel* checkNotice_;
  ChapterPickList* chapterList_;
  QPushButton* sampleButton_;
  QLabel* costNote_;

  std::optional<QString> sourceLabel_;
  std::optional<QString> onlineNote_;
  std::optional<DistillSample> sample_;
  bool reading_ = false;
  bool running_ = false;
  bool dragHover_ = false;
  std::optional<QString> error_text_;
  struct Result {
    QString skillMd;
    QString skillId;
    QString folderPath;
  };
  std::optional<Result> resultValue_;
  int runToken_ = 0;

  bool onlineMode_ = false;
  OnlineStep step_ = OnlineStep::hint;
  QList<WebNovelHit> hits_;
  QStringList searchNotices_;
  bool searching_ = false;
  bool loadingChapters_ = false;
  bool fetching_ = false;
  std::optional<QString> searchError_;
  std::optional<QString> onlineError_;
  std::optional<DissectBook> book_;
  ChapterSelection selection_;
  int fetchPosition_ = 0;
  std::unique_ptr<WebNovelSources> sources_;
};

QCoro::Task<void> showStyleDistillDialog(QWidget* context, StyleDistillDeps deps);

}  // namespace pnd
