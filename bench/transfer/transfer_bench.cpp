// Export, backup, package and .doc reading, each beside its peer in the same
// run (medians of PND_BENCH_RUNS runs, 3 unless set):
//   - pdf: a merged PDF of 3,000,000 characters through the exporter, with
//     the interface thread's gaps while it runs beside the same watch over
//     an idle loop (the machine's floor); peer: a bare QPdfWriter print of
//     the same text with the same font (PND_BENCH_KEEP_PDF=FILE keeps the
//     first export's file there, to compare outputs);
//   - backup: the full backup and its restore of 10,000 files (300 MB), the
//     restore also as a process of its own under /usr/bin/time; peers:
//     `zip -r -1` and `unzip`; peak memory of each;
//   - package: a 1,000-chapter project package made and imported; peers:
//     `sha256sum` + `zip -r`, and `unzip` + `sha256sum -c`;
//   - doc FILE: the .doc reader on FILE; peer: `antiword`.
// Run it as bench/transfer/compare.sh does.
#include "bench/floor.h"
#include "core/micro_time.h"
#include "projects/store/atomic_file_store.h"
#include "transfer/doc_reader.h"
#include "transfer/document_exporter.h"
#include "transfer/local_backup.h"
#include "transfer/pdf_export.h"
#include "transfer/project_package.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace pnd;

namespace {

const QString kPool = QStringLiteral(
    "的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天去能对小多然于心学么之都"
    "好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动方期它头经长儿回位分爱老因很给名法间"
    "斯知世什两次使身者被高已亲其进此话常与活正感雨夜风山城门剑灯");

int runs() {
  const int n = qEnvironmentVariableIntValue("PND_BENCH_RUNS");
  return n > 0 ? n : 3;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prose of `chars` characters: paragraphs of 150 with the ideographic
// indent, separated by blank lines as a chapter file holds them.
QString prose(QRandomGenerator& random, int chars) {
  QString out;
  out.reserve(chars + chars / 50);
  int made = 0;
  while (made < chars) {
    if (!out.isEmpty()) out += QStringLiteral("\n\n");
    QString p = QStringLiteral("\u3000\u3000");
    for (int i = 0; i < 147 && made + p.size() < chars; ++i) p += kPool[int(random.bounded(quint32(kPool.size())))];
    p += u'。';
    made += int(p.size());
    out += p;
  }
  return out;
}

void put(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(2);
  }
}

// The process's peak resident size since the last reset, in MB.
void resetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}
double peakMb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return 0;
}

// Processor time of the whole process so far (all threads), in ms: beside
// the wall clock, it tells a change of ours from a busier machine.
double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Peer {
  double ms = 0;
  double peakMb = 0;
  int status = -1;
};

// A peer tool through /bin/sh in `cwd`; its own time and peak memory.
// The peak comes from /usr/bin/time: a child started from this process
// inherits its high-water mark across exec, so the child's own rusage would
// report ours. /usr/bin/time makes its file before the tool starts, so the
// file is kept in a folder of its own: inside `cwd` it would be one of the
// files the tool lists, packs or unpacks (`find .` hashed it, and `unzip`
// then stopped at the archive's copy of it). A peer that fails ends the run.
Peer runPeer(const QString& cwd, const QString& command) {
  static QTemporaryDir peaks(QDir::tempPath() + QStringLiteral("/pnd-peer-peak-XXXXXX"));
  if (!peaks.isValid()) pnd::bench::requireFloorStatus(false, -1, "a folder for /usr/bin/time's file");
  const QString peakFile = peaks.filePath(QStringLiteral("peak"));
  const QByteArray script = "cd '" + QFile::encodeName(cwd) + "' && /usr/bin/time -f %M -o '" +
                            QFile::encodeName(peakFile) + "' /bin/sh -c '" + command.toUtf8().replace("'", "'\\''") + "'";
  const char* argv[] = {"/bin/sh", "-c", script.constData(), nullptr};
  const QByteArray what = command.toUtf8();
  QElapsedTimer clock;
  clock.start();
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    pnd::bench::requireFloorStatus(false, -1, what.constData());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Peer p;
  p.ms = double(clock.nsecsElapsed()) / 1e6;
  p.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pnd::bench::requireFloorStatus(WIFEXITED(status), p.status, what.constData());
  QFile peak(peakFile);
  if (peak.open(QIODevice::ReadOnly)) p.peakMb = peak.readAll().trimmed().split('\n').last().toDouble() / 1024.0;
  peak.remove();
  if (p.peakMb <= 0) pnd::bench::requireFloorStatus(false, -1, "/usr/bin/time's peak of the floor");
  return p;
}

