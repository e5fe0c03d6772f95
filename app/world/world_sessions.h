#pragma once

// The single card session of the time before world lines, in
// world_sessions.json (support folder). Read once at start, validated and
// then left alone: never shown, migrated, written or deleted.

#include "core/json.h"
#include "core/micro_time.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace pnd {

struct WorldSessionTurn {
  int64_t seq = 0;
  QString role = QStringLiteral("narrator");
  QString content;

  static WorldSessionTurn fromJson(const Json& value);
};

struct WorldSession {
  QString sessionId;
  QString cardId;
  QString cardName;
  QString title;
  std::optional<QString> bookRef;
  int64_t cardVersion = 0;
  int64_t turnCount = 0;
  Json state = Json::object();
  Json panelSchema = Json::object();
  QList<WorldSessionTurn> turns;
  std::optional<MicroTime> updatedAt;

  bool isValid() const { return !sessionId.isEmpty(); }
  static WorldSession fromJson(const Json& value);
};

class WorldSessionFile {
 public:
  explicit WorldSessionFile(QString path) : path_(std::move(path)) {}
  static WorldSessionFile inFolder(const QString& supportFolder);
  const QString& path() const { return path_; }
  // A valid session or nothing; a missing file silently, a broken one logged.
  std::optional<WorldSession> read() const;

 private:
  QString path_;
};

class WorldSessionStore : public QObject {
  Q_OBJECT
 public:
  explicit WorldSessionStore(WorldSessionFile file, QObject* parent = nullptr)
      : QObject(parent), file_(std::move(file)) {}
  const WorldSessionFile& file() const { return file_; }
  // Reads the file once: whether it held a valid session (kept nowhere).
  bool loadLegacySession();

 Q_SIGNALS:
  void changed();

 private:
  WorldSessionFile file_;
};

}  // namespace pnd
