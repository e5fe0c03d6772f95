#pragma once

// The append-only record of one agent run inside the novel:
// .pendraleth/agent_runs/<run id>/events.jsonl, one JSON line per event,
// each carrying the SHA-256 of its payload and of the previous line, so a
// journal edited or cut in the middle can be recognised.

#include "core/json.h"
#include "core/mutation_result.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace pnd {

struct AgentRunEvent {
  QString eventId;
  QString runId;
  int64_t sequence = 0;
  QString eventType;
  QString occurredAt;
  int64_t projectBriefRevision = 0;
  std::optional<QString> idempotencyKey;
  QString payloadHash;
  QString previousEventHash;
  Json payload = Json::object();

  // The line form, keys in the journal's order.
  Json toJson() const;
  static AgentRunEvent fromJson(const Json& json);
};

// Lower-case hex SHA-256 of the compact JSON text (UTF-8).
QString sha256OfJson(const Json& value);
QString eventHash(const AgentRunEvent& event);
QString zeroEventHash();

class AgentRunJournal {
 public:
  static AgentRunJournal forProject(const QString& projectFolder);
  explicit AgentRunJournal(QString root) : root_(std::move(root)), tail_(std::make_shared<Tail>()) {}

  const QString& root() const { return root_; }
  QString eventsFile(const QString& runId) const;

  // Chains the event to the last good line on disk, appends it and flushes
  // it to the disk. Throws std::runtime_error when the file system fails;
  // fails (naming the link) when the journal file would leave the novel.
  MutationResult<AgentRunEvent> append(AgentRunEvent event) const;
  // The events up to the first line that is not a JSON object.
  QList<AgentRunEvent> readEvents(const QString& runId) const;

 private:
  // What the last append of this journal (and its copies) left on disk, so
  // the next append of the same run need not read the whole file again. It
  // counts only while the file still has the size it had then.
  struct Tail {
    std::mutex mutex;
    QString runId;
    qint64 size = -1;
    std::optional<AgentRunEvent> last;
    QSet<QString> idempotencyKeys;
  };
  QString root_;
  // The novel folder of a journal made by forProject: its files are
  // written only where they stay inside it.
  QString novel_;
  std::shared_ptr<Tail> tail_;
};

// A run id must name one folder below the journal root.
bool isSafeRunId(const QString& runId);

}  // namespace pnd
