/*
 * Reads one cached session from a JSON file and reports only whether it was valid. The store asks
 * its file object to read, which parses the text and builds the session field by field, with
 * defaults where a value does not fit. A root that is not an object therefore ends as a session
 * with an empty id, and that is what the validity check rejects.
 */
#include "world/world_sessions.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "world/world_json.h"

#include <QFile>
#include <cmath>

namespace pnd {

namespace {

QString textOnly(const Json& obj, const char* key) {
  const Json& v = worldField(obj, {key});
  return v.is_string() ? fromStd(v.get<std::string>()) : QString();
}

// The type test comes first, so a string such as "3" counts as 0 and never reaches worldIntOf.
int64_t truncated(const Json& v) { return v.is_number() ? worldIntOf(v) : 0; }

}  // namespace

WorldSessionTurn WorldSessionTurn::fromJson(const Json& value) {
  WorldSessionTurn t;
  if (!value.is_object()) return t;
  t.seq = worldIntOf(worldField(value, {"seq"}));
  // Case and blanks around do not matter; another role leaves the narrator default.
  if (trimmed(asText(worldField(value, {"role"}))).toLower() == QLatin1String("player")) t.role = QStringLiteral("player");
  t.content = asText(worldField(value, {"content"}));
  return t;
}

WorldSession WorldSession::fromJson(const Json& value) {
  WorldSession s;
  if (!value.is_object()) return s;
  s.sessionId = textOnly(value, "sessionId");
  s.cardId = textOnly(value, "cardId");
  s.cardName = textOnly(value, "cardName");
  s.title = textOnly(value, "title");
  if (const Json& book = worldField(value, {"bookRef"}); book.is_string()) s.bookRef = fromStd(book.get<std::string>());
  s.cardVersion = truncated(worldField(value, {"cardVersion"}));
  s.turnCount = truncated(worldField(value, {"turnCount"}));
  s.state = asMap(worldField(value, {"state"}));
  s.panelSchema = asMap(worldField(value, {"panelSchema"}));
  // An element that is not an object still adds a turn, a blank narrator one, so the list keeps
  // the array's length.
  if (const Json& turns = worldField(value, {"turns"}); turns.is_array())
    for (const Json& t : turns) s.turns.append(WorldSessionTurn::fromJson(t));
  if (const Json& at = worldField(value, {"updatedAt"}); at.is_string())
    s.updatedAt = MicroTime::parseIso(fromStd(at.get<std::string>()));
  return s;
}

WorldSessionFile WorldSessionFile::inFolder(const QString& supportFolder) {
  return WorldSessionFile(joinPath(supportFolder, QStringLiteral("world_sessions.json")));
}

std::optional<WorldSession> WorldSessionFile::read() const {
  if (!QFile::exists(path_)) return std::nullopt;
  QFile f(path_);
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(QStringLiteral("[world] "), QStringLiteral("读取本地世界线缓存失败：") + f.errorString());
    return std::nullopt;
  }
  QString error;
  const auto json = parseJson(f.readAll(), &error);
  if (!json) {
    logLine(QStringLiteral("[world] "), QStringLiteral("读取本地世界线缓存失败：") + error);
    return std::nullopt;
  }
  WorldSession session = WorldSession::fromJson(*json);
  // JSON that parses but gives no sessionId ends here without a log line.
  if (!session.isValid()) return std::nullopt;
  return session;
}

bool WorldSessionStore::loadLegacySession() {
  const auto session = file_.read();
  if (!session) return false;
  // The session is validated only; nothing of it is kept or shown.
  Q_EMIT changed();
  return true;
}

}  // namespace pnd
