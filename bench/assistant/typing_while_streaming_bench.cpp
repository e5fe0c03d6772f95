// Typing into the open chapter while the assistant streams a long answer:
// key → glyph, idle and while a 50,000-character answer streams from the
// scripted model server on 127.0.0.1, in one window holding the chapter
// page and the assistant panel, as the workbench does, under the
// application's theme.
//
// A thread of its own posts a key to the chapter's text area every few
// milliseconds, as the window system hands keys over whatever the interface
// thread is doing; a key counts from the moment it was posted to the end of
// the first frame (the window's update request) after it in which the text
// area was painted.
//
//   bench_typing_while_streaming [agent|chat] [pieces] [pause-ms]
//
// agent: the panel of an open novel (an agent turn, the answer settling at
// the end); chat: the panel without a novel (the answer streams into the
// bubble). Prints the figures of each phase and the ratio of the streaming
// phase's 99th percentile to the idle one.
//
// Diagnostics: PND_BENCH_STALLS=1 lists the keys that waited over 16 ms
// (PND_BENCH_STALLS=4, over 4 ms);
// PND_BENCH_SLOW_EVENTS=1 names each event that held the interface thread
// over 8 ms (PND_BENCH_SLOW_MS another bound), and the events it sent that
// took over 1 ms (PND_BENCH_INNER_MS another bound); PND_BENCH_WATCHDOG=1
// prints the interface thread's stack when a key has waited 20 ms with no
// event handled (work outside any event, or a system call inside one),
// PND_BENCH_WATCHDOG=8 also when an outermost event has run for 8 ms;
// PND_BENCH_GAPS=1 sums, for each key that waited over 16 ms
// (PND_BENCH_GAPS=4, over 4 ms), the events handled between the frame
// before and the one that drew it, by kind and receiver (a flood of small
// ones, or time outside events); PND_BENCH_DUMP=file writes every key's
// number, phase, time after the send and wait.
#include <gtest/gtest.h>

#include "panel_rig.h"
#include "shell/ui/theme_controller.h"
#include "writing/ui/chapter_editor_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <csignal>
#include <execinfo.h>
#include <map>
#include <pthread.h>
#include <unistd.h>

using namespace pnd;
using namespace pnd::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kKeyIntervalMs = 12;
constexpr int kParagraphKeys = 80;  // characters of a paragraph

struct Probe {
  QWidget* window = nullptr;
  QWidget* textArea = nullptr;
  QWidget* viewport = nullptr;
  std::mutex lock;
  std::vector<Clock::time_point> posted;  // by key number
  std::vector<int> delivered;             // keys handled, not yet drawn
  bool paintedSince = false;
  std::vector<double> latencies;          // ms, by the order they were drawn
  std::vector<int> drawnKeys;
};

Probe probe;

// Diagnostics: where the interface thread is when it has handled no event
// for a while (PND_BENCH_WATCHDOG).
std::atomic<long long> lastEventNs{0};
// When the interface thread's outermost event began, 0 between events
// (PND_BENCH_WATCHDOG=ms: the stack of an outermost event running longer).
std::atomic<long long> outerEventNs{0};
long long nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
void dumpStack(int) {
  void* frames[120];
  const int n = backtrace(frames, 120);
  const char head[] = "== interface thread held ==\n";
  (void)!write(2, head, sizeof head - 1);
  backtrace_symbols_fd(frames, n, 2);
}

class BenchApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    // Only the interface thread's events: the model server's own thread
    // would count in its figures otherwise.
    if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
    lastEventNs = nowNs();
    static const bool gaps = qEnvironmentVariableIsSet("PND_BENCH_GAPS") || qEnvironmentVariableIntValue("PND_BENCH_WATCHDOG") > 1;
    if (gaps && depth_ == 0) {
      outerEventNs = lastEventNs.load();
      const auto start = Clock::now();
      const QByteArray who = QByteArray::number(int(event->type())) + ' ' + receiver->metaObject()->className() + ' ' +
                             receiver->objectName().toUtf8();
      outerWho_ = who;
      outerStart_ = start;
      const bool ok = traced(receiver, event);
      outerEventNs = 0;
      Span& span = spans_[who];
      ++span.count;
      span.ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      return ok;
    }
    return traced(receiver, event);
  }

 private:
  // The slow-event trace, under the gaps' and the watchdog's accounting.
  bool traced(QObject* receiver, QEvent* event) {
    static const bool traceSlow = qEnvironmentVariableIsSet("PND_BENCH_SLOW_EVENTS");
    if (traceSlow && depth_ == 0) {
      // The events that held the interface thread longest, outermost only.
      ++depth_;
      const auto start = Clock::now();
      const QEvent::Type type = event->type();
      QByteArray who = QByteArray(receiver->metaObject()->className()) + ' ' + receiver->objectName().toUtf8();
      if (const auto* timer = qobject_cast<QTimer*>(receiver)) who += "(every " + QByteArray::number(timer->interval()) + " ms)";
      for (QObject* up = receiver->parent(); up && who.size() < 200; up = up->parent())
        who += QByteArray(" < ") + up->metaObject()->className() + ' ' + up->objectName().toUtf8();
      inner_.clear();
      const bool ok = dispatch(receiver, event);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      --depth_;
      static const double slowMs =
          qEnvironmentVariableIsSet("PND_BENCH_SLOW_MS") ? qEnvironmentVariable("PND_BENCH_SLOW_MS").toDouble() : 8.0;
      if (ms > slowMs) {
        std::fprintf(stderr, "slow event %d to %s: %.1f ms\n", int(type), who.constData(), ms);
        for (const QByteArray& line : inner_) std::fprintf(stderr, "  %s\n", line.constData());
      }
      return ok;
    }
    if (traceSlow && depth_ == 1) {
      // Within a slow event, the events it sent that took over 1 ms.
      ++depth_;
      const auto start = Clock::now();
      const QEvent::Type type = event->type();
      QByteArray who = QByteArray(receiver->metaObject()->className()) + ' ' + receiver->objectName().toUtf8();
      for (QObject* up = receiver->parent(); up && who.size() < 120; up = up->parent())
        who += QByteArray(" < ") + up->metaObject()->className() + ' ' + up->objectName().toUtf8();
      const bool ok = dispatch(receiver, event);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      --depth_;
      static const double innerMs =
          qEnvironmentVariableIsSet("PND_BENCH_INNER_MS") ? qEnvironmentVariable("PND_BENCH_INNER_MS").toDouble() : 1.0;
      if (ms > innerMs) inner_.push_back("event " + QByteArray::number(int(type)) + " to " + who + ": " + QByteArray::number(ms, 'f', 1) + " ms");
      return ok;
    }
    ++depth_;
    const bool ok = dispatch(receiver, event);
    --depth_;
    return ok;
  }

  struct Span {
    int count = 0;
    double ms = 0;
  };
  int depth_ = 0;
  std::vector<QByteArray> inner_;
  std::map<QByteArray, Span> spans_;
  Clock::time_point lastFrame_ = Clock::now();
  QByteArray outerWho_;
  Clock::time_point outerStart_;
  // Called with the probe locked, at a frame that draws keys.
  void reportGap(Clock::time_point now) {
    double longest = 0;
    for (const int k : probe.delivered)
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - probe.posted[size_t(k)]).count());
    static const double gapBound =
        qEnvironmentVariableIntValue("PND_BENCH_GAPS") > 1 ? qEnvironmentVariableIntValue("PND_BENCH_GAPS") : 16.0;
    if (longest > gapBound && qEnvironmentVariableIsSet("PND_BENCH_GAPS")) {
      double inEvents = 0;
      for (const auto& [who, span] : spans_) inEvents += span.ms;
      std::fprintf(stderr, "gap: key waited %.1f ms; %.1f ms since the last frame, %.1f ms of it in events%s:\n", longest,
                   std::chrono::duration<double, std::milli>(now - lastFrame_).count(), inEvents,
                   depth_ > 1 ? " (this frame inside another event)" : "");
      if (depth_ > 1) {
        std::fprintf(stderr, "  inside %s, running for %.1f ms\n", outerWho_.constData(),
                     std::chrono::duration<double, std::milli>(now - outerStart_).count());
        static bool once = false;
        if (!once) {
          once = true;
          dumpStack(0);
        }
      }
      for (const auto& [who, span] : spans_)
        if (span.ms > 0.5 || span.count > 5) std::fprintf(stderr, "  %5d × %s: %.1f ms\n", span.count, who.constData(), span.ms);
    }
    spans_.clear();
    lastFrame_ = now;
  }
  bool dispatch(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress && receiver == probe.textArea) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool ok = QApplication::notify(receiver, event);
      if (key->text() == QStringLiteral("字")) probe.delivered.push_back(int(key->nativeScanCode()));
      return ok;
    }
    if (type == QEvent::Paint && receiver == probe.viewport && !probe.delivered.empty()) probe.paintedSince = true;
    if (type == QEvent::UpdateRequest && receiver == probe.window) {
      const bool ok = QApplication::notify(receiver, event);
      if (probe.paintedSince && !probe.delivered.empty()) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> g(probe.lock);
        reportGap(now);
        for (const int k : probe.delivered) {
          probe.latencies.push_back(std::chrono::duration<double, std::milli>(now - probe.posted[size_t(k)]).count());
          probe.drawnKeys.push_back(k);
        }
        probe.delivered.clear();
        probe.paintedSince = false;
      }
      return ok;
    }
    return QApplication::notify(receiver, event);
  }
};

