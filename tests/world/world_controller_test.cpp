// The chat controller playing a world line through the world relay of a
// loopback server, with the real OpenAI-compatible client and real files.
#include "fake_model_server.h"
#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "core/settings_service.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "world/world_chat_controller.h"
#include "world/world_prefs.h"
#include "world_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// No messages and no saves, so the counts in the tests start from zero. The character's name and
// updatedAt are spelled out again in expectations further down and have to be changed together
// with this.
const QByteArray kLine =
    R"({"version":1,"currentLineId":"wc-line-1","lines":[{"id":"wc-line-1","cardId":"card-7","cardName":"长安夜","title":"夜行",)"
    R"("character":{"name":"沈青"},"messages":[],"createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:00:00.000Z"}],"saves":[]})";

// The channel's own base address ends in /api/v1/relay, yet a turn is expected here, under the
// card id of the line being played.
const QString kRelayPath = QStringLiteral("/api/v1/world/card-7/v1/relay/v1/chat/completions");

QByteArray done() { return "data: [DONE]\n\n"; }

// SetUp() prepares the folder, registry and preferences but makes no controller: a test first
// adjusts the file, the channels or readSeam, then calls makeController(). The controller holds
// pointers into the fixture, so tests keep it as a local, which is gone before the fixture is.
class WorldTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    home.writeFile(QDir(home.home()).relativeFilePath(home.appSupport() + QStringLiteral("/world_chat.json")), kLine);
    registry.access().credentials.loopbackMakerHostsAllowed = true;
    registry.access().limits.cancel = std::chrono::milliseconds(2000);
    addChannel(kOfficialChannelId);
    const QString data = home.documents() + QStringLiteral("/pendraleth_data");
    prefs = std::make_unique<WorldPrefs>([data](QString*) { return std::optional<QString>(data); });
    runTask(prefs->ensureLoaded());
  }

  void addChannel(const QString& id) {
    // Address, key and model are the same for whichever id is given, so any difference in the path
    // a turn takes comes from the channel id alone.
    EndpointConfig c;
    c.id = id;
    c.name = id;
    c.baseUrl = server.baseUrl() + QStringLiteral("/api/v1/relay");
    c.apiKey = QStringLiteral("relay-key");
    c.modelId = QStringLiteral("narrator-1");
    registry.upsert(c);
  }

  // The server address is asked for at each turn, as the settings do.
  std::unique_ptr<WorldChatController> makeController(SettingsService* settings = nullptr) {
    WorldChatController::Services services;
    services.registry = &registry;
    services.settings = settings;
    // Filled again for each new controller. The lambda reads the member when it is called, so a
    // test that clears it later takes the server away from a controller that already exists.
    apiBase = server.baseUrl();
    services.apiBase = [this] { return apiBase; };
    // A test that wants its own reader has to set readSeam before this call.
    return std::make_unique<WorldChatController>(prefs.get(), WorldChatFile::inFolder(home.appSupport(), readSeam),
                                                 services);
  }

  // The controller writes off the interface thread: wait for it to land.
  Json fileJson() const {
    waitForWorldChatWrites();
    // The file must exist and parse, as the result is dereferenced unchecked; fileBytes() is the
    // one to use where that is not certain.
    return *parseJson(readBytes(home.appSupport() + QStringLiteral("/world_chat.json")));
  }

  QByteArray fileBytes() const {
    waitForWorldChatWrites();
    return readBytes(home.appSupport() + QStringLiteral("/world_chat.json"));
  }

  TempHome home;
  FakeModelServer server;
  LlmClientRegistry registry;
  std::unique_ptr<WorldPrefs> prefs;
  QString apiBase;
  // How the controller's file reads its bytes (empty: from the disk).
  WorldChatFile::ReadBytes readSeam;
};

}  // namespace

