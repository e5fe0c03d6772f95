#pragma once

// The small records of the chapter pipeline: the book state, the running
// chapter task with its stage machine, chapter candidates, the recorded
// first-chapter generation, and the result type of pipeline steps.

#include "ai/ai_enums.h"
#include "core/json.h"
#include "writing/writing_enums.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <variant>

namespace pnd {

// Local date-time without zone ("2026-03-01T08:15:30.123"), as the pipeline files keep it.
QString localTimeText(const QDateTime& t);
// UTC with the Z suffix, as the first-chapter record keeps it.
QString utcTimeText(const QDateTime& t);
// Either form; an invalid QDateTime when the text is no date-time.
QDateTime parseTimeText(const QString& text);

// A record file whose keys hold the wrong JSON types.
class PipelineFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Strict readers of the pipeline files: a missing or null key gives the
// fallback, a key of another JSON type throws PipelineFormatError.
QString strictJsonString(const Json& j, const char* key, const QString& fallback = {});
std::optional<QString> strictJsonOptString(const Json& j, const char* key);
QStringList strictJsonStringList(const Json& j, const char* key);
Json stringListJson(const QStringList& list);
// The whole file, or none when it cannot be read.
std::optional<QByteArray> readFileBytes(const QString& path);

// A refused step of the pipeline machine or a store ("非法状态转换: …").
class PipelineStateError : public std::runtime_error {
 public:
  explicit PipelineStateError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

namespace pipeline_codes {
inline const QString kNotSettled = QStringLiteral("NOT_SETTLED");
inline const QString kInvalidState = QStringLiteral("INVALID_STATE");
inline const QString kAiError = QStringLiteral("AI_ERROR");
inline const QString kProjectBusy = QStringLiteral("PROJECT_BUSY");
inline const QString kSourceVersionConflict = QStringLiteral("SOURCE_VERSION_CONFLICT");
inline const QString kWriteError = QStringLiteral("WRITE_ERROR");
// The candidate is shorter than the chapter it would replace: the writer
// must see the before/after first.
inline const QString kNeedsConfirmation = QStringLiteral("NEEDS_CONFIRMATION");
inline const QString kEditorConflict = QStringLiteral("EDITOR_CONFLICT");
}  // namespace pipeline_codes

struct PipelineError {
  QString code;
  QString message;
  // "PipelineError(CODE): message"
  QString toString() const { return QStringLiteral("PipelineError(") + code + QStringLiteral("): ") + message; }
  bool operator==(const PipelineError&) const = default;
};

// The value of a step, or its error.
template <typename T>
class PipelineResult {
 public:
  static PipelineResult ok(T value) { return PipelineResult(std::move(value)); }
  static PipelineResult fail(QString code, QString message) { return PipelineResult(PipelineError{code, message}); }
  bool isOk() const { return state_.index() == 0; }
  const T& value() const { return std::get<0>(state_); }
  const PipelineError* error() const { return std::get_if<1>(&state_); }

 private:
  explicit PipelineResult(T v) : state_(std::in_place_index<0>, std::move(v)) {}
  explicit PipelineResult(PipelineError e) : state_(std::in_place_index<1>, std::move(e)) {}
  std::variant<T, PipelineError> state_;
};
struct NoValue {};

// ---- book state ----
struct BookState {
  QString novelId;
  QString title;
  QString currentChapter;
  QString currentArc = QStringLiteral("arc_001");
  BookStage stage = BookStage::planning;
  QString blockingReason;
  QString lastAgentAction;
  int64_t totalChapters = 0;
  int64_t totalWords = 0;
  std::optional<QString> lastUpdated;

  Json toJson() const;
  // Throws PipelineFormatError when a key holds another JSON type.
  static BookState fromJson(const Json& j);
};

// ---- the running chapter task ----
struct PipelineStageRecord {
  PipelineStage stage = PipelineStage::idle;
  StageStatus status = StageStatus::completed;
  QString message;
  QDateTime timestamp;
  Json toJson() const;
};

struct PipelineRun {
  QString chapterId;
  PipelineStage currentStage = PipelineStage::preflight;
  QList<PipelineStageRecord> stages;
  std::optional<QString> error;
  QDateTime createdAt;
  QDateTime updatedAt;
  Json toJson() const;
};

// At most one run; the moves are those of the transition table.
class PipelineMachine {
 public:
  static bool canTransition(PipelineStage from, PipelineStage to);
  // Throws PipelineStateError while a run is active.
  const PipelineRun& start(const QString& chapterId);
  // Throws PipelineStateError without a run or for a move the table refuses.
  void transition(PipelineStage to, const QString& message);
  void fail(const QString& message);
  const std::optional<PipelineRun>& run() const { return run_; }
  // The run that fail() dropped last (kept so its error can be read).
  const std::optional<PipelineRun>& lastFailed() const { return lastFailed_; }

 private:
  std::optional<PipelineRun> run_;
  std::optional<PipelineRun> lastFailed_;
};

// ---- candidates ----
struct ChapterDraft {
  QString id;
  QString chapterId;
  QString content;
  CandidateStatus status = CandidateStatus::pending;
  QString model;
  std::optional<Json> reviewReport;
  std::optional<QDateTime> createdAt;
  std::optional<QDateTime> updatedAt;
  Json metadata = Json::object();

  Json toJson() const;
  // Throws PipelineFormatError for mistyped keys or unreadable times.
  static ChapterDraft fromJson(const Json& j);
};

// chapter id, "_", milliseconds since the epoch, "_", a process-wide counter.
QString newCandidateId(const QString& chapterId);
// Newest first; a draft without created_at counts as the epoch.
void sortNewestFirst(QList<ChapterDraft>& drafts);

// ---- the recorded first-chapter generation ----
struct FirstChapterWorkflow {
  QString projectId;
  QString chapterId;
  QString targetFilePath;
  FirstChapterStage stage = FirstChapterStage::idle;
  QDateTime updatedAt;
  std::optional<QString> candidateId;
  std::optional<QString> candidateContent;
  std::optional<QString> sourceVersion;
  std::optional<QString> error;
  std::optional<QString> instruction;

  Json toJson() const;
  // Throws PipelineFormatError when a required key is missing or mistyped,
  // the stage is no value or updatedAt is no date-time.
  static FirstChapterWorkflow fromJson(const Json& j);
  FirstChapterWorkflow copyWith(FirstChapterStage newStage, std::optional<QString> newCandidateId = std::nullopt,
                                std::optional<QString> newCandidateContent = std::nullopt,
                                std::optional<QString> newSourceVersion = std::nullopt, bool clearError = false,
                                std::optional<QString> newError = std::nullopt) const;
};

struct FirstChapterProgress {
  FirstChapterStage stage = FirstChapterStage::idle;
  QString message;
  std::optional<QString> candidateId;
  std::optional<QString> textChunk;
  // A failed model call: what the writer can do about it (none for a
  // failure of the pipeline itself).
  std::optional<RecoveryAction> failureAction;
};

struct SafeGenerationRequest {
  QString projectId;
  QString chapterId;
  QString targetFilePath;
  QString instruction;
};

struct AdoptOutcome {
  bool ok = false;
  QString message;
  QString code;
};

// Whether a short model reply that is all that was received reads as an
// error message rather than chapter text. Only for a complete reply: a
// streamed piece of a novel may well say "请先" or begin with "500年".
bool looksLikeErrorText(const QString& text);

}  // namespace pnd