// How long the interface thread was kept from its 4 ms timer: the longest
// gap beyond the interval, and how many gaps were over a frame (16 ms).
struct Gaps {
  double longestMs = 0;
  int overFrame = 0;
  int ticks = 0;
  // When the first long gaps ended (ms since the watch began) and how long
  // each was.
  std::vector<std::pair<double, double>> at;
};

QString gapTimes(const Gaps& g) {
  QStringList out;
  for (const auto& [when, ms] : g.at) out << QStringLiteral("%1 ms at %2 ms").arg(ms, 0, 'f', 1).arg(when, 0, 'f', 0);
  return out.isEmpty() ? QString() : QStringLiteral(" [") + out.join(QStringLiteral(", ")) + u']';
}

// A 4 ms timer noting the gaps between its ticks while the event loop
// runs, each tick laying out a line of text as a frame would.
class GapWatch {
 public:
  GapWatch() {
    // The interface thread's own first use of its font is no gap of the
    // work watched.
    layOutLine();
    clock_.start();
    last_ = clock_.nsecsElapsed();
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(4);
    QObject::connect(&tick_, &QTimer::timeout, [this] { note(); });
    tick_.start();
  }
  // Stops the timer; the stretch from the last tick to now counts too.
  Gaps finish() {
    tick_.stop();
    note();
    return gaps_;
  }

 private:
  void note() {
    // What a frame of the wizard does: lay out its progress line. This
    // needs the font database, which a font being loaded elsewhere holds.
    layOutLine();
    const qint64 now = clock_.nsecsElapsed();
    const double gap = std::max(0.0, double(now - last_) / 1e6 - 4.0);
    gaps_.longestMs = std::max(gaps_.longestMs, gap);
    if (gap > 16.0) {
      ++gaps_.overFrame;
      if (gaps_.at.size() < 8) gaps_.at.push_back({double(now) / 1e6, gap});
    }
    ++gaps_.ticks;
    last_ = now;
  }
  QElapsedTimer clock_;
  qint64 last_ = 0;
  void layOutLine() {
    QTextLayout line(QStringLiteral("正在导出 %1 / 1000：第%1章.md").arg(gaps_.ticks % 1000 + 1), font_);
    line.beginLayout();
    line.createLine();
    line.endLayout();
  }
  QTimer tick_;
  QFont font_;
  Gaps gaps_;
};

// Runs the task on the event loop under a GapWatch.
template <typename T>
T runWatched(QCoro::Task<T> task, Gaps* gaps) {
  std::optional<T> out;
  std::exception_ptr failure;
  QEventLoop loop;
  auto run = [&]() -> QCoro::Task<void> {
    try {
      out = co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    loop.quit();
  };
  GapWatch watch;
  auto started = run();
  if (!out && !failure) loop.exec();
  const Gaps g = watch.finish();
  if (gaps) *gaps = g;
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// The same watch over an idle event loop for `ms`: the gaps the machine
// itself makes (other processes, the scheduler), with nothing of ours
// running.
Gaps idleGaps(int ms) {
  QEventLoop loop;
  GapWatch watch;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return watch.finish();
}

// The peer: the same text as one plain document, A4, the same font.
QByteArray barePdfPrint(const QString& family, const QString& text) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(300);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36),
                                   QPageLayout::Point));
  QTextDocument doc;
  doc.documentLayout()->setPaintDevice(&writer);
  QFont font(family);
  font.setPointSizeF(12);
  doc.setDefaultFont(font);
  doc.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
  doc.setPlainText(text);
  doc.print(&writer);
  buffer.close();
  return buffer.data();
}

