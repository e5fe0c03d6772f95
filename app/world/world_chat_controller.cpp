/*
 * Keeps the lines and saves of the world chat in memory, writes them to disk in the background and
 * runs the player's turns. A turn starts in sendPlayerTurn or regenerate, gets a client from
 * turnClientFor and runs in runTurnWith, where chunks pass through handleChunk into the streaming
 * fields and the finished reply is added to the line. Stop and the silence timer reach the running
 * turn through shared flags and a weak pointer to its stream. Since a turn suspends, code after an
 * await checks that the controller still exists and looks lines up again by id.
 */
#include "world/world_chat_controller.h"

#include "agent/agent_runner.h"
#include "ai/ai_context_prefs.h"
#include "ai/failure_mapping.h"
#include "ai/llm_client.h"
#include "ai/llm_client_registry.h"
#include "core/api_url.h"
#include "core/error_hooks.h"
#include "core/exception_text.h"
#include "core/log.h"
#include "core/redaction.h"
#include "core/server_api.h"
#include "core/settings_service.h"
#include "core/text.h"
#include "world/world_prefs.h"
#include "world/world_turn.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <functional>

namespace pnd {

namespace {

const QString kTag = QStringLiteral("[world-chat] ");
const QString kCustomRefused =
    QStringLiteral("自定义接入不支持「世界模拟」和「模拟器」相关功能——世界模拟只能在服务器运行，无法支持本地接入。");
const QString kNoChannel = QStringLiteral("先去设置里选一个官方模型并验证一下，再回来开始世界模拟。");
const QString kSilent = QStringLiteral("世界中继超过 60 秒没有再传来任何内容，这一回合先停下了，请再试一次。");

// Identifies a message by its content and time, because its index may have shifted while a turn
// ran.
bool sameMessage(const WorldMessage& a, const WorldMessage& b) {
  return a.role == b.role && a.content == b.content && a.createdAt == b.createdAt;
}

}  // namespace

WorldChatController::WorldChatController(WorldPrefs* prefs, WorldChatFile file, Services services, QObject* parent)
    : QObject(parent), prefs_(prefs), file_(std::move(file)), services_(std::move(services)),
      random_(std::random_device{}()) {
  // Services left empty get working defaults here, so later code calls apiBase and makeClient
  // without checking them.
  if (!services_.apiBase) services_.apiBase = [] { return currentApiBase(); };
  if (!services_.makeClient) {
    LlmClientRegistry* registry = services_.registry;
    services_.makeClient = [registry](const EndpointConfig& config) {
      return createLlmClient(config, registry ? registry->sharedAccess() : nullptr);
    };
  }
  heldWriteTimer_.setSingleShot(true);
  heldWriteTimer_.setInterval(kHeldWriteDelay);
  connect(&heldWriteTimer_, &QTimer::timeout, this, [this] { writeHeldBack(); });
  // The flag is set before the cancel so that runTurnWith, once its stream ends, can tell silence
  // from an ordinary end. With no turn running the weak pointer is empty and nothing is cancelled.
  silence_.setSingleShot(true);
  connect(&silence_, &QTimer::timeout, this, [this] {
    silenced_ = true;
    if (auto stream = activeStream_.lock()) stream->cancel();
  });
  reloadFromDisk();
  syncHistoryRowsToChannel();
}

// A write still on its way holds a way back to this controller.
WorldChatController::~WorldChatController() { flushBeforeClose(); }

// ---- loading and writing ----

bool WorldChatController::reloadFromDisk() {
  // Writes still under way must land first, or an older file would be read and replace newer
  // lines.
  waitForWorldChatWrites();
  WorldChatDocument doc = file_.read();
  // An empty document leaves the state in memory as it is.
  if (doc.isEmpty()) return false;
  // What the file holds now replaces the state a held-back write would
  // have carried.
  heldWrite_ = false;
  heldWriteTimer_.stop();
  lines_ = std::move(doc.lines);
  saves_ = std::move(doc.saves);
  currentLineId_ = doc.currentLineId;
  // The stored id may name a line that is no longer there. It is then cleared, and the result is
  // false although the lines were loaded.
  const bool found = currentLine() != nullptr;
  if (!found) currentLineId_.clear();
  statusText_.clear();
  clearStreamBuffers();
  notify();
  return found;
}

void WorldChatController::persist() {
  // This write carries the open line too.
  heldWrite_ = false;
  heldWriteTimer_.stop();
  // A file that could not be read may hold every line the writer has: it
  // is replaced only once a copy of its bytes is kept.
  if (!file_.keepUnreadableAside()) {
    persistFailed_ = true;
    notify();
    return;
  }
  // A snapshot for the background writer, so later edits do not reach a write already started.
  WorldChatDocument doc;
  doc.currentLineId = currentLineId_;
  doc.lines = lines_;
  doc.saves = saves_;
  // The lists are shared, not copied: editing them here later detaches.
  writeWorldChatInBackground(file_.path(), std::move(doc), [this](bool ok) {
    // The result is queued to this object's thread, so persistFailed_ and notify() are not touched
    // from wherever the writer calls back.
    QMetaObject::invokeMethod(
        this,
        [this, ok] {
          // True just when the state changes: success after a failure, or failure after a success.
          // Repeated equal results do not notify.
          if (ok == persistFailed_) {
            persistFailed_ = !ok;
            notify();
          }
        },
        Qt::QueuedConnection);
  });
}

// Empty until an unreadable file has been copied aside; then the bare file name, without its
// folder.
QString WorldChatController::brokenFileCopyName() const {
  return file_.keptAsidePath().isEmpty() ? QString() : QFileInfo(file_.keptAsidePath()).fileName();
}

void WorldChatController::writeHeldBack() {
  if (heldWrite_) persist();
}

// The held-back write has to start before the wait, or the wait would not cover it.
void WorldChatController::flushBeforeClose() {
  writeHeldBack();
  waitForWorldChatWrites();
}

// Also delivers the queued results of those writes, so persistFailed_ is up to date on return.
void WorldChatController::waitForPersist() {
  waitForWorldChatWrites();
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// ---- reads ----

const WorldLine* WorldChatController::currentLine() const {
  // The pointer leads into lines_ and holds only until the list changes or detaches. Do not keep
  // it across an await.
  if (currentLineId_.isEmpty()) return nullptr;
  for (const WorldLine& l : lines_)
    if (l.id == currentLineId_) return &l;
  return nullptr;
}

// The non-const loop detaches lines_ when a background write still shares it, so pointers taken
// earlier may no longer lead into the list.
WorldLine* WorldChatController::lineById(const QString& id) {
  if (id.isEmpty()) return nullptr;
  for (WorldLine& l : lines_)
    if (l.id == id) return &l;
  return nullptr;
}

void WorldChatController::setCards(QList<WorldCard> cards) {
  // cardsLoaded_ is left alone, so an unforced loadCards may still fetch afterwards.
  cards_ = std::move(cards);
  notify();
}

const WorldCard* WorldChatController::findCard(const QString& cardId) const {
  for (const WorldCard& c : cards_)
    if (c.id == cardId) return &c;
  return nullptr;
}

Json WorldChatController::currentState() const {
  const WorldLine* line = currentLine();
  return line ? worldStateOf(*line, findCard(line->cardId)) : Json::object();
}

QList<OpeningField> WorldChatController::openingFieldsFor(const WorldLine& line) const {
  return pnd::openingFieldsFor(line, findCard(line.cardId));
}

// Microseconds and a random number, both in base 36, so two ids made in the same microsecond still
// differ in all likelihood. With 1295 and 35 the id is "wc-zz-z".
QString WorldChatController::newId() {
  std::uniform_int_distribution<int64_t> draw(0, 2147483646);
  return QStringLiteral("wc-") + QString::number(MicroTime::now().micros(), 36) + u'-' +
         QString::number(draw(random_), 36);
}

// ---- channel and depth ----

QString WorldChatController::selectedProviderId() const {
  if (!services_.settings) {
    return {};
  }
  return services_.settings->selectedProvider();
}

// A selected channel is taken even if it has no endpoint. Otherwise the official and then the free
// channel is tried, and the official id is the last resort, so callers get a channel id in each
// case; turnClientFor reports the missing endpoint.
QString WorldChatController::currentChannel() const {
  const QString id = selectedProviderId();
  if (isChannelId(id)) return id;
  for (const QString& channel : {kOfficialChannelId, kFreeChannelId})
    if (channelEndpoint(channel)) return channel;
  return kOfficialChannelId;
}

std::optional<EndpointConfig> WorldChatController::channelEndpoint(const QString& channelId) const {
  if (!services_.registry) return std::nullopt;
  try {
    const auto endpoint = services_.registry->endpointById(channelId);
    if (!endpoint) return std::nullopt;
    const QString model =
        services_.settings ? trimmed(services_.settings->selectedModelId(channelId).value_or(QString())) : QString();
    // Without a chosen model the endpoint keeps its own; a chosen one replaces just the model.
    if (model.isEmpty()) return endpoint;
    return endpoint->copyWith(std::nullopt, std::nullopt, model);
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("读端点配置失败：") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

// The clamp applies to a stored preference as well, because the allowed range depends on the
// channel.
int WorldChatController::historyRowsFor(const QString& channelId) const {
  const int rows = prefs_ && prefs_->historyRowsSet() ? prefs_->historyRows() : defaultHistoryRows(channelId);
  return clampHistoryRows(rows, channelId);
}

void WorldChatController::watchSettings() {
  // Callers may repeat this freely: once a settings object is being watched, no second connection
  // is made.
  if (watchedSettings_ || !services_.settings) return;
  watchedSettings_ = services_.settings;
  connect(watchedSettings_, &SettingsService::changed, this, [this] { syncHistoryRowsToChannel(); });
}

void WorldChatController::syncHistoryRowsToChannel() {
  watchSettings();
  if (!prefs_) return;
  const int rows = historyRowsFor(currentChannel());
  // Writes only when the channel's limits or default move the number, which keeps repeated
  // settings signals from causing writes.
  if (rows != prefs_->historyRows()) {
    spawnGuarded(prefs_->setHistoryRows(rows), QStringLiteral("world prefs"));
    notify();
  }
}

void WorldChatController::setHistoryRows(int64_t rows) {
  watchSettings();
  const QString channel = currentChannel();
  const int clamped = clampHistoryRows(rows, channel);
  // Compared after clamping, so a request beyond the limit that is already in force writes
  // nothing.
  if (clamped == historyRowsFor(channel) || !prefs_) return;
  spawnGuarded(prefs_->setHistoryRows(clamped), QStringLiteral("world prefs"));
  notify();
}

// ---- line operations ----

void WorldChatController::upsertLine(const WorldLine& line) {
  // A known line is replaced where it stands; a new one goes to the front.
  for (WorldLine& l : lines_) {
    if (l.id == line.id) {
      l = line;
      return;
    }
  }
  lines_.prepend(line);
}

void WorldChatController::restoreLine(const WorldLine& copy) {
  // The copy replaces the whole line of that id, including messages added since it was taken.
  upsertLine(copy);
  if (currentLineId_ != copy.id) currentLineId_ = copy.id;
  clearStreamBuffers();
  persist();
  notify();
}

void WorldChatController::touchCurrentLine() {
  if (const WorldLine* line = currentLine()) upsertLine(line->withUpdatedAt(MicroTime::now()));
}

void WorldChatController::insertNarratorMessage(const WorldMessage& message, std::optional<int> position) {
  WorldLine* line = lineById(currentLineId_);
  if (!line) return;
  // A position outside the line is pulled to its nearest end: 5 in a line of three messages
  // appends.
  if (position)
    line->messages.insert(std::clamp<qsizetype>(*position, 0, line->messages.size()), message);
  else
    line->messages.append(message);
}

void WorldChatController::clearStreamBuffers() {
  streamingProse_.clear();
  streamingThinking_.clear();
  streamingStatusBars_.clear();
}

void WorldChatController::setStatusText(const QString& text) { statusText_ = redactSecrets(text); }

// Keeps one automatic save per line and message count. A regenerated reply brings a line of six
// messages back to six, so the existing save gets the new snapshot under its old id. Exceptions
// are logged and go no further, because the turn itself has succeeded.
void WorldChatController::autoSave() {
  try {
    const WorldLine* line = currentLine();
    if (!line) return;
    const int64_t count = line->messages.size();
    const MicroTime now = MicroTime::now();
    bool replaced = false;
    for (WorldSave& s : saves_) {
      if (s.lineId == line->id && s.isAuto() && s.messageCount == count) {
        s.kind = QStringLiteral("auto");
        s.snapshot = *line;
        s.createdAt = now;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      WorldSave s;
      s.id = newId();
      s.lineId = line->id;
      s.kind = QStringLiteral("auto");
      s.messageCount = count;
      s.snapshot = *line;
      s.createdAt = now;
      saves_.append(s);
    }
    pruneAutoSaves(line->id);
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("自动存档没成功（不影响这一回合）：") + QString::fromUtf8(e.what()));
  }
}

// Counts just this line's automatic saves. Their indices are sorted oldest first and the surplus
// at the front is dropped.
void WorldChatController::pruneAutoSaves(const QString& lineId) {
  QList<qsizetype> autos;
  for (qsizetype i = 0; i < saves_.size(); ++i)
    if (saves_[i].lineId == lineId && saves_[i].isAuto()) autos.append(i);
  if (autos.size() <= kAutoSavesPerLine) return;
  std::stable_sort(autos.begin(), autos.end(),
                   [&](qsizetype a, qsizetype b) { return saves_[a].createdAt < saves_[b].createdAt; });
  QList<qsizetype> drop = autos.mid(0, autos.size() - kAutoSavesPerLine);
  // Removal runs from the highest index down, so the indices still to come stay right: for 2, 5
  // and 7 it removes 7, then 5, then 2.
  std::sort(drop.begin(), drop.end(), std::greater<>());
  for (qsizetype i : drop) saves_.removeAt(i);
}

// ---- the turn ----

int64_t WorldChatController::outputBudget() const {
  if (!services_.aiPrefs) {
    logLine(kTag, QStringLiteral("读全局输出预算失败，用兜底："), QStringLiteral("AI 参数还没读出来"));
    return kWorldFallbackOutputTokens;
  }
  // The preference counts in units of 1024 tokens, so 8 gives 8192. The widening comes before the
  // multiplication so that it cannot overflow an int; zero or less takes the fallback.
  const int64_t tokens = int64_t(services_.aiPrefs->maxOutputK()) * 1024;
  return tokens > 0 ? tokens : kWorldFallbackOutputTokens;
}

// Tries the server's own message, then the general mapping of AI errors, then the exception's
// text, and ends with a fixed sentence. A non-null error therefore never leaves the status blank.
QString WorldChatController::turnErrorText(std::exception_ptr error) const {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    const QString m = trimmed(e.message);
    return m.isEmpty() ? QStringLiteral("请求失败，请稍后再试。") : m;
  } catch (...) {
  }
  try {
    const QString described = trimmed(describeAiError(error, true, {}, QStringLiteral("这一步没做完")));
    if (!described.isEmpty()) return described;
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("错误文案映射失败：") + QString::fromUtf8(e.what()));
  }
  const QString own = trimmed(exceptionText(error));
  return own.isEmpty() ? QStringLiteral("请求失败，请稍后再试。") : own;
}

void WorldChatController::handleChunk(const QString& chunk) {
  if (chunk.isEmpty()) return;
  const ResetMarkerSplit split = stripFreeResetMarker(chunk);
  // The free channel restarts its answer: what came before is void.
  if (split.found) replyBuffer_.clear();
  if (!split.rest.isEmpty()) replyBuffer_ += split.rest;
  try {
    // The whole buffer is parsed again for each chunk, because a marked section may begin in one
    // chunk and end in another. The results replace the streaming fields rather than adding to
    // them.
    const StreamingReply shown = parseStreamingReply(replyBuffer_);
    streamingProse_ = shown.prose;
    streamingThinking_ = shown.thinking;
    streamingStatusBars_ = shown.statusBars;
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("流式解析没算出来，这一片退成整段正文：") + QString::fromUtf8(e.what()));
    streamingProse_ = replyBuffer_;
    streamingThinking_.clear();
    streamingStatusBars_.clear();
  }
  notify();
}

// With `keepRollbackCopy` the player's message is not written at the start and is taken out again
// if the turn fails. Without it the message is written at once and stays whatever the turn does.
QCoro::Task<bool> WorldChatController::sendPlayerTurn(QString text, bool keepRollbackCopy) {
  const QString clean = trimmed(text);
  WorldLine* line = lineById(currentLineId_);
  if (!line || clean.isEmpty() || turnRunning_) co_return false;
  // A turn that cannot start is refused before the line is touched: its
  // time, its place in the lobby and the file stay as they were.
  std::shared_ptr<LlmClient> client = turnClientFor(*line);
  if (!client && keepRollbackCopy) {
    notify();
    co_return false;
  }
  const WorldMessage player = WorldMessage::player(clean);
  const QString lineId = line->id;
  const MicroTime updatedBefore = line->updatedAt;
  line->messages.append(player);
  // runTurnWith takes the history up to this index and the text separately, so the prompt does not
  // carry the new message twice.
  const int playerIndex = int(line->messages.size()) - 1;
  touchCurrentLine();
  // Looked up again because touching the line may have detached the list. The time serves as a
  // mark for the rollback below.
  const MicroTime touchedAt = currentLine()->updatedAt;
  notify();
  if (!keepRollbackCopy) persist();
  if (!client) {
    // The opening of a new line is kept even so: it is the writer's text.
    notify();
    co_return false;
  }
  QPointer<WorldChatController> self(this);
  const bool ok = co_await runTurnWith(client, playerIndex, clean);
  if (!self) co_return ok;
  // A stop by the user is not rolled back: the message and the partial reply stay.
  if (!ok && !stoppedByUser_ && keepRollbackCopy) {
    // Only the player's own message goes: a rename or binding made while
    // the turn ran stays, and so does the time it set.
    if (WorldLine* l = lineById(lineId)) {
      // Searched from the end, so of equal messages the newest goes.
      for (qsizetype i = l->messages.size() - 1; i >= 0; --i) {
        if (sameMessage(l->messages[i], player)) {
          l->messages.removeAt(i);
          break;
        }
      }
      // The old time returns only if nothing else has touched the line. With 100 before and 200 at
      // the start, 200 goes back to 100, but 300 from a rename stays.
      if (l->updatedAt == touchedAt) l->updatedAt = updatedBefore;
    }
    clearStreamBuffers();
    persist();
    notify();
  }
  co_return ok;
}

// Needs a narrator's message directly after a player's, so index 0 is refused. For a player at 2
// and a reply at 3, regenerate(3) removes 3, sends the text of 2 with messages 0 and 1 as history,
// and puts the new reply at 3.
QCoro::Task<bool> WorldChatController::regenerate(int index) {
  WorldLine* line = lineById(currentLineId_);
  if (!line || turnRunning_ || index <= 0 || index >= line->messages.size()) co_return false;
  if (line->messages[index].isPlayer() || !line->messages[index - 1].isPlayer()) co_return false;
  const QString lineId = line->id;
  const WorldMessage old = line->messages[index];
  const QString playerText = line->messages[index - 1].content;
  // Chosen before the old reply is removed, so a refusal leaves the line whole.
  std::shared_ptr<LlmClient> client = turnClientFor(*line);
  if (!client) {
    notify();
    co_return false;
  }
  line->messages.removeAt(index);
  clearStreamBuffers();
  statusText_.clear();
  notify();
  QPointer<WorldChatController> self(this);
  const bool ok = co_await runTurnWith(client, index - 1, playerText, index);
  if (!self) co_return ok;
  if (!ok && !stoppedByUser_) {
    // The old reply comes back to its place, in whatever the line is now.
    if (WorldLine* l = lineById(lineId)) l->messages.insert(std::clamp<qsizetype>(index, 0, l->messages.size()), old);
    clearStreamBuffers();
    persist();
    notify();
  }
  co_return ok;
}

std::shared_ptr<LlmClient> WorldChatController::turnClientFor(const WorldLine& line) {
  // Without the maker's server no channel can answer: say that first, not
  // a hint about models that cannot help.
  QString apiBase = trimmed(services_.apiBase());
  while (apiBase.endsWith(u'/')) apiBase.chop(1);
  if (apiBase.isEmpty()) {
    setStatusText(QStringLiteral("未配置账号服务器"));
    return nullptr;
  }
  const QString selected = selectedProviderId();
  // An id that is no channel but has an endpoint is a custom provider and is refused. One without
  // an endpoint falls through to the default channels.
  if (!selected.isEmpty() && !isChannelId(selected) && channelEndpoint(selected)) {
    setStatusText(kCustomRefused);
    return nullptr;
  }
  const auto endpoint = channelEndpoint(currentChannel());
  if (!endpoint) {
    setStatusText(kNoChannel);
    return nullptr;
  }
  if (const auto refused = refuseWorldCardId(line.cardId)) {
    setStatusText(*refused);
    return nullptr;
  }
  std::shared_ptr<LlmClient> client;
  try {
    client = services_.makeClient(relayEndpointFor(apiBase, *endpoint, line.cardId));
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("创建 provider 失败：") + QString::fromUtf8(e.what()));
  }
  // A factory that throws and one that returns null end in the same status text.
  if (!client) setStatusText(kNoChannel);
  return client;
}

