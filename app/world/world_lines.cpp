/*
 * Holds the part of the chat controller that starts, opens, changes and deletes world lines and
 * their saves, with the text helpers for their labels. The methods share lines_, saves_ and
 * currentLineId_. A change usually checks its input first, returns false with nothing touched if
 * that fails, then edits the lists, calls persist and finally notify. Saves carry a full copy of
 * their line, so loading one puts that copy back in place of the current state.
 */
#include "world/world_lines.h"

#include "core/error_hooks.h"
#include "core/exception_text.h"
#include "core/redaction.h"
#include "core/server_api.h"
#include "core/text.h"
#include "world/world_chat_controller.h"
#include "world/world_turn.h"

#include <QDateTime>
#include <QPointer>
#include <algorithm>

namespace pnd {

// The result is sent as the first player message of a line. Blank form values are replaced by a
// sentence saying so, so the message never has an empty settings part.
QString buildOpeningMessage(const Json& values, const QList<OpeningField>& fields) {
  QString rendered = renderOpeningValues(values, fields);
  if (trimmed(rendered).isEmpty()) rendered = QStringLiteral("（这一次没有填写角色信息）");
  return QStringLiteral("【开局设定】\n") + rendered + QStringLiteral("\n请从这一刻开始第一回合。");
}

QString formatMonthDayTime(const MicroTime& time) {
  return QDateTime::fromMSecsSinceEpoch(time.millis()).toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QString worldLineLabel(const WorldLine& line) {
  QString title = trimmed(line.title);
  if (title.isEmpty()) title = QStringLiteral("未命名世界线");
  return title + QStringLiteral(" · ") + formatMonthDayTime(line.updatedAt);
}

// The same rule as worldSaveDisplayName in the export; change both together so that the list and
// the exported file agree.
QString saveDisplayName(const WorldSave& save) {
  const QString name = trimmed(save.name);
  if (!name.isEmpty()) return name;
  return save.isAuto() ? QStringLiteral("自动存档") : QStringLiteral("手动存档");
}

// ---- the controller's cards ----

void WorldChatController::rememberCard(const WorldCard& card) {
  // The first card seen under an id stays: a later one with the same id does not replace it.
  if (card.id.isEmpty() || findCard(card.id)) return;
  QList<WorldCard> next = cards_;
  next.append(card);
  cards_ = std::move(next);
}

// ---- lines ----

QList<WorldLine> WorldChatController::linesByRecent() const {
  QList<WorldLine> out = lines_;
  std::stable_sort(out.begin(), out.end(), [](const WorldLine& a, const WorldLine& b) {
    // Newest change first, then newest creation, then the larger id, so lines with equal times
    // still have a fixed order.
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.id > b.id;
  });
  return out;
}

QList<WorldSave> WorldChatController::savesByRecent() const {
  QList<WorldSave> out = saves_;
  std::stable_sort(out.begin(), out.end(), [](const WorldSave& a, const WorldSave& b) { return a.createdAt > b.createdAt; });
  return out;
}

bool WorldChatController::startLine(const WorldCard& card, const Json& values, const QString& title) {
  const MicroTime now = MicroTime::now();
  WorldLine line;
  line.id = newId();
  line.cardId = card.id;
  line.cardName = card.name;
  line.title = trimmed(title);
  if (line.title.isEmpty()) line.title = card.name + QStringLiteral(" · ") + formatMonthDayTime(now);
  // Anything but an object is stored as an empty object, and the opening below is built from this
  // stored form, so both agree.
  line.character = values.is_object() ? values : Json::object();
  line.createdAt = line.updatedAt = now;
  rememberCard(card);
  lines_.removeIf([&](const WorldLine& l) { return l.id == line.id; });
  lines_.prepend(line);
  currentLineId_ = line.id;
  clearStreamBuffers();
  statusText_.clear();
  // The line is in the list, current and handed to persist before the opening turn starts, so it
  // exists even if that turn fails.
  persist();
  notify();
  const QString opening = buildOpeningMessage(line.character, card.openingFields);
  // Not waited for: the true returned below means that the line was created, not that the opening
  // turn succeeded.
  spawnGuarded(sendPlayerTurn(opening, false), QStringLiteral("world opening turn"));
  return true;
}

bool WorldChatController::openLine(const QString& rawId) {
  const QString id = trimmed(rawId);
  // Looked up read-only: the lists may be shared with a write on its way.
  const auto known = [&] {
    return std::any_of(lines_.cbegin(), lines_.cend(), [&](const WorldLine& l) { return l.id == id; });
  };
  // Refused while any turn runs, because the stream buffers cleared below belong to that turn.
  if (id.isEmpty() || turnRunning_ || !known()) return false;
  // Only which line is open changes: the file learns it a moment later
  // (or with the next real change), not while a long line is built. The
  // line already open changes nothing at all.
  if (id != currentLineId_) {
    currentLineId_ = id;
    // Marks the write as pending and starts the timer instead of calling persist as the other
    // methods do.
    heldWrite_ = true;
    heldWriteTimer_.start();
  }
  clearStreamBuffers();
  statusText_.clear();
  notify();
  return true;
}

bool WorldChatController::renameLine(const QString& rawId, const QString& rawTitle) {
  const QString id = trimmed(rawId);
  const QString title = trimmed(rawTitle);
  const WorldLine* line = id.isEmpty() ? nullptr : lineById(id);
  if (!line || title.isEmpty()) return false;
  // Works on a copy, as line points into the stored lists that upsertLine changes. The new time
  // also moves the line to the front of linesByRecent.
  WorldLine renamed = line->withUpdatedAt(MicroTime::now());
  renamed.title = title;
  upsertLine(renamed);
  persist();
  notify();
  return true;
}

bool WorldChatController::deleteLine(const QString& rawId) {
  const QString id = trimmed(rawId);
  // Only the line that is open during a turn is protected; other lines can be deleted meanwhile.
  if (id.isEmpty() || (turnRunning_ && id == currentLineId_)) return false;
  const qsizetype before = lines_.size();
  lines_.removeIf([&](const WorldLine& l) { return l.id == id; });
  if (lines_.size() == before) return false;
  // The saves go with their line, both manual and automatic. If it was the open line, no other
  // line is opened in its place.
  saves_.removeIf([&](const WorldSave& s) { return s.lineId == id; });
  if (id == currentLineId_) {
    currentLineId_.clear();
    clearStreamBuffers();
  }
  persist();
  notify();
  return true;
}

bool WorldChatController::deleteMessagesFrom(int index) {
  WorldLine* line = lineById(currentLineId_);
  // Index 0 is allowed and empties the line, which itself stays.
  if (!line || index < 0 || index >= line->messages.size()) return false;
  if (turnRunning_ && turnLineId_ == line->id) return false;
  const QString lineId = line->id;
  line->messages.remove(index, line->messages.size() - index);
  // Automatic saves that reach past the cut go; manual ones stay. With 10 messages and index 6,
  // messages 0 to 5 remain, an automatic save of 7 messages is dropped and one of 6 is kept.
  saves_.removeIf([&](const WorldSave& s) { return s.lineId == lineId && s.isAuto() && s.messageCount > index; });
  clearStreamBuffers();
  upsertLine(line->withUpdatedAt(MicroTime::now()));
  persist();
  notify();
  return true;
}

// ---- saves ----

bool WorldChatController::saveManual(const QString& rawName) {
  const WorldLine* line = currentLine();
  if (!line) {
    setStatusText(QStringLiteral("还没有开局，先开一条世界线再存档。"));
    notify();
    return false;
  }
  const MicroTime now = MicroTime::now();
  WorldSave save;
  save.id = newId();
  save.lineId = line->id;
  save.name = trimmed(rawName);
  if (save.name.isEmpty()) save.name = QStringLiteral("手动存档 · ") + formatMonthDayTime(now);
  save.kind = QStringLiteral("manual");
  save.messageCount = line->messages.size();
  // The whole line is copied, so later turns or deletions do not change the save.
  save.snapshot = *line;
  save.createdAt = now;
  saves_.append(save);
  persist();
  notify();
  return true;
}

bool WorldChatController::loadSave(const QString& rawId) {
  const QString id = trimmed(rawId);
  if (id.isEmpty() || turnRunning_) return false;
  const auto it = std::find_if(saves_.cbegin(), saves_.cend(), [&](const WorldSave& s) { return s.id == id; });
  if (it == saves_.cend()) return false;
  const WorldLine copy = it->snapshot;
  // A snapshot without an id could not be made the current line.
  if (copy.id.isEmpty()) return false;
  const QString lineId = it->lineId;
  bool replaced = false;
  for (WorldLine& l : lines_) {
    if (l.id == lineId) {
      // The whole line is replaced, so messages added after the save are gone unless another save
      // holds them. The old updatedAt comes back too, so the line may sort lower than before.
      l = copy;
      replaced = true;
      break;
    }
  }
  // The line is no longer in the list, so the snapshot brings it back at the front.
  if (!replaced) lines_.prepend(copy);
  currentLineId_ = copy.id;
  clearStreamBuffers();
  statusText_.clear();
  persist();
  notify();
  return true;
}

bool WorldChatController::renameSave(const QString& rawId, const QString& rawName) {
  const QString id = trimmed(rawId);
  const QString name = trimmed(rawName);
  if (id.isEmpty() || name.isEmpty()) return false;
  for (WorldSave& s : saves_) {
    if (s.id == id) {
      // createdAt stays as it is, so a renamed save keeps its place in savesByRecent.
      s.name = name;
      persist();
      notify();
      return true;
    }
  }
  return false;
}

bool WorldChatController::deleteSave(const QString& rawId) {
  const QString id = trimmed(rawId);
  if (id.isEmpty()) return false;
  // Only the save is removed; the line it was taken from is not touched.
  if (saves_.removeIf([&](const WorldSave& s) { return s.id == id; }) == 0) return false;
  persist();
  notify();
  return true;
}

bool WorldChatController::setBookRef(const QString& rawId, const std::optional<QString>& bookRef) {
  const QString id = trimmed(rawId);
  const WorldLine* line = id.isEmpty() ? nullptr : lineById(id);
  if (!line) return false;
  upsertLine(line->withBookRef(bookRef, MicroTime::now()));
  persist();
  notify();
  return true;
}

bool WorldChatController::hasWritableContent() const {
  const WorldLine* line = currentLine();
  if (!line) return false;
  // Only narrator messages with visible text count, so a line that has just its opening player
  // message gives false.
  return std::any_of(line->messages.begin(), line->messages.end(),
                     [](const WorldMessage& m) { return !m.isPlayer() && !trimmed(m.content).isEmpty(); });
}

QStringList WorldChatController::latestSuggestions() const {
  const WorldLine* line = currentLine();
  if (!line) return {};
  // Searches from the end and passes over player messages and narrator messages without
  // suggestions. If the last narrator message has none, those of an earlier one are returned.
  for (qsizetype i = line->messages.size() - 1; i >= 0; --i)
    if (!line->messages[i].isPlayer() && !line->messages[i].suggestions.isEmpty()) return line->messages[i].suggestions;
  return {};
}

}  // namespace pnd
