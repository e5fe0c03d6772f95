/*
 * Runs a quick tool's model request and keeps the skill each tool is bound to. A request first
 * passes the free-channel check, then looks up the bound skill's text, which takes the place of
 * the caller's system prompt, and then goes to the active client under the tool's purpose.
 * Provider, client, skill store and documents folder are reached through one shared environment,
 * so that has to be set before first use. The bindings live in a singleton that reads its file
 * once and rewrites it on each bind; the lookup during a request reads memory only, so a stored
 * binding counts once ensureLoaded has run.
 */
#include "tools/quick_tool.h"

#include "ai/ai_exception.h"
#include "core/atomic_write.h"
#include "core/endpoint_config.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "skills/skill_document.h"
#include "skills/skill_paths.h"
#include "skills/skill_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>

namespace pnd {
namespace {

const QString kLog = QStringLiteral("QuickToolSkillBinding: ");
// A SKILL.md is a page of instructions; anything far larger is not one.
constexpr qint64 kMaxSkillBytes = 1024 * 1024;

struct ToolRow {
  QuickTool tool;
  const char* key;
  const char* purpose;
  const char* label;
  bool takesSkill;
};
// rowOf indexes this table by the enum value, so the rows must keep QuickTool's declaration order:
// idea is fifth in the enum and has to stay fifth here.
const ToolRow kTools[] = {
    {QuickTool::naming, "naming", "tool_naming", "起名", false},
    {QuickTool::styleDistill, "style-distill", "tool_style_distill", "风格蒸馏", true},
    {QuickTool::bookDissect, "book-dissect", "tool_book_dissect", "拆书", true},
    {QuickTool::ranking, "ranking", "tool_ranking", "扫榜", false},
    {QuickTool::idea, "idea", "tool_idea", "脑洞", true},
    {QuickTool::blurb, "blurb", "tool_blurb", "简介", true},
};
const ToolRow& rowOf(QuickTool tool) { return kTools[enumIndex(tool)]; }

// A function-local static is built on the first call, so it exists even for code that runs during
// static initialisation.
QuickToolEnv& env() {
  static QuickToolEnv value;
  return value;
}

}  // namespace

QString quickToolKey(QuickTool tool) { return QString::fromUtf8(rowOf(tool).key); }
QString quickToolPurpose(QuickTool tool) { return QString::fromUtf8(rowOf(tool).purpose); }
QString quickToolLabel(QuickTool tool) { return QString::fromUtf8(rowOf(tool).label); }
bool quickToolTakesSkill(QuickTool tool) { return rowOf(tool).takesSkill; }
std::optional<QuickTool> quickToolFromKey(const QString& key) {
  for (const ToolRow& r : kTools)
    if (key == QLatin1String(r.key)) return r.tool;
  return std::nullopt;
}

QString FreeChannelToolRefusal::text() {
  return QStringLiteral("公益模型不能用在这几个工具上：蒸馏 / 拆书 / 扫榜 / 脑洞 / 简介。「起名」可以用公益模型；"
                        "这几个请先在模型选择里换成官方模型或你自己的接入。");
}
// The UTF-8 copy is static because what() hands out a bare pointer that must stay valid after the
// call returns.
const char* FreeChannelToolRefusal::what() const noexcept {
  static const std::string utf8 = text().toStdString();
  return utf8.c_str();
}

void setQuickToolEnv(QuickToolEnv value) { env() = std::move(value); }
const QuickToolEnv& quickToolEnv() { return env(); }

bool isFreeChannelBlocked(QuickTool tool) {
  if (!env().selectedProvider) return false;
  return tool != QuickTool::naming && isChannelId(env().selectedProvider()) == ChannelKind::free;
}

// Each check that fails ends in none, and runQuickTool then uses the built-in prompt, so a stale
// binding does not stop a request.
QCoro::Task<std::optional<QString>> boundSkillPrompt(QuickTool tool) {
  if (!quickToolTakesSkill(tool)) co_return std::nullopt;
  const auto stored = QuickToolSkillBinding::instance().peekSkillId(tool);
  if (!stored) co_return std::nullopt;
  // The id comes from a file anyone can edit: only a plain skill folder name
  // is looked up, and only inside the skills root.
  const auto id = validateSkillId(*stored);
  SkillStore* store = env().skills;
  // The comparison accepts only an id that validation hands back unchanged; an id it would alter
  // counts as no binding.
  if (!id || *id != *stored || !store) co_return std::nullopt;
  auto locating = store->skillFolder(*id);
  const auto folder = co_await std::move(locating);
  if (folder.isFailure()) co_return std::nullopt;
  const QFileInfo file(joinPath(folder.value(), QStringLiteral("SKILL.md")));
  // The size is checked before the text is read, so an oversized file is not loaded at all.
  if (!file.isFile() || file.size() > kMaxSkillBytes) co_return std::nullopt;
  auto reading = store->readSkillTextFile(*id, QStringLiteral("SKILL.md"));
  const auto text = co_await std::move(reading);
  if (!text) co_return std::nullopt;
  try {
    const SkillDocument doc = parseSkillDocument(*text, *id);
    // Trimming only decides whether the body is blank; the body itself is returned untrimmed.
    if (trimmed(doc.body).isEmpty()) co_return std::nullopt;
    co_return doc.body;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<QString> runQuickTool(int maxTokens, QString systemPrompt, QuickTool tool, QString userText,
                                  double temperature, CancelToken cancel) {
  // The refusal comes before any skill or client is touched, and as this is a coroutine it reaches
  // the caller when the task is awaited.
  if (isFreeChannelBlocked(tool)) throw FreeChannelToolRefusal();
  auto binding = boundSkillPrompt(tool);
  const std::optional<QString> bound = co_await std::move(binding);
  const QString prompt = bound ? *bound : systemPrompt;
  std::shared_ptr<LlmClient> client = env().activeClient ? env().activeClient() : nullptr;
  if (!client) client = NoModelClient::shared();
  QList<ChatMessage> messages{ChatMessage::system(prompt), ChatMessage::user(userText)};
  // The lambda holds its own copies of the client and the request values, so it does not depend on
  // this frame's locals.
  auto asking = withAiPurposeAsync<QString>(
      [client, maxTokens, messages, temperature, cancel]() { return client->text(maxTokens, messages, temperature, cancel); },
      quickToolPurpose(tool), client);
  co_return co_await std::move(asking);
}

// Left-out options become 2048 tokens and a temperature of 0.7.
NamingRequest namingRequestThroughRunner() {
  return [](QString systemPrompt, QString userText, std::optional<int> maxTokens, std::optional<double> temperature,
            CancelToken cancel) -> QCoro::Task<QString> {
    return runQuickTool(maxTokens.value_or(2048), std::move(systemPrompt), QuickTool::naming, std::move(userText),
                        temperature.value_or(0.7), std::move(cancel));
  };
}

// An exception_ptr can only be inspected by rethrowing it. Two forms count as a time-out: the
// dedicated ModelTimeoutError and an AIException of type timeout. Null and everything else give
// false.
bool isTimeoutFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ModelTimeoutError&) {
    return true;
  } catch (const AIException& e) {
    return e.type() == AIExceptionType::timeout;
  } catch (...) {
  }
  return false;
}

bool isFreeChannelRefusal(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const FreeChannelToolRefusal&) {
    return true;
  } catch (...) {
  }
  return false;
}