// Finds its own client and then runs the turn; callers that must know beforehand whether a turn
// can start use turnClientFor and runTurnWith instead.
QCoro::Task<bool> WorldChatController::runTurn(int playerIndex, QString playerText, std::optional<int> insertAt) {
  const WorldLine* line = currentLine();
  if (!line || trimmed(playerText).isEmpty()) co_return false;
  std::shared_ptr<LlmClient> client = turnClientFor(*line);
  if (!client) {
    notify();
    co_return false;
  }
  co_return co_await runTurnWith(std::move(client), playerIndex, std::move(playerText), insertAt);
}

QCoro::Task<bool> WorldChatController::runTurnWith(std::shared_ptr<LlmClient> client, int playerIndex, QString playerText,
                                                   std::optional<int> insertAt) {
  const WorldLine* line = currentLine();
  if (!line || trimmed(playerText).isEmpty()) co_return false;

  watchSettings();
  const QList<OpeningField> fields = openingFieldsFor(*line);
  // Stops short of the player's message: index 4 gives messages 0 to 3. All that is needed from
  // `line` is copied before the first await, after which the pointer may be stale.
  const QList<WorldMessage> history = line->messages.mid(0, std::clamp<qsizetype>(playerIndex, 0, line->messages.size()));
  const Json state = currentState();
  const auto memoryIt = state.find("memory");
  const QString memory =
      memoryIt != state.end() && memoryIt->is_string() ? fromStd(memoryIt->get<std::string>()) : QString();
  const QList<ChatMessage> prompt =
      buildWorldPrompt(line->character, fields, history, historyRowsFor(currentChannel()), trimmed(playerText), memory);

  turnRunning_ = true;
  stoppedByUser_ = false;
  stopping_ = false;
  silenced_ = false;
  statusText_.clear();
  clearStreamBuffers();
  replyBuffer_.clear();
  activeClient_ = client;
  // The reply goes to the line the turn began in, even if another is opened meanwhile.
  turnLineId_ = currentLineId_;
  turnInsertAt_ = insertAt;
  notify();

  QPointer<WorldChatController> self(this);
  std::exception_ptr error;
  bool ok = true;
  {
    PurposeScope purpose(*client, kWorldPurpose);
    auto stream = std::make_shared<EventStream<QString>>(client->streamText(outputBudget(), prompt, kWorldTemperature));
    // The member is a weak pointer and the local owns the stream, so a stop or timeout that comes
    // late finds nothing to cancel.
    activeStream_ = stream;
    silence_.start(silenceLimit_);
    try {
      while (true) {
        std::optional<QString> chunk = co_await stream->next();
        if (!self) co_return false;
        if (!chunk) break;
        // Restarted with each chunk, so the limit measures the gap between chunks and not the
        // length of the answer.
        silence_.start(silenceLimit_);
        handleChunk(*chunk);
      }
    } catch (...) {
      // Kept for later because a cancelled stream may end in an error, and the flags below must be
      // asked first.
      error = std::current_exception();
    }
    if (!self) co_return false;
    silence_.stop();
    activeStream_.reset();
  }

  try {
    // The order matters: stop() adds the partial reply itself, so going on would add a second one,
    // and silence is tested before the error so that the text names the true cause. If the line
    // has been removed meanwhile, the reply is dropped and the turn still counts as done.
    if (stoppedByUser_) {
      // The stop has kept the partial reply already.
    } else if (silenced_) {
      setStatusText(kSilent);
      ok = false;
    } else if (error) {
      setStatusText(turnErrorText(error));
      ok = false;
    } else if (WorldLine* target = lineById(turnLineId_)) {
      const WorldReply reply = parseWorldReply(replyBuffer_);
      WorldMessage narrator;
      narrator.content = trimmed(reply.prose);
      narrator.statePatch = reply.statePatch;
      narrator.suggestions = reply.suggestions;
      narrator.summary = reply.summary;
      narrator.thinking = reply.thinking;
      narrator.statusBars = reply.statusBars;
      narrator.createdAt = MicroTime::now();
      if (turnInsertAt_)
        target->messages.insert(std::clamp<qsizetype>(*turnInsertAt_, 0, target->messages.size()), narrator);
      else
        target->messages.append(narrator);
      *target = target->withUpdatedAt(MicroTime::now());
      // autoSave takes its snapshot from the open line, so it is skipped when the user has moved
      // on. It runs before persist() so that the save goes out in the same write.
      if (turnLineId_ == currentLineId_) autoSave();
      persist();
    }
  } catch (...) {
    setStatusText(turnErrorText(std::current_exception()));
    ok = false;
  }

  activeClient_.reset();
  // Cleared on success and failure alike before returning, so the caller's rollback runs with no
  // turn active.
  turnRunning_ = false;
  clearStreamBuffers();
  notify();
  co_return ok;
}

