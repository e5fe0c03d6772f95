#include "assistant/conversation_store.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"

#include <QDir>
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
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}
QString textOf(const Json& obj, const char* key, const QString& fallback = {}) {
  const Json* v = member(obj, key);
  if (!v) return fallback;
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
  return MicroTime::parseIso(text).value_or(MicroTime::now());
}

StoredMessage readMessage(const Json& j) {
  StoredMessage m;
  m.content = textOf(j, "content");
  m.isUser = boolOf(j, "isUser");
  m.processContent = textOf(j, "processContent");
  if (const Json* t = member(j, "contextTokens")) {
    if (!t->is_number()) throw std::runtime_error("\"contextTokens\" 不是数字");
    m.contextTokens = t->is_number_float() ? static_cast<int64_t>(t->get<double>()) : t->get<int64_t>();
  }
  m.truncatedByLength = boolOf(j, "truncatedByLength");
  if (const Json* steps = arrayOf(j, "toolSteps"))
    for (const Json& s : *steps) {
      const Json& o = objectElement(s);
      StoredToolStep step;
      step.kind = textOf(o, "kind", QStringLiteral("tool"));
      step.text = textOf(o, "text");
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

Json messageJson(const StoredMessage& m) {
  Json j = Json::object();
  j["content"] = toStd(m.content);
  j["isUser"] = m.isUser;
  if (!m.processContent.isEmpty()) j["processContent"] = toStd(m.processContent);
  if (m.contextTokens > 0) j["contextTokens"] = m.contextTokens;
  if (m.truncatedByLength) j["truncatedByLength"] = true;
  if (!m.toolSteps.isEmpty()) {
    Json steps = Json::array();
    for (const StoredToolStep& s : m.toolSteps) {
      Json o{{"kind", toStd(s.kind)}, {"text", toStd(s.text)}};
      if (s.toolName) o["toolName"] = toStd(*s.toolName);
      steps.push_back(std::move(o));
    }
    j["toolSteps"] = std::move(steps);
  }
  if (!m.toolExchanges.isEmpty()) {
    Json ex = Json::array();
    for (const ToolExchange& e : m.toolExchanges)
      ex.push_back(Json{{"id", toStd(e.id)}, {"name", toStd(e.name)}, {"arguments", toStd(e.arguments)},
                        {"result", toStd(e.result)}});
    j["toolExchanges"] = std::move(ex);
  }
  return j;
}

}  // namespace

AiConversationStore::AiConversationStore(QString path) : path_(std::move(path)) {}

std::optional<LoadedConversations> AiConversationStore::readFile(const QString& file, QString* error) const {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = f.errorString();
    return std::nullopt;
  }
  const auto doc = parseJson(f.readAll(), error);
  if (!doc || !doc->is_object()) {
    if (error->isEmpty()) *error = QStringLiteral("不是 JSON 对象");
    return std::nullopt;
  }
  try {
    LoadedConversations out;
    if (const Json* list = arrayOf(*doc, "conversations"))
      for (const Json& c : *list) {
        AiConversation conv = readConversation(objectElement(c));
        if (!conv.id.isEmpty()) out.conversations.append(std::move(conv));
      }
    sortConversations(out.conversations);
    if (const Json* active = member(*doc, "activeId"); active && active->is_string())
      out.activeId = fromStd(active->get<std::string>());
    return out;
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

LoadedConversations AiConversationStore::load() {
  if (!QFileInfo::exists(path_)) return {};
  QString error;
  if (auto main = readFile(path_, &error)) return *main;
  logLine(kTag, QStringLiteral("主文件读取失败，改用备份"), error);
  // The damaged file may still be recoverable by hand: keep a copy aside
  // before any save replaces it, and keep its content out of the backup.
  skipNextBackup_ = true;
  if (const auto aside = keepFileAside(path_, false)) {
    logLine(kTag, QStringLiteral("读不了的对话文件已另存为 ") + *aside);
  } else {
    mainHeld_ = true;
    logLine(kTag, QStringLiteral("读不了的对话文件无法另存，这次运行不会覆盖它"));
  }
  const QString bak = backupPathOf(path_);
  if (!QFileInfo::exists(bak)) return {};
  QString bakError;
  auto restored = readFile(bak, &bakError);
  if (!restored) return {};
  logLine(kTag, QStringLiteral("已从备份恢复 %1 段对话").arg(restored->conversations.size()));
  return *restored;
}

QByteArray encodeConversations(const std::optional<QString>& activeId, const QList<AiConversation>& conversations) {
  Json doc = Json::object();
  doc["version"] = 2;
  doc["activeId"] = activeId ? Json(toStd(*activeId)) : Json(nullptr);
  Json list = Json::array();
  for (const AiConversation& c : conversations) {
    Json o = Json::object();
    o["id"] = toStd(c.id);
    o["title"] = toStd(c.title);
    o["pinned"] = c.pinned;
    o["createdAt"] = toStd(c.createdAt.toIsoLocal());
    o["updatedAt"] = toStd(c.updatedAt.toIsoLocal());
    Json ms = Json::array();
    for (const StoredMessage& m : c.messages) ms.push_back(messageJson(m));
    o["messages"] = std::move(ms);
    list.push_back(std::move(o));
  }
  doc["conversations"] = std::move(list);
  return dumpJson(doc);
}

void AiConversationStore::save(const std::optional<QString>& activeId, const QList<AiConversation>& conversations) {
  if (mainHeld_) {
    logLine(kTag, QStringLiteral("保存失败"), QStringLiteral("读不了的对话文件还没能另存，不覆盖它：") + path_);
    return;
  }
  QDir().mkpath(QFileInfo(path_).absolutePath());
  const QFileInfo existing(path_);
  if (conversations.isEmpty() && existing.exists() && existing.size() > 0) {
    logLine(kTag, QStringLiteral("拒绝用空列表覆盖已有的对话文件（%1 字节）").arg(existing.size()));
    return;
  }
  const MicroTime now = clock();
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  options.tries = 4;
  const bool backupDue = !lastBackup_ || now.micros() - lastBackup_->micros() > 30'000'000;
  if (backupDue && !skipNextBackup_ && existing.exists()) {
    const QString bak = backupPathOf(path_);
    QFile::remove(bak + QStringLiteral(".tmp"));
    // The copy goes beside the backup first, so a failed copy leaves the old backup whole.
    if (QFile::copy(path_, bak + QStringLiteral(".tmp")) &&
        systemRename(bak + QStringLiteral(".tmp"), bak).ok())
      lastBackup_ = now;
  }
  if (const auto failure = writeFileDurably(path_, encodeConversations(activeId, conversations), options)) {
    logLine(kTag, QStringLiteral("保存失败"), failure->text());
    return;
  }
  skipNextBackup_ = false;
}

void sortConversations(QList<AiConversation>& conversations) {
  std::stable_sort(conversations.begin(), conversations.end(), [](const AiConversation& a, const AiConversation& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.updatedAt.micros() > b.updatedAt.micros();
  });
}

QString conversationTitleFrom(const QString& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  const QString t = QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
  if (t.size() <= 16) return t;
  return t.left(16) + QStringLiteral("…");
}

QString newConversationId() { return QStringLiteral("conv-") + QString::number(MicroTime::now().micros()); }

QList<StoredMessage> storedMessagesOf(const QList<ThreadMessage>& messages) {
  QList<StoredMessage> out;
  for (const ThreadMessage& m : messages) {
    if (m.isQuestion && !m.pending) continue;
    if (m.content.trimmed().isEmpty() && m.processContent.trimmed().isEmpty() && m.toolSteps.isEmpty()) continue;
    StoredMessage s{m.content, m.isUser, m.processContent, m.contextTokens, m.truncatedByLength, {}, m.toolExchanges};
    for (const TimelineStep& step : m.toolSteps) s.toolSteps.append(StoredToolStep{step.kind, step.text, step.toolName});
    out.append(std::move(s));
  }
  return out;
}

QList<ThreadMessage> threadMessagesOf(const QList<StoredMessage>& messages) {
  QList<ThreadMessage> out;
  for (const StoredMessage& s : messages) {
    ThreadMessage m;
    m.content = s.content;
    m.isUser = s.isUser;
    m.processContent = s.processContent;
    m.contextTokens = s.contextTokens;
    m.truncatedByLength = s.truncatedByLength;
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