TEST_F(WorldTurn, AStreamedReplyIsStoredWithItsThinkingModulesAndState) {
  const QByteArray split = contentDelta(QStringLiteral("夜雨落在长安。"));
  // The character takes three bytes in UTF-8, and the index plus one cuts after the first of them.
  // This relies on the event carrying raw UTF-8: were it escaped, indexOf would give -1, the cut
  // would fall at 0 and no character would be split.
  const qsizetype inChar = split.indexOf(QStringLiteral("雨").toUtf8()) + 1;
  FakeReply r;
  r.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  r.chunk(dataLine(choiceDelta(Json{{"reasoning_content", "想想"}})));
  // The pause between the halves gives the client the chance to read half a character on its own,
  // so decoding must carry the leftover byte to the next read.
  r.chunk(split.left(inChar)).pause(10).chunk(split.mid(inChar));
  r.chunk(contentDelta(QStringLiteral("\n<details><summary>📊 状态</summary>- 金 3</details>\n")));
  r.chunk(contentDelta(QStringLiteral("```json\n{\"state_patch\":{\"gold\":3},\"suggestions\":[\"躲雨\"],\"summary\":\"入城\"}\n```")));
  r.chunk(done()).endChunks().close();
  server.enqueue(r);
  auto c = makeController();
  ASSERT_NE(c->currentLine(), nullptr);
  int notified = 0;
  QObject::connect(c.get(), &WorldChatController::changed, [&] { ++notified; });
  // The spaces around the text are there to be trimmed: both the request and the stored message
  // are expected to have the bare words.
  EXPECT_TRUE(runTask(c->sendPlayerTurn(QStringLiteral("  进城  "))));
  ASSERT_EQ(server.requestsTo(kRelayPath.toUtf8()).size(), 1);
  const FakeRequest req = server.requestsTo(kRelayPath.toUtf8())[0];
  EXPECT_EQ(req.header("x-pendraleth-purpose"), QByteArray("world"));
  EXPECT_EQ(req.header("authorization"), QByteArray("Bearer relay-key"));
  const Json body = req.json();
  EXPECT_EQ(body["temperature"], Json(0.8));
  EXPECT_EQ(body["model"], Json("narrator-1"));
  const Json& messages = body["messages"];
  // The line had no history, so the request is the character sheet followed by the new turn, whose
  // text comes after a blank line at the end of what precedes it.
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0]["content"], Json("【你扮演的玩家角色】\nname：沈青"));
  EXPECT_TRUE(QString::fromStdString(messages[1]["content"].get<std::string>()).endsWith(QStringLiteral("\n\n进城")));

  const WorldLine* line = c->currentLine();
  ASSERT_EQ(line->messages.size(), 2);
  EXPECT_EQ(line->messages[0].content, QStringLiteral("进城"));
  const WorldMessage& reply = line->messages[1];
  // The modules and the json block have been taken out of the prose, along with the line break
  // that stood before them; they are checked separately as statusBars and statePatch.
  EXPECT_EQ(reply.content, QStringLiteral("夜雨落在长安。"));
  EXPECT_EQ(reply.thinking, QStringLiteral("想想"));
  ASSERT_EQ(reply.statusBars.size(), 1);
  EXPECT_EQ(reply.statePatch, Json({{"gold", 3}}));
  EXPECT_EQ(c->currentState()["gold"], Json(3));
  EXPECT_FALSE(c->turnRunning());
  EXPECT_TRUE(c->streamingProse().isEmpty());
  // A lower bound, since the number of notifications during a stream depends on how the pieces
  // arrive.
  EXPECT_GT(notified, 3);
  const Json disk = fileJson();
  EXPECT_EQ(disk["lines"][0]["messages"].size(), 2);
  EXPECT_EQ(disk["lines"][0]["messages"][1]["summary"], Json("入城"));
  ASSERT_EQ(disk["saves"].size(), 1);
  EXPECT_EQ(disk["saves"][0]["kind"], Json("auto"));
  EXPECT_EQ(disk["saves"][0]["messageCount"], Json(2));
  // SetUp() had already put a file in the folder, so there was an earlier one to keep as the
  // backup.
  EXPECT_TRUE(QFile::exists(home.appSupport() + QStringLiteral("/world_chat.json.bak")));
}

