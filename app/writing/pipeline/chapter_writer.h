#pragma once

// Writes the next chapter of a novel in one fixed sequence, without tools:
// the next chapter number, the character and world files, the canon
// library, the chapter summaries still valid and the last chapters, fitted
// into a token budget; one streamed request; the length check; the chapter
// file with a snapshot of the old text and a new entry of the summaries.

#include "ai/event_stream.h"
#include "writing/manuscript_store.h"
#include "writing/pipeline/canon_store.h"
#include "ai/llm_client.h"
#include "core/json.h"
#include "writing/writing_enums.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class AtomicFileStore;

inline constexpr int kMinimumChapterChars = 2000;

// Code points in the three CJK ranges count 1.5, the rest 0.25; rounded up, at least 1.
int64_t estimateTokens(const QString& text);
QString truncateToTokens(const QString& text, int64_t allowed);
int64_t countCjkChars(const QString& text);

struct ContextSection {
  QString id;
  QString label;
  QString description;
  std::optional<int> chapterNumber;
  ContextPriority priority = ContextPriority::high;
  QString content;
};

struct SectionReport {
  QString id;
  int64_t allotment = 0;
  TruncationStatus status = TruncationStatus::omitted;
};

struct ContextAssembly {
  QString text;
  QList<SectionReport> sections;  // in the sorted order the budget was handed out
};

ContextAssembly assembleContext(const QList<ContextSection>& sections, int currentChapter, int64_t budget = 8000);

// The tokens the chapter writer's context may take: what the model's window
// leaves after its reply and 15 % kept free for the prompt's own text and
// the error of the token estimate.
struct ContextBudget {
  static constexpr int64_t kUnknownWindow = 8000;
  static constexpr int64_t kSmallest = 4000;
  static constexpr int64_t kLargest = 200000;
  int64_t tokens = kUnknownWindow;
  // window − clamp(max output, 1024, window) − round(0.15 × window), within
  // 4,000..200,000; 8,000 without a window. A missing max output counts 4,096.
  static ContextBudget fromWindow(std::optional<int64_t> window, std::optional<int64_t> maxOutput = std::nullopt);
  // From the catalogue entry of the model.
  static ContextBudget forModel(const QString& modelId);
};


QString canonSectionText(const QList<CanonEntry>& entries);
QList<ChatMessage> buildChapterContinuationPrompt(int chapterNumber, const QString& context,
                                                  const std::optional<QString>& instruction,
                                                  int minimum = kMinimumChapterChars);
QString extractChapterTitle(const QString& text, int chapterNumber);
// Drops the "## 第N章" segments of chapters that are gone; other text stays.
QString filterChapterSummaries(const QString& text, const std::function<bool(int)>& chapterLives);
QString summaryExcerpt(const QString& text);
// A line of the chapter that is not blank and not a heading.
bool chapterHasBody(const QString& text);

struct GeneratedChapter {
  int number = 0;
  QString title;
  QString text;
  int64_t cjkCount = 0;
  QStringList warnings;
};

struct WrittenChapter {
  GeneratedChapter chapter;
  QString path;
};

// One status line of the agent's fallback, for the agent runtime to show.
struct FallbackStatus {
  QString kind;  // "tool", "final", "error"
  QString text;
  QString toolName;
};

struct ChapterWriterDeps {
  std::function<std::shared_ptr<LlmClient>()> client;
  std::shared_ptr<AtomicFileStore> files;
  // The canon library of the novel; none or a throwing call gives no canon section.
  CanonLookup canon;
  // Where the chapter and the summary are written: the open page, or the
  // manuscript store, the old text kept as a version first.
  ProgramTextLanding land;
  // Without one, the budget of the model the client is set to.
  std::optional<int64_t> budget;
};

class ChapterWriter {
 public:
  ChapterWriter(ChapterWriterDeps deps, QString projectRoot, QString projectId = {});

  QString chaptersFolder() const;
  QString materialsFolder() const;
  QString chapterPath(int n) const;
  // The file of chapter n in the chapters folder, else chapterPath(n).
  QString chapterFile(int n) const;

  int nextChapterNumber() const;
  QList<ContextSection> gatherContextSources(int chapterNumber) const;
  // `onText` receives the chapter's visible text piece by piece as it streams.
  // A cancelled `cancel` aborts the model's request at once (its connection
  // closed); what arrived before is the chapter's text.
  QCoro::Task<GeneratedChapter> generate(std::optional<QString> instruction,
                                         std::function<void(const QString& piece)> onText = {},
                                         CancelToken cancel = {});
  QCoro::Task<WrittenChapter> writeChapterFile(GeneratedChapter chapter);
  // Generates and writes the next chapter; none when the model gave no text.
  QCoro::Task<std::optional<WrittenChapter>> writeChapter(QString instruction);

 private:
  std::optional<QString> readText(const QString& path) const;
  // The chapter files by number (the writer's own name first).
  QMap<int, QString> chapterFiles() const;
  QString liveChapterSummaries(const QString& text) const;
  ChapterWriterDeps deps_;
  QString root_;
  QString projectId_;
};

// The agent's fallback with a novel open: writes the chapter, reports the
// written file and the chapter text, or the error status; gives the chapter text.
QCoro::Task<QString> runChapterFallback(ChapterWriter& writer, QString requestText,
                                        std::function<void(const FallbackStatus&)> status);

}  // namespace pnd
