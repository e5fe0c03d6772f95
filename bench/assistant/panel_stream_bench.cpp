// The assistant panel showing a thread of 300 messages with Markdown while
// the newest reply streams: one streamed update (the reply's timeline grows
// by a piece of text) through the coalesced rebuild and the layout it asks
// for. The first rebuild of the whole thread is measured apart, and so is
// opening a saved conversation of 300 messages from the conversation list
// (the switch, the rebuild, the layout and the first paint), with the
// process's memory after it.
#include "assistant/ui/assistant_panel.h"
#include "resident_memory.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace pnd;
using pnd::bench::residentMb;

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

// A saved file of two conversations, a short one shown and one of 300
// messages (Markdown replies, about 250 characters each) to open.
struct OpenRig {
  OpenRig() {
    AiConversation shortOne;
    shortOne.id = QStringLiteral("conv-short");
    shortOne.title = QStringLiteral("短对话");
    shortOne.messages << StoredMessage{QStringLiteral("你好"), true} << StoredMessage{QStringLiteral("你好，有什么要写的？"), false};
    AiConversation longOne;
    longOne.id = QStringLiteral("conv-long");
    longOne.title = QStringLiteral("长对话");
    for (int i = 0; i < 300; ++i) {
      StoredMessage m;
      m.isUser = i % 2 == 0;
      m.content = m.isUser ? QStringLiteral("第 %1 条指令：把这一段改得紧一些，节奏快一点。").arg(i) : markdownReply(i).repeated(2);
      if (!m.isUser) m.contextTokens = 12000 + i;
      longOne.messages << m;
    }
    AiConversationStore writer(file);
    writer.save(shortOne.id, {shortOne, longOne});
    session = startedSession(store, list);
    host.resize(560, 900);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    panel = new AiAssistantPanel({}, *session, &host);
    layout->addWidget(panel);
    host.show();
    settle();
  }
  void settle() {
    panel->rebuildNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    host.repaint();
  }
  QTemporaryDir dir;
  QString file = dir.path() + QStringLiteral("/ai_conversations.json");
  AiConversationStore store{file};
  ConversationList list;
  std::unique_ptr<AssistantSession> session;
  QWidget host;
  AiAssistantPanel* panel = nullptr;
};

void BM_OpenConversationOf300(benchmark::State& state) {
  static OpenRig* r = new OpenRig;
  const double before = residentMb();
  int rendered = 0;
  for (auto _ : state) {
    r->session->conversations().switchConversation(QStringLiteral("conv-long"));
    r->settle();
    rendered = r->panel->lastRenderedCount();
    state.PauseTiming();
    r->session->conversations().switchConversation(QStringLiteral("conv-short"));
    r->settle();
    state.ResumeTiming();
  }
  r->session->conversations().switchConversation(QStringLiteral("conv-long"));
  r->settle();
  state.counters["rendered"] = rendered;
  state.counters["rss_before_mb"] = before;
  state.counters["rss_shown_mb"] = residentMb();
}
BENCHMARK(BM_OpenConversationOf300)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