TEST_F(WorldTurn, StopKeepsThePartialReplyAndReportsTheCancel) {
  FakeReply r;
  r.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  r.chunk(contentDelta(QStringLiteral("刀光一闪😀")));
  // The held stream never reaches its end marker before the stop, so the reply cannot finish by
  // itself.
  r.hold().chunk(done()).endChunks().close();
  server.enqueue(r);
  // Queued second, for the cancel request that stop() sends.
  server.enqueue(FakeReply::json(200, "{}"));
  auto c = makeController();
  std::optional<bool> result;
  // A coroutine lambda keeps its captures in the closure object, not in its own frame, so turn has
  // to stay a named local until the result is in. A temporary would leave the captures dangling
  // after the first suspension.
  auto turn = [&]() -> QCoro::Task<void> { result = co_await c->sendPlayerTurn(QStringLiteral("拔刀")); };
  auto running = turn();
  // Waiting for the full text, emoji included, fixes the length that the cancel request reports.
  ASSERT_TRUE(waitUntil([&] { return c->streamingProse() == QStringLiteral("刀光一闪😀"); }));
  runTask(c->stop());
  runTask(c->stop());  // a second stop does nothing
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  // Released after the result is in, which shows that the turn ended through the stop and not
  // through the rest of the stream.
  server.release();
  EXPECT_TRUE(*result);
  EXPECT_TRUE(c->stoppedByUser());
  const WorldLine* line = c->currentLine();
  ASSERT_EQ(line->messages.size(), 2);
  EXPECT_TRUE(line->messages[1].stopped);
  EXPECT_EQ(line->messages[1].content, QStringLiteral("刀光一闪😀"));
  const auto cancels = server.requestsTo("/api/v1/world/card-7/v1/relay/cancel");
  ASSERT_EQ(cancels.size(), 1);
  // Four characters of one unit each and an emoji of two make 6; counting code points would give
  // 5.
  EXPECT_EQ(cancels[0].json()["outputChars"], Json(6));  // UTF-16 units
  const Json disk = fileJson();
  EXPECT_EQ(disk["lines"][0]["messages"][1]["stopped"], Json(true));
  EXPECT_EQ(disk["saves"].size(), 0);  // a stop makes no automatic save
}

TEST_F(WorldTurn, RegenerateReplacesInPlaceAndSevenTurnsKeepFiveAutomaticSaves) {
  int n = 0;
  server.setHandler([&](const FakeRequest&) {
    // The number grows with each request, so a reply's text tells which request it answered: the
    // seven turns take 1 to 7 and the regeneration takes 8.
    return FakeReply::sse({contentDelta(QStringLiteral("第%1次回答").arg(++n)), done()});
  });
  auto c = makeController();
  // A manual save of the line stays whatever the automatic ones do.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(runTask(c->sendPlayerTurn(QStringLiteral("第%1步").arg(i))));
  ASSERT_EQ(c->currentLine()->messages.size(), 14);
  QList<int64_t> counts;
  for (const WorldSave& s : c->saves()) counts.append(s.messageCount);
  // The seven turns would leave saves at 2, 4 and so on up to 14 messages; the two oldest, at 2
  // and 4, have been dropped.
  EXPECT_EQ(counts, (QList<int64_t>{6, 8, 10, 12, 14}));
  const QString lastSaveId = c->saves().last().id;
  // Player messages sit at even indexes and replies at odd ones, so 13 is the last reply and 12
  // the player message it answers.
  ASSERT_TRUE(runTask(c->regenerate(13)));
  const WorldLine* line = c->currentLine();
  ASSERT_EQ(line->messages.size(), 14);
  EXPECT_EQ(line->messages[13].content, QStringLiteral("第8次回答"));
  EXPECT_EQ(line->messages[12].content, QStringLiteral("第6步"));
  ASSERT_EQ(c->saves().size(), 5);
  EXPECT_EQ(c->saves().last().id, lastSaveId);  // replaced, not added
  EXPECT_EQ(c->saves().last().snapshot.messages[13].content, QStringLiteral("第8次回答"));
  // Regenerating a player message, the first message or past the end refuses.
  for (int bad : {0, 12, 14, -1}) EXPECT_FALSE(runTask(c->regenerate(bad))) << bad;
  const Json disk = fileJson();
  EXPECT_EQ(disk["saves"].size(), 5);
  EXPECT_EQ(disk["lines"][0]["messages"][13]["content"], Json("第8次回答"));
  const QRegularExpression idForm(QStringLiteral("^wc-[0-9a-z]+-[0-9a-z]+$"));
  EXPECT_TRUE(idForm.match(QString::fromStdString(disk["saves"][0]["id"].get<std::string>())).hasMatch());
  EXPECT_TRUE(idForm.match(c->newId()).hasMatch());
}