QCoro::Task<void> WorldChatController::stop() {
  // A second stop during the same turn returns here; otherwise the partial reply would be added
  // twice. The next turn resets stopping_.
  if (!turnRunning_ || stopping_) co_return;
  stopping_ = true;
  // Set before the cancel, because the turn may resume as soon as its stream ends and must then
  // see why.
  stoppedByUser_ = true;
  silence_.stop();
  if (auto stream = activeStream_.lock()) {
    try {
      stream->cancel();
    } catch (const std::exception& e) {
      logLine(kTag, QStringLiteral("取消流订阅失败：") + QString::fromUtf8(e.what()));
    }
  }
  // Held in locals because the turn's own ending drops activeClient_ and clears the stream buffers
  // while the report below is awaited.
  const std::shared_ptr<LlmClient> client = activeClient_;
  const QString prose = streamingProse_;
  if (WorldLine* target = lineById(turnLineId_)) {
    const WorldMessage stopped = WorldMessage::stoppedNarrator(prose, streamingThinking_, streamingStatusBars_);
    if (turnInsertAt_)
      target->messages.insert(std::clamp<qsizetype>(*turnInsertAt_, 0, target->messages.size()), stopped);
    else
      target->messages.append(stopped);
    *target = target->withUpdatedAt(MicroTime::now());
    persist();
    notify();
  }
  QPointer<WorldChatController> self(this);
  if (client) {
    try {
      // Reports how much prose had been shown, in UTF-16 units. The partial reply is stored by
      // then, so a failed report is merely logged.
      co_await client->cancel(prose.size());
    } catch (const std::exception& e) {
      logLine(kTag, QStringLiteral("取消上报失败（不影响本地的停止）：") + QString::fromUtf8(e.what()));
    }
  }
  if (self) notify();
}

}  // namespace pnd