void benchPdf(const QString& home) {
  QRandomGenerator random(11);
  QList<ExportDocument> docs;
  QString all;
  qsizetype chars = 0;
  for (int i = 1; i <= 1000; ++i) {
    ExportDocument d;
    d.title = QStringLiteral("第%1章").arg(i);
    d.relativePath = QStringLiteral("章节内容/") + d.title + QStringLiteral(".md");
    d.text = prose(random, 3000);
    chars += d.text.size();
    all += d.title + QStringLiteral("\n\n") + d.text + QStringLiteral("\n\n");
    docs.append(d);
  }
  std::printf("pdf: %d chapters, %lld characters\n", int(docs.size()), qlonglong(chars));
  // The font is not loaded beforehand: the first run's export loads it on
  // its worker, as the program's first export does, while the interface
  // thread keeps laying out its line of text.
  const QString target = home + QStringLiteral("/pdf-out");
  DocumentExporter exporter(std::make_shared<AtomicFileStore>());
  std::vector<double> ours, render, peer, blocks, peerBlocks, idleBlocks, oursCpu, peerCpu;
  int oursOver = 0, peerOver = 0, idleOver = 0;
  qint64 ourSize = 0, peerSize = 0;
  // The wizard's own progress line is fed the same way.
  int progressCalls = 0;
  const DocumentExporter::Progress progress = [&progressCalls](int, int, const QString&) { ++progressCalls; };
  for (int r = 0; r < runs(); ++r) {
    QElapsedTimer clock;
    clock.start();
    Gaps gaps;
    double cpu = cpuMs();
    const ExportResult result = runWatched(
        exporter.exportDocuments(ExportFormat::pdf, docs, ExportLayout::merged, progress, target, QStringLiteral("长篇")),
        &gaps);
    ours.push_back(double(clock.nsecsElapsed()) / 1e6);
    oursCpu.push_back(cpuMs() - cpu);
    blocks.push_back(gaps.longestMs);
    oursOver += gaps.overFrame;
    ourSize = QFileInfo(result.outputPath).size();
    if (const QByteArray keep = qgetenv("PND_BENCH_KEEP_PDF"); !keep.isEmpty() && r == 0) {
      QFile::remove(QFile::decodeName(keep));
      QFile::copy(result.outputPath, QFile::decodeName(keep));
    }
    std::printf("  run %d: export %.0f ms, processor %.0f ms (interface thread: longest gap %.1f ms, %d of %d gaps over 16 ms%s)\n",
                r + 1, ours.back(), oursCpu.back(), gaps.longestMs, gaps.overFrame, gaps.ticks, qPrintable(gapTimes(gaps)));

    // The machine's own floor: the same watch for as long, nothing running.
    const Gaps idle = idleGaps(int(ours.back()));
    idleBlocks.push_back(idle.longestMs);
    idleOver += idle.overFrame;
    std::printf("  run %d: idle for as long: longest gap %.1f ms, %d of %d gaps over 16 ms\n", r + 1, idle.longestMs,
                idle.overFrame, idle.ticks);

    const QString family = loadPdfCjkFont();
    QList<PdfPart> parts;
    for (const ExportDocument& d : docs) parts.append({d.text, d.title});
    clock.restart();
    renderPdfNow(family, QStringLiteral("长篇"), parts, QStringLiteral("banner"), PdfDocumentInfo{});
    render.push_back(double(clock.nsecsElapsed()) / 1e6);

    // The peer runs on a worker too, under the same watch: the interface
    // thread's gaps while the machine does the same kind of work without
    // any of ours on that thread.
    clock.restart();
    Gaps bareGaps;
    // The future is made first and then awaited: g++ 12 mishandles the
    // temporaries of a call inside a co_await expression.
    auto barePrinting = [](QString f, QString t) -> QCoro::Task<QByteArray> {
      QFuture<QByteArray> printing = QtConcurrent::run([f, t] { return barePdfPrint(f, t); });
      QByteArray out = co_await printing;
      co_return out;
    };
    cpu = cpuMs();
    const QByteArray bare = runWatched(barePrinting(family, all), &bareGaps);
    peerSize = bare.size();
    peer.push_back(double(clock.nsecsElapsed()) / 1e6);
    peerCpu.push_back(cpuMs() - cpu);
    peerBlocks.push_back(bareGaps.longestMs);
    peerOver += bareGaps.overFrame;
    // Where the layout's time goes: the Markdown clean-up of the text, and
    // the document information written with qpdf after Qt's writer.
    clock.restart();
    qsizetype stripped = 0;
    for (const ExportDocument& d : docs) stripped += stripMarkdown(d.text).size();
    const double stripMs = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    const qsizetype labelled = withPdfDocumentInfo(bare, PdfDocumentInfo{}, QStringLiteral("Qt")).size();
    std::printf("  run %d: of it, stripMarkdown %.0f ms (%lld chars), document information on a %.1f MB PDF %.0f ms (%lld bytes)\n",
                r + 1, stripMs, qlonglong(stripped), double(peerSize) / 1e6, double(clock.nsecsElapsed()) / 1e6,
                qlonglong(labelled));
    std::printf("  run %d: layout alone %.0f ms, bare QPdfWriter %.0f ms, processor %.0f ms (longest interface gap meanwhile %.1f ms, %d over 16 ms)\n",
                r + 1, render.back(), peer.back(), peerCpu.back(), bareGaps.longestMs, bareGaps.overFrame);
  }
  const double o = median(ours), p = median(peer);
  std::printf("pdf export (exporter, merged)   median %8.0f ms  %6.1f MB file  longest gap %.1f ms (worst %.1f), %d gaps over 16 ms in all runs\n",
              o, double(ourSize) / 1e6, median(blocks), *std::max_element(blocks.begin(), blocks.end()), oursOver);
  std::printf("idle floor (same watch, no export) longest gap %.1f ms (worst %.1f), %d gaps over 16 ms in all runs\n",
              median(idleBlocks), *std::max_element(idleBlocks.begin(), idleBlocks.end()), idleOver);
  std::printf("progress calls on the interface thread: %d in %d runs\n", progressCalls, runs());
  std::printf("pdf layout alone (renderPdfNow) median %8.0f ms\n", median(render));
  std::printf("pdf peer: bare QPdfWriter print median %8.0f ms  %6.1f MB file  longest gap %.1f ms, %d over 16 ms\n", p,
              double(peerSize) / 1e6, median(peerBlocks), peerOver);
  std::printf("pdf processor time: export median %.0f ms, bare print median %.0f ms (ratio %.2f)\n", median(oursCpu),
              median(peerCpu), median(oursCpu) / median(peerCpu));
  std::printf("pdf ratio ours/peer %.2f (target 1.5, under 6000 ms, no gap over 16 ms beyond the idle floor)\n\n", o / p);
}