// Posts keys until told to stop.
class Typist {
 public:
  void start() {
    running_ = true;
    thread_ = std::thread([this] {
      while (running_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kKeyIntervalMs));
        int k;
        {
          std::lock_guard<std::mutex> g(probe.lock);
          k = int(probe.posted.size());
          probe.posted.push_back(Clock::now());
        }
        QCoreApplication::postEvent(probe.textArea, new QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                                                                  quint32(k), 0, 0, QStringLiteral("字")));
        QCoreApplication::postEvent(probe.textArea, new QKeyEvent(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier,
                                                                  quint32(k), 0, 0, QStringLiteral("字")));
        // A paragraph ends every so many keys, as a writer's do: typed into
        // one paragraph growing for the whole run, each key would lay out a
        // longer line than the one before, and the keys typed while the
        // answer streams (after the idle ones) would cost more for that
        // alone.
        if ((k + 1) % kParagraphKeys == 0) {
          QCoreApplication::postEvent(probe.textArea, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier,
                                                                    QStringLiteral("\r")));
          QCoreApplication::postEvent(probe.textArea, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier,
                                                                    QStringLiteral("\r")));
        }
      }
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> running_{false};
  std::thread thread_;
};

struct Figures {
  size_t keys = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
  size_t over16 = 0;
};

