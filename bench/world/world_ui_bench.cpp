// The world play view under load, each beside its floor in the same run:
// - opening a line of 2,000 or 5,000 messages (Markdown prose, ten modules
//   on each narrator reply) in the side panel, to its first paint, beside one
//   QTextBrowser holding the whole transcript as one Markdown document;
// - a 40 KB reply streaming in 2,000 chunks into a line of 300 messages:
//   the view's coalesced rebuilds (how many against the frames the turn
//   lasted, and the median and worst time of one, paint apart) while the
//   real controller plays the turn from a loopback server, and how many of
//   the entries built before the turn are still the same widgets after it.
//   The peer is bench_assistant_panel's streamed update, run beside it.
#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "core/text.h"
#include "fake_model_server.h"
#include "qt_wait.h"
#include "world/ui/world_play_view.h"
#include "world/ui/world_transcript_column.h"
#include "world/world_chat_controller.h"
#include "world/world_prefs.h"

#include <QApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <benchmark/benchmark.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Times the deliveries of one kind of event to one receiver.
class TimingApp : public QApplication {
 public:
  using QApplication::QApplication;
  // Both stay null outside a measured turn, so deliveries then take the plain path in notify. They
  // are only compared by address with the receiver, never dereferenced.
  QObject* timed = nullptr;
  QWidget* painted = nullptr;
  // One entry per matching delivery, in milliseconds. The streaming benchmark clears both before
  // each turn, so its counters describe the last turn.
  std::vector<double> rebuildMs, paintMs;
  bool notify(QObject* receiver, QEvent* event) override {
    // A QTimer receives its own Timer event and emits timeout while handling it, so timing this
    // delivery also covers the slots connected directly to that signal.
    const bool rebuild = timed && receiver == timed && event->type() == QEvent::Timer;
    // Qt sends UpdateRequest to the top-level window, which then repaints its dirty children. The
    // receiver to watch is therefore the host window and not the view inside it.
    const bool paint = painted && receiver == painted && event->type() == QEvent::UpdateRequest;
    if (!rebuild && !paint) return QApplication::notify(receiver, event);
    QElapsedTimer t;
    t.start();
    const bool done = QApplication::notify(receiver, event);
    (rebuild ? rebuildMs : paintMs).push_back(double(t.nsecsElapsed()) / 1e6);
    return done;
  }
};

// The cast holds only because main builds a TimingApp as the application object before it runs the
// benchmarks.
TimingApp* app() { return static_cast<TimingApp*>(QCoreApplication::instance()); }

QString prose(int i) {
  return QStringLiteral("夜雨落在**长安**的坊墙上，第 %1 回合。你把铜钱压在掌心，听见更夫敲了两下。\n\n- 巷口的灯笼一明一暗\n- 有人在跟着你\n\n> 他说：“别回头。”")
      .arg(i);
}

// Even indexes are the player's short lines, odd ones the narrator's Markdown with ten status bars
// and two suggestions. Message 1, for example, gets bars 0 to 9 with body values 60 to 69. The
// index also goes into the text, so the contents differ from one message to the next.
Json messageJson(int i) {
  Json m = Json::object();
  m["role"] = i % 2 == 0 ? "player" : "narrator";
  m["content"] = toStd(i % 2 == 0 ? QStringLiteral("第 %1 回合：我推门出去。").arg(i) : prose(i));
  if (i % 2 == 1) {
    Json bars = Json::array();
    for (int j = 0; j < 10; ++j)
      bars.push_back(Json{{"title", toStd(QStringLiteral("📊 模块%1").arg(j))}, {"body", toStd(QStringLiteral("- 体力 %1\n- 钱 3 贯").arg(60 + j))}});
    m["statusBars"] = bars;
    m["suggestions"] = Json::array({"去西市", "温书"});
  }
  // Stamps run one second apart in index order. The UTC zone makes the ISO text end in Z, the same
  // form as the fixed stamps in lineJson.
  m["createdAt"] = toStd(QDateTime::fromMSecsSinceEpoch(1700000000000LL + i * 1000LL, QTimeZone::utc()).toString(Qt::ISODateWithMs));
  return m;
}

