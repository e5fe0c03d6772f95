#include "sync/incoming_files.h"

#include "core/atomic_write.h"
#include "core/paths.h"
#include "sync/cloud_snapshots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace pnd {

bool isSafeRemotePath(const QString& path) {
  if (path.isEmpty() || path.startsWith(u'/')) return false;
  for (const QString& seg : path.split(u'/')) {
    if (seg.isEmpty() || seg == QStringLiteral(".") || seg == QStringLiteral("..")) return false;
    for (QChar c : seg)
      if (c == u'\\' || c.unicode() < 0x20 || c == u'\x7f') return false;
  }
  return true;
}

std::optional<QString> backupLocalFile(const QString& path, MicroTime now) {
  QFile f(path);
  if (!f.exists()) return std::nullopt;
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("读不出旧文件，没有覆盖：" + path.toStdString());
  const QByteArray bytes = f.readAll();
  f.close();
  const QString stamp = beijingTime(now).toString(QStringLiteral("yyyyMMdd-HHmm"));
  // The next number after the highest of this minute, so that a pruned
  // name is never taken again and the newest always sorts last.
  const QString base = path + QStringLiteral(".bak-") + stamp;
  int highest = QFileInfo::exists(base) ? 1 : 0;
  const QFileInfo fi(path);
  const QString prefix = fi.fileName() + QStringLiteral(".bak-") + stamp + u'-';
  for (const QString& n : QDir(fi.absolutePath()).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden)) {
    bool ok = false;
    const int k = n.mid(prefix.size()).toInt(&ok);
    if (ok) highest = std::max(highest, k);
  }
  QString name = highest == 0 ? base : base + u'-' + QString::number(highest + 1);
  if (highest >= 999) name = base + u'-' + QString::number(now.micros());
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  if (auto failure = writeFileDurably(name, bytes, options))
    throw std::runtime_error("本地旧版备份没写成：" + failure->text().toStdString());
  pruneLocalBackups(path);
  return name;
}

void pruneLocalBackups(const QString& path, int keep) {
  const QFileInfo fi(path);
  const QString prefix = fi.fileName() + QStringLiteral(".bak-");
  QStringList names = QDir(fi.absolutePath()).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden);
  // By date, then by the numeric suffix ("-10" after "-9").
  const auto key = [&](const QString& n) {
    const QString rest = n.mid(prefix.size());
    const QStringList parts = rest.split(u'-');
    const qint64 counter = parts.size() >= 3 ? parts.at(2).toLongLong() : 1;
    return std::make_tuple(parts.value(0), parts.value(1), counter, n);
  };
  std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return key(a) < key(b); });
  while (names.size() > keep) QFile::remove(fi.absolutePath() + u'/' + names.takeFirst());
}

IncomingFileApplier::IncomingFileApplier(WebDavSyncEngine& engine, QString worksRoot, QString skillsRoot,
                                         QList<QPair<QString, QString>> appDataPaths)
    : engine_(engine), worksRoot_(std::move(worksRoot)), skillsRoot_(std::move(skillsRoot)),
      appData_(std::move(appDataPaths)) {}

void IncomingFileApplier::overwrite(const QString& root, const QString& relative, const QString& text) {
  if (!QDir().mkpath(root)) throw std::runtime_error("建不出本地文件夹：" + root.toStdString());
  const auto target = confinedPath(root, relative);
  if (!target) throw std::runtime_error("云端路径指到了本地目录外面，没有写：" + relative.toStdString());
  const auto backup = backupLocalFile(*target);
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  if (auto failure = writeFileDurably(*target, text.toUtf8(), options))
    throw std::runtime_error("写不进本地文件：" + failure->text().toStdString());
  if (backup) backups_ << QFileInfo(*backup).fileName();
}

QCoro::Task<ApplyOutcome> IncomingFileApplier::apply(QString path, QString text) {
  // A hostile listing never writes: the path is refused before it is used.
  if (!isSafeRemotePath(path)) throw std::runtime_error("云端给的路径不安全，没有写：" + path.toStdString());
  QStringList segs = path.split(u'/');
  if (segs.size() < 2) co_return ApplyOutcome::nothing;
  const QString top = segs.takeFirst();
  const QString rest = segs.join(u'/');
  if (top == QStringLiteral("小说")) {
    if (worksRoot_.isEmpty() || segs.size() < 2) co_return ApplyOutcome::nothing;
    const QString novel = segs.first();
    const QString inner = segs.mid(1).join(u'/');
    const QString folder = joinPath(worksRoot_, novel);
    const QFileInfo fi(folder);
    if (fi.isDir() && !fi.isSymLink() && inner.endsWith(QStringLiteral(".md"))) {
      co_await engine_.proposeIncoming(text, folder, inner);
      ++proposed_;
      co_return ApplyOutcome::proposed;
    }
    const bool fresh = !fi.exists();
    overwrite(worksRoot_, rest, text);
    if (fresh) created_ << folder;
    co_return ApplyOutcome::written;
  }
  if (top == QStringLiteral("技能") && !skillsRoot_.isEmpty()) {
    overwrite(skillsRoot_, rest, text);
    co_return ApplyOutcome::written;
  }
  for (const auto& [group, file] : appData_) {
    if (group != top) continue;
    const QFileInfo fi(file);
    overwrite(fi.absolutePath(), fi.fileName(), text);
    co_return ApplyOutcome::written;
  }
  static const QStringList groups{QStringLiteral("技能"), QStringLiteral("对话"), QStringLiteral("备忘录"),
                                  QStringLiteral("世界模拟"), QStringLiteral("灵感")};
  // Only the six groups are taken; anything else from the server is left.
  if (!groups.contains(top) || worksRoot_.isEmpty()) co_return ApplyOutcome::nothing;
  overwrite(worksRoot_, top + u'/' + rest, text);
  co_return ApplyOutcome::written;
}

}  // namespace pnd
