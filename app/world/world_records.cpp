/*
 * Converts the chat document, its lines, messages and saves to and from JSON. Reading runs from
 * the document down to the messages and hands the same readAt to each level. It is lenient:
 * unusable entries are skipped one by one instead of failing the whole document, and several
 * fields are also accepted in snake_case. Writing uses camelCase and omits many empty optional
 * fields.
 */
#include "world/world_records.h"

#include "core/text.h"
#include "world/world_json.h"

namespace pnd {

namespace {

QString textField(const Json& obj, std::initializer_list<const char*> keys, const QString& fallback = {}) {
  return asText(worldField(obj, keys), fallback);
}

// Accepts the usual spellings of a flag: non-zero numbers and the texts true, 1 and yes in either
// case, with outer spaces ignored. Other texts, null and containers are false.
bool boolField(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0;
  if (v.is_string()) {
    const QString t = trimmed(fromStd(v.get<std::string>())).toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes");
  }
  return false;
}

}  // namespace

Json WorldStatusBar::toJson() const {
  Json j = Json::object();
  j["title"] = toStd(title);
  j["body"] = toStd(body);
  return j;
}

WorldMessage WorldMessage::player(const QString& text) {
  WorldMessage m;
  m.role = kWorldRolePlayer;
  m.content = trimmed(text);
  m.createdAt = MicroTime::now();
  return m;
}

// Keeps the partial prose as it came, without trimming, and marks the message as stopped. The role
// is left at the member's default.
WorldMessage WorldMessage::stoppedNarrator(const QString& prose, const QString& thinking, QList<WorldStatusBar> bars) {
  WorldMessage m;
  m.content = prose;
  m.thinking = thinking;
  m.statusBars = std::move(bars);
  m.stopped = true;
  m.createdAt = MicroTime::now();
  return m;
}

// Optional parts are written just when they hold something, and `stopped` just when true; fromJson
// turns the missing keys back into empty values.
Json WorldMessage::toJson() const {
  Json j = Json::object();
  j["role"] = toStd(role);
  j["content"] = toStd(content);
  if (statePatch.is_object() && !statePatch.empty()) j["statePatch"] = statePatch;
  if (!suggestions.isEmpty()) {
    Json list = Json::array();
    for (const QString& s : suggestions) list.push_back(toStd(s));
    j["suggestions"] = std::move(list);
  }
  if (!summary.isEmpty()) j["summary"] = toStd(summary);
  if (!thinking.isEmpty()) j["thinking"] = toStd(thinking);
  if (!statusBars.isEmpty()) {
    Json list = Json::array();
    for (const WorldStatusBar& b : statusBars) list.push_back(b.toJson());
    j["statusBars"] = std::move(list);
  }
  if (stopped) j["stopped"] = true;
  j["createdAt"] = toStd(worldTimeText(createdAt));
  return j;
}

// Expects an object; WorldLine::fromJson filters out other entries first.
WorldMessage WorldMessage::fromJson(const Json& json, MicroTime readAt) {
  WorldMessage m;
  const Json& role = worldField(json, {"role"});
  // An unknown, missing or non-text role is read as narrator. The comparison trims and lowercases
  // the stored text, but the constant itself is stored in the message.
  m.role = role.is_string() && trimmed(fromStd(role.get<std::string>())).toLower() == kWorldRolePlayer
               ? kWorldRolePlayer
               : kWorldRoleNarrator;
  m.content = textField(json, {"content"});
  m.statePatch = asMap(worldField(json, {"statePatch", "state_patch"}));
  const Json& suggestions = worldField(json, {"suggestions"});
  if (suggestions.is_array()) {
    for (const Json& s : suggestions) {
      if (s.is_null()) continue;
      // Entries that are not texts go through asText, and blank results are dropped so that no
      // empty suggestion is kept.
      const QString t = trimmed(asText(s));
      if (!t.isEmpty()) m.suggestions.append(t);
    }
  }
  m.summary = textField(json, {"summary"});
  m.thinking = textField(json, {"thinking"});
  const Json& bars = worldField(json, {"statusBars", "status_bars"});
  if (bars.is_array()) {
    for (const Json& b : bars) {
      if (!b.is_object()) continue;
      // The title is trimmed but the body keeps its own spacing. A bar is dropped when both are
      // blank, the same rule buildWorldDialogueMarkdown applies.
      WorldStatusBar bar{trimmed(textField(b, {"title"})), textField(b, {"body"})};
      if (!bar.title.isEmpty() || !trimmed(bar.body).isEmpty()) m.statusBars.append(std::move(bar));
    }
  }
  m.stopped = boolField(worldField(json, {"stopped"}));
  m.createdAt = timeField(worldField(json, {"createdAt", "created_at"}), readAt);
  return m;
}

Json WorldLine::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["cardId"] = toStd(cardId);
  j["cardName"] = toStd(cardName);
  j["title"] = toStd(title);
  // A character that is not an object is written as an empty one, so the key is present with the
  // same type in each saved line.
  j["character"] = character.is_object() ? character : Json::object();
  Json list = Json::array();
  for (const WorldMessage& m : messages) list.push_back(m.toJson());
  j["messages"] = std::move(list);
  if (bookRef && !bookRef->isEmpty()) j["bookRef"] = toStd(*bookRef);
  j["createdAt"] = toStd(worldTimeText(createdAt));
  j["updatedAt"] = toStd(worldTimeText(updatedAt));
  return j;
}

