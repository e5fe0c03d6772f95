/*
 * Keeps the conversations in one JSON file with a backup beside it. Loading checks every
 * conversation, then keeps only its header data and the byte range of its messages; messagesOf()
 * reads that range later, and a save copies it unparsed into the new file. source_ and places_
 * must therefore describe the same state of one file, and are replaced together after a successful
 * read or write. Small saves are written at once, large ones on a worker thread, whose result
 * settleWrites() takes in before the file is used again. Files written without a flush are noted
 * and flushed later on a thread of their own.
 */
#include "assistant/conversation_store.h"

#include "assistant/conversation_text_index.h"

#include "ai/json_scanner.h"
#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>

namespace pnd {

namespace {

const QString kTag = QStringLiteral("AiConversationStore: ");

// Readers that fail on a value of the wrong type (a missing key takes the default).
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // An explicit null counts as a missing key, so it takes the reader's default instead of failing
  // the type check.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}
QString textOf(const Json& obj, const char* key, const QString& fallback = {}) {
  const Json* v = member(obj, key);
  if (!v) return fallback;
  // Thrown on purpose instead of using the fallback: readFile catches it and reports the whole
  // file as unreadable, so load() turns to the backup rather than losing a value unnoticed.
  if (!v->is_string()) throw std::runtime_error(std::string("\"") + key + "\" 不是文字");
  return fromStd(v->get<std::string>());
}
bool boolOf(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v) return false;
  if (!v->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" 不是真假值");
  return v->get<bool>();
}
const Json* arrayOf(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (v && !v->is_array()) throw std::runtime_error(std::string("\"") + key + "\" 不是列表");
  return v;
}
const Json& objectElement(const Json& v) {
  if (!v.is_object()) throw std::runtime_error("列表里有一项不是对象");
  return v;
}
MicroTime timeOf(const Json& obj, const char* key) {
  const QString text = textOf(obj, key);
  // Missing text or text that doesn't parse becomes the present moment; a value that isn't text
  // has already thrown in textOf.
  return MicroTime::parseIso(text).value_or(MicroTime::now());
}

StoredMessage readMessage(const Json& j) {
  StoredMessage m;
  m.content = textOf(j, "content");
  m.isUser = boolOf(j, "isUser");
  m.processContent = textOf(j, "processContent");
  if (const Json* t = member(j, "contextTokens")) {
    if (!t->is_number()) throw std::runtime_error("\"contextTokens\" 不是数字");
    // A number written with a fraction is accepted and cut towards zero: 1200.7 reads as 1200.
    m.contextTokens = t->is_number_float() ? static_cast<int64_t>(t->get<double>()) : t->get<int64_t>();
  }
  m.truncatedByLength = boolOf(j, "truncatedByLength");
  // An unknown name (a newer build's action) reads as none: the card falls back.
  if (const Json* a = member(j, "failureAction"); a && a->is_string())
    m.failureAction = enumFromName<RecoveryAction>(QString::fromStdString(a->get<std::string>()));
  if (const Json* steps = arrayOf(j, "toolSteps"))
    for (const Json& s : *steps) {
      const Json& o = objectElement(s);
      StoredToolStep step;
      step.kind = textOf(o, "kind", QStringLiteral("tool"));
      step.text = textOf(o, "text");
      // Left unset when the key is missing, so that appendMessage leaves it out again; an empty
      // name would be written back as a field.
      if (member(o, "toolName")) step.toolName = textOf(o, "toolName");
      m.toolSteps.append(step);
    }
  if (const Json* ex = arrayOf(j, "toolExchanges"))
    for (const Json& e : *ex) {
      const Json& o = objectElement(e);
      m.toolExchanges.append(ToolExchange{textOf(o, "id"), textOf(o, "name"),
                                          textOf(o, "arguments", QStringLiteral("{}")), textOf(o, "result")});
    }
  return m;
}

AiConversation readConversation(const Json& j) {
  AiConversation c;
  c.id = textOf(j, "id");
  c.title = textOf(j, "title", QStringLiteral("新对话"));
  c.pinned = boolOf(j, "pinned");
  c.createdAt = timeOf(j, "createdAt");
  c.updatedAt = timeOf(j, "updatedAt");
  if (const Json* ms = arrayOf(j, "messages"))
    for (const Json& m : *ms) c.messages.append(readMessage(objectElement(m)));
  return c;
}

QList<StoredMessage> messagesFrom(QByteArrayView raw) {
  QString error;
  const auto doc = parseJson(raw, &error);
  // Broken JSON and a value that isn't an array end the same way. Callers need a try block around
  // this, as readFile and messagesOf have.
  if (!doc || !doc->is_array()) throw std::runtime_error("\"messages\" 不是列表");
  QList<StoredMessage> out;
  out.reserve(qsizetype(doc->size()));
  for (const Json& m : *doc) out.append(readMessage(objectElement(m)));
  return out;
}

// The raw text of the object's "messages" value (the last one, as the
// reader takes it); empty without one.
QByteArrayView rawMessagesOf(QByteArrayView conversation) {
  json_scan::Scanner s(conversation);
  QByteArrayView found;
  s.object([&](std::string_view key) {
    if (key != "messages") return s.skipValue();
    QByteArrayView raw;
    if (!s.rawValue(raw)) return false;
    found = raw;
    return true;
  });
  return s.ok() ? found : QByteArrayView();
}

// `"name":` after `{` or `,`, and the text.
void appendField(QByteArray& out, bool opens, const char* name, QStringView text) {
  out += opens ? "{\"" : ",\"";
  // Written without escaping, so the name has to be a plain literal; only the text goes through
  // appendJsonString.
  out += name;
  out += "\":";
  appendJsonString(out, text);
}

// `,"name":[…]`, each item an object written by `write`.
template <typename T, typename Write>
void appendObjects(QByteArray& out, const char* name, const QList<T>& items, Write write) {
  out += ",\"";
  out += name;
  out += "\":[";
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    // `write` opens the object with its first field and leaves it open; the brace is added here.
    write(items[i]);
    out += '}';
  }
  out += ']';
}

