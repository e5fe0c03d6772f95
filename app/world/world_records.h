#pragma once

// The records of the world simulation and their JSON forms in
// world_chat.json. Records are values; only the controller changes a line's
// message list. Readers never fail: odd values fall back field by field,
// malformed lines and saves are skipped.

#include "core/json.h"
#include "core/micro_time.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

inline const QString kWorldRolePlayer = QStringLiteral("player");
inline const QString kWorldRoleNarrator = QStringLiteral("narrator");

// One status module of a narrator reply, shown folded under it.
struct WorldStatusBar {
  QString title;
  QString body;

  Json toJson() const;
  bool operator==(const WorldStatusBar&) const = default;
};

struct WorldMessage {
  QString role = kWorldRoleNarrator;
  QString content;
  Json statePatch = Json::object();  // a key mapped to null removes it from the world state
  QStringList suggestions;
  QString summary;
  QString thinking;
  QList<WorldStatusBar> statusBars;
  bool stopped = false;  // the player stopped the reply while it streamed
  MicroTime createdAt;

  bool isPlayer() const { return role == kWorldRolePlayer; }
  // The player's trimmed text, now.
  static WorldMessage player(const QString& text);
  // What had streamed when the player stopped the reply.
  static WorldMessage stoppedNarrator(const QString& prose, const QString& thinking, QList<WorldStatusBar> bars);

  Json toJson() const;
  // `readAt` stands in for a time that does not read.
  static WorldMessage fromJson(const Json& json, MicroTime readAt);
};

struct WorldLine {
  QString id;
  QString cardId;
  QString cardName;
  QString title;
  Json character = Json::object();  // the opening form's values
  QList<WorldMessage> messages;
  std::optional<QString> bookRef;   // the bound novel's project id
  MicroTime createdAt;
  MicroTime updatedAt;

  WorldLine withUpdatedAt(MicroTime at) const {
    WorldLine l = *this;
    l.updatedAt = at;
    return l;
  }
  // Bound to the novel with that project id (trimmed); none or a blank id
  // unbinds it.
  WorldLine withBookRef(const std::optional<QString>& ref, MicroTime at) const;
  bool isBound() const;
  Json toJson() const;
  static WorldLine fromJson(const Json& json, MicroTime readAt);
};

struct WorldSave {
  QString id;
  QString lineId;
  QString name;
  QString kind = QStringLiteral("manual");
  int64_t messageCount = 0;
  WorldLine snapshot;
  MicroTime createdAt;

  // "auto" in any case and with blanks around counts as automatic.
  bool isAuto() const;
  Json toJson() const;
  static WorldSave fromJson(const Json& json, MicroTime readAt);
};

struct WorldChatDocument {
  int version = 1;
  QString currentLineId;
  QList<WorldLine> lines;
  QList<WorldSave> saves;

  bool isEmpty() const { return lines.isEmpty() && saves.isEmpty(); }
  Json toJson() const;
  // A value that is not an object gives the empty document.
  static WorldChatDocument fromJson(const Json& json, MicroTime readAt = MicroTime::now());
};

// A parsed narrator reply, before it becomes a message.
struct WorldReply {
  QString prose;
  Json statePatch = Json::object();
  QStringList suggestions;
  QString summary;
  QString thinking;
  QList<WorldStatusBar> statusBars;
};

}  // namespace pnd
