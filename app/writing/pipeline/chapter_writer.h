#pragma once

// Writes the next chapter of a novel in one fixed sequence, without tools:
// the next chapter number, the character and world files, the canon
// library, the chapter summaries still valid and the last chapters, fitted
// into a token budget; one streamed request; the length check; the chapter
// file with a snapshot of the old text and a new entry of the summaries.

#include "writing/manuscript_store.h"
#include "ai/llm_client.h"
#include "core/json.h"
#include "writing/writing_enums.h"

#include <QCoro/QCoroTask>
#include <QList>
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

struct CanonEntry {
  QString id;
  QString projectId;
  CanonEntryType type = CanonEntryType::lore;
  QString name;
  QString description;
  Json attributes = Json::object();
  QString createdAt;
  QString updatedAt;
  Json toJson() const;
  // Throws PipelineFormatError when projectId, name, createdAt or updatedAt is missing.
  static CanonEntry fromJson(const Json& j);
};

QString canonSectionText(const QList<CanonEntry>& entries);
QList<ChatMessage> buildChapterContinuationPrompt(int chapterNumber, const QString& context,
                                                  const std::optional<QString>& instruction,
                                                  int minimum = kMinimumChapterChars);
QString extractChapterTitle(const QString& text, int chapterNumber);
// Drops the "## 第N章" segments of chapters that are gone; other text stays.
QString filterChapterSummaries(const QString& text, const std::function<bool(int)>& chapterLives);
QString summaryExcerpt(const QString& text);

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
  std::function<QList<CanonEntry>(const QString& projectId)> canon;
  // Where the chapter and the summary are written: the open page, or the
  // manuscript store, the old text kept as a version first.
  ProgramTextLanding land;
  int64_t budget = 8000;
};

class ChapterWriter {
 public:
  ChapterWriter(ChapterWriterDeps deps, QString projectRoot, QString projectId = {});

  QString chaptersFolder() const;
  QString materialsFolder() const;
  QString chapterPath(int n) const;

  int nextChapterNumber() const;
  QList<ContextSection> gatherContextSources(int chapterNumber) const;
  QCoro::Task<GeneratedChapter> generate(std::optional<QString> instruction);
  QCoro::Task<WrittenChapter> writeChapterFile(GeneratedChapter chapter);
  // Generates and writes the next chapter; none when the model gave no text.
  QCoro::Task<std::optional<WrittenChapter>> writeChapter(QString instruction);

 private:
  std::optional<QString> readText(const QString& path) const;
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
