/*
 * Stores run events as lines of JSON and links them by hashes. append completes an event with
 * sequence, time and hashes, then writes it as one line; readEvents parses the lines back. Both
 * rely on scanJournal, which stops at the first damaged line and reports how many bytes before it
 * are good. A mutex-guarded tail, shared by the copies of a journal, spares append a full read
 * while the file keeps its remembered size. Refused ids and paths come back as failed results,
 * whereas file system errors are thrown.
 */
#include "agent/agent_run_journal.h"

#include "core/atomic_write.h"
#include "core/micro_time.h"
#include "core/paths.h"
#include "core/text.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>


namespace pnd {

// eventHash hashes this very text, so renaming, adding or reordering keys changes the hash
// computed for events already stored and no longer matches the previous_event_hash of the lines
// after them.
Json AgentRunEvent::toJson() const {
  Json j = Json::object();
  j["event_id"] = toStd(eventId);
  j["run_id"] = toStd(runId);
  j["sequence"] = sequence;
  j["event_type"] = toStd(eventType);
  j["occurred_at"] = toStd(occurredAt);
  j["project_brief_revision"] = projectBriefRevision;
  // Left out entirely when absent, not written as null, so the line and its hash stay the same
  // after a round trip through fromJson.
  if (idempotencyKey) j["idempotency_key"] = toStd(*idempotencyKey);
  j["payload_hash"] = toStd(payloadHash);
  j["previous_event_hash"] = toStd(previousEventHash);
  j["payload"] = payload.is_object() ? payload : Json::object();
  return j;
}

// Must restore what toJson wrote without loss: after a fresh scan, append hashes the event rebuilt
// here and not the bytes of the line. Missing keys do not reject a line; a payload that is no
// object leaves the empty default.
AgentRunEvent AgentRunEvent::fromJson(const Json& j) {
  AgentRunEvent e;
  e.eventId = jsonString(j, {"event_id"});
  e.runId = jsonString(j, {"run_id"});
  e.sequence = jsonInt(j, {"sequence"});
  e.eventType = jsonString(j, {"event_type"});
  e.occurredAt = jsonString(j, {"occurred_at"});
  e.projectBriefRevision = jsonInt(j, {"project_brief_revision"});
  e.idempotencyKey = jsonOptString(j, {"idempotency_key"});
  e.payloadHash = jsonString(j, {"payload_hash"});
  e.previousEventHash = jsonString(j, {"previous_event_hash"});
  if (auto it = j.find("payload"); it != j.end() && it->is_object()) e.payload = *it;
  return e;
}

QString sha256OfJson(const Json& value) {
  return QString::fromLatin1(QCryptographicHash::hash(dumpJson(value), QCryptographicHash::Sha256).toHex());
}

QString eventHash(const AgentRunEvent& event) { return sha256OfJson(event.toJson()); }

// Stands in for the predecessor of a run's first event and has the 64 characters of a hex SHA-256,
// so the field keeps one shape.
QString zeroEventHash() { return QString(64, u'0'); }

namespace {
DurableWriteOptions noBackup() {
  DurableWriteOptions o;
  o.backup = BackupStep::none;
  return o;
}
[[noreturn]] void failJournal(const QString& what, const QString& where) {
  throw std::runtime_error(QString(what + where).toStdString());
}
}  // namespace

// Only a single path component passes: "a/b" is refused because its events would land in a nested
// folder.
bool isSafeRunId(const QString& runId) {
  const auto n = normalizeProjectRelativePath(runId);
  return n && !n->contains(u'/');
}

AgentRunJournal AgentRunJournal::forProject(const QString& projectFolder) {
  AgentRunJournal journal(joinPath(projectFolder, layout::agentRunsFolder()));
  // Setting this turns on the check in append that the file lies inside the novel. A journal
  // constructed directly from a root skips that check.
  journal.novel_ = projectFolder;
  return journal;
}

QString AgentRunJournal::eventsFile(const QString& runId) const {
  return joinPath(root_, runId, QStringLiteral("events.jsonl"));
}

namespace {

struct JournalScan {
  QList<AgentRunEvent> events;
  qsizetype goodLength = 0;  // bytes up to the end of the last good line
  bool damaged = false;      // a line that is no JSON object follows
};

// Splits the bytes at line feeds and moves goodLength past each line that is blank or a JSON
// object. For "{}\n{}\nxx" it returns two events, goodLength 6 and damaged set. A last line
// without a line feed still counts as good if it parses.
JournalScan scanJournal(const QByteArray& all) {
  JournalScan scan;
  qsizetype pos = 0;
  while (pos < all.size()) {
    qsizetype nl = all.indexOf('\n', pos);
    const qsizetype end = nl < 0 ? all.size() : nl + 1;
    const QByteArrayView line = QByteArrayView(all).sliced(pos, (nl < 0 ? all.size() : nl) - pos);
    if (!trimmed(QString::fromUtf8(line)).isEmpty()) {
      const auto parsed = parseJson(line);
      if (!parsed || !parsed->is_object()) {
        scan.damaged = true;
        break;
      }
      scan.events.append(AgentRunEvent::fromJson(*parsed));
    }
    scan.goodLength = end;
    pos = end;
  }
  return scan;
}

QByteArray readAll(const QString& file) {
  QFile f(file);
  // A file that does not open reads as empty, so a run without a journal yet has no events.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

QList<AgentRunEvent> AgentRunJournal::readEvents(const QString& runId) const {
  if (!isSafeRunId(runId)) return {};
  return scanJournal(readAll(eventsFile(runId))).events;
}

// The caller's sequence, previousEventHash, payloadHash and occurredAt are overwritten here; its
// ids, type, brief revision, key and object payload are kept.
MutationResult<AgentRunEvent> AgentRunJournal::append(AgentRunEvent event) const {
  if (!isSafeRunId(event.runId))
    return MutationResult<AgentRunEvent>::failure(MutationError(QStringLiteral("运行编号不合法：") + event.runId));
  const QString file = eventsFile(event.runId);
  if (!novel_.isEmpty()) {
    const MutationResult<QString> inside = checkedNovelFileAt(novel_, file);
    if (const MutationError* e = inside.errorOrNull()) return MutationResult<AgentRunEvent>::failure(*e);
  }
  // Held until the line is on disk, so two appends through copies of one journal cannot take the
  // same sequence number or predecessor.
  std::lock_guard lock(tail_->mutex);
  const qint64 sizeNow = QFileInfo(file).exists() ? QFileInfo(file).size() : 0;
  const bool tailKnown = tail_->runId == event.runId && tail_->size == sizeNow && tail_->last;
  QByteArray before;
  JournalScan scan;
  if (!tailKnown) {
    before = readAll(file);
    scan = scanJournal(before);
    tail_->runId = event.runId;
    // Marks the remembered tail as unusable until the write below succeeds; if something throws
    // before that, the next append scans the file again.
    tail_->size = -1;
    tail_->last = scan.events.isEmpty() ? std::nullopt : std::optional<AgentRunEvent>(scan.events.last());
    tail_->idempotencyKeys.clear();
    for (const auto& e : scan.events)
      if (e.idempotencyKey) tail_->idempotencyKeys.insert(*e.idempotencyKey);
  }
  // A repeated key writes nothing and returns the stored event as a success, which makes a retry
  // harmless. The tail remembers keys but not their events, so a known tail means reading the file
  // once more.
  if (event.idempotencyKey && tail_->idempotencyKeys.contains(*event.idempotencyKey)) {
    const QList<AgentRunEvent> all = tailKnown ? readEvents(event.runId) : scan.events;
    for (const auto& e : all)
      if (e.idempotencyKey == event.idempotencyKey) return MutationResult<AgentRunEvent>::success(e);
  }
  // After damage this is the last good event. If events 1 to 4 were readable and the fifth line
  // was not, the new event becomes number 5 and carries the hash of event 4.
  const std::optional<AgentRunEvent> previous = tail_->last;
  event.sequence = previous ? previous->sequence + 1 : 1;
  event.previousEventHash = previous ? eventHash(*previous) : zeroEventHash();
  if (!event.payload.is_object()) event.payload = Json::object();
  event.payloadHash = sha256OfJson(event.payload);
  event.occurredAt = MicroTime::now().toIsoUtc();

  if (!QDir().mkpath(joinPath(root_, event.runId)))
    failJournal(QStringLiteral("无法创建账本目录 "), joinPath(root_, event.runId));
  if (scan.damaged) {
    // Readers stop at a damaged line, so a line appended after it would be
    // written and never seen again. The damaged rest is kept aside and the
    // journal goes on from its last good line.
    if (!keepFileAside(file, false))
      failJournal(QStringLiteral("无法保留损坏的账本 "), file);
    // goodLength ends right after a line feed or is 0, so the next event starts on a line of its
    // own.
    if (auto failure = writeFileDurably(file, before.left(scan.goodLength), noBackup()))
      failJournal(QStringLiteral("无法修复账本 "), failure->text());
  }
  QByteArray bytes;
  // The last line may be whole but lack its line feed. Without this byte two objects would share a
  // line, and scanJournal would treat it as damaged.
  if (!tailKnown && !scan.damaged && scan.goodLength > 0 && !before.endsWith('\n')) bytes.append('\n');
  bytes += dumpJson(event.toJson());
  bytes.append('\n');
  AppendOptions append;
  append.refuseLink = true;
  if (const auto failure = appendLineDurably(file, bytes, append)) failJournal(QStringLiteral("写账本失败 "), failure->text());
  // Read back after the write so that the next append can compare sizes; a change of size made
  // elsewhere forces a new scan.
  tail_->size = QFileInfo(file).size();
  tail_->last = event;
  if (event.idempotencyKey) tail_->idempotencyKeys.insert(*event.idempotencyKey);
  return MutationResult<AgentRunEvent>::success(event);
}

}  // namespace pnd