// A message's JSON, written straight into the file's text: the answers are
// most of the file, and going through a Json value copied and escaped each
// of them several times, on the interface thread at every turn's end.
void appendMessage(QByteArray& out, const StoredMessage& m) {
  // Content and isUser are written for each message, the other fields only when they hold
  // something, because the reader's defaults restore the rest. A plain "hi" from the user becomes
  // {"content":"hi","isUser":true}.
  appendField(out, true, "content", m.content);
  out += m.isUser ? ",\"isUser\":true" : ",\"isUser\":false";
  if (!m.processContent.isEmpty()) appendField(out, false, "processContent", m.processContent);
  if (m.contextTokens > 0) out += ",\"contextTokens\":" + QByteArray::number(qint64(m.contextTokens));
  if (m.truncatedByLength) out += ",\"truncatedByLength\":true";
  if (m.failureAction) appendField(out, false, "failureAction", valueName(*m.failureAction));
  if (!m.toolSteps.isEmpty())
    appendObjects(out, "toolSteps", m.toolSteps, [&out](const StoredToolStep& s) {
      appendField(out, true, "kind", s.kind);
      appendField(out, false, "text", s.text);
      if (s.toolName) appendField(out, false, "toolName", *s.toolName);
    });
  if (!m.toolExchanges.isEmpty())
    appendObjects(out, "toolExchanges", m.toolExchanges, [&out](const ToolExchange& e) {
      appendField(out, true, "id", e.id);
      appendField(out, false, "name", e.name);
      appendField(out, false, "arguments", e.arguments);
      appendField(out, false, "result", e.result);
    });
  out += '}';
}

}  // namespace

// One thread only, so flushes run one after the other in the order they were asked for.
AiConversationStore::AiConversationStore(QString path) : path_(std::move(path)) { flusher_.setMaxThreadCount(1); }