TEST_F(WorldTurn, AFailedTurnRemovesOnlyItsPlayerMessage) {
  // The name also steers the test body: anything but the http 500 case streams some text first and
  // has its line renamed midway.
  struct Case {
    const char* name;
    FakeReply reply;
    QString status;  // a piece of the status text
  };
  FakeReply reset;
  reset.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  // The hold keeps the connection up until the test has renamed the line; the release then lets
  // the reset through.
  reset.chunk(contentDelta(QStringLiteral("一半"))).hold().reset();
  FakeReply silent;
  silent.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  // Nothing follows the hold, so this turn can end only by the silence limit.
  silent.chunk(contentDelta(QStringLiteral("一半"))).hold();
  const QList<Case> cases{
      {"http 500", FakeReply::json(500, R"({"error":{"message":"upstream"}})"), QStringLiteral("这一步没做完")},
      {"reset mid-stream", reset, QStringLiteral("这一步没做完")},
      {"silence", silent, QStringLiteral("超过 60 秒")}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    server.enqueue(k.reply);
    auto c = makeController();
    const MicroTime updatedAt = c->currentLine()->updatedAt;
    // Shortened so the silent case ends quickly. The expected status still says 60 seconds, as its
    // wording does not follow the limit set here.
    c->setSilenceLimit(std::chrono::milliseconds(400));
    std::optional<bool> result;
    auto turn = [&]() -> QCoro::Task<void> { result = co_await c->sendPlayerTurn(QStringLiteral("出门")); };
    auto running = turn();
    if (std::string(k.name) != "http 500") {
      ASSERT_TRUE(waitUntil([&] { return !c->streamingProse().isEmpty(); }));
      // Meanwhile the line is renamed: that survives the rollback.
      WorldLine renamed = *c->currentLine();
      renamed.title = QStringLiteral("改过的名字");
      // The copy put back contains the player message of the running turn, so the rollback has to
      // remove that message from the renamed line; restoring an earlier copy of the whole line
      // would lose the new title.
      c->upsertLine(renamed);
      if (std::string(k.name) == "reset mid-stream") server.release();
    }
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(c->statusText().contains(k.status)) << c->statusText().toStdString();
    EXPECT_TRUE(c->currentLine()->messages.isEmpty());
    EXPECT_EQ(c->currentLine()->updatedAt, updatedAt);  // the lobby keeps its order
    const Json disk = fileJson();
    EXPECT_TRUE(disk["lines"][0]["messages"].empty());
    // The same time as in kLine: neither the rename nor the failed turn may move it on disk.
    EXPECT_EQ(disk["lines"][0]["updatedAt"], Json("2026-03-01T08:00:00.000Z"));
    EXPECT_EQ(disk["saves"].size(), 0);
    if (std::string(k.name) != "http 500") {
      EXPECT_EQ(disk["lines"][0]["title"], Json("改过的名字"));
    }
    // The silent reply is still held at this point; letting it go frees the server before the next
    // case queues its own.
    server.release();
    // Put the fixture back for the next case.
    home.writeFile(QDir(home.home()).relativeFilePath(home.appSupport() + QStringLiteral("/world_chat.json")), kLine);
  }
}