void makeWorks(const QString& works, int files, int bytesEach) {
  QRandomGenerator random(5);
  for (int i = 0; i < files; ++i) {
    const QString novel = QStringLiteral("小说%1").arg(i / 100, 3, 10, QLatin1Char('0'));
    const QString path = works + u'/' + novel + QStringLiteral("/章节内容/第%1章.md").arg(i % 100 + 1);
    QByteArray bytes = prose(random, bytesEach / 3).toUtf8();
    bytes.truncate(bytesEach);
    put(path, bytes);
  }
}

void dropFolder(const QString& path) { QDir(path).removeRecursively(); }

void benchBackup(const QString& home) {
  const QString a = home + QStringLiteral("/home-a");
  LocalDataFolders from{a + QStringLiteral("/Documents/Pendraleth"), a + QStringLiteral("/Documents/pendraleth_skills"),
                        a + QStringLiteral("/support"), a + QStringLiteral("/support/settings.json")};
  makeWorks(from.works, 10000, 30000);
  put(from.skills + QStringLiteral("/润色/SKILL.md"), "# 润色\n");
  put(from.conversationsFile(), "{\"conversations\":[]}");
  put(from.memosFile(), "{\"memos\":[]}");
  std::printf("backup: 10,000 files of 30,000 bytes (300 MB) in %s\n", qPrintable(from.works));
  const QString out = home + QStringLiteral("/backups");
  std::vector<double> ours, zip, restore, unzip;
  std::vector<double> restoreAlone;
  double oursMem = 0, zipMem = 0, restoreMem = 0, unzipMem = 0, restoreAloneMem = 0;
  qint64 oursSize = 0, zipSize = 0;
  for (int r = 0; r < runs(); ++r) {
    dropFolder(out);
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    const LocalDataResult made = exportAllData(from, out);
    ours.push_back(double(clock.nsecsElapsed()) / 1e6);
    oursMem = std::max(oursMem, peakMb());
    if (!made.ok) std::fprintf(stderr, "backup failed: %s\n", qPrintable(made.message));
    oursSize = QFileInfo(made.path).size();

    QDir().mkpath(out);
    const Peer z = runPeer(a, QStringLiteral("zip -r -1 -q '%1/peer.zip' Documents support").arg(out));
    zip.push_back(z.ms);
    zipMem = std::max(zipMem, z.peakMb);
    zipSize = QFileInfo(out + QStringLiteral("/peer.zip")).size();

    const QString b = home + QStringLiteral("/home-b");
    dropFolder(b);
    LocalDataFolders to{b + QStringLiteral("/Documents/Pendraleth"), b + QStringLiteral("/Documents/pendraleth_skills"),
                        b + QStringLiteral("/support"), b + QStringLiteral("/support/settings.json")};
    resetPeak();
    clock.restart();
    const LocalDataResult back = restoreBackup(to, made.path);
    restore.push_back(double(clock.nsecsElapsed()) / 1e6);
    restoreMem = std::max(restoreMem, peakMb());
    if (!back.ok || back.count != made.count) std::fprintf(stderr, "restore: %s\n", qPrintable(back.message));
    // The same restore as a process of its own under /usr/bin/time, as
    // unzip runs: its start, and a peak that holds nothing of this one's.
    dropFolder(b);
    QDir().mkpath(b);
    const Peer alone = runPeer(b, QStringLiteral("'%1' restore-once '%2' '%3'")
                                      .arg(QCoreApplication::applicationFilePath(), made.path, b));
    restoreAlone.push_back(alone.ms);
    restoreAloneMem = std::max(restoreAloneMem, alone.peakMb);

    const QString c = home + QStringLiteral("/home-c");
    dropFolder(c);
    QDir().mkpath(c);
    const Peer u = runPeer(c, QStringLiteral("unzip -q -o '%1/peer.zip'").arg(out));
    unzip.push_back(u.ms);
    unzipMem = std::max(unzipMem, u.peakMb);
    std::printf("  run %d: backup %.0f ms, zip -r -1 %.0f ms; restore %.0f ms (as its own process %.0f ms), unzip %.0f ms\n",
                r + 1, ours.back(), zip.back(), restore.back(), restoreAlone.back(), unzip.back());
  }
  std::printf("backup  (exportAllData)  median %8.0f ms  peak %6.0f MB  %6.1f MB file\n", median(ours), oursMem,
              double(oursSize) / 1e6);
  std::printf("backup peer: zip -r -1   median %8.0f ms  peak %6.0f MB  %6.1f MB file\n", median(zip), zipMem,
              double(zipSize) / 1e6);
  std::printf("restore (restoreBackup)  median %8.0f ms  peak %6.0f MB\n", median(restore), restoreMem);
  std::printf("restore, own process     median %8.0f ms  peak %6.0f MB (/usr/bin/time)\n", median(restoreAlone),
              restoreAloneMem);
  std::printf("restore peer: unzip      median %8.0f ms  peak %6.0f MB (/usr/bin/time)\n", median(unzip), unzipMem);
  std::printf("backup ratio %.2f, restore ratio %.2f, own process %.2f (target 2)\n\n", median(ours) / median(zip),
              median(restore) / median(unzip), median(restoreAlone) / median(unzip));
  dropFolder(a);
  dropFolder(out);
}