AiConversationStore::~AiConversationStore() {
  // Dropped first: a loadInBackground that resumes later finds its weak pointer expired and leaves
  // the store's members alone.
  life_.reset();
  reader_.waitForDone();
  // The order counts. Background writes are taken in first, then the held-back save, which is the
  // newer state, is written, and only then is everything flushed and waited for.
  settleWrites();
  writePendingSave();
  flushWritten();
  waitForFlush();
}

void AiConversationStore::flushWritten() {
  settleWrites();
  if (unflushed_.isEmpty()) return;
  QStringList files;
  // Taken out of the member, so that files written while this flush runs are noted afresh for the
  // next one.
  files.swap(unflushed_);
  // The task holds copies of the file names and the sync function and doesn't use the store.
  flusher_.start([files, sync = syncFolder] {
    if (!flushToDisk(files, sync)) logLine(kTag, QStringLiteral("对话文件没能写到磁盘上：") + files.join(QStringLiteral("、")));
  });
}

void AiConversationStore::waitForFlush() {
  settleWrites();
  flusher_.waitForDone();
}

void AiConversationStore::writePendingSave() {
  if (!pending_) return;
  std::optional<PendingSave> next;
  // Moved into a local first: save() takes its arguments by reference and resets pending_ itself,
  // which would destroy them while they are in use.
  next.swap(pending_);
  save(next->activeId, next->conversations);
}

ConversationTextIndex& AiConversationStore::textIndex() {
  // Made on first use, in a file named after the conversation file: "a.json" gets "a.json.search".
  if (!textIndex_) textIndex_ = std::make_unique<ConversationTextIndex>(path_ + QStringLiteral(".search"));
  return *textIndex_;
}