// ---- bindings ----

QuickToolSkillBinding& QuickToolSkillBinding::instance() {
  static QuickToolSkillBinding binding;
  return binding;
}

// Clearing pathResolved_ as well makes the next use ask the environment for the folder again.
void QuickToolSkillBinding::resetForTests() {
  path_.reset();
  pathResolved_ = false;
  loaded_ = false;
  bindings_.clear();
}

std::optional<QString> QuickToolSkillBinding::resolveFilePath() {
  if (pathResolved_) return path_;
  // Set before the lookup, so a missing folder is remembered too: it is logged once and not looked
  // up again.
  pathResolved_ = true;
  const auto documents = env().documents ? env().documents() : platformDocumentsFolder();
  if (documents && !documents->isEmpty())
    path_ = *documents + QStringLiteral("/pendraleth_data/quick_tool_skills.json");
  else
    logLine(kLog, QStringLiteral("拿不到应用数据目录，绑定只存在内存里"), QStringLiteral("找不到文稿（Documents）文件夹"));
  return path_;
}

QCoro::Task<void> QuickToolSkillBinding::ensureLoaded() {
  // One small file read on the event loop in one go: every caller after the
  // first finds it done, so there is never a second read.
  if (!loaded_) load();
  co_return;
}

std::optional<QString> QuickToolSkillBinding::skillIdFor(QuickTool tool) const {
  const QString id = bindings_.value(quickToolKey(tool));
  if (id.isEmpty()) return std::nullopt;
  return id;
}

