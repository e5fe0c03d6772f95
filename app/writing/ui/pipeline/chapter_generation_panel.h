#pragma once

// The AI writing of one chapter page: the writing box (request, "开始生成",
// "AI 续写下一章", the three-lane draft pick, "停止", the error bar and the
// streamed text), the rows of a resumed or failed generation, and the
// candidate card under the text. Every candidate waits for the writer;
// nothing reaches the chapter before "安全采纳到正文".

#include "writing/pipeline/safe_generation_flow.h"
#include "writing/ui/pipeline/candidate_card.h"
#include "writing/ui/pipeline/generation_services.h"

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;

namespace pnd {

class ChapterDocument;
class ProjectFilesSignal;

// The page the panel works for.
struct GenerationPageContext {
  QString projectId;
  QString projectRoot;
  ChapterDocument* document = nullptr;  // the page's; lives as long as the page
  ProjectFilesSignal* filesSignal = nullptr;
  std::function<void(const QString& text)> notice;
};

class ChapterGenerationPanel : public QWidget {
  Q_OBJECT
 public:
  enum class CandidateOrigin { flow, nextChapter, lanes };

  ChapterGenerationPanel(std::shared_ptr<const ChapterGenerationServices> services, GenerationPageContext page,
                         QWidget* parent = nullptr);
  ~ChapterGenerationPanel() override;

  // The card's place, under the chapter text; the page lays it out.
  QWidget* cardHost() const { return cardHost_; }

  bool boxOpen() const { return boxOpen_; }
  void setBoxOpen(bool open);
  void toggleBox() { setBoxOpen(!boxOpen_); }
  bool generating() const { return generating_; }
  bool firstChapterRunning() const { return firstChapterRunning_; }
  const QString& generatedText() const { return generatedText_; }
  const QString& progressLine() const { return progressLine_; }
  const std::optional<QString>& generationError() const { return generationError_; }
  // The generated chapter's own warnings (a chapter below the length asked
  // for): shown with its candidate, never as a failed generation.
  const std::optional<QString>& chapterWarning() const { return chapterWarning_; }
  const std::optional<ChapterDraft>& shownCandidate() const { return shownCandidate_; }
  // The chapter a next-chapter run writes, named from its start on.
  std::optional<int> nextChapterTarget() const { return nextTarget_; }
  // The line that says where an adopted next chapter went; it stays until
  // the writer clicks it away (empty: none shown).
  QString writtenLine() const;
  std::optional<CandidateOrigin> candidateOrigin() const { return origin_; }
  // The request field of the box (nothing until the box first opens).
  QPlainTextEdit* requestField() const { return request_; }
  // Whether a model can be asked (a configured channel is selected).
  bool modelReady() const;
  // The reason nothing can be generated, or none.
  std::optional<QString> checkGenerationTarget() const;
  // Made on first use for the open novel.
  SafeGenerationFlow* generationFlow();

  void startSafeGeneration();
  void continueNextChapter();
  void startLanes();
  void stop();
  void adopt(AdoptMode mode);
  void discardCandidate();
  void regenerate();
  void retryFirstChapter();
  // The passage between two offsets of the chapter text goes to the
  // assistant's input box with a polish or plot request.
  bool rewriteAvailable() const { return services_ && services_->prefillAssistant; }
  void sendSelectionForRewrite(SelectionRewriteKind kind, int start, int end);

  // "💭 " and the reasoning line, cut after 80 characters.
  static QString progressText(const QString& line);

 private:
  QWidget* buildStrip();
  QWidget* buildBox();
  void ensureBox();
  void ensureCard();
  void renderBox(bool ready, const QString& why);
  QWidget* buildRows();
  void restyle();
  void render();
  void maybeRestore();
  void restoreWorkflow();
  void showCandidate(ChapterDraft draft, CandidateOrigin origin);
  void hideCandidate();
  // `action`: what the writer can do about a failed model call (none for
  // any other failure); it tints the error card.
  void setError(std::optional<QString> message, std::optional<RecoveryAction> action = std::nullopt);
  ChapterDraft draftFor(const QString& id, const QString& chapterId, const QString& content,
                        const QDateTime& createdAt) const;
  QCoro::Task<bool> flushOpenChapter(QString absolutePath);
  // The writer's trimmed request, or none after saying why nothing starts.
  std::optional<QString> startableRequest();
  // A run of the box begins (answers its id) or ends, with its message.
  int beginBoxRun(const QString& progress);
  void endBoxRun(std::optional<QString> error, std::optional<RecoveryAction> action = std::nullopt);
  // The box's error card, made anew when what it shows changes.
  void showErrorCard();
  void restyleErrorRow();

  QCoro::Task<void> runSafeGeneration();
  QCoro::Task<void> runFirstChapter(SafeGenerationRequest request, bool resumed);
  QCoro::Task<void> runNextChapter();
  QCoro::Task<void> runLanes();
  QCoro::Task<void> runAdopt();
  QCoro::Task<AdoptOutcome> adoptOnce(ChapterDraft candidate, AdoptOptions options);

  std::shared_ptr<const ChapterGenerationServices> services_;
  GenerationPageContext page_;
  SafeGenerationFlow* flow_ = nullptr;

  bool boxOpen_ = false;
  bool generating_ = false;
  bool firstChapterRunning_ = false;
  bool adopting_ = false;
  QString generatedText_;
  QString progressLine_;
  QString firstChapterStatus_;
  QString rememberedInstruction_;
  std::optional<QString> generationError_;
  std::optional<RecoveryAction> errorAction_;
  std::optional<QString> chapterWarning_;
  std::optional<ChapterDraft> shownCandidate_;
  std::optional<CandidateOrigin> origin_;
  std::optional<NextChapterResult> nextChapter_;
  std::optional<int> nextTarget_;
  QLabel* streamTarget_ = nullptr;
  QWidget* writtenRow_ = nullptr;
  QLabel* writtenText_ = nullptr;
  QString restoredFor_;
  // Each run's events count only while it is the newest run.
  int runId_ = 0;
  CancelToken runToken_;

  QWidget* strip_;
  QPushButton* openButton_;
  QLabel* stripNotice_;
  // The box is made when it first opens: most pages never open it.
  QWidget* box_ = nullptr;
  QPlainTextEdit* request_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* lanes_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* modelNotice_ = nullptr;
  QWidget* errorBar_ = nullptr;
  QPointer<QWidget> errorCard_;
  QString errorCardKey_;
  QLabel* warningLine_;
  QScrollArea* streamBox_ = nullptr;
  QLabel* streamProgress_ = nullptr;
  QLabel* streamText_ = nullptr;
  QWidget* firstStatusRow_;
  QLabel* firstStatusText_;
  QScrollArea* firstStream_;
  QLabel* firstStreamText_;
  QWidget* errorRow_;
  QLabel* errorRowText_;
  QWidget* cardHost_;
  CandidateCard* card_ = nullptr;
  QTimer* modelCheck_;
};

}  // namespace pnd