// The figures of the keys posted in the given ranges of key numbers.
Figures figuresOf(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<double> v;
  std::lock_guard<std::mutex> g(probe.lock);
  for (size_t i = 0; i < probe.latencies.size(); ++i)
    for (const auto& [fromKey, toKey] : ranges)
      if (probe.drawnKeys[i] >= fromKey && probe.drawnKeys[i] < toKey) v.push_back(probe.latencies[i]);
  Figures f;
  f.keys = v.size();
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  const auto at = [&v](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
  f.p50 = at(0.5);
  f.p90 = at(0.9);
  f.p99 = at(0.99);
  f.max = v.back();
  f.over16 = size_t(std::count_if(v.begin(), v.end(), [](double x) { return x > 16.0; }));
  return f;
}

void print(const char* phase, const Figures& f) {
  std::printf("%-10s keys=%zu p50=%.2fms p90=%.2fms p99=%.2fms max=%.2fms over16ms=%zu\n", phase, f.keys, f.p50, f.p90,
              f.p99, f.max, f.over16);
}

int keysPosted() {
  std::lock_guard<std::mutex> g(probe.lock);
  return int(probe.posted.size());
}

void runFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QString chapterText() {
  const QString paragraph = QStringLiteral("　　雨下得很急，青石板路上积起了一层薄薄的水光，林晚撑着伞站在客栈门口。\n\n");
  QString s;
  while (s.size() < 20000) s += paragraph;
  return s;
}

// An answer of `pieces` pieces of 25 characters, paragraphs of about 300.
QList<QByteArray> answerPieces(int pieces) {
  const QString sentence = QStringLiteral("雨夜里，他推开那扇门，灯还亮着，桌上放着一封没拆的信。");
  QList<QByteArray> events;
  QString all;
  for (int i = 0; i < pieces; ++i) {
    QString piece = sentence.mid((i * 7) % sentence.size(), 25 - (i % 3 == 0 ? 2 : 0));
    while (piece.size() < 23) piece += u'。';
    if (i % 12 == 11) piece += QStringLiteral("\n\n");
    if (i % 120 == 0) piece = QStringLiteral("## 第") + QString::number(i / 120 + 1) + QStringLiteral("节\n\n") + piece;
    all += piece;
    events << contentDelta(piece);
  }
  events << dataLine(choiceDelta(Json::object(), "stop")) << QByteArray("data: [DONE]\n\n");
  std::fprintf(stderr, "answer: %lld characters in %d pieces\n", static_cast<long long>(all.size()), pieces);
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  BenchApp app(argc, argv);
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("agent");
  const int pieces = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int pauseMs = argc > 3 ? std::atoi(argv[3]) : 4;

  // The application's theme, sheet and font, as the program runs with:
  // without them every widget is drawn and styled another way.
  AppThemeController theme(nullptr, &app);
  theme.refresh();
  PanelRigOptions options;
  options.withNovel = mode != QStringLiteral("chat");
  PanelRig rig(options);
  // The chapter page beside the panel, as in the workbench.
  const QString text = chapterText();
  ChapterPageServices services;
  services.reader = [text](QString, ChapterTextHook) -> QCoro::Task<std::optional<QString>> { co_return text; };
  services.writer = [](ProjectDocument d, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
    ChapterWriteOutcome out;
    out.kind = ChapterWriteOutcome::Kind::written;
    out.document = d;
    co_return out;
  };
  ChapterEditorInputs in;
  in.document.id = QStringLiteral("doc:bench");
  in.document.title = QStringLiteral("第1章");
  in.document.filePath = rig.chapterPath();
  auto* page = new ChapterEditorPage(in, services, &rig.host);
  auto* row = qobject_cast<QBoxLayout*>(rig.host.layout());
  row->setDirection(QBoxLayout::LeftToRight);
  row->insertWidget(0, page, 1);
  rig.host.resize(1440, 900);
  while (!page->loaded()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  page->textArea()->moveCursor(QTextCursor::End);
  probe.window = &rig.host;
  probe.textArea = page->textArea();
  probe.viewport = page->textArea()->viewport();
  runFor(500);

  rig.server.enqueue(FakeReply::sse(answerPieces(pieces), 200, pauseMs));
  rig.server.setHandler([](const FakeRequest&) { return answerReply(QStringLiteral("好的。")); });
  // The model server answers from a thread of its own, as a provider is
  // another process: on the interface thread its writes would count as the
  // program's work.
  QThread serverThread;
  rig.server.moveToThread(&serverThread);
  serverThread.start();

  std::atomic<bool> watching{qEnvironmentVariableIsSet("PND_BENCH_WATCHDOG")};
  std::thread watchdog;
  if (watching) {
    // backtrace() loads its unwinder at its first call, which a signal
    // handler must not be the one to do.
    void* warm[2];
    (void)backtrace(warm, 2);
    std::signal(SIGUSR1, dumpStack);
    const pthread_t ui = pthread_self();
    watchdog = std::thread([&watching, ui] {
      long long reported = 0;
      while (watching) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const long long last = lastEventNs;
        static const long long outerBound = qEnvironmentVariableIntValue("PND_BENCH_WATCHDOG") * 1'000'000LL;
        const long long outer = outerEventNs;
        if (outerBound > 1'000'000LL && outer != 0 && nowNs() - outer > outerBound && outer != reported) {
          reported = outer;
          pthread_kill(ui, SIGUSR1);
          continue;
        }
        size_t posted, drawn;
        {
          std::lock_guard<std::mutex> g(probe.lock);
          posted = probe.posted.size();
          drawn = probe.drawnKeys.size();
        }
        // Only while a key waits to be drawn.
        if (posted > drawn + 2 && nowNs() - last > 20'000'000LL && last != reported) {
          reported = last;
          pthread_kill(ui, SIGUSR1);
        }
      }
    });
  }
  // A key event made on the typist's thread asks for the keyboard device,
  // which the toolkit makes the first time, as a child of the application:
  // made here, on the application's thread.
  (void)QInputDevice::primaryKeyboard();
  Typist typist;
  typist.start();
  // Idle: the same typing with nothing streaming, before the answer and
  // after it (so that the machine's drift over the run weighs on both
  // phases alike, and the idle figure rests on about as many keys as the
  // streaming one).
  const int idleMs = qEnvironmentVariableIsSet("PND_BENCH_IDLE_MS") ? qEnvironmentVariableIntValue("PND_BENCH_IDLE_MS") : 5000;
  const int idleFrom = keysPosted();
  runFor(idleMs);
  const int streamFrom = keysPosted();
  // The question is in the box a moment before its Enter, as a writer's
  // last key of it comes before the send; the keys typed into the chapter
  // meanwhile count with the streaming ones.
  rig.composer()->setText(QStringLiteral("把第一章的开头改写得紧一些，写长一点。"));
  runFor(300);
  QElapsedTimer clock;
  clock.start();
  QTest::keyClick(rig.composer()->field(), Qt::Key_Return);
  // Until the reply has settled and a second after (the settled Markdown).
  while (!rig.thread().running && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  while (rig.thread().running && clock.elapsed() < 300000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const qint64 streamedMs = clock.elapsed();
  runFor(1000);
  const int streamTo = keysPosted();
  runFor(idleMs);
  const int afterTo = keysPosted();
  typist.stop();
  watching = false;
  if (watchdog.joinable()) watchdog.join();
  runFor(200);

  const ThreadMessage reply = rig.thread().messages.isEmpty() ? ThreadMessage{} : rig.thread().messages.last();
  std::printf("mode=%s answer=%lld chars streamed in %lld ms\n", qPrintable(mode),
              static_cast<long long>(reply.content.size()), static_cast<long long>(streamedMs));
  const Figures idle = figuresOf({{idleFrom, streamFrom}, {streamTo, afterTo}});
  const Figures streaming = figuresOf({{streamFrom, streamTo}});
  print("idle-before", figuresOf({{idleFrom, streamFrom}}));
  print("idle-after", figuresOf({{streamTo, afterTo}}));
  print("idle", idle);
  print("streaming", streaming);
  if (qEnvironmentVariableIsSet("PND_BENCH_STALLS")) {
    // The keys that waited longest, by when they were posted after the send.
    const double bound = qEnvironmentVariableIntValue("PND_BENCH_STALLS") > 1 ? qEnvironmentVariableIntValue("PND_BENCH_STALLS") : 16.0;
    std::lock_guard<std::mutex> g(probe.lock);
    for (size_t i = 0; i < probe.latencies.size(); ++i)
      if (probe.latencies[i] > bound && probe.drawnKeys[i] >= streamFrom && probe.drawnKeys[i] < streamTo)
        std::printf("stall key=%d at=%.0fms waited=%.1fms\n", probe.drawnKeys[i],
                    std::chrono::duration<double, std::milli>(probe.posted[size_t(probe.drawnKeys[i])] -
                                                              probe.posted[size_t(streamFrom)]).count(),
                    probe.latencies[i]);
  }
  if (qEnvironmentVariableIsSet("PND_BENCH_DUMP")) {
    // Every key drawn: its number, its phase, when it was posted after the
    // send and how long it waited, for a closer look at the figures.
    if (FILE* out = std::fopen(qEnvironmentVariable("PND_BENCH_DUMP").toLocal8Bit().constData(), "w")) {
      std::lock_guard<std::mutex> g(probe.lock);
      for (size_t i = 0; i < probe.latencies.size(); ++i) {
        const int k = probe.drawnKeys[i];
        std::fprintf(out, "%d %s %.0f %.3f\n", k, k < streamFrom ? "idle" : (k < streamTo ? "streaming" : "idle-after"),
                     std::chrono::duration<double, std::milli>(probe.posted[size_t(k)] - probe.posted[size_t(streamFrom)]).count(),
                     probe.latencies[i]);
      }
      std::fclose(out);
    }
  }
  std::printf("p99 streaming/idle=%.2f p90 streaming/idle=%.2f\n", idle.p99 > 0 ? streaming.p99 / idle.p99 : 0.0,
              idle.p90 > 0 ? streaming.p90 / idle.p90 : 0.0);
  // Back on this thread before the rig ends it.
  QMetaObject::invokeMethod(&rig.server, [&] { rig.server.moveToThread(app.thread()); }, Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();
  delete page;
  return 0;
}
