// A novel of 1,000 chapters (about 3,000 characters each, 9 MB) packed,
// checked and restored, beside the tools a writer would use by hand:
//
//   bench_transfer [runs]
//
// export  = exportProjectNow (walk, read, SHA-256 of every file, deflate,
//           durable write)   vs  `sha256sum` of every file + `zip -r -q`
// verify  = verifyPackageNow (inflate and hash every entry)  vs  `unzip -tq`
// import  = importPackageNow (one read, check, write, one rename)  vs
//           `unzip -q` into an empty folder
// Each figure is the median of the runs, in milliseconds, warm file cache.
#include "transfer/project_package.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace pnd;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  f.write(bytes);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double timed(const std::function<void()>& work) {
  QElapsedTimer t;
  t.start();
  work();
  return double(t.nsecsElapsed()) / 1e6;
}

void shell(const QString& command, const QString& folder) {
  QProcess p;
  p.setWorkingDirectory(folder);
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
  if (!p.waitForFinished(600000) || p.exitCode() != 0) {
    std::fprintf(stderr, "failed: %s\n%s\n", qPrintable(command), p.readAllStandardError().constData());
    std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QTemporaryDir dir;
  const QString novel = dir.path() + QStringLiteral("/长夜");
  const QByteArray paragraph = QStringLiteral("雨还在下，他推开门，看见灯下坐着一个人。").toUtf8();
  for (int i = 1; i <= 1000; ++i) {
    QByteArray text = "# 第" + QByteArray::number(i) + "章\n\n";
    while (text.size() < 9000) text += paragraph + QByteArray::number(i * 7 + text.size()) + "\n";
    writeFile(novel + QStringLiteral("/章节内容/第%1章.md").arg(i), text);
  }
  writeFile(novel + QStringLiteral("/.pendraleth/project.json"), R"({"id":"bench","name":"长夜"})");
  writeFile(novel + QStringLiteral("/小说资料/故事大纲.md"), paragraph.repeated(200));

  const QString package = dir.path() + QStringLiteral("/长夜.pendraleth.zip");
  const QString peerZip = dir.path() + QStringLiteral("/peer.zip");
  std::vector<double> ours[3], peers[3];
  for (int r = 0; r < runs; ++r) {
    ours[0].push_back(timed([&] { exportProjectNow(novel, package, AtomicFileStore()); }));
    peers[0].push_back(timed([&] {
      QFile::remove(peerZip);
      shell(QStringLiteral("find . -type f -print0 | xargs -0 sha256sum > /dev/null && zip -r -q '%1' .").arg(peerZip), novel);
    }));
    ours[1].push_back(timed([&] {
      if (!verifyPackageNow(package).ok) std::abort();
    }));
    peers[1].push_back(timed([&] { shell(QStringLiteral("unzip -tq '%1' > /dev/null").arg(peerZip), dir.path()); }));
    const QString ourTarget = dir.path() + QStringLiteral("/ours%1").arg(r);
    const QString peerTarget = dir.path() + QStringLiteral("/peer%1").arg(r);
    ours[2].push_back(timed([&] { importPackageNow(package, ourTarget); }));
    peers[2].push_back(timed([&] { shell(QStringLiteral("unzip -q '%1' -d '%2'").arg(peerZip, peerTarget), dir.path()); }));
    QDir(ourTarget).removeRecursively();
    QDir(peerTarget).removeRecursively();
  }
  const char* names[3] = {"export", "verify", "import"};
  std::printf("1,000 chapters, package %.1f MB, %d runs (median ms)\n", double(QFileInfo(package).size()) / 1e6, runs);
  for (int i = 0; i < 3; ++i)
    std::printf("%-7s ours %8.1f   peer %8.1f   ratio %.2f\n", names[i], median(ours[i]), median(peers[i]),
                median(ours[i]) / median(peers[i]));
  return 0;
}