void benchPackage(const QString& home) {
  const QString novel = home + QStringLiteral("/package/长篇");
  QRandomGenerator random(3);
  for (int i = 1; i <= 1000; ++i)
    put(novel + QStringLiteral("/章节内容/第%1章.md").arg(i), prose(random, 3000).toUtf8());
  put(novel + QStringLiteral("/小说资料/人物.md"), "# 人物\n");
  put(novel + QStringLiteral("/.pendraleth/project.json"), "{\"name\":\"长篇\"}");
  std::printf("package: 1,000 chapters of 3,000 characters\n");
  const QString out = home + QStringLiteral("/package-out");
  std::vector<double> ours, peer, inOurs, inPeer;
  for (int r = 0; r < runs(); ++r) {
    dropFolder(out);
    QDir().mkpath(out);
    const QString target = out + QStringLiteral("/长篇.pendraleth.zip");
    QElapsedTimer clock;
    clock.start();
    exportProjectNow(novel, target, AtomicFileStore{});
    ours.push_back(double(clock.nsecsElapsed()) / 1e6);

    const Peer p = runPeer(novel, QStringLiteral("find . -type f -print0 | xargs -0 sha256sum > '%1/SHA256SUMS' && "
                                                 "zip -r -q '%1/peer.zip' . '%1/SHA256SUMS'")
                                      .arg(out));
    peer.push_back(p.ms);

    const QString dest = out + QStringLiteral("/导入的长篇");
    clock.restart();
    importPackageNow(target, dest);
    inOurs.push_back(double(clock.nsecsElapsed()) / 1e6);

    QDir().mkpath(out + QStringLiteral("/peer-in"));
    const Peer q = runPeer(out + QStringLiteral("/peer-in"),
                           QStringLiteral("unzip -q '%1/peer.zip' && sha256sum -c --quiet '%1/SHA256SUMS'").arg(out));
    inPeer.push_back(q.ms);
    std::printf("  run %d: package %.0f ms, sha256sum + zip -r %.0f ms; import %.0f ms, unzip + sha256sum -c %.0f ms\n",
                r + 1, ours.back(), peer.back(), inOurs.back(), inPeer.back());
  }
  std::printf("package (exportProjectNow)     median %7.0f ms\n", median(ours));
  std::printf("package peer: sha256sum+zip -r median %7.0f ms  ratio %.2f\n", median(peer), median(ours) / median(peer));
  std::printf("import (importPackageNow)      median %7.0f ms\n", median(inOurs));
  std::printf("import peer: unzip+sha256sum -c median %6.0f ms  ratio %.2f\n\n", median(inPeer),
              median(inOurs) / median(inPeer));
  dropFolder(home + QStringLiteral("/package"));
  dropFolder(out);
}

