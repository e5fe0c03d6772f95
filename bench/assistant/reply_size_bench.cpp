// A model's reply of 1, 5 and 20 MB on the wire (content deltas of 8 KB,
// sent as fast as the loopback allows) streamed into the assistant panel
// through the real session, client and parser, from the scripted model
// server on a thread of its own. For each size:
//
//   stream   the longest frame while the reply streams and settles: the
//            longest time the interface thread spent in one event (no
//            frame can be drawn meanwhile), and the longest wait of a 4 ms
//            timer past its time (which also counts work between events);
//   restore  the same reply stored in the conversation file, restored as
//            at a start (read in the background): the first frame, the time
//            until the reply is drawn, and the longest event meanwhile;
//   floor    the same text set into a plain QTextBrowser in one step
//            (setMarkdown, its layout and its first frame), in the same run.
//
//   bench_reply_size [sizes in MB…]     (default: 1 5 20)
//
// Prints, per size, the floor first and our figures beside it.
#include <gtest/gtest.h>

#include "panel_rig.h"
#include "shell/ui/theme_controller.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <execinfo.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <cstdio>

using namespace pnd;
using namespace pnd::test;
using Clock = std::chrono::steady_clock;

namespace {

// The longest outermost event of the interface thread while `watching`.
class BenchApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!watching || depth_ > 0 || QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
    // Named before it is handled: a receiver may go in its own event.
    const int type = int(event->type());
    QByteArray who = QByteArray(receiver->metaObject()->className()) + ' ' + receiver->objectName().toUtf8();
    if (const auto* timer = qobject_cast<QTimer*>(receiver)) who += " every " + QByteArray::number(timer->interval()) + " ms";
    for (QObject* up = receiver->parent(); up && who.size() < 200; up = up->parent())
      who += QByteArray(" < ") + up->metaObject()->className() + ' ' + up->objectName().toUtf8();
    ++depth_;
    const auto start = Clock::now();
    eventStartNs = start.time_since_epoch().count();
    const bool ok = QApplication::notify(receiver, event);
    eventStartNs = 0;
    --depth_;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // PND_BENCH_SLOW_MS: every event over that bound, by receiver.
    static const double slow = qEnvironmentVariableIsSet("PND_BENCH_SLOW_MS") ? qEnvironmentVariableIntValue("PND_BENCH_SLOW_MS") : 0;
    if (slow > 0 && ms > slow) std::fprintf(stderr, "slow event %d %.1f ms: %s\n", type, ms, who.constData());
    if (ms > longestEventMs) {
      longestEventMs = ms;
      longestWho = QByteArray::number(type) + ' ' + who;
    }
    return ok;
  }
  bool watching = false;
  std::atomic<long long> eventStartNs{0};
  double longestEventMs = 0;
  QByteArray longestWho;

 private:
  int depth_ = 0;
};

BenchApp* app() { return static_cast<BenchApp*>(QCoreApplication::instance()); }

// PND_BENCH_WATCHDOG=ms: the interface thread's stack when one event has
// run that long (diagnostics).
void dumpStack(int) {
  void* frames[80];
  const int n = backtrace(frames, 80);
  const char head[] = "== interface thread held ==\n";
  (void)!write(2, head, sizeof head - 1);
  backtrace_symbols_fd(frames, n, 2);
}

// A ticking 4 ms timer: how late it came at worst.
struct LateTicks {
  LateTicks() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(4);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const double ms = clock.nsecsElapsed() / 1e6;
      worst = std::max(worst, ms - 4.0);
      clock.restart();
    });
  }
  void start() {
    worst = 0;
    clock.restart();
    timer.start();
  }
  void stop() { timer.stop(); }
  QTimer timer;
  QElapsedTimer clock;
  double worst = 0;
};

// A reply of about `bytes` bytes of content on the wire, in deltas of
// about 8 KB: paragraphs of Markdown, a heading now and then, lists, a
// quote, a fenced block.
QList<QByteArray> replyEvents(qsizetype bytes, QString* all) {
  QList<QByteArray> events;
  const QString sentence = QStringLiteral("雨夜里，他推开那扇门，灯还亮着，远处传来三声急促的敲门声。");
  qsizetype sent = 0;
  for (int i = 0; sent < bytes; ++i) {
    QString piece;
    if (i % 40 == 0) piece += QStringLiteral("## 第%1节 风起\n\n").arg(i / 40 + 1);
    while (piece.toUtf8().size() < 8000) {
      switch (i % 7) {
        case 3: piece += QStringLiteral("- 伏笔：") + sentence + QStringLiteral("\n- 冲突：**追兵**到了门外\n\n"); break;
        case 5: piece += QStringLiteral("> 她说：“别回头。”") + sentence + QStringLiteral("\n\n"); break;
        default: piece += sentence.repeated(6) + QStringLiteral("\n\n"); break;
      }
    }
    if (i % 25 == 24) piece += QStringLiteral("```\n门外的人影\n\n还在\n```\n\n");
    *all += piece;
    const QByteArray line = contentDelta(piece);
    sent += piece.toUtf8().size();
    events << line;
  }
  events << dataLine(choiceDelta(Json::object(), "stop")) << QByteArray("data: [DONE]\n\n");
  return events;
}

void runFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct StreamFigures {
  double longestEventMs = 0;
  double latestTickMs = 0;
  double streamedMs = 0;
  qsizetype chars = 0;
  QByteArray who;
};