// A non-object gives a line with an empty id. WorldChatDocument::fromJson relies on this: it tests
// the id to reject broken lines and saves without a usable snapshot.
WorldLine WorldLine::fromJson(const Json& json, MicroTime readAt) {
  WorldLine l;
  if (!json.is_object()) return l;
  l.id = textField(json, {"id"});
  l.cardId = textField(json, {"cardId", "card_id"});
  l.cardName = textField(json, {"cardName", "card_name"});
  l.title = textField(json, {"title"});
  l.character = asMap(worldField(json, {"character"}));
  const Json& messages = worldField(json, {"messages"});
  if (messages.is_array())
    for (const Json& m : messages)
      if (m.is_object()) l.messages.append(WorldMessage::fromJson(m, readAt));
  const Json& book = worldField(json, {"bookRef", "book_ref"});
  // Other JSON types leave the line unbound. A text of spaces is stored as it is, but isBound
  // trims it and reports the line as unbound.
  if (book.is_string()) {
    const QString ref = fromStd(book.get<std::string>());
    if (!ref.isEmpty()) l.bookRef = ref;
  }
  l.createdAt = timeField(worldField(json, {"createdAt", "created_at"}), readAt);
  l.updatedAt = timeField(worldField(json, {"updatedAt", "updated_at"}), readAt);
  return l;
}

// Just "auto", in either case and with outer spaces ignored, is automatic; other kinds count as
// manual.
bool WorldSave::isAuto() const { return trimmed(kind).toLower() == QLatin1String("auto"); }

Json WorldSave::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["lineId"] = toStd(lineId);
  j["name"] = toStd(name);
  j["kind"] = toStd(kind);
  j["messageCount"] = messageCount;
  j["snapshot"] = snapshot.toJson();
  j["createdAt"] = toStd(worldTimeText(createdAt));
  return j;
}

WorldSave WorldSave::fromJson(const Json& json, MicroTime readAt) {
  WorldSave s;
  s.id = textField(json, {"id"});
  s.lineId = textField(json, {"lineId", "line_id"});
  s.name = textField(json, {"name"});
  // A save without a kind is read as manual, so isAuto returns false for it.
  s.kind = textField(json, {"kind"}, QStringLiteral("manual"));
  s.messageCount = worldIntOf(worldField(json, {"messageCount", "message_count"}));
  // The snapshot is a complete line with its own messages, so a save does not depend on the live
  // line it was taken from.
  s.snapshot = WorldLine::fromJson(worldField(json, {"snapshot"}), readAt);
  s.createdAt = timeField(worldField(json, {"createdAt", "created_at"}), readAt);
  return s;
}

Json WorldChatDocument::toJson() const {
  Json j = Json::object();
  // Written as a constant: the version read into the document is not carried over to the file.
  j["version"] = 1;
  j["currentLineId"] = toStd(currentLineId);
  Json l = Json::array();
  for (const WorldLine& line : lines) l.push_back(line.toJson());
  j["lines"] = std::move(l);
  Json s = Json::array();
  for (const WorldSave& save : saves) s.push_back(save.toJson());
  j["saves"] = std::move(s);
  return j;
}

// A root that is not an object gives an empty document. currentLineId is not checked against the
// lines, so it may name a line that was dropped or is absent; lookups must allow for that.
WorldChatDocument WorldChatDocument::fromJson(const Json& json, MicroTime readAt) {
  WorldChatDocument d;
  if (!json.is_object()) return d;
  const Json& version = worldField(json, {"version"});
  d.version = version.is_number() ? int(worldIntOf(version)) : 1;
  const Json& current = worldField(json, {"currentLineId", "current_line_id"});
  d.currentLineId = current.is_string() ? fromStd(current.get<std::string>()) : QString();
  const Json& lines = worldField(json, {"lines"});
  if (lines.is_array()) {
    for (const Json& item : lines) {
      WorldLine line = WorldLine::fromJson(item, readAt);
      if (!line.id.isEmpty()) d.lines.append(std::move(line));
    }
  }
  const Json& saves = worldField(json, {"saves"});
  if (saves.is_array()) {
    for (const Json& item : saves) {
      if (!item.is_object()) continue;
      WorldSave save = WorldSave::fromJson(item, readAt);
      // All three ids are required. A save with id and lineId but no snapshot is dropped, because
      // it holds no line to go back to.
      if (!save.id.isEmpty() && !save.lineId.isEmpty() && !save.snapshot.id.isEmpty()) d.saves.append(std::move(save));
    }
  }
  return d;
}

// Returns a changed copy with the new update time and leaves this line alone, so the caller must
// store the result. " n1 " binds to "n1"; no reference or a blank one removes the binding.
WorldLine WorldLine::withBookRef(const std::optional<QString>& ref, MicroTime at) const {
  WorldLine l = withUpdatedAt(at);
  const QString id = ref ? trimmed(*ref) : QString();
  l.bookRef = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
  return l;
}

bool WorldLine::isBound() const { return bookRef && !trimmed(*bookRef).isEmpty(); }

}  // namespace pnd
