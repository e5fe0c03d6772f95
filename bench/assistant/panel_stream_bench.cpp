// The assistant panel showing a thread of 300 messages with Markdown while
// the newest reply streams: one streamed update (the reply's timeline grows
// by a piece of text) through the coalesced rebuild and the layout it asks
// for. The first rebuild of the whole thread is measured apart, and so is
// opening a saved conversation of 300 messages from the conversation list
// (the switch, the rebuild, the layout and the first paint), with the
// process's memory after it.
#include "assistant/ui/assistant_panel.h"
#include "resident_memory.h"
#include "assistant/conversation_text_index.h"
#include "assistant/ui/lists/conversation_list_view.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QProcess>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include "shell/ui/chat/follow_latest_scroller.h"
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
  explicit OpenRig(int messages = 300) {
    AiConversation shortOne;
    shortOne.id = QStringLiteral("conv-short");
    shortOne.title = QStringLiteral("短对话");
    shortOne.messages << StoredMessage{QStringLiteral("你好"), true} << StoredMessage{QStringLiteral("你好，有什么要写的？"), false};
    AiConversation longOne;
    longOne.id = QStringLiteral("conv-long");
    longOne.title = QStringLiteral("长对话");
    for (int i = 0; i < messages; ++i) {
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

// A conversation of 10,000 messages opened from the list (the newest
// window shown), then every message shown and the thread scrolled from its
// top to its end a screen at a time: the memory held at the open, and the
// most held while scrolling.
void BM_OpenConversationOf10000(benchmark::State& state) {
  static OpenRig* r = new OpenRig(10000);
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
  const double opened = residentMb();
  state.counters["rendered"] = rendered;
  state.counters["rss_opened_mb"] = opened;
  // Every message shown ("加载更早的 …" until the first), then top to end.
  while (r->panel->firstShownIndex() > 0) {
    if (auto* more = r->panel->findChild<QPushButton*>(QStringLiteral("ai-load-more"))) more->click();
    r->settle();
  }
  r->panel->scroller()->stopFollowing();
  QScrollBar* bar = r->panel->messageArea()->verticalScrollBar();
  bar->setValue(0);
  r->settle();
  double most = residentMb();
  const int view = r->panel->messageArea()->viewport()->height();
  for (int guard = 0; guard < 100000 && bar->value() < bar->maximum(); ++guard) {
    bar->setValue(std::min(bar->maximum(), bar->value() + view));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    if (guard % 20 == 0) most = std::max(most, residentMb());
  }
  most = std::max(most, residentMb());
  state.counters["rss_scrolled_peak_mb"] = most;
  state.counters["rss_growth_mb"] = most - opened;
  state.counters["built_at_end"] = r->panel->builtCount();
}
BENCHMARK(BM_OpenConversationOf10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first search keystroke of a new run over 500 saved conversations
// (20 messages of about 300 characters each; only the active one's
// messages read at the start): with the search texts kept beside the file
// (the second run on), and without them (every conversation not opened
// read and parsed from the file, as the first run does). Floor: `grep -F -c`
// of the query over the conversation file, process start included.
struct SearchRig {
  SearchRig() {
    QList<AiConversation> all;
    const QString line = QStringLiteral("林舟推开城门，雨水顺着檐角落下，远处传来马蹄声。");
    for (int i = 0; i < 500; ++i) {
      AiConversation c;
      c.id = QStringLiteral("conv-%1").arg(i);
      c.title = QStringLiteral("第 %1 章的修改").arg(i);
      c.updatedAt = MicroTime::fromMillis(1000000 + i);
      for (int m = 0; m < 20; ++m) {
        StoredMessage st;
        st.isUser = m % 2 == 0;
        st.content = line.repeated(12) + QString::number(i * 100 + m);
        if (!st.isUser) st.processContent = QStringLiteral("先想想节奏。").repeated(10);
        c.messages << st;
      }
      all << c;
    }
    all[321].messages[5].content += QStringLiteral("青铜门");
    AiConversationStore(file).save(all.first().id, all);
  }
  QTemporaryDir dir;
  QString file = dir.path() + QStringLiteral("/ai_conversations.json");
};

SearchRig& searchRig() {
  static SearchRig* r = new SearchRig;
  return *r;
}

void firstSearch(benchmark::State& state, bool keptTexts) {
  SearchRig& rig = searchRig();
  int hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!keptTexts) QFile::remove(rig.file + QStringLiteral(".search"));
    AiConversationStore store(rig.file);
    const LoadedConversations loaded = store.load();
    ConversationSearchIndex index;
    index.readMessages = [&store](const AiConversation& c) { return store.messagesOf(c); };
    index.stored = keptTexts ? &store.textIndex() : nullptr;
    index.reset(loaded.conversations);
    state.ResumeTiming();
    hits = int(index.matches(QStringLiteral("青铜门")).size());
    state.PauseTiming();
    ConversationTextIndex::waitForWrites();
    state.ResumeTiming();
  }
  state.counters["hits"] = hits;
  state.counters["file_MB"] = double(QFileInfo(rig.file).size()) / 1e6;
}

// One search, so the texts are kept beside the file for the runs measured.
void keepSearchTexts() {
  AiConversationStore store(searchRig().file);
  const LoadedConversations loaded = store.load();
  ConversationSearchIndex index;
  index.readMessages = [&store](const AiConversation& c) { return store.messagesOf(c); };
  index.stored = &store.textIndex();
  index.reset(loaded.conversations);
  (void)index.matches(QStringLiteral("门"));
  ConversationTextIndex::waitForWrites();
}

void BM_FirstSearchOf500WithKeptTexts(benchmark::State& state) {
  keepSearchTexts();
  firstSearch(state, true);
}
BENCHMARK(BM_FirstSearchOf500WithKeptTexts)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_FirstSearchOf500ReadingEveryConversation(benchmark::State& state) { firstSearch(state, false); }
BENCHMARK(BM_FirstSearchOf500ReadingEveryConversation)->Unit(benchmark::kMillisecond)->Iterations(8);

// The conversation list of the panel over those 500 conversations, search
// texts kept: the list handed to the view and drawn (open), then the first
// search keystroke through the view's field and the frame after it.
void BM_ConversationListOf500(benchmark::State& state) {
  SearchRig& rig = searchRig();
  keepSearchTexts();
  double open = 0, key = 0;
  int rows = 0, hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AiConversationStore store(rig.file);
    const LoadedConversations loaded = store.load();
    QWidget host;
    host.resize(320, 900);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ConversationListView({}, &host);
    view->setMessageReader([&store](const AiConversation& c) { return store.messagesOf(c); });
    view->setTextIndex(&store.textIndex());
    layout->addWidget(view);
    host.show();
    QCoreApplication::processEvents();
    auto drawn = [&host] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      host.repaint();
    };
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    view->setConversations(loaded.conversations, loaded.conversations.first().id);
    drawn();
    open += clock.nsecsElapsed() / 1e6;
    view->openSearch();
    drawn();
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("ai-conversations-search-field"));
    clock.restart();
    field->setText(QStringLiteral("青铜门"));
    drawn();
    key += clock.nsecsElapsed() / 1e6;
    state.PauseTiming();
    rows = int(view->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^ai-conversation-conv-\\d+$"))).size());
    hits = int(view->visibleIds().size());
    ConversationTextIndex::waitForWrites();
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["open_ms"] = open / n;
  state.counters["first_key_ms"] = key / n;
  state.counters["rows_made_after_key"] = rows;
  state.counters["hits"] = hits;
}
BENCHMARK(BM_ConversationListOf500)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_FloorGrepTheConversationFile(benchmark::State& state) {
  SearchRig& rig = searchRig();
  for (auto _ : state) {
    QProcess grep;
    grep.start(QStringLiteral("grep"), {QStringLiteral("-F"), QStringLiteral("-c"), QStringLiteral("青铜门"), rig.file});
    if (!grep.waitForFinished(-1) || grep.exitCode() != 0) {
      state.SkipWithError("grep failed");
      break;
    }
  }
}
BENCHMARK(BM_FloorGrepTheConversationFile)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
