/*
 * Turns the pipeline's records into JSON and back, and holds the rules that move a chapter run
 * from stage to stage. The record readers go through strict helpers that throw PipelineFormatError
 * on a mistyped key, so a caller can treat one bad key as an unreadable record. The machine keeps
 * at most one run in memory: it is started, moved along a fixed table, and dropped when it reaches
 * idle or fails. The remaining functions name and order candidates and recognise replies that are
 * really error messages.
 */
#include "writing/pipeline/pipeline_records.h"

#include "core/text.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>

namespace pnd {

QString localTimeText(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

// The conversion must come first: the Z in the pattern is literal text and converts nothing.
QString utcTimeText(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")); }

// Text without a zone is read as local time and a trailing Z as UTC, so this one parser takes the
// output of both functions above. When both attempts fail, the invalid value goes back to the
// caller, who has to test it.
QDateTime parseTimeText(const QString& text) {
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
  return t;
}

namespace {

[[noreturn]] void badKey(const char* key) {
  throw PipelineFormatError(std::string("mistyped key ") + key);
}

// The callback for checkedString and checkedInteger. It ignores the kind and the flag and throws,
// so a refused key ends the whole read.
void refuseKey(const char* key, JsonKind, bool) { badKey(key); }

QString strictString(const Json& j, const char* key, const QString& fallback = {}) {
  return strictJsonString(j, key, fallback);
}
std::optional<QString> strictOptString(const Json& j, const char* key) { return strictJsonOptString(j, key); }

int64_t strictInt(const Json& j, const char* key) { return checkedInteger(j, {key}, refuseKey).value_or(0); }

// An absent time is allowed but an unreadable one is not: text such as "yesterday" throws instead
// of giving none.
std::optional<QDateTime> strictOptTime(const Json& j, const char* key) {
  const auto text = strictOptString(j, key);
  if (!text) return std::nullopt;
  const QDateTime t = parseTimeText(*text);
  if (!t.isValid()) badKey(key);
  return t;
}

}  // namespace

QString strictJsonString(const Json& j, const char* key, const QString& fallback) {
  return strictJsonOptString(j, key).value_or(fallback);
}

std::optional<QString> strictJsonOptString(const Json& j, const char* key) {
  return checkedString(j, {key}, refuseKey);
}

// One element of another type refuses the whole list: ["a", 3] throws and does not give ["a"].
QStringList strictJsonStringList(const Json& j, const char* key) {
  QStringList out;
  if (!j.contains(key) || j[key].is_null()) return out;
  if (!j[key].is_array()) badKey(key);
  for (const auto& v : j[key]) {
    if (!v.is_string()) badKey(key);
    out << fromStd(v.get<std::string>());
  }
  return out;
}

Json stringListJson(const QStringList& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(toStd(s));
  return a;
}

// An empty file gives an empty array, which is different from the none of a file that cannot be
// opened.
std::optional<QByteArray> readFileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

Json BookState::toJson() const {
  Json j = Json::object();
  j["novel_id"] = toStd(novelId);
  j["title"] = toStd(title);
  j["current_chapter"] = toStd(currentChapter);
  j["current_arc"] = toStd(currentArc);
  j["stage"] = toStd(valueName(stage));
  j["blocking_reason"] = toStd(blockingReason);
  j["last_agent_action"] = toStd(lastAgentAction);
  j["total_chapters"] = totalChapters;
  j["total_words"] = totalWords;
  if (lastUpdated) j["last_updated"] = toStd(*lastUpdated);
  return j;
}

BookState BookState::fromJson(const Json& j) {
  if (!j.is_object()) throw PipelineFormatError("book state is not an object");
  BookState s;
  s.novelId = strictString(j, "novel_id");
  s.title = strictString(j, "title");
  s.currentChapter = strictString(j, "current_chapter");
  s.currentArc = strictString(j, "current_arc", QStringLiteral("arc_001"));
  // A stage name that is not known falls back to planning, whereas a stage of another JSON type
  // throws.
  s.stage = enumFromNameOr<BookStage>(strictString(j, "stage"), BookStage::planning);
  s.blockingReason = strictString(j, "blocking_reason");
  s.lastAgentAction = strictString(j, "last_agent_action");
  s.totalChapters = strictInt(j, "total_chapters");
  s.totalWords = strictInt(j, "total_words");
  s.lastUpdated = strictOptString(j, "last_updated");
  return s;
}

// The record carries no data of its own, so "data" is written as an empty object.
Json PipelineStageRecord::toJson() const {
  return Json{{"stage", toStd(valueName(stage))},
              {"status", toStd(valueName(status))},
              {"message", toStd(message)},
              {"data", Json::object()},
              {"timestamp", toStd(localTimeText(timestamp))}};
}

Json PipelineRun::toJson() const {
  Json j = Json::object();
  j["chapter_id"] = toStd(chapterId);
  j["current_stage"] = toStd(valueName(currentStage));
  Json list = Json::array();
  for (const auto& r : stages) list.push_back(r.toJson());
  j["stages"] = list;
  if (error) j["error"] = toStd(*error);
  j["created_at"] = toStd(localTimeText(createdAt));
  j["updated_at"] = toStd(localTimeText(updatedAt));
  return j;
}

// The full path is idle, preflight, writing, reviewing, awaitingAdoption, adopted, settling,
// settled and back to idle. Rollback can be reached only from preflight, writing and reviewing;
// once a candidate awaits adoption the ways out are adopted, rejected or error. The four closing
// stages lead only to idle, so a run cannot resume from them.
bool PipelineMachine::canTransition(PipelineStage from, PipelineStage to) {
  using S = PipelineStage;
  switch (from) {
    case S::idle: return to == S::preflight;
    case S::preflight: return to == S::writing || to == S::rollback || to == S::error;
    case S::writing: return to == S::reviewing || to == S::rollback || to == S::error;
    case S::reviewing: return to == S::awaitingAdoption || to == S::rollback || to == S::error;
    case S::awaitingAdoption: return to == S::adopted || to == S::rejected || to == S::error;
    case S::adopted: return to == S::settling || to == S::error;
    case S::settling: return to == S::settled || to == S::error;
    case S::settled:
    case S::rejected:
    case S::rollback:
    case S::error: return to == S::idle;
  }
  // Reached only for a value outside the listed stages, which may move nowhere.
  return false;
}

// The new run begins in preflight, the default of PipelineRun, without asking the table.
// lastFailed_ is left alone, so an earlier failure stays readable while the next run goes on.
const PipelineRun& PipelineMachine::start(const QString& chapterId) {
  if (run_)
    throw PipelineStateError(QStringLiteral("已有写作任务正在运行: ") + run_->chapterId + QStringLiteral(" (阶段: ") +
                             valueName(run_->currentStage) + QStringLiteral(")"));
  PipelineRun r;
  r.chapterId = chapterId;
  r.createdAt = r.updatedAt = QDateTime::currentDateTime();
  run_ = r;
  return *run_;
}

void PipelineMachine::transition(PipelineStage to, const QString& message) {
  if (!run_) throw PipelineStateError(QStringLiteral("没有活跃的写作工作流"));
  if (!canTransition(run_->currentStage, to))
    throw PipelineStateError(QStringLiteral("非法状态转换: ") + valueName(run_->currentStage) + QStringLiteral(" → ") +
                             valueName(to));
  const QDateTime now = QDateTime::currentDateTime();
  // The record names the stage being left, not the one entered: a move from writing to reviewing
  // appends writing as completed, and reviewing appears only as the current stage until it is left
  // in turn.
  run_->stages.append({run_->currentStage, StageStatus::completed, message, now});
  run_->currentStage = to;
  run_->updatedAt = now;
  // Reaching idle destroys the run, so start may be called again, and a reference that start
  // returned must not be used any more.
  if (to == PipelineStage::idle) run_.reset();
}

// Works from any stage because it does not consult the table, and does nothing without a run. No
// stage record is appended, so the list shows just the stages left before the failure. The run is
// copied to lastFailed_ before the reset, which would otherwise destroy its error; the machine is
// then free for start at once, with no step through idle.
void PipelineMachine::fail(const QString& message) {
  if (!run_) return;
  run_->currentStage = PipelineStage::error;
  run_->error = message;
  run_->updatedAt = QDateTime::currentDateTime();
  lastFailed_ = run_;
  run_.reset();
}

Json ChapterDraft::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["chapter_id"] = toStd(chapterId);
  j["content"] = toStd(content);
  j["status"] = toStd(valueName(status));
  j["model"] = toStd(model);
  if (reviewReport) j["review_report"] = *reviewReport;
  if (createdAt) j["created_at"] = toStd(localTimeText(*createdAt));
  if (updatedAt) j["updated_at"] = toStd(localTimeText(*updatedAt));
  // fromJson refuses metadata that is no object, so anything else is written as {} to keep the
  // file readable.
  j["metadata"] = metadata.is_object() ? metadata : Json::object();
  return j;
}

ChapterDraft ChapterDraft::fromJson(const Json& j) {
  if (!j.is_object()) throw PipelineFormatError("candidate is not an object");
  ChapterDraft d;
  d.id = strictString(j, "id");
  d.chapterId = strictString(j, "chapter_id");
  d.content = strictString(j, "content");
  d.status = enumFromNameOr<CandidateStatus>(strictString(j, "status"), CandidateStatus::pending);
  d.model = strictString(j, "model");
  // A null report counts as absent; any other value that is no object makes the candidate
  // unreadable.
  if (j.contains("review_report") && !j["review_report"].is_null()) {
    if (!j["review_report"].is_object()) badKey("review_report");
    d.reviewReport = j["review_report"];
  }
  d.createdAt = strictOptTime(j, "created_at");
  d.updatedAt = strictOptTime(j, "updated_at");
  if (j.contains("metadata") && !j["metadata"].is_null()) {
    if (!j["metadata"].is_object()) badKey("metadata");
    d.metadata = j["metadata"];
  }
  return d;
}

// The counter keeps ids apart that are made in the same millisecond, such as "ch1_1700000000000_0"
// and "ch1_1700000000000_1". It begins at 0 in each process, so the time part is what separates
// one program run from the next.
QString newCandidateId(const QString& chapterId) {
  static std::atomic<int64_t> counter{0};
  return chapterId + u'_' + QString::number(QDateTime::currentMSecsSinceEpoch()) + u'_' +
         QString::number(counter.fetch_add(1));
}

// The sort is stable, so drafts with equal times keep the order they came in. Creation times of
// 100, none and 200 come out as 200, 100, none, since a missing time has key 0.
void sortNewestFirst(QList<ChapterDraft>& drafts) {
  auto key = [](const ChapterDraft& d) { return d.createdAt ? d.createdAt->toMSecsSinceEpoch() : int64_t(0); };
  std::stable_sort(drafts.begin(), drafts.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
}

Json FirstChapterWorkflow::toJson() const {
  Json j = Json::object();
  j["projectId"] = toStd(projectId);
  j["chapterId"] = toStd(chapterId);
  j["targetFilePath"] = toStd(targetFilePath);
  j["stage"] = toStd(valueName(stage));
  j["updatedAt"] = toStd(utcTimeText(updatedAt));
  if (candidateId) j["candidateId"] = toStd(*candidateId);
  if (candidateContent) j["candidateContent"] = toStd(*candidateContent);
  if (sourceVersion) j["sourceVersion"] = toStd(*sourceVersion);
  if (error) j["error"] = toStd(*error);
  if (instruction) j["instruction"] = toStd(*instruction);
  return j;
}

FirstChapterWorkflow FirstChapterWorkflow::fromJson(const Json& j) {
  if (!j.is_object()) throw PipelineFormatError("workflow is not an object");
  // Missing, null and mistyped keys all throw here, but an empty string passes.
  auto required = [&](const char* key) {
    if (!j.contains(key) || !j[key].is_string()) badKey(key);
    return fromStd(j[key].get<std::string>());
  };
  FirstChapterWorkflow w;
  w.projectId = required("projectId");
  w.chapterId = required("chapterId");
  w.targetFilePath = required("targetFilePath");
  // Unlike the book state, an unknown stage is refused and not replaced by a default.
  const auto stage = enumFromName<FirstChapterStage>(required("stage"));
  if (!stage) badKey("stage");
  w.stage = *stage;
  w.updatedAt = parseTimeText(required("updatedAt"));
  if (!w.updatedAt.isValid()) badKey("updatedAt");
  w.candidateId = strictOptString(j, "candidateId");
  w.candidateContent = strictOptString(j, "candidateContent");
  w.sourceVersion = strictOptString(j, "sourceVersion");
  w.error = strictOptString(j, "error");
  w.instruction = strictOptString(j, "instruction");
  return w;
}

// An argument left out means "keep the old value", so a candidate or source version can be
// replaced but not cleared through this method. Only the error can be cleared, and clearError
// wins: with it set, a newError passed in the same call is ignored. updatedAt is set to now on
// each copy, even when nothing else changes.
FirstChapterWorkflow FirstChapterWorkflow::copyWith(FirstChapterStage newStage, std::optional<QString> newCandidateId,
                                                    std::optional<QString> newCandidateContent,
                                                    std::optional<QString> newSourceVersion, bool clearError,
                                                    std::optional<QString> newError) const {
  FirstChapterWorkflow w = *this;
  w.stage = newStage;
  w.updatedAt = QDateTime::currentDateTimeUtc();
  if (newCandidateId) w.candidateId = newCandidateId;
  if (newCandidateContent) w.candidateContent = newCandidateContent;
  if (newSourceVersion) w.sourceVersion = newSourceVersion;
  if (clearError)
    w.error.reset();
  else if (newError)
    w.error = newError;
  return w;
}

bool looksLikeErrorText(const QString& text) {
  const QString t = trimmed(text);
  // The limit applies to the trimmed text: 300 characters are still examined, 301 count as chapter
  // text whatever they say.
  if (t.isEmpty() || t.size() > 300) return false;
  const QString lower = t.toLower();
  // The code must stand at the start and be followed by the end, a space or one of the listed
  // marks. "http 429: slow down" and a lone "503" match; "5000" and "500年" do not.
  static const QRegularExpression statusStart = ecmaRegex(QStringLiteral(R"(^\s*(http\s*)?[45]\d{2}(?=$|[\s:,.;)\]-]))"));
  static const QRegularExpression errorKey = ecmaRegex(QStringLiteral(R"("error"\s*:)"));
  // Matches "status=503" and "status: 429" anywhere in the text, but not "status: 200", as the
  // first digit must be 4 or 5.
  static const QRegularExpression statusField = ecmaRegex(QStringLiteral(R"(\bstatus\s*[=:]\s*[45]\d{2}\b)"));
  if (statusStart.match(lower).hasMatch() || errorKey.match(lower).hasMatch() || statusField.match(lower).hasMatch())
    return true;
  // These are compared with the lowercased reply, so a new entry must be in lower case or it can
  // never match. An entry counts wherever it stands in the text; "timeout" therefore also covers
  // "gateway timeout".
  static const QStringList phrases = {
      QStringLiteral("请先在设置"), QStringLiteral("api key 无效"), QStringLiteral("网络连接超时"),
      QStringLiteral("服务暂时不可用"), QStringLiteral("请求过于频繁"), QStringLiteral("体验模型连接失败"),
      QStringLiteral("unauthorized"), QStringLiteral("invalid api key"), QStringLiteral("authentication failed"),
      QStringLiteral("permission denied"), QStringLiteral("forbidden"), QStringLiteral("rate limit"),
      QStringLiteral("too many requests"), QStringLiteral("insufficient_quota"), QStringLiteral("insufficient quota"),
      QStringLiteral("connection refused"), QStringLiteral("connection error"), QStringLiteral("connection timed out"),
      QStringLiteral("network error"), QStringLiteral("request timed out"), QStringLiteral("timeout"),
      QStringLiteral("server error"), QStringLiteral("internal server error"), QStringLiteral("service unavailable"),
      QStringLiteral("bad gateway"), QStringLiteral("gateway timeout"), QStringLiteral("invalid_request_error"),
      QStringLiteral("authentication_error"), QStringLiteral("rate_limit_error"), QStringLiteral("api_error"),
      QStringLiteral("overloaded"), QStringLiteral("providererror"), QStringLiteral("invalidresponse"),
      QStringLiteral("noreply")};
  return std::any_of(phrases.begin(), phrases.end(), [&](const QString& p) { return lower.contains(p); });
}

}  // namespace pnd