StreamFigures streamInto(qsizetype bytes, QString* text) {
  PanelRig rig({.withNovel = false});
  rig.host.resize(560, 900);
  rig.server.enqueue(FakeReply::sse(replyEvents(bytes, text), 200, 0));
  rig.server.setHandler([](const FakeRequest&) { return answerReply(QStringLiteral("好的。")); });
  QThread serverThread;
  rig.server.moveToThread(&serverThread);
  serverThread.start();
  runFor(300);
  LateTicks ticks;
  StreamFigures f;
  app()->longestEventMs = 0;
  app()->watching = true;
  ticks.start();
  QElapsedTimer clock;
  clock.start();
  rig.typeAndEnter(QStringLiteral("写一个很长的回答。"));
  while (!rig.thread().running && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  while (rig.thread().running && clock.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  f.streamedMs = clock.elapsed();
  // The settling and the frames after it.
  runFor(1500);
  ticks.stop();
  app()->watching = false;
  f.longestEventMs = app()->longestEventMs;
  f.who = app()->longestWho;
  f.latestTickMs = ticks.worst;
  f.chars = rig.thread().messages.isEmpty() ? 0 : rig.thread().messages.last().content.size();
  // The server's thread gives its objects back before it ends.
  QMetaObject::invokeMethod(&rig.server, [&rig] { rig.server.moveToThread(QCoreApplication::instance()->thread()); },
                            Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();
  // The reply is stored: the last conversation of the next start.
  rig.session->conversations().saveIfChanged(true);
  rig.store.waitForFlush();
  return f;
}

// The stored conversation restored as at a start (the sessions read the
// file in the background): the window's first frame after the session and
// panel are made, and the time until the reply's last part is drawn, with
// the longest event meanwhile.
struct OpenFigures {
  double firstFrameMs = 0;
  double shownMs = 0;
  double longestEventMs = 0;
};

OpenFigures openStored(const QString& text) {
  StoreWorld world;
  const QString file = world.home.appSupport() + QStringLiteral("/ai_conversations.json");
  {
    AiConversation c;
    c.id = QStringLiteral("conv-long");
    c.title = QStringLiteral("长回答");
    c.messages << StoredMessage{QStringLiteral("写一个很长的回答。"), true} << StoredMessage{text, false};
    AiConversationStore(file).save(c.id, {c});
  }
  QWidget host;
  host.resize(560, 900);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  host.show();
  runFor(200);
  OpenFigures f;
  AssistantSessions sessions(file);
  sessions.setRestoreInBackground(true);
  app()->longestEventMs = 0;
  app()->watching = true;
  QElapsedTimer clock;
  clock.start();
  AssistantSession& session = sessions.sessionFor(QString(), {});
  auto* panel = new AiAssistantPanel({}, session, &host);
  layout->addWidget(panel);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  host.repaint();
  f.firstFrameMs = clock.nsecsElapsed() / 1e6;
  while (clock.elapsed() < 120000 && !host.findChild<QWidget*>(QStringLiteral("ai-reply-markdown")))
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  host.repaint();
  f.shownMs = clock.nsecsElapsed() / 1e6;
  app()->watching = false;
  f.longestEventMs = app()->longestEventMs;
  delete panel;
  return f;
}

// The floor: the same text in a plain QTextBrowser, in one step.
double floorBrowser(const QString& text) {
  QTextBrowser browser;
  browser.resize(560, 900);
  browser.show();
  runFor(100);
  QElapsedTimer clock;
  clock.start();
  browser.setMarkdown(text);
  (void)browser.document()->documentLayout()->documentSize();
  browser.repaint();
  return clock.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  BenchApp a(argc, argv);
  AppThemeController theme(nullptr, &a);
  theme.refresh();
  QList<double> sizes;
  for (int i = 1; i < argc; ++i) sizes << std::atof(argv[i]);
  if (sizes.isEmpty()) sizes = {1, 5, 20};
  std::atomic<bool> watching{qEnvironmentVariableIsSet("PND_BENCH_WATCHDOG")};
  std::thread watchdog;
  if (watching) {
    void* warm[2];
    (void)backtrace(warm, 2);
    std::signal(SIGUSR1, dumpStack);
    const pthread_t ui = pthread_self();
    const long long bound = qEnvironmentVariableIntValue("PND_BENCH_WATCHDOG") * 1'000'000LL;
    watchdog = std::thread([&watching, ui, bound] {
      long long reported = 0;
      while (watching) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const long long start = app()->eventStartNs;
        if (start != 0 && start != reported && Clock::now().time_since_epoch().count() - start > bound) {
          reported = start;
          pthread_kill(ui, SIGUSR1);
        }
      }
    });
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 1) load[0] = -1;
  std::printf("load %.2f\n", load[0]);
  for (const double mb : sizes) {
    QString text;
    const StreamFigures s = streamInto(qsizetype(mb * 1024 * 1024), &text);
    const double floor = floorBrowser(text);
    const OpenFigures open = openStored(text);
    std::printf("%.0f MB (%lld chars): floor QTextBrowser one step %.1f ms | stream longest event %.1f ms (%.3fx floor), "
                "latest 4 ms tick %.1f ms, streamed in %.0f ms | restore: first frame %.1f ms, reply shown %.1f ms "
                "(%.3fx floor), longest event %.1f ms\n",
                mb, static_cast<long long>(s.chars), floor, s.longestEventMs, s.longestEventMs / floor, s.latestTickMs,
                s.streamedMs, open.firstFrameMs, open.shownMs, open.shownMs / floor, open.longestEventMs);
    std::printf("  longest event: %s\n", s.who.constData());
    std::fflush(stdout);
  }
  watching = false;
  if (watchdog.joinable()) watchdog.join();
  return 0;
}