TEST_F(WorldTurn, TheFreeChannelsResetMarkerRestartsTheReply) {
  // With the official channel gone, the free one is the channel left to pick, and no settings
  // service is passed to say otherwise.
  registry.removeEndpoint(kOfficialChannelId);
  addChannel(kFreeChannelId);
  // The marker comes between two pieces of content: what was streamed before it is thrown away and
  // the stored reply holds the second piece alone.
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("作废的开头")), "data: {\"pendraleth_free_reset\":true}\n\n",
                                 contentDelta(QStringLiteral("重新讲起")), done()}));
  auto c = makeController();
  EXPECT_EQ(c->currentChannel(), kFreeChannelId);
  // Nothing stored: the free channel's depth 3 is stored at construction.
  EXPECT_TRUE(prefs->historyRowsSet());
  EXPECT_EQ(prefs->historyRows(), 3);
  ASSERT_TRUE(runTask(c->sendPlayerTurn(QStringLiteral("开始"))));
  EXPECT_EQ(c->currentLine()->messages[1].content, QStringLiteral("重新讲起"));
  ASSERT_EQ(server.requestsTo("/api/v1/world/card-7/v1/free/chat/completions").size(), 1);
  // On the free channel a depth of 99 is stored as 4.
  c->setHistoryRows(99);
  EXPECT_EQ(prefs->historyRows(), 4);
}

// A turn that cannot start is refused before the line is touched: no
// message, the same time (so the lobby keeps its order), the same bytes on
// disk and nothing sent. Each refusal names its own reason; the missing
// server comes first, as no channel can answer without it.
TEST_F(WorldTurn, RefusalsLeaveTheLineAsItWas) {
  // Declared before the controller that points to it, so it is destroyed after it.
  SettingsService settings{&registry, nullptr};
  auto c = makeController(&settings);
  const QByteArray bytes = fileBytes();
  ASSERT_FALSE(bytes.isEmpty());
  WorldLine line = *c->currentLine();
  const MicroTime updatedAt = line.updatedAt;
  const auto expectRefused = [&](const QString& status) {
    EXPECT_FALSE(runTask(c->sendPlayerTurn(QStringLiteral("走"))));
    EXPECT_EQ(c->statusText(), status);
    EXPECT_TRUE(c->currentLine()->messages.isEmpty());
    EXPECT_EQ(c->currentLine()->updatedAt, updatedAt);
    EXPECT_EQ(fileBytes(), bytes);
    // This holds across the whole test, so no block before a call may have let a request out.
    EXPECT_TRUE(server.requests().isEmpty());
  };
  // Text that is nothing but spaces is refused too, with no status checked.
  EXPECT_FALSE(runTask(c->sendPlayerTurn(QStringLiteral("   "))));
  {
    SCOPED_TRACE("a hostile card id from the server never reaches the path");
    line.cardId = QStringLiteral("../admin");
    // upsertLine() changes the line in memory without writing, which is why the file is expected
    // to have the same bytes below. The good card id is put back at the end, or the later blocks
    // would be refused for this reason and not their own.
    c->upsertLine(line);
    EXPECT_FALSE(runTask(c->sendPlayerTurn(QStringLiteral("走"))));
    EXPECT_TRUE(c->statusText().contains(QStringLiteral("编号不合规")));
    EXPECT_TRUE(c->currentLine()->messages.isEmpty());
    EXPECT_EQ(c->currentLine()->updatedAt, updatedAt);
    EXPECT_EQ(fileBytes(), bytes);
    line.cardId = QStringLiteral("card-7");
    c->upsertLine(line);
  }
  {
    SCOPED_TRACE("the writer's own endpoint is selected");
    EndpointConfig own;
    own.id = QStringLiteral("my-endpoint");
    own.name = QStringLiteral("自己的");
    own.baseUrl = server.baseUrl() + QStringLiteral("/v1");
    own.modelId = QStringLiteral("m");
    registry.upsert(own);
    settings.setSelectedProvider(own.id);
    expectRefused(QStringLiteral("自定义接入不支持「世界模拟」和「模拟器」相关功能——世界模拟只能在服务器运行，无法支持本地接入。"));
    // Selecting the official channel again lets the next block meet the missing channel, not the
    // unsupported endpoint. The writer's endpoint stays registered there and still does not count
    // as a channel.
    settings.setSelectedProvider(kOfficialChannelId);
  }
  {
    SCOPED_TRACE("no channel endpoint at all");
    registry.removeEndpoint(kOfficialChannelId);
    expectRefused(QStringLiteral("先去设置里选一个官方模型并验证一下，再回来开始世界模拟。"));
  }
  {
    SCOPED_TRACE("no server: said before the missing channel");
    // The channel removed above is still missing, so two reasons apply at once and the status
    // shows which is checked first.
    apiBase.clear();
    expectRefused(QStringLiteral("未配置账号服务器"));
  }
  {
    SCOPED_TRACE("the opening of a new line is kept even when refused");
    // With false as the second argument the refused text stays in the line and reaches the disk,
    // unlike in the blocks above.
    EXPECT_FALSE(runTask(c->sendPlayerTurn(QStringLiteral("开场"), false)));
    EXPECT_EQ(c->statusText(), QStringLiteral("未配置账号服务器"));
    ASSERT_EQ(c->currentLine()->messages.size(), 1);
    EXPECT_EQ(fileJson()["lines"][0]["messages"][0]["content"], Json("开场"));
  }
  EXPECT_TRUE(server.requests().isEmpty());
}