// Works on its arguments alone, so loadInBackground can run it on the reader thread. *places is
// set only on success; on failure *error tells the reason.
std::optional<LoadedConversations> AiConversationStore::readFile(const QString& file, QString* error,
                                                                  Places* places) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = f.errorString();
    return std::nullopt;
  }
  const QByteArray bytes = f.readAll();
  QByteArrayView text(bytes);
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
  using json_scan::Kind;
  json_scan::Scanner s(text);
  if (s.peek() != Kind::object) {
    *error = QStringLiteral("不是 JSON 对象");
    return std::nullopt;
  }
  try {
    LoadedConversations out;
    Places found;
    // Every conversation is read whole to check it, then keeps only its
    // title and sizes: its messages stay in the file until it is opened.
    const bool ok = s.object([&](std::string_view key) {
      if (key == "activeId") {
        // An id that isn't text, such as the null written when no conversation is active, leaves
        // activeId empty, and the first conversation is opened instead.
        if (s.peek() != Kind::string) return s.skipValue();
        out.activeId = s.qstring();
        return s.ok();
      }
      if (key != "conversations") return s.skipValue();
      if (s.peek() == Kind::null) return s.skipValue();
      if (s.peek() != Kind::array) throw std::runtime_error("\"conversations\" 不是列表");
      return s.array([&](int) {
        QByteArrayView raw;
        if (!s.rawValue(raw)) return false;
        QString parseError;
        const auto doc = parseJson(raw, &parseError);
        // Returning false ends the scan, so one broken conversation fails the whole file and
        // load() can try the backup.
        if (!doc) return false;
        AiConversation c = readConversation(objectElement(*doc));
        // Left out without failing the file: the places, and every later lookup of the messages,
        // go by the id.
        if (c.id.isEmpty()) return true;
        // Count and size are taken now, since the messages themselves are cleared a few steps
        // below.
        c.storedCount = c.messages.size();
        for (const StoredMessage& m : c.messages) c.storedChars += m.content.size() + m.processContent.size();
        const QByteArrayView messages = rawMessagesOf(raw);
        if (!messages.isEmpty()) {
          // The offset counts from the start of the file, not of the text after a byte order mark,
          // so that seek() can use it. An array at position 100 of the text after such a mark is
          // noted at 103.
          found.insert(c.id, Place{messages.data() - bytes.constData(), messages.size()});
          c.messages.clear();
          c.onDisk = true;
        }
        out.conversations.append(std::move(c));
        return true;
      });
    });
    if (!ok || !s.finishedCleanly()) {
      *error = QStringLiteral("JSON 格式不对");
      return std::nullopt;
    }
    // Sorted before the lookup, so that the fallback is the conversation that stands first in the
    // list.
    sortConversations(out.conversations);
    // The conversation the panel opens with is read at once.
    auto active = std::find_if(out.conversations.begin(), out.conversations.end(),
                               [&](const AiConversation& c) { return c.id == out.activeId; });
    if (active == out.conversations.end()) active = out.conversations.begin();
    if (active != out.conversations.end() && active->onDisk) {
      const Place at = found.value(active->id);
      active->messages = messagesFrom(QByteArrayView(bytes).sliced(at.offset, at.length));
      active->onDisk = false;
    }
    *places = std::move(found);
    return out;
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

// Compares size and modification time, not the content. A store that has read no file yet has an
// empty name and counts as changed.
bool AiConversationStore::Source::unchanged() const {
  const QFileInfo info(file);
  return !file.isEmpty() && info.exists() && info.size() == size && info.lastModified() == modified;
}

// The places must belong to the file as it is now, because the size and time recorded here vouch
// for them from then on.
void AiConversationStore::takeSource(const QString& file, Places places) {
  places_ = std::move(places);
  const QFileInfo info(file);
  source_ = {file, info.size(), info.lastModified()};
}

bool AiConversationStore::refreshPlaces() {
  if (source_.file.isEmpty()) return false;
  logLine(kTag, QStringLiteral("对话文件在别处被改过，重新读它的目录：") + source_.file);
  QString error;
  Places places;
  // Only the places are wanted; the conversations read along with them are dropped. On failure the
  // old places and source stay as they were.
  if (!readFile(source_.file, &error, &places)) {
    logLine(kTag, QStringLiteral("对话文件读不了"), error);
    return false;
  }
  takeSource(source_.file, std::move(places));
  return true;
}

QList<StoredMessage> AiConversationStore::messagesOf(const AiConversation& conversation) {
  if (!conversation.onDisk) return conversation.messages;
  // A background write replaces the file and shifts the ranges in it, so it has to be taken in
  // before places_ is used.
  settleWrites();
  if (!source_.unchanged() && !refreshPlaces()) return {};
  const auto at = places_.constFind(conversation.id);
  if (at == places_.constEnd()) {
    logLine(kTag, QStringLiteral("对话文件里已没有这段对话的消息：") + conversation.id);
    return {};
  }
  // Only this conversation's range is read, not the whole file.
  QFile f(source_.file);
  if (!f.open(QIODevice::ReadOnly) || !f.seek(at->offset)) {
    logLine(kTag, QStringLiteral("对话文件读不了"), f.errorString());
    return {};
  }
  try {
    return messagesFrom(f.read(at->length));
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("对话文件里这段对话的消息读不了"), QString::fromUtf8(e.what()));
    return {};
  }
}

QCoro::Task<LoadedConversations> AiConversationStore::loadInBackground() {
  settleWrites();
  pending_.reset();
  if (!QFileInfo::exists(path_)) co_return LoadedConversations{};
  struct Read {
    std::optional<LoadedConversations> loaded;
    QString error;
    Places places;
  };
  reader_.setMaxThreadCount(1);
  // Copied, so that the worker doesn't reach into the store.
  const QString file = path_;
  QFuture<Read> reading = QtConcurrent::run(&reader_, [file] {
    Read r;
    r.loaded = readFile(file, &r.error, &r.places);
    return r;
  });
  // Made before the suspension. The store may be gone when the coroutine resumes, so this is
  // checked before any member is touched.
  const std::weak_ptr<int> alive = life_;
  Read read = co_await std::move(reading);
  if (alive.expired()) co_return LoadedConversations{};
  if (read.loaded) {
    // A save may have been held back while the file was being read; the list just read replaces
    // it.
    pending_.reset();
    takeSource(path_, std::move(read.places));
    co_return std::move(*read.loaded);
  }
  // The background read failed. load() reads once more on the calling thread and goes through the
  // steps for a damaged file: copy aside, then backup.
  co_return load();
}

