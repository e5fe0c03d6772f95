#include "assistant/conversation_text_index.h"

#include "core/thread_pools.h"
#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"

#include <QFile>
#include <QThreadPool>
#include <cstring>

namespace pnd {

namespace {

const QString kIndexTag = QStringLiteral("ConversationTextIndex");
// The file: this line, then per conversation a JSON line (id, update time,
// message count, text size, the text's length in UTF-16 code units), the
// text's code units as they are in memory and a line break.
constexpr QByteArrayView kMagic = "pendraleth-conversation-search 1\n";

QThreadPool* indexWriter() {
  static QThreadPool* const pool = ownThreadPool(1);
  return pool;
}

}  // namespace

QString ConversationTextIndex::searchTextOf(const QString& title, const QList<StoredMessage>& messages) {
  qsizetype size = title.size() + 1;
  for (const StoredMessage& m : messages) size += m.content.size() + m.processContent.size() + 2;
  QString text;
  text.reserve(size);
  const auto add = [&text](const QString& t) {
    text += t.toLower();
    text += QChar(0);
  };
  add(title);
  for (const StoredMessage& m : messages) {
    if (!m.content.isEmpty()) add(m.content);
    if (!m.processContent.isEmpty()) add(m.processContent);
  }
  return text;
}

qsizetype ConversationTextIndex::textSizeOf(const AiConversation& c) {
  if (c.onDisk) return c.storedChars;
  qsizetype n = 0;
  for (const StoredMessage& m : c.messages) n += m.content.size() + m.processContent.size();
  return n;
}

void ConversationTextIndex::loadOnce() {
  if (loaded_) return;
  loaded_ = true;
  QFile f(path_);
  if (!f.exists()) return;
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(kIndexTag, QStringLiteral("搜索索引读不了，这次从对话里重建"), f.errorString());
    return;
  }
  const QByteArray bytes = f.readAll();
  if (!bytes.startsWith(kMagic)) return;
  qsizetype at = kMagic.size();
  while (at < bytes.size()) {
    const qsizetype eol = bytes.indexOf('\n', at);
    if (eol < 0) break;
    const std::optional<Json> head = parseJson(QByteArrayView(bytes.constData() + at, eol - at));
    if (!head || !head->is_object()) break;
    const QString id = jsonString(*head, {"id"});
    const int64_t length = jsonInt(*head, {"length"}, -1);
    const qsizetype from = eol + 1;
    // A damaged or cut file: what was read so far counts, the rest is made again.
    if (id.isEmpty() || length < 0 || length > (bytes.size() - from) / 2) break;
    Entry e;
    e.updatedAt = jsonInt(*head, {"updatedAt"});
    e.messages = qsizetype(jsonInt(*head, {"messages"}));
    e.chars = qsizetype(jsonInt(*head, {"chars"}));
    e.title = jsonString(*head, {"title"});
    e.text.resize(qsizetype(length));
    std::memcpy(e.text.data(), bytes.constData() + from, size_t(length) * 2);
    entries_.insert(id, std::move(e));
    at = from + length * 2 + 1;
  }
}

QString ConversationTextIndex::textOf(const AiConversation& c,
                                      const std::function<QList<StoredMessage>(const AiConversation&)>& read) {
  loadOnce();
  const qsizetype chars = textSizeOf(c);
  auto it = entries_.find(c.id);
  if (it != entries_.end() && it->updatedAt == c.updatedAt.micros() && it->messages == c.messageCount() &&
      it->chars == chars && it->title == c.title) {
    ++taken_;
    return it->text;
  }
  const QList<StoredMessage> messages = c.onDisk ? (read ? read(c) : QList<StoredMessage>()) : c.messages;
  Entry e{c.updatedAt.micros(), c.messageCount(), chars, c.title, searchTextOf(c.title, messages)};
  const QString text = e.text;
  entries_.insert(c.id, std::move(e));
  dirty_ = true;
  ++made_;
  return text;
}

void ConversationTextIndex::saveIfChanged(const QList<AiConversation>& conversations) {
  if (!dirty_) return;
  dirty_ = false;
  QByteArray out(kMagic.data(), kMagic.size());
  for (const AiConversation& c : conversations) {
    const auto it = entries_.constFind(c.id);
    if (it == entries_.constEnd()) continue;
    Json head = Json::object();
    head["id"] = c.id.toStdString();
    head["updatedAt"] = it->updatedAt;
    head["messages"] = int64_t(it->messages);
    head["chars"] = int64_t(it->chars);
    head["title"] = it->title.toStdString();
    head["length"] = int64_t(it->text.size());
    out += dumpJson(head);
    out += '\n';
    out.append(reinterpret_cast<const char*>(it->text.constData()), it->text.size() * 2);
    out += '\n';
  }
  // Written on a thread of its own, one write after another: the search
  // that made the entries does not wait for the disk.
  indexWriter()->start([path = path_, out = std::move(out)] {
    DurableWriteOptions options;
    options.backup = BackupStep::none;  // a copy of the conversations: no backup of its own
    if (const auto failure = writeFileDurably(path, out, options))
      logLine(kIndexTag, QStringLiteral("搜索索引没写成，下次搜索会重建"), failure->text());
  });
}

void ConversationTextIndex::waitForWrites() { indexWriter()->waitForDone(); }

}  // namespace pnd
