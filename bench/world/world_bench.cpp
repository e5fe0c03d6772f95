// The world engine under load, each beside its peer in the same run:
// - a recorded 40 KB reply with ten modules in 2,000 SSE chunks played into
//   the chat controller (loopback server, the real OpenAI-compatible
//   client), beside the same stream read by streamText alone; and the
//   controller's own work per chunk (the streaming parse of the reply so
//   far), as a median over the 2,000 chunks;
// - persist of a 10 MB world_chat.json (20 lines of 300 turns, 15 saves
//   each), beside `jq -c .` of the same file;
// - parseWorldReply of 200 KB holding 500 unclosed "```json", beside
//   `pcre2grep` with the json block pattern over the same text.
#include "ai/llm_client.h"
#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "agent/agent_runner.h"
#include "fake_model_server.h"
#include "qt_wait.h"
#include "world/world_chat_controller.h"
#include "world/world_prefs.h"
#include "world/world_turn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>

using namespace pnd;
using namespace pnd::test;

namespace {

const QString kRelay = QStringLiteral("/api/v1/world/card-7/v1/relay/v1/chat/completions");

// About 40 KB of UTF-8: prose, ten status modules, the json block.
QString recordedReply() {
  QString out;
  const QString paragraph = QStringLiteral("夜雨落在长安的坊墙上，你把最后三枚铜钱压在掌心，听见更夫在远处敲了两下。巷口的灯笼被风吹得一明一暗，");
  while (out.toUtf8().size() < 30000) out += paragraph + QStringLiteral("**有人在跟着你**。\n\n");
  for (int i = 1; i <= 10; ++i)
    out += QStringLiteral("<details><summary>📊 模块%1</summary>\n- 体力：%2/100\n- 钱：%3 贯\n- 地点：崇仁坊\n- 心情：紧张，手心出汗，呼吸急促\n</details>\n")
               .arg(i)
               .arg(60 + i)
               .arg(i)
               .repeated(4);
  out += QStringLiteral("```json\n{\"state_patch\":{\"money\":2,\"hp\":70},\"suggestions\":[\"去西市\",\"温书\",\"回客舍\"],\"summary\":\"雨夜被跟踪\"}\n```");
  return out;
}

QList<QString> pieces(const QString& text, int count) {
  QList<QString> out;
  const qsizetype step = (text.size() + count - 1) / count;
  for (qsizetype i = 0; i < text.size(); i += step) out << text.mid(i, step);
  return out;
}

FakeReply streamOf(const QList<QString>& parts) {
  FakeReply r;
  r.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  for (const QString& p : parts) r.chunk(contentDelta(p));
  r.chunk("data: [DONE]\n\n").endChunks().close();
  return r;
}

struct StreamRig {
  StreamRig() {
    registry.access().credentials.loopbackMakerHostsAllowed = true;
    EndpointConfig c;
    c.id = kOfficialChannelId;
    c.name = QStringLiteral("官方");
    c.baseUrl = server.baseUrl() + QStringLiteral("/api/v1/relay");
    c.apiKey = QStringLiteral("relay-key");
    c.modelId = QStringLiteral("narrator-1");
    registry.upsert(c);
    const QString data = dir.path() + QStringLiteral("/data");
    prefs = std::make_unique<WorldPrefs>([data](QString*) { return std::optional<QString>(data); });
    runTask(prefs->ensureLoaded());
    parts = pieces(recordedReply(), 2000);
    const FakeReply reply = streamOf(parts);
    server.setHandler([reply](const FakeRequest&) { return reply; });
    QFile f(dir.path() + QStringLiteral("/world_chat.json"));
    f.open(QIODevice::WriteOnly);
    f.write(R"({"version":1,"currentLineId":"wc-line-1","lines":[{"id":"wc-line-1","cardId":"card-7","cardName":"长安夜","title":"夜行",)"
            R"("character":{},"messages":[],"createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:00:00.000Z"}],"saves":[]})");
    f.close();
    WorldChatController::Services s;
    s.registry = &registry;
    const QString base = server.baseUrl();
    s.apiBase = [base] { return base; };
    controller = std::make_unique<WorldChatController>(prefs.get(), WorldChatFile::inFolder(dir.path()), s);
  }
  QTemporaryDir dir;
  FakeModelServer server;
  LlmClientRegistry registry;
  std::unique_ptr<WorldPrefs> prefs;
  std::unique_ptr<WorldChatController> controller;
  QList<QString> parts;
};

StreamRig& streamRig() {
  static StreamRig* r = new StreamRig;
  return *r;
}

void BM_ReplyIntoTheController(benchmark::State& state) {
  StreamRig& r = streamRig();
  int chunks = 0;
  for (auto _ : state) {
    chunks = 0;
    const auto connection = QObject::connect(r.controller.get(), &WorldChatController::changed, [&] { ++chunks; });
    const bool ok = runTask(r.controller->sendPlayerTurn(QStringLiteral("继续")), 120000);
    QObject::disconnect(connection);
    if (!ok) state.SkipWithError("the turn failed");
    state.PauseTiming();
    r.controller->deleteMessagesFrom(0);
    state.ResumeTiming();
  }
  state.counters["chunks"] = double(r.parts.size());
  state.counters["notifications"] = chunks;
}
BENCHMARK(BM_ReplyIntoTheController)->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: the same stream through the same client, read and dropped.
void BM_ReplyThroughStreamTextAlone(benchmark::State& state) {
  StreamRig& r = streamRig();
  EndpointConfig relay = *r.registry.endpointById(kOfficialChannelId);
  relay = relayEndpointFor(r.server.baseUrl(), relay, QStringLiteral("card-7"));
  auto client = createLlmClient(relay, r.registry.sharedAccess());
  int chunks = 0;
  for (auto _ : state) {
    chunks = 0;
    runTask(
        [](std::shared_ptr<LlmClient> client, int* chunks) -> QCoro::Task<void> {
          auto stream = std::make_shared<TextStream>(client->streamText(4000, {ChatMessage::user(QStringLiteral("继续"))}, 0.8));
          while (true) {
            std::optional<QString> piece = co_await stream->next();
            if (!piece) break;
            ++*chunks;
          }
        }(client, &chunks),
        120000);
  }
  state.counters["chunks"] = chunks;
}
BENCHMARK(BM_ReplyThroughStreamTextAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

// What the controller does for each chunk: the free channel's reset marker
// and the streaming parse of the whole reply so far. Median and worst over
// the 2,000 chunks of one reply.
void BM_ControllerWorkPerChunk(benchmark::State& state) {
  const QList<QString> parts = pieces(recordedReply(), 2000);
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    QString buffer;
    for (const QString& p : parts) {
      QElapsedTimer t;
      t.start();
      const ResetMarkerSplit split = stripFreeResetMarker(p);
      buffer += split.rest;
      const StreamingReply shown = parseStreamingReply(buffer);
      benchmark::DoNotOptimize(shown.prose.size());
      micros.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_ControllerWorkPerChunk)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- persist ----

WorldMessage messageOf(bool player, int i) {
  WorldMessage m = player ? WorldMessage::player(QStringLiteral("第 %1 回合：我推开门，看看外面的雨停了没有。").arg(i)) : WorldMessage();
  if (!player) {
    m.content = QStringLiteral("雨还没停，坊门外站着一个披蓑衣的人，他说他认得你父亲。你想起临行前母亲的叮嘱，手不自觉地摸向腰间的短刀。").repeated(9);
    m.statusBars = {{QStringLiteral("📊 状态"), QStringLiteral("- 体力 70\n- 钱 3 贯")}};
    m.suggestions = {QStringLiteral("问他是谁"), QStringLiteral("关门")};
  }
  m.createdAt = MicroTime::fromMillis(1700000000000LL + i * 1000LL);
  return m;
}

struct PersistRig {
  PersistRig() {
    const QString data = dir.path() + QStringLiteral("/data");
    prefs = std::make_unique<WorldPrefs>([data](QString*) { return std::optional<QString>(data); });
    runTask(prefs->ensureLoaded());
    controller = std::make_unique<WorldChatController>(prefs.get(), WorldChatFile::inFolder(dir.path()), WorldChatController::Services{});
    // Written once, not through upsertLine (which writes the file each time).
    WorldChatFile file = WorldChatFile::inFolder(dir.path());
    WorldChatDocument doc;
    for (int l = 0; l < 20; ++l) {
      WorldLine line;
      line.id = QStringLiteral("wc-line-%1").arg(l);
      line.cardId = QStringLiteral("card-7");
      line.cardName = QStringLiteral("长安夜");
      line.title = QStringLiteral("夜行 %1").arg(l);
      for (int i = 0; i < 300; ++i) line.messages << messageOf(i % 2 == 0, i);
      line.createdAt = line.updatedAt = MicroTime::fromMillis(1700000000000LL + l);
      doc.lines << line;
    }
    // 15 saves per line, each with a snapshot of 20 messages.
    for (int l = 0; l < 20; ++l)
      for (int s = 0; s < 15; ++s) {
        WorldSave save;
        save.id = QStringLiteral("wc-save-%1-%2").arg(l).arg(s);
        save.lineId = QStringLiteral("wc-line-%1").arg(l);
        save.name = QStringLiteral("存档 %1").arg(s);
        save.kind = QStringLiteral("manual");
        save.snapshot = doc.lines[l];
        save.snapshot.messages = save.snapshot.messages.mid(0, 20);
        save.messageCount = int(save.snapshot.messages.size());
        save.createdAt = MicroTime::fromMillis(1700000000000LL + s);
        doc.saves << save;
      }
    file.write(doc);
    controller->reloadFromDisk();
    path = dir.path() + QStringLiteral("/world_chat.json");
  }
  QTemporaryDir dir;
  std::unique_ptr<WorldPrefs> prefs;
  std::unique_ptr<WorldChatController> controller;
  QString path;
};

PersistRig& persistRig() {
  static PersistRig* r = new PersistRig;
  return *r;
}

// The interface thread's share: the copy handed to the writer. Each write
// is waited for outside the timing, so every one is a full write.
void BM_Persist10MB(benchmark::State& state) {
  PersistRig& r = persistRig();
  for (auto _ : state) {
    r.controller->persist();
    state.PauseTiming();
    r.controller->waitForPersist();
    state.ResumeTiming();
  }
  state.counters["file_mb"] = double(QFile(r.path).size()) / (1024.0 * 1024.0);
  state.counters["failed"] = r.controller->persistFailed() ? 1 : 0;
}
BENCHMARK(BM_Persist10MB)->Unit(benchmark::kMillisecond)->Iterations(10);

// The whole write until it has landed: serialising and the durable write,
// now on the writer thread.
void BM_Persist10MBLanded(benchmark::State& state) {
  PersistRig& r = persistRig();
  for (auto _ : state) {
    r.controller->persist();
    r.controller->waitForPersist();
  }
  state.counters["failed"] = r.controller->persistFailed() ? 1 : 0;
}
BENCHMARK(BM_Persist10MBLanded)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_JqCompactOfTheSameFile(benchmark::State& state) {
  PersistRig& r = persistRig();
  for (auto _ : state) {
    QProcess jq;
    jq.setStandardOutputFile(r.dir.path() + QStringLiteral("/jq.out"));
    jq.start(QStringLiteral("jq"), {QStringLiteral("-c"), QStringLiteral("."), r.path});
    if (!jq.waitForFinished(60000) || jq.exitCode() != 0) state.SkipWithError("jq did not run");
  }
}
BENCHMARK(BM_JqCompactOfTheSameFile)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- the reply parser ----

// 500 paragraphs of about 410 bytes, each ending in a "```json" that never
// closes: 200 KB in all.
QString unclosedFences() {
  const QString sentence = QStringLiteral("雨夜里有人敲门，你没有应声，只听见檐下的水一滴一滴落进石槽。");
  QString out;
  for (int i = 0; i < 500; ++i) {
    const QString fence = QStringLiteral("\n```json\n{\"state_patch\":{\"hp\":%1}\n").arg(i);
    QString paragraph = QStringLiteral("第%1段：").arg(i);
    qsizetype bytes = (paragraph + fence).toUtf8().size();
    for (qsizetype c = 0; bytes < 410; ++c, bytes += 3) paragraph += sentence[c % sentence.size()];
    out += paragraph + fence;
  }
  return out;
}

void BM_ParseWorldReply200KB(benchmark::State& state) {
  const QString text = unclosedFences();
  for (auto _ : state) {
    const WorldReply reply = parseWorldReply(text);
    benchmark::DoNotOptimize(reply.prose.size());
  }
  state.counters["kb"] = double(text.toUtf8().size()) / 1024.0;
  state.counters["fences"] = double(text.count(QStringLiteral("```json")));
}
BENCHMARK(BM_ParseWorldReply200KB)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Pcre2grepJsonBlock(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/reply.txt");
  {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(unclosedFences().toUtf8());
  }
  for (auto _ : state) {
    QProcess grep;
    grep.setStandardOutputFile(QProcess::nullDevice());
    // The json block pattern, over the whole file (-M: across lines).
    grep.start(QStringLiteral("pcre2grep"), {QStringLiteral("-M"), QStringLiteral("-c"), QStringLiteral("```[ \\t]*json[ \\t]*\\r?\\n?([\\s\\S]*?)```"), path});
    if (!grep.waitForFinished(60000)) state.SkipWithError("pcre2grep did not run");
  }
}
BENCHMARK(BM_Pcre2grepJsonBlock)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
