/*
 * Keeps a journal of JSON lines on disk: events are redacted and appended one per line, parsed
 * back, dropped once too old, and exported as readable text. Redaction happens on the way in, in
 * append; reading, pruning and exporting work on what is stored. Both pruneExpired and exportText
 * start from readAll, so unreadable lines are skipped alike in both. Failures travel as
 * std::runtime_error until recordQuietly drops them or cleanUpAtStart logs them.
 */
#include "core/diagnostics_journal.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/redaction.h"
#include "core/text.h"
#include "core/version.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <stdexcept>

namespace pnd {
namespace {

const QSet<QString>& denyList() {
  static const QSet<QString> s = {QStringLiteral("authorization"), QStringLiteral("api_key"), QStringLiteral("token"),
                                  QStringLiteral("secret"), QStringLiteral("password"), QStringLiteral("manuscript_content"),
                                  QStringLiteral("content"), QStringLiteral("text")};
  return s;
}
const QSet<QString>& allowList() {
  // Matched with exact case, while the deny list is asked with the lower-cased key, so "Model_id"
  // is dropped although "model_id" is kept. A new field reaches the journal only once its key is
  // listed here.
  static const QSet<QString> s = {
      QStringLiteral("app_version"), QStringLiteral("os"),          QStringLiteral("os_version"),
      QStringLiteral("locale"),      QStringLiteral("endpoint"),    QStringLiteral("latency_ms"),
      QStringLiteral("model_id"),    QStringLiteral("provider"),    QStringLiteral("status_code"),
      QStringLiteral("error_type"),  QStringLiteral("feature"),     QStringLiteral("duration_ms"),
      QStringLiteral("session_id"),  QStringLiteral("data")};
  return s;
}

// Milliseconds, or six digits when the microseconds are not zero.
QString journalTimestamp(const MicroTime& t) {
  // 1500000 µs gives the millisecond form, 1500250 µs the six-digit one, so no precision is lost.
  return t.micros() % 1000 == 0 ? t.toIsoUtcMillis() : t.toIsoUtc();
}

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// The journal and its exports keep no backup of what they replace.
DurableWriteOptions wholeFile() {
  DurableWriteOptions o;
  o.backup = BackupStep::none;
  return o;
}

Json eventJson(const DiagnosticEvent& e, const MicroTime& now) {
  Json j = Json::object();
  // A missing type is written as an empty string, so it reads back as present but empty.
  j["type"] = toStd(e.type.value_or(QString()));
  Json fields = Json::object();
  for (const auto& [k, v] : e.fields) fields[toStd(k)] = toStd(v);
  j["fields"] = std::move(fields);
  j["timestamp"] = toStd(journalTimestamp(e.timestamp.value_or(now)));
  return j;
}

// One line back into an event; none when the line breaks the format.
std::optional<DiagnosticEvent> eventFromLine(const QByteArray& line) {
  const auto parsed = parseJson(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  DiagnosticEvent e;
  if (auto it = j.find("type"); it != j.end()) {
    if (!it->is_string()) return std::nullopt;
    e.type = fromStd(it->get<std::string>());
  }
  auto f = j.find("fields");
  // This is the one required member; type and timestamp may be absent, but a type that is not a
  // string or an unparsable timestamp rejects the line.
  if (f == j.end() || !f->is_object()) return std::nullopt;
  for (auto it = f->begin(); it != f->end(); ++it) {
    const Json& v = it.value();
    QString text;
    // Values that are not strings become their JSON text, 200 turning into "200", and the next
    // rewrite stores them as strings.
    if (v.is_string()) text = fromStd(v.get<std::string>());
    else if (v.is_null()) text = QStringLiteral("null");
    else text = fromStd(v.dump());
    e.fields.append({fromStd(it.key()), text});
  }
  if (auto t = j.find("timestamp"); t != j.end() && !t->is_null()) {
    if (!t->is_string()) return std::nullopt;
    const auto ts = MicroTime::parseIso(fromStd(t->get<std::string>()));
    if (!ts) return std::nullopt;
    e.timestamp = ts;
  }
  return e;
}

}  // namespace

QString DiagnosticEvent::field(const QString& key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return {};
}

DiagnosticEvent DiagnosticEvent::redacted() const {
  DiagnosticEvent out;
  out.type = type;
  out.timestamp = timestamp;
  for (const auto& [k, v] : fields) {
    if (denyList().contains(k.toLower()) || !allowList().contains(k)) continue;
    out.fields.append({k, k == QStringLiteral("endpoint") ? addressWithoutQuery(v) : redactSecrets(v)});
  }
  return out;
}

QByteArray DiagnosticEvent::toJsonLine() const { return dumpJson(eventJson(*this, MicroTime::now())); }

DiagnosticsJournal::DiagnosticsJournal(QString rootPath) : rootPath_(std::move(rootPath)) {}

QString DiagnosticsJournal::path() const { return rootPath_ + QStringLiteral("/diagnostics/events.jsonl"); }

QCoro::Task<void> DiagnosticsJournal::append(DiagnosticEvent event) {
  // JSON escapes line breaks inside values, so the one added here is the only one and an event
  // stays on one line.
  QByteArray line = dumpJson(eventJson(event.redacted(), now())) + '\n';
  // A file whose last line was cut off gets its line end first, so the new
  // event is never glued onto the torn one.
  if (const qint64 size = QFileInfo(path()).size(); size > 0) {
    QFile probe(path());
    // After a torn `{"type":"a` the new event starts on its own line, so readAll counts one
    // malformed line and still gets the event. A needless line end would do no harm, as blank
    // lines are skipped.
    if (probe.open(QIODevice::ReadOnly) && probe.seek(size - 1) && probe.read(1) != "\n") line.prepend('\n');
  }
  if (const auto failure = appendLineDurably(path(), line)) {
    if (failure->step == DurableWriteFailure::Step::folder) fail(QStringLiteral("无法创建诊断日志文件夹"));
    fail(QStringLiteral("无法写入诊断日志：") + failure->text());
  }
  co_return;
}

QCoro::Task<void> DiagnosticsJournal::recordQuietly(DiagnosticsJournal* journal, DiagnosticEvent event) {
  if (!journal) co_return;
  try {
    co_await journal->append(std::move(event));
  } catch (...) {
  }
}

QCoro::Task<JournalRead> DiagnosticsJournal::readAll() {
  JournalRead out;
  QFile f(path());
  if (!f.exists()) co_return out;
  if (!f.open(QIODevice::ReadOnly)) fail(QStringLiteral("无法读取诊断日志：") + f.errorString());
  const QByteArray bytes = f.readAll();
  for (const QByteArray& raw : bytes.split('\n')) {
    // A fresh decoder for each line keeps an encoding error in one from marking the following
    // ones.
    QStringDecoder strict(QStringDecoder::Utf8);
    const QString text = strict.decode(raw);
    // The file's final line end makes split yield an empty last piece, which must not count as
    // malformed.
    if (trimmed(text).isEmpty()) continue;
    if (strict.hasError()) {
      ++out.malformedLines;
      continue;
    }
    if (auto e = eventFromLine(raw)) out.events.append(*e);
    else ++out.malformedLines;
  }
  co_return out;
}

QCoro::Task<void> DiagnosticsJournal::pruneExpired() {
  const JournalRead read = co_await readAll();
  const MicroTime current = now();
  // 14 days are 1209600 seconds; an event exactly that old is already dropped by the <= below.
  const MicroTime cutoff = current - std::chrono::seconds(int64_t(kRetentionDays) * 86400);
  QByteArray body;
  int kept = 0;
  for (const DiagnosticEvent& e : read.events) {
    // An event without a timestamp is kept and gets the current time in the rewrite, so its 14
    // days start now.
    if (e.timestamp && *e.timestamp <= cutoff) continue;
    body += dumpJson(eventJson(e, current)) + '\n';
    ++kept;
  }
  // Also reached when the file is missing, where nothing is done, or holds only unreadable lines,
  // where it is removed.
  if (kept == 0) {
    if (QFile::exists(path()) && !QFile::remove(path())) fail(QStringLiteral("无法删除过期的诊断日志"));
    co_return;
  }
  // Replaced whole: a failure half-way leaves the journal as it was.
  // Unreadable lines are dropped with the rewrite.
  if (const auto failure = writeFileDurably(path(), body, wholeFile()))
    fail(QStringLiteral("无法重写诊断日志：") + failure->text());
  if (read.malformedLines > 0)
    logLine(QStringLiteral("[diagnostics] "), QStringLiteral("跳过了读不懂的记录 %1 条").arg(read.malformedLines));
}

QCoro::Task<void> DiagnosticsJournal::cleanUpAtStart() {
  try {
    co_await pruneExpired();
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[diagnostics] "), QStringLiteral("清理过期记录失败：") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<QString> DiagnosticsJournal::exportText() {
  const JournalRead read = co_await readAll();
  // readAll succeeds without the folder when there is no journal yet, so it is made here before
  // the write.
  if (!QDir().mkpath(rootPath_ + QStringLiteral("/diagnostics"))) fail(QStringLiteral("无法创建诊断日志文件夹"));
  // Local time goes into the name and header, while the events keep their UTC stamps. The name is
  // exact to the second, so another export within that second replaces the first.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(now().millis());
  const QString target = rootPath_ + QStringLiteral("/diagnostics/pendraleth-diagnostics-") +
                         local.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".txt");
  Json array = Json::array();
  const MicroTime current = now();
  for (const DiagnosticEvent& e : read.events) array.push_back(eventJson(e, current));
  QByteArray body;
  body += "Pendraleth 诊断日志导出\n";
  body += QStringLiteral("客户端版本：%1\n").arg(QString::fromLatin1(kAppVersion)).toUtf8();
  body += QStringLiteral("导出时间：%1\n").arg(local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))).toUtf8();
  body += QStringLiteral("记录条数：%1\n").arg(read.events.size()).toUtf8();
  body += "\n";
  body += array.empty() ? QByteArray("[]") : dumpJson(array, 2);
  if (const auto failure = writeFileDurably(target, body, wholeFile()))
    fail(QStringLiteral("无法写入导出文件：") + failure->text());
  co_return target;
}

}  // namespace pnd
