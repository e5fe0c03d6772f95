#pragma once

#include "core/micro_time.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

// One event of the diagnostics journal. Fields keep the producer's order.
struct DiagnosticEvent {
  std::optional<QString> type;
  QList<QPair<QString, QString>> fields;
  std::optional<MicroTime> timestamp;

  DiagnosticEvent() = default;
  DiagnosticEvent(QString t, QList<QPair<QString, QString>> f, std::optional<MicroTime> ts = std::nullopt)
      : type(std::move(t)), fields(std::move(f)), timestamp(ts) {}

  QString field(const QString& key) const;
  // Only the allow-listed keys survive (and none of the deny list); every
  // kept value is passed through the secret redaction, and "endpoint" loses
  // its query.
  DiagnosticEvent redacted() const;
  // The compact line form: {"type":…,"fields":{…},"timestamp":"…Z"}.
  QByteArray toJsonLine() const;
};

// What a read found: the events in file order, and how many lines could
// not be read (they are skipped, not fatal).
struct JournalRead {
  QList<DiagnosticEvent> events;
  int malformedLines = 0;
};

// The local record of the application's own operation,
// "<support folder>/diagnostics/events.jsonl": no manuscript text, keys or
// tokens. Every file operation runs whole on the event loop's thread without
// yielding in between, so the start-up clean-up's rewrite and an append of
// the same start never interleave.
class DiagnosticsJournal {
 public:
  explicit DiagnosticsJournal(QString rootPath);

  const QString& rootPath() const { return rootPath_; }
  QString path() const;
  static constexpr int kRetentionDays = 14;

  // Appends one redacted line; throws std::runtime_error (Chinese message)
  // when the folder or file cannot be written.
  QCoro::Task<void> append(DiagnosticEvent event);
  // Appends when a journal is given; swallows every failure.
  static QCoro::Task<void> recordQuietly(DiagnosticsJournal* journal, DiagnosticEvent event);

  QCoro::Task<JournalRead> readAll();
  // Keeps the events of the last 14 days (rewritten through a temporary file
  // and a rename; the file is deleted when nothing is kept). Throws on
  // failure, leaving the file as it was.
  QCoro::Task<void> pruneExpired();
  // pruneExpired, its failure logged with "[diagnostics] 清理过期记录失败：".
  QCoro::Task<void> cleanUpAtStart();
  // "diagnostics/pendraleth-diagnostics-<local stamp>.txt"; throws on failure.
  QCoro::Task<QString> exportText();

  void setClock(std::function<MicroTime()> clock) { clock_ = std::move(clock); }

 private:
  MicroTime now() const { return clock_ ? clock_() : MicroTime::now(); }
  QString rootPath_;
  std::function<MicroTime()> clock_;
};

}  // namespace pnd