void benchDoc(const QString& home, const QString& docFile) {
  std::vector<double> ours, peer;
  qsizetype chars = 0;
  for (int r = 0; r < runs(); ++r) {
    QElapsedTimer clock;
    clock.start();
    QFile f(docFile);
    if (!f.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "no .doc at %s\n", qPrintable(docFile));
      return;
    }
    chars = extractDocText(f.readAll()).size();
    ours.push_back(double(clock.nsecsElapsed()) / 1e6);
    const Peer p = runPeer(home, QStringLiteral("antiword -m UTF-8.txt -w 0 '%1' > antiword.txt").arg(docFile));
    peer.push_back(p.ms);
    std::printf("  run %d: reader %.0f ms, antiword %.0f ms\n", r + 1, ours.back(), peer.back());
  }
  const qint64 antiwordBytes = QFileInfo(home + QStringLiteral("/antiword.txt")).size();
  std::printf("doc reader (extractDocText)  median %7.0f ms  %lld characters\n", median(ours), qlonglong(chars));
  std::printf("doc peer: antiword           median %7.0f ms  %lld bytes of UTF-8\n", median(peer),
              qlonglong(antiwordBytes));
  std::printf("doc ratio %.2f\n\n", median(ours) / median(peer));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const QString what = args.value(0, QStringLiteral("all"));
  // restore-once ZIP ROOT: one restore into a home at ROOT (the backup
  // case runs it as a process of its own, timed as its peer is).
  if (what == QLatin1String("restore-once") && args.size() == 3) {
    const QString b = args[2];
    LocalDataFolders to{b + QStringLiteral("/Documents/Pendraleth"), b + QStringLiteral("/Documents/pendraleth_skills"),
                        b + QStringLiteral("/support"), b + QStringLiteral("/support/settings.json")};
    const LocalDataResult back = restoreBackup(to, args[1]);
    if (!back.ok) std::fprintf(stderr, "restore: %s\n", qPrintable(back.message));
    return back.ok ? 0 : 1;
  }
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pnd-transfer-bench-XXXXXX"));
  const QString home = dir.path();
  try {
    if (what == QLatin1String("pdf") || what == QLatin1String("all")) benchPdf(home);
    if (what == QLatin1String("backup") || what == QLatin1String("all")) benchBackup(home);
    if (what == QLatin1String("package") || what == QLatin1String("all")) benchPackage(home);
    if (what == QLatin1String("doc") || (what == QLatin1String("all") && args.size() > 1))
      benchDoc(home, args.value(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