LoadedConversations AiConversationStore::load() {
  settleWrites();
  // What the file holds now replaces the list a waiting save would write.
  pending_.reset();
  if (!QFileInfo::exists(path_)) return {};
  QString error;
  Places places;
  if (auto main = readFile(path_, &error, &places)) {
    takeSource(path_, std::move(places));
    return *main;
  }
  logLine(kTag, QStringLiteral("主文件读取失败，改用备份"), error);
  // The damaged file may still be recoverable by hand: keep a copy aside
  // before any save replaces it, and keep its content out of the backup.
  skipNextBackup_ = true;
  if (const auto aside = keepFileAside(path_, false)) {
    logLine(kTag, QStringLiteral("读不了的对话文件已另存为 ") + *aside);
  } else {
    // While this is set, save() refuses to write, so the only copy of the damaged file stays in
    // place.
    mainHeld_ = true;
    logLine(kTag, QStringLiteral("读不了的对话文件无法另存，这次运行不会覆盖它"));
  }
  const QString bak = backupPathOf(path_);
  if (!QFileInfo::exists(bak)) return {};
  QString bakError;
  auto restored = readFile(bak, &bakError, &places);
  if (!restored) return {};
  // The places now point into the backup, and unopened conversations are read from there until a
  // save writes the main file. skipNextBackup_, set above, keeps that save from replacing the
  // backup.
  takeSource(bak, std::move(places));
  logLine(kTag, QStringLiteral("已从备份恢复 %1 段对话").arg(restored->conversations.size()));
  return *restored;
}

