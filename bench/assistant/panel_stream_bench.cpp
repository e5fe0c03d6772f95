// The assistant panel showing a thread of 300 messages with Markdown while
// the newest reply streams: one streamed update (the reply's timeline grows
// by a piece of text) through the coalesced rebuild and the layout it asks
// for. The first rebuild of the whole thread is measured apart.
#include "assistant/ui/assistant_panel.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace pnd;

namespace {

const int kMessages = qEnvironmentVariableIsSet("PND_BENCH_MESSAGES") ? qEnvironmentVariableIntValue("PND_BENCH_MESSAGES") : 300;

QString markdownReply(int i) {
  return QStringLiteral("## 第%1章 风起\n\n雨夜里，他推开那扇门，**灯还亮着**。\n\n- 伏笔：玉佩\n- 冲突：追兵\n\n> 她说：“别回头。”\n\n`代码`与[链接](https://example.com/%1)")
      .arg(i);
}

std::unique_ptr<AssistantSession> startedSession(AiConversationStore& store, ConversationList& list) {
  AssistantSessionInputs in;
  in.conversationStore = &store;
  in.conversationList = &list;
  auto session = std::make_unique<AssistantSession>(std::move(in));
  session->initialize();
  return session;
}

struct Rig {
  Rig() {
    for (int i = 0; i < kMessages - 1; ++i) {
      if (i % 2 == 0) {
        thread.messages << ThreadMessage::user(QStringLiteral("第 %1 条指令：把这一段改得紧一些。").arg(i));
      } else {
        ThreadMessage reply;
        reply.content = markdownReply(i);
        reply.contextTokens = 12000 + i;
        thread.messages << reply;
      }
    }
    ThreadMessage live;
    live.pending = true;
    live.working = true;
    TimelineStep read;
    read.kind = QStringLiteral("tool");
    read.text = QStringLiteral("读取 章节内容/第1章.md");
    live.toolSteps << read;
    TimelineStep stream;
    stream.kind = QStringLiteral("stream");
    live.toolSteps << stream;
    thread.messages << live;
    snapshot_ = thread.messages;
    host.resize(560, 900);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    panel = new AiAssistantPanel({}, *session, &host);
    layout->addWidget(panel);
    // The loaded file holds no conversation: put the thread back.
    thread.messages = messages();
    thread.running = true;
    host.show();
    panel->rebuildNow();
    QCoreApplication::processEvents();
  }
  QList<ThreadMessage> messages() const { return snapshot_; }

  QTemporaryDir dir;
  AiConversationStore store{dir.path() + QStringLiteral("/ai_conversations.json")};
  ConversationList list;
  std::unique_ptr<AssistantSession> session = startedSession(store, list);
  AssistantThread& thread = session->thread();
  QWidget host;
  AiAssistantPanel* panel = nullptr;
  QList<ThreadMessage> snapshot_;
};

Rig& rig() {
  static Rig* r = nullptr;
  if (!r) {
    r = new Rig;
  }
  return *r;
}

// The newest reply's streamed text grows by one piece, as a status event does.
void streamOnePiece(Rig& r) {
  ThreadMessage m = r.thread.messages.last();
  m.toolSteps.last().text += QStringLiteral("门外忽然传来三声急促的敲门声");
  r.thread.messages.last() = m;
}

void BM_StreamedUpdate(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    streamOnePiece(r);
    r.panel->rebuildNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  state.counters["rendered"] = r.panel->lastRenderedCount();
  state.counters["messages"] = double(r.thread.messages.size());
}
BENCHMARK(BM_StreamedUpdate)->Unit(benchmark::kMillisecond);

// The same update without the layout pass: what the rebuild itself costs.
void BM_StreamedUpdateRebuildOnly(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    streamOnePiece(r);
    r.panel->rebuildNow();
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}
BENCHMARK(BM_StreamedUpdateRebuildOnly)->Unit(benchmark::kMillisecond);

void BM_FirstBuildOfTheThread(benchmark::State& state) {
  Rig& r = rig();
  int round = 0;
  for (auto _ : state) {
    // Another conversation id forces every bubble to be drawn again.
    r.thread.activeConversationId = QStringLiteral("c-%1").arg(++round);
    r.panel->rebuildNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["rendered"] = r.panel->lastRenderedCount();
}
BENCHMARK(BM_FirstBuildOfTheThread)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