// Regenerating a reply that cannot run leaves the old reply in place and
// the file unwritten.
TEST_F(WorldTurn, ARefusedRegenerateKeepsTheReply) {
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("第一次回答")), done()}));
  auto c = makeController();
  ASSERT_TRUE(runTask(c->sendPlayerTurn(QStringLiteral("开始"))));
  // fileBytes() waits for pending writes, so this is the state after the first turn has fully
  // landed, its automatic save included.
  const QByteArray bytes = fileBytes();
  const MicroTime updatedAt = c->currentLine()->updatedAt;
  apiBase.clear();
  // Index 1 is the reply, a valid target, so the cleared server address is what makes this refuse.
  EXPECT_FALSE(runTask(c->regenerate(1)));
  EXPECT_EQ(c->statusText(), QStringLiteral("未配置账号服务器"));
  ASSERT_EQ(c->currentLine()->messages.size(), 2);
  EXPECT_EQ(c->currentLine()->messages[1].content, QStringLiteral("第一次回答"));
  EXPECT_EQ(c->currentLine()->updatedAt, updatedAt);
  EXPECT_EQ(fileBytes(), bytes);
}

// Writes leave the interface thread: a burst of them still lands in call
// order with the last state on disk, and a write that cannot land says so
// until one lands again.
TEST_F(WorldTurn, PersistsLandInOrderAndAFailedOneIsReported) {
  auto c = makeController();
  WorldLine line = *c->currentLine();
  for (int i = 1; i <= 20; ++i) {
    line.title = QStringLiteral("夜行 %1").arg(i);
    c->upsertLine(line);
    // Nothing waits between the calls, so up to twenty writes can be pending; a late one landing
    // out of turn would leave an older title than the twentieth.
    c->persist();
  }
  c->waitForPersist();
  EXPECT_FALSE(c->persistFailed());
  EXPECT_EQ(fileJson()["lines"][0]["title"], Json("夜行 20"));

  // A folder where the file should be: the write cannot replace it.
  const QString path = home.appSupport() + QStringLiteral("/world_chat.json");
  ASSERT_TRUE(QFile::remove(path));
  // The folder inside makes the obstacle a directory that is not empty, so a plain file cannot
  // take its name.
  ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/in-the-way")));
  line.title = QStringLiteral("没写下的");
  c->upsertLine(line);
  c->persist();
  int notified = 0;
  // Connected after upsertLine() and persist(), so that the count covers the outcome of the write
  // and not the calls that led to it.
  QObject::connect(c.get(), &WorldChatController::changed, [&] { ++notified; });
  c->waitForPersist();
  EXPECT_TRUE(c->persistFailed());
  EXPECT_EQ(notified, 1);  // the note under the line follows
  EXPECT_EQ(c->currentLine()->title, QStringLiteral("没写下的"));  // kept in memory

  ASSERT_TRUE(QDir(path).removeRecursively());
  line.title = QStringLiteral("又写下了");
  c->upsertLine(line);
  // The failure flag is cleared by a write that lands, so the same controller recovers without
  // being made again.
  c->persist();
  c->waitForPersist();
  EXPECT_FALSE(c->persistFailed());
  EXPECT_EQ(fileJson()["lines"][0]["title"], Json("又写下了"));
}