namespace {

// The file's text, put together piece by piece so that a conversation kept
// on disk is copied from `source` as it stands, never read into memory;
// where every messages array lands goes to `placed`.
QByteArray encodeWithSource(const std::optional<QString>& activeId, const QList<AiConversation>& conversations,
                            const QByteArray& source, const QHash<QString, MessagesPlace>& places,
                            QHash<QString, MessagesPlace>* placed) {
  QByteArray out;
  out += "{\"version\":2,\"activeId\":";
  out += dumpJson(activeId ? Json(toStd(*activeId)) : Json(nullptr));
  out += ",\"conversations\":[";
  for (qsizetype i = 0; i < conversations.size(); ++i) {
    const AiConversation& c = conversations[i];
    if (i > 0) out += ',';
    Json o = Json::object();
    o["id"] = toStd(c.id);
    o["title"] = toStd(c.title);
    o["pinned"] = c.pinned;
    o["createdAt"] = toStd(c.createdAt.toIsoLocal());
    o["updatedAt"] = toStd(c.updatedAt.toIsoLocal());
    QByteArray head = dumpJson(o);
    head.chop(1);  // the closing brace: the messages follow
    out += head;
    out += ",\"messages\":";
    // The buffer becomes the file, so a position in it is the offset in the file. If 150 bytes
    // stand here and the array is "[]", the place noted below is offset 150, length 2.
    const int64_t at = out.size();
    if (c.onDisk) {
      const auto place = places.constFind(c.id);
      // Both ends are checked against the source, because sliced() requires a range that lies
      // within it.
      if (place != places.constEnd() && place->offset >= 0 && place->offset + place->length <= source.size())
        out += QByteArrayView(source).sliced(place->offset, place->length);
      else
        out += "[]";
    } else {
      out += '[';
      for (qsizetype k = 0; k < c.messages.size(); ++k) {
        if (k > 0) out += ',';
        appendMessage(out, c.messages[k]);
      }
      out += ']';
    }
    if (placed) placed->insert(c.id, MessagesPlace{at, out.size() - at});
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace

QByteArray encodeConversations(const std::optional<QString>& activeId, const QList<AiConversation>& conversations) {
  // There is no source to copy from, so a conversation still marked onDisk comes out with an empty
  // messages array; its messages have to be loaded beforehand.
  return encodeWithSource(activeId, conversations, {}, {}, nullptr);
}

void AiConversationStore::save(const std::optional<QString>& activeId, const QList<AiConversation>& conversations,
                               bool flush) {
  settleWrites();
  // This save writes a newer state than the waiting one.
  pending_.reset();
  if (mainHeld_) {
    logLine(kTag, QStringLiteral("保存失败"), QStringLiteral("读不了的对话文件还没能另存，不覆盖它：") + path_);
    return;
  }
  QDir().mkpath(QFileInfo(path_).absolutePath());
  const QFileInfo existing(path_);
  // A list that was never filled must not wipe the saved conversations, so an empty one is refused
  // when the file has content.
  if (conversations.isEmpty() && existing.exists() && existing.size() > 0) {
    logLine(kTag, QStringLiteral("拒绝用空列表覆盖已有的对话文件（%1 字节）").arg(existing.size()));
    return;
  }
  // The conversations kept on disk are copied from the file they lie in,
  // read before the backup step touches anything.
  QByteArray source;
  if (std::any_of(conversations.begin(), conversations.end(), [](const AiConversation& c) { return c.onDisk; })) {
    // When the file was changed elsewhere, the old offsets would cut it at the wrong spots; its
    // places are read again first, or the save is given up.
    if (!source_.unchanged() && !refreshPlaces()) {
      logLine(kTag, QStringLiteral("保存失败"), QStringLiteral("没读过的对话还在原文件里，它读不了：") + source_.file);
      return;
    }
    QFile f(source_.file);
    // The size is compared as well, which catches a short read and a file that changed since the
    // check above.
    if (!f.open(QIODevice::ReadOnly) || (source = f.readAll()).size() != source_.size) {
      logLine(kTag, QStringLiteral("保存失败"), QStringLiteral("没读过的对话还在原文件里，它读不全：") + source_.file);
      return;
    }
  }
  const MicroTime now = clock();
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  options.tries = 4;
  options.flush = flush;
  options.syncFolder = syncFolder;
  // Due when this store has made no backup yet or the last one is over 30 seconds old, counted in
  // microseconds: after a backup at 10 s, a save at 35 s makes none and one at 41 s does.
  const bool backupDue = !lastBackup_ || now.micros() - lastBackup_->micros() > 30'000'000;
  if (backupDue && !skipNextBackup_ && existing.exists()) {
    // The copy goes beside the backup first, so a failed copy leaves the old
    // backup whole; it is flushed with the save (a copying call of the
    // toolkit's own would flush it at once, whatever the save asked).
    const QString bak = backupPathOf(path_);
    QFile current(path_);
    DurableWriteOptions copy = options;
    copy.tries = 1;
    if (current.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = current.readAll();
      // writeFileDurably returns the failure, so an empty result means success. Only then does the
      // 30-second count start again; a failed copy is tried again with the next save.
      if (current.error() == QFileDevice::NoError && !writeFileDurably(bak, bytes, copy)) {
        lastBackup_ = now;
        if (!flush) unflushed_.append(bak);
      }
    }
  }
  Places placed;
  // On failure source_ and places_ still describe the old file, so unopened conversations can
  // still be found in it.
  if (const auto failure = writeFileDurably(path_, encodeWithSource(activeId, conversations, source, places_, &placed), options)) {
    logLine(kTag, QStringLiteral("保存失败"), failure->text());
    return;
  }
  // The main file is whole again, so later backups may copy it.
  skipNextBackup_ = false;
  if (flush)
    unflushed_.removeAll(path_);
  else if (!unflushed_.contains(path_))
    unflushed_.append(path_);
  // Conversations still marked onDisk now lie at new offsets, so the places have to change
  // together with the file.
  takeSource(path_, std::move(placed));
}

void AiConversationStore::saveSoon(const std::optional<QString>& activeId, const QList<AiConversation>& conversations,
                                   bool flushAfter) {
  // Below this the file is written at once: the background write is for
  // the conversations whose encoding alone would hold the window.
  constexpr qsizetype kInBackgroundChars = 1024 * 1024;
  qsizetype chars = 0;
  // Counts only messages held in memory; an unopened conversation has none and adds nothing. The
  // limit is 1,048,576 characters.
  for (const AiConversation& c : conversations)
    for (const StoredMessage& m : c.messages) chars += m.content.size() + m.processContent.size();
  // Gathered over several calls, so a flush asked for earlier isn't lost when a later call asks
  // for none.
  flushAfterWrite_ = flushAfterWrite_ || flushAfter;
  // One background write at a time. Only the newest state waits behind it: each further call
  // replaces the queued one, since it holds the whole list anyway.
  if (writing_) {
    pending_.reset();
    queuedWrite_ = PendingSave{activeId, conversations};
    return;
  }
  const bool onDisk = std::any_of(conversations.begin(), conversations.end(), [](const AiConversation& c) { return c.onDisk; });
  // The special cases, such as a held main file, an empty list or a source changed elsewhere, are
  // left to save(), which has the checks for them.
  if (chars < kInBackgroundChars || mainHeld_ || conversations.isEmpty() || (onDisk && !source_.unchanged())) {
    save(activeId, conversations, false);
    if (std::exchange(flushAfterWrite_, false)) flushWritten();
    return;
  }
  pending_.reset();
  QDir().mkpath(QFileInfo(path_).absolutePath());
  const MicroTime now = clock();
  const bool backupDue = (!lastBackup_ || now.micros() - lastBackup_->micros() > 30'000'000) && !skipNextBackup_ &&
                         QFileInfo::exists(path_);
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  options.tries = 4;
  options.flush = false;
  options.syncFolder = syncFolder;
  // The task gets copies of all it needs, and its results come back in Written; the members are
  // changed only later, in takeWritten.
  const QString path = path_;
  const Source source = source_;
  const Places places = places_;
  writingAt_ = now;
  writing_ = QtConcurrent::run(&writer_, [path, activeId, conversations, source, places, backupDue, options, onDisk] {
    Written w;
    QByteArray bytes;
    if (onDisk) {
      QFile f(source.file);
      if (!f.open(QIODevice::ReadOnly) || (bytes = f.readAll()).size() != source.size) {
        w.failure = QStringLiteral("没读过的对话还在原文件里，它读不全：") + source.file;
        return w;
      }
    }
    if (backupDue) {
      QFile current(path);
      DurableWriteOptions copy = options;
      copy.tries = 1;
      if (current.open(QIODevice::ReadOnly)) {
        const QByteArray old = current.readAll();
        if (current.error() == QFileDevice::NoError && !writeFileDurably(backupPathOf(path), old, copy)) w.backupWritten = true;
      }
    }
    if (const auto failure = writeFileDurably(path, encodeWithSource(activeId, conversations, bytes, places, &w.placed), options))
      w.failure = failure->text();
    return w;
  });
  // Receiver of the signal and parent of the watchers: when the store lets go of it, the
  // connection ends too, so the lambda isn't called with a dangling `this`.
  if (!watchContext_) watchContext_ = std::make_unique<QObject>();
  auto* watcher = new QFutureWatcher<Written>(watchContext_.get());
  // Tells this write from later ones. If settleWrites takes write 1 early and starts the queued
  // one as write 2, the late signal of write 1 compares 1 with 2 and is ignored.
  const int serial = ++writeSerial_;
  QObject::connect(watcher, &QFutureWatcher<Written>::finished, watchContext_.get(), [this, watcher, serial] {
    watcher->deleteLater();
    // Taken already when another use of the store waited for it.
    if (!writing_ || serial != writeSerial_) return;
    // Emptied before anything else, because flushWritten would otherwise wait on it and saveSoon
    // would queue the next state instead of writing it.
    const QFuture<Written> done = *std::exchange(writing_, std::nullopt);
    takeWritten(done.result());
    if (std::exchange(flushAfterWrite_, false)) flushWritten();
    // The newest state asked for meanwhile, in the background again.
    if (queuedWrite_) {
      const PendingSave next = *std::exchange(queuedWrite_, std::nullopt);
      saveSoon(next.activeId, next.conversations, false);
    }
  });
  // Set after the connection is made, so that a write finishing at once is still reported.
  watcher->setFuture(*writing_);
}

void AiConversationStore::takeWritten(Written w) {
  // The old source and places stay in force, as they still describe the file the unopened
  // conversations are read from.
  if (w.failure) {
    logLine(kTag, QStringLiteral("保存失败"), *w.failure);
    return;
  }
  if (w.backupWritten) {
    // The time the write was started, as save() also takes its time before it writes.
    lastBackup_ = writingAt_;
    unflushed_.append(backupPathOf(path_));
  }
  skipNextBackup_ = false;
  if (!unflushed_.contains(path_)) unflushed_.append(path_);
  takeSource(path_, std::move(w.placed));
}

void AiConversationStore::settleWrites() {
  // A loop, because the queued state may start another background write, which has to be waited
  // for as well.
  while (writing_) {
    QFuture<Written> done = *writing_;
    done.waitForFinished();
    // Cleared before saveSoon is called below; with a write still noted it would only queue the
    // state again, and the loop would not end.
    writing_.reset();
    takeWritten(done.result());
    if (queuedWrite_) {
      const PendingSave next = *std::exchange(queuedWrite_, std::nullopt);
      saveSoon(next.activeId, next.conversations, false);
    }
  }
}

void sortConversations(QList<AiConversation>& conversations) {
  // Pinned ones first, then the most recently updated. The sort is stable, so equal entries keep
  // their order and sorting again moves nothing.
  std::stable_sort(conversations.begin(), conversations.end(), [](const AiConversation& a, const AiConversation& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.updatedAt.micros() > b.updatedAt.micros();
  });
}

QString conversationTitleFrom(const QString& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  // Runs of blanks, line breaks included, shrink to one space before the length is measured. A
  // text of 20 characters becomes its first 16 and "…"; one of exactly 16 stays whole.
  const QString t = QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
  if (t.size() <= 16) return t;
  return t.left(16) + QStringLiteral("…");
}

QString newConversationId() { return QStringLiteral("conv-") + QString::number(MicroTime::now().micros()); }

QList<StoredMessage> storedMessagesOf(const QList<ThreadMessage>& messages) {
  QList<StoredMessage> out;
  for (const ThreadMessage& m : messages) {
    if (m.isQuestion && !m.pending) continue;
    // A message without text, thinking or steps is dropped, so positions in the stored list can
    // differ from those in the thread.
    if (m.content.trimmed().isEmpty() && m.processContent.trimmed().isEmpty() && m.toolSteps.isEmpty()) continue;
    // The values follow the order of StoredMessage's fields, so a field added or moved there has
    // to be matched here. The empty braces stand for the tool steps, which the next loop fills in.
    StoredMessage s{m.content, m.isUser, m.processContent, m.contextTokens, m.truncatedByLength, {}, m.toolExchanges, m.failureAction};
    for (const TimelineStep& step : m.toolSteps) s.toolSteps.append(StoredToolStep{step.kind, step.text, step.toolName});
    out.append(std::move(s));
  }
  return out;
}

QList<ThreadMessage> threadMessagesOf(const QList<StoredMessage>& messages) {
  QList<ThreadMessage> out;
  for (const StoredMessage& s : messages) {
    // Starts from the defaults: what storedMessagesOf doesn't carry over, such as the question and
    // pending flags, isn't restored.
    ThreadMessage m;
    m.content = s.content;
    m.isUser = s.isUser;
    m.processContent = s.processContent;
    m.contextTokens = s.contextTokens;
    m.truncatedByLength = s.truncatedByLength;
    m.failureAction = s.failureAction;
    m.toolExchanges = s.toolExchanges;
    for (const StoredToolStep& step : s.toolSteps) {
      TimelineStep t;
      t.kind = step.kind;
      t.text = step.text;
      t.toolName = step.toolName;
      m.toolSteps.append(t);
    }
    out.append(std::move(m));
  }
  return out;
}

}  // namespace pnd