Json lineJson(const QString& id, int messages) {
  Json l = Json::object();
  l["id"] = toStd(id);
  l["cardId"] = "card-7";
  l["cardName"] = "长安夜";
  l["title"] = toStd(QStringLiteral("夜行 ") + id);
  l["character"] = Json::object();
  Json list = Json::array();
  for (int i = 0; i < messages; ++i) list.push_back(messageJson(i));
  l["messages"] = list;
  l["createdAt"] = "2026-03-01T08:00:00.000Z";
  l["updatedAt"] = "2026-03-01T08:00:00.000Z";
  return l;
}

// Prose is added until it reaches at least 30,000 bytes of UTF-8, measured in bytes because a
// Chinese character takes three. Each of the ten modules is filled in first and then repeated four
// times, which gives 40 details blocks, and a closed json block ends the reply.
QString recordedReply() {
  QString out;
  while (out.toUtf8().size() < 30000) out += QStringLiteral("夜雨落在长安的坊墙上，你把最后三枚铜钱压在掌心。巷口的灯笼被风吹得一明一暗，**有人在跟着你**。\n\n");
  for (int i = 1; i <= 10; ++i)
    out += QStringLiteral("<details><summary>📊 模块%1</summary>\n- 体力：%2/100\n- 钱：3 贯\n- 地点：崇仁坊\n- 心情：紧张，手心出汗\n</details>\n").arg(i).arg(60 + i).repeated(4);
  out += QStringLiteral("```json\n{\"state_patch\":{\"money\":2},\"suggestions\":[\"去西市\",\"温书\"],\"summary\":\"雨夜\"}\n```");
  return out;
}

// Members are destroyed in reverse order, so the host, which owns the view, goes before the
// controller the view points to, and the controller goes before the prefs, registry and server it
// was given.
struct ViewRig {
  explicit ViewRig(const Json& doc) {
    registry.access().credentials.loopbackMakerHostsAllowed = true;
    EndpointConfig c;
    c.id = kOfficialChannelId;
    c.name = QStringLiteral("官方");
    c.baseUrl = server.baseUrl() + QStringLiteral("/api/v1/relay");
    c.apiKey = QStringLiteral("relay-key");
    c.modelId = QStringLiteral("narrator-1");
    registry.upsert(c);
    // The callbacks here and below capture their strings by value, because they can be called
    // after the constructor's locals are gone.
    const QString data = dir.path() + QStringLiteral("/data");
    prefs = std::make_unique<WorldPrefs>([data](QString*) { return std::optional<QString>(data); });
    runTask(prefs->ensureLoaded());
    // The document is written and closed before the controller is built over the same folder.
    // QFile buffers its writes, and close flushes them.
    QFile f(dir.path() + QStringLiteral("/world_chat.json"));
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::fromStdString(doc.dump()));
    f.close();
    WorldChatController::Services s;
    s.registry = &registry;
    const QString base = server.baseUrl();
    s.apiBase = [base] { return base; };
    controller = std::make_unique<WorldChatController>(prefs.get(), WorldChatFile::inFolder(dir.path()), s);
    // The same window size as the single-browser floor, so both sides are laid out and painted in
    // an equal window.
    host.resize(560, 900);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    WorldPlayInputs in;
    in.presentation = WorldPanelPresentation::panel;
    view = new WorldPlayView(controller.get(), nullptr, nullptr, in, &host);
    layout->addWidget(view);
    host.show();
    view->setActive(true);
    settle();
  }
  // Until the view shows the line of `messages` messages (its refresh waits
  // for the next frame), then its layout and paint.
  void settleOn(int messages) {
    // The message count is the only sign that the new line has arrived, so the lines a rig
    // switches between must differ in length. With equal counts the old line would satisfy the
    // wait at once. The column is checked for null before it is asked.
    waitUntil([&] {
      QCoreApplication::processEvents();
      const WorldTranscriptColumn* c = view->transcriptColumn();
      return c && c->count() == messages;
    });
    settle();
  }
  // Handling one event can post others, hence several rounds. Deferred deletions are sent
  // explicitly because processEvents alone may leave them queued, and replaced widgets would then
  // still count as alive. The final repaint is synchronous, so painting falls inside the caller's
  // timing.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    host.repaint();
  }
  QTemporaryDir dir;
  FakeModelServer server;
  LlmClientRegistry registry;
  std::unique_ptr<WorldPrefs> prefs;
  std::unique_ptr<WorldChatController> controller;
  QWidget host;
  WorldPlayView* view = nullptr;
};