void QuickToolSkillBinding::load() {
  // The guard marks the bindings as loaded on every way out, early returns included, so a missing
  // or unreadable file is not tried again on each call.
  auto finish = qScopeGuard([this] { loaded_ = true; });
  const auto path = resolveFilePath();
  if (!path) return;
  QFile file(*path);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    logLine(kLog, QStringLiteral("读取失败，按没有绑定处理"), file.errorString());
    return;
  }
  const QByteArray bytes = file.readAll();
  if (trimmed(QString::fromUtf8(bytes)).isEmpty()) return;
  QString error;
  const auto parsed = parseJson(bytes, &error);
  if (!parsed) {
    logLine(kLog, QStringLiteral("读取失败，按没有绑定处理"), error);
    return;
  }
  if (!parsed->is_object()) return;
  const auto tools = parsed->find("tools");
  if (tools == parsed->end() || !tools->is_object()) return;
  // Values that are not strings are kept as their JSON text, so 12 becomes "12", while null stays
  // empty and is skipped. Keys are not matched against the known tools, so an unknown one survives
  // the next save.
  for (auto it = tools->begin(); it != tools->end(); ++it) {
    const Json& v = it.value();
    QString text;
    if (v.is_string()) text = fromStd(v.get<std::string>());
    else if (!v.is_null()) text = QString::fromUtf8(dumpJson(v));
    text = trimmed(text);
    if (!it.key().empty() && !text.isEmpty()) bindings_.insert(fromStd(it.key()), text);
  }
}

QCoro::Task<void> QuickToolSkillBinding::bind(QuickTool tool, std::optional<QString> skillId) {
  // Loading has to come first: save writes the whole map, so binding before the load would replace
  // the file with this one entry. A missing or blank id removes the binding.
  auto loading = ensureLoaded();
  co_await std::move(loading);
  const QString id = trimmed(skillId.value_or(QString()));
  if (id.isEmpty()) bindings_.remove(quickToolKey(tool));
  else bindings_.insert(quickToolKey(tool), id);
  save();
}

void QuickToolSkillBinding::save() {
  const auto path = resolveFilePath();
  if (!path) return;
  QStringList keys = bindings_.keys();
  // QHash iterates in no fixed order, so the keys are sorted before they are written.
  std::sort(keys.begin(), keys.end());  // code-unit order
  Json tools = Json::object();
  for (const QString& k : keys) tools[toStd(k)] = toStd(bindings_.value(k));
  Json doc = Json::object();
  doc["version"] = 1;
  doc["tools"] = std::move(tools);
  // The data folder may not exist yet on the first save.
  QDir().mkpath(QFileInfo(*path).absolutePath());
  if (const auto failure = writeFileDurably(*path, dumpJson(doc)))
    logLine(kLog, QStringLiteral("写入失败，这次的绑定只在本次会话生效"), failure->text());
}

}  // namespace pnd