// A world_chat.json that is there but cannot be read may hold every line the
// writer has: the controller says so, and no write replaces it until a copy
// of its bytes is kept. Two faults root meets too: a read that fails on the
// real file, and a folder where the file should be.
TEST_F(WorldTurn, AnUnreadableFileIsToldAndNeverWrittenOver) {
  const QString path = home.appSupport() + QStringLiteral("/world_chat.json");
  WorldLine fresh;
  fresh.id = QStringLiteral("wc-line-new");
  fresh.cardId = QStringLiteral("card-7");
  fresh.title = QStringLiteral("新开的一条");
  fresh.createdAt = fresh.updatedAt = MicroTime::now();

  bool failing = true;
  // The lambda refers to failing, so the test can mend the reader of a controller that is already
  // running. It must be in place before makeController(), as the first read happens there.
  readSeam = [&failing](const QString& p, QString* reason) -> std::optional<QByteArray> {
    if (failing) {
      *reason = QStringLiteral("注入的读取失败");
      return std::nullopt;
    }
    return readBytes(p);
  };
  {
    // Captures before the controller exists, because the failed read is logged while it is being
    // made.
    LogCapture log;
    auto c = makeController();
    EXPECT_EQ(c->currentLine(), nullptr);
    EXPECT_EQ(c->unreadableFileReason(), QStringLiteral("注入的读取失败"));
    EXPECT_TRUE(log.contains(QStringLiteral("注入的读取失败")));
    c->upsertLine(fresh);
    // Twice, because a first refused write must not lift the protection for the next one.
    for (int i = 0; i < 2; ++i) {
      c->persist();
      c->waitForPersist();
      EXPECT_TRUE(c->persistFailed());
      // fileBytes() reads the disk directly and not through the seam, so it sees the real content
      // while the controller's reads fail.
      EXPECT_EQ(fileBytes(), kLine);
    }
    // Once the bytes read, they are kept aside, and then the file follows.
    failing = false;
    c->persist();
    c->waitForPersist();
    EXPECT_FALSE(c->persistFailed());
    EXPECT_TRUE(c->unreadableFileReason().isEmpty());
    const QString copy = c->brokenFileCopyName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^world_chat\\.json\\.unreadable-\\d{8}-\\d{6}$")).match(copy).hasMatch())
        << copy.toStdString();
    // The old bytes are in the copy and the new file starts with the fresh line: the old lines are
    // kept aside, not merged in.
    EXPECT_EQ(readBytes(home.appSupport() + u'/' + copy), kLine);
    EXPECT_EQ(fileJson()["lines"][0]["id"], Json("wc-line-new"));
  }

  // An empty seam means reading from the disk, so the second fault is a real one. The first
  // controller is already gone, its block having ended.
  readSeam = {};
  ASSERT_TRUE(QFile::remove(path));
  const QString inside = path + QStringLiteral("/旧的.json");
  ASSERT_TRUE(QDir().mkpath(path));
  {
    QFile f(inside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A file inside the folder gives something to lose: it is compared at the end to show that the
    // folder was neither replaced nor emptied.
    f.write(kLine);
  }
  auto c = makeController();
  // The wording of the reason is left open here, as it is not one the test injected.
  EXPECT_FALSE(c->unreadableFileReason().isEmpty());
  c->upsertLine(fresh);
  c->persist();
  c->waitForPersist();
  EXPECT_TRUE(c->persistFailed());
  EXPECT_TRUE(QFileInfo(path).isDir());
  EXPECT_EQ(readBytes(inside), kLine);
  // No copy of the folder either: only the first case's copy is there.
  EXPECT_EQ(QDir(home.appSupport()).entryList({QStringLiteral("world_chat.json.unreadable-*")}, QDir::AllEntries).size(), 1);
}