// `current` has to be the id of one of the given lines.
Json documentOf(std::initializer_list<std::pair<QString, int>> lines, const QString& current) {
  Json doc = Json::object();
  doc["version"] = 1;
  doc["currentLineId"] = toStd(current);
  Json list = Json::array();
  for (const auto& [id, n] : lines) list.push_back(lineJson(id, n));
  doc["lines"] = list;
  doc["saves"] = Json::array();
  return doc;
}

// Opening a long line (2,000 and 5,000 messages) from a short one, to the
// first paint of its end; entries are built only where the view is.
void BM_OpenLongLineToFirstPaint(benchmark::State& state) {
  const int n = int(state.range(0));
  // One rig per message count, built on first use and kept, so a repeated call with the same count
  // reuses it. The reference into the map lets the new rig be stored in place.
  static std::map<int, ViewRig*> rigs;
  ViewRig*& r = rigs[n];
  if (!r) r = new ViewRig(documentOf({{QStringLiteral("wc-short"), 2}, {QStringLiteral("wc-long"), n}}, QStringLiteral("wc-short")));
  int built = 0;
  for (auto _ : state) {
    r->controller->openLine(QStringLiteral("wc-long"));
    r->settleOn(n);
    state.PauseTiming();
    // Read while the long line is still shown. The switch back to the short line is untimed and
    // gives the next iteration the same starting point.
    built = r->view->transcriptColumn()->builtCount();
    r->controller->openLine(QStringLiteral("wc-short"));
    r->settleOn(2);
    state.ResumeTiming();
  }
  state.counters["messages"] = n;
  state.counters["built_entries"] = built;
}
BENCHMARK(BM_OpenLongLineToFirstPaint)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the same transcript as one Markdown document in one browser.
void BM_OneTextBrowserWithTheWholeTranscript(benchmark::State& state) {
  // Texts come from messageJson, so the floor shows the same message contents as the view. The
  // modules are flattened into paragraphs and lists: 2,000 messages hold 1,000 narrator replies
  // and so 10,000 modules.
  const int n = int(state.range(0));
  QString whole;
  for (int i = 0; i < n; ++i) {
    const Json m = messageJson(i);
    whole += (i % 2 == 0 ? QStringLiteral("**你**：") : QString()) + fromStd(m["content"].get<std::string>()) + QStringLiteral("\n\n");
    if (i % 2 == 1)
      for (int j = 0; j < 10; ++j) whole += QStringLiteral("📊 模块%1\n\n- 体力 %2\n- 钱 3 贯\n\n").arg(j).arg(60 + j);
  }
  QWidget host;
  host.resize(560, 900);
  auto* layout = new QVBoxLayout(&host);
  auto* browser = new QTextBrowser(&host);
  layout->addWidget(browser);
  host.show();
  for (auto _ : state) {
    browser->setMarkdown(whole);
    // Layout and paint are forced here so that they count in this iteration. The clear that
    // follows is untimed and makes the next setMarkdown start from an empty document.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    host.repaint();
    state.PauseTiming();
    browser->clear();
    host.repaint();
    state.ResumeTiming();
  }
  state.counters["chars"] = double(whole.size());
}
BENCHMARK(BM_OneTextBrowserWithTheWholeTranscript)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReplyStreamingIntoALineOf300(benchmark::State& state) {
  static ViewRig* r = new ViewRig(documentOf({{QStringLiteral("wc-line"), 300}}, QStringLiteral("wc-line")));
  const QString reply = recordedReply();
  FakeReply stream;
  stream.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  // Division rounded up, so there are at most 2,000 pieces and the last may be shorter. A text of
  // 15,000 units would give a step of 8 and 1,875 pieces, which is why the real number is counted
  // and reported.
  const qsizetype step = (reply.size() + 1999) / 2000;
  int chunks = 0;
  for (qsizetype i = 0; i < reply.size(); i += step, ++chunks) stream.chunk(contentDelta(reply.mid(i, step))).pause(1);
  stream.chunk("data: [DONE]\n\n").endChunks().close();
  r->server.setHandler([stream](const FakeRequest&) { return stream; });
  // The view's coalescing timer.
  QTimer* coalesce = r->view->findChild<QTimer*>(QStringLiteral("world-refresh-timer"), Qt::FindDirectChildrenOnly);
  // Without the timer, notify would have no receiver to match and the rebuild figures would read
  // zero, so the run ends with an error instead.
  if (!coalesce) {
    state.SkipWithError("no coalescing timer");
    return;
  }
  double frames = 0;
  int builtBefore = 0, kept = 0;
  for (auto _ : state) {
    app()->rebuildMs.clear();
    app()->paintMs.clear();
    // A QPointer turns null when its widget is destroyed, which shows after the turn which entries
    // survived. Entries that are not built come back null and are left out.
    QList<QPointer<QWidget>> before;
    WorldTranscriptColumn* column = r->view->transcriptColumn();
    for (int i = 0; i < column->count(); ++i)
      if (QWidget* e = column->entry(i)) before.append(e);
    // Recording covers the turn and the settle after it, so the last refresh is counted. It is
    // switched off before the cleanup below, whose rebuilds don't belong to the turn.
    app()->timed = coalesce;
    app()->painted = &r->host;
    QElapsedTimer turn;
    turn.start();
    runTask(r->controller->sendPlayerTurn(QStringLiteral("继续")), 400000);
    r->settle();
    // Frames of 16 ms, about 60 a second: a turn of 3,200 ms counts as 200.
    frames = double(turn.elapsed()) / 16.0;
    app()->timed = nullptr;
    app()->painted = nullptr;
    builtBefore = int(before.size());
    kept = int(std::count_if(before.begin(), before.end(), [](const QPointer<QWidget>& w) { return !w.isNull(); }));
    state.PauseTiming();
    // Takes the turn's two messages off again, the player's and the reply. With 302 messages it
    // deletes from index 300, which leaves the original 300.
    const int n = int(r->controller->currentLine()->messages.size());
    r->controller->deleteMessagesFrom(n - 2);
    r->settle();
    state.ResumeTiming();
  }
  // Sorts its own copy, so the recorded order is untouched. For an even count it takes the upper
  // of the two middle values, and no samples give 0.
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  state.counters["chunks"] = chunks;
  state.counters["frames"] = frames;
  state.counters["built_before"] = builtBefore;
  state.counters["kept_after"] = kept;
  // Compare with the frames and chunks counters: coalescing shows as far fewer rebuilds than
  // chunks.
  state.counters["rebuilds"] = double(app()->rebuildMs.size());
  state.counters["rebuild_median_ms"] = median(app()->rebuildMs);
  state.counters["rebuild_max_ms"] = worst(app()->rebuildMs);
  state.counters["paints"] = double(app()->paintMs.size());
  state.counters["paint_median_ms"] = median(app()->paintMs);
}
BENCHMARK(BM_ReplyStreamingIntoALineOf300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Must exist before any widget is created. It also takes Qt's own options out of argc and argv
  // before the benchmark library parses the rest.
  TimingApp app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
