#include "sync/incoming_files.h"

#include "core/atomic_write.h"
#include "core/paths.h"
#include "core/process_hooks.h"
#include "projects/store/novel_layout.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/rescue_copy.h"
#include "sync/cloud_snapshots.h"
#include "sync/record_merge.h"
#include "sync/sync_catalog.h"
#include "sync/webdav_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace pnd {

std::optional<QString> backupLocalFile(const QString& path, MicroTime now) {
  QFile f(path);
  if (!f.exists()) return std::nullopt;
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("读不出旧文件，没有覆盖：" + path.toStdString());
  const QByteArray bytes = f.readAll();
  f.close();
  return keepBackupOf(path, bytes, now);
}

namespace {
// The name a line shows of a local file: its own, never a temporary one.
QString shownName(const QString& path) { return QFileInfo(path).fileName(); }
}  // namespace

QString keepBackupOf(const QString& path, const QByteArray& bytes, MicroTime now) {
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
  if (auto failure = writeFileDurably(name, bytes, options)) {
    reportSystemError(QStringLiteral("[sync] "), QStringLiteral("sync_write"), QStringLiteral("写不进 ") + name, failure->reason);
    const QString why = isDiskFull(failure->reason) ? QStringLiteral("磁盘空间不够") : QStringLiteral("这个位置写不进去");
    throw std::runtime_error(QString(why + QStringLiteral("，本地旧版备份没写成，没有覆盖：") + shownName(path)).toStdString());
  }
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

IncomingFileApplier::IncomingFileApplier(QString worksRoot, QString skillsRoot,
                                         QList<QPair<QString, QString>> appDataPaths, PendingEditsStore* edits,
                                         const WebDavSyncStateStore* arrivals)
    : worksRoot_(std::move(worksRoot)), skillsRoot_(std::move(skillsRoot)), appData_(std::move(appDataPaths)),
      edits_(edits), arrivals_(arrivals) {
  // Arrivals an earlier run began and did not finish: still new.
  if (arrivals_)
    for (const QString& folder : arrivals_->arrivingNovels())
      if (QFileInfo(folder).isDir() && !created_.contains(folder)) created_ << folder;
}

void IncomingFileApplier::registered(const QString& folder) {
  if (!arrivals_) return;
  QStringList left = arrivals_->arrivingNovels();
  if (left.removeAll(folder) > 0) arrivals_->setArrivingNovels(left);
}

bool IncomingFileApplier::overwrite(const QString& root, const QString& relative, const QString& text, bool keepOld) {
  if (!QDir().mkpath(root)) throw std::runtime_error("建不出本地文件夹：" + root.toStdString());
  const auto target = confinedPath(root, relative);
  if (!target) throw std::runtime_error("云端路径指到了本地目录外面，没有写：" + relative.toStdString());
  if (QFileInfo(*target).isDir()) throw std::runtime_error("本地这个位置是个文件夹，没有写：" + relative.toStdString());
  const QByteArray bytes = text.toUtf8();
  // The same bytes already here (a server whose version tags change on
  // their own): no write and no backup of an unchanged file.
  if (QFileInfo(*target).isFile()) {
    QFile f(*target);
    if (f.size() == bytes.size() && f.open(QIODevice::ReadOnly) && f.readAll() == bytes) return false;
  }
  const auto backup = keepOld ? backupLocalFile(*target) : std::nullopt;
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  if (auto failure = writeFileDurably(*target, bytes, options)) {
    // The writer reads the cause in their words; the system's own (and the
    // temporary file it concerned) go to the diagnostics.
    reportSystemError(QStringLiteral("[sync] "), QStringLiteral("sync_write"), QStringLiteral("写不进 ") + *target,
                      failure->reason);
    const QString why = isDiskFull(failure->reason) ? QStringLiteral("磁盘空间不够") : QStringLiteral("这个位置写不进去");
    throw std::runtime_error(QString(why + QStringLiteral("，没有写：") + relative).toStdString());
  }
  if (backup) backups_ << QFileInfo(*backup).fileName();
  written_ << *target;
  return true;
}

QCoro::Task<void> IncomingFileApplier::ensureEditsLoaded(QString folder) {
  // Staging rewrites the novel's whole list: the edits already waiting
  // there are read first, or they would be lost with the rewrite.
  if (loaded_.contains(folder)) co_return;
  if (edits_->pendingEditsForProject(folder).isEmpty()) co_await edits_->load(folder);
  loaded_.insert(folder);
}

namespace {

struct NovelPath {
  QString novel, inner;
};

// None for a folder name that may not arrive (a leading dot: the names a
// start-up repair acts on).
std::optional<NovelPath> novelPathOf(const QString& path) {
  QStringList segs = path.split(u'/');
  if (segs.size() < 3 || segs.first() != QStringLiteral("小说")) return std::nullopt;
  if (!layout::isAcceptableArrivingNovelName(segs.at(1))) return std::nullopt;
  return NovelPath{segs.at(1), segs.mid(2).join(u'/')};
}

// Another file of the same folder whose name differs from `target`'s only
// in letter case ("第1章.MD" beside "第1章.md"), or empty.
QString caseTwinOf(const QString& target) {
  const QFileInfo fi(target);
  for (const QString& n : QDir(fi.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System))
    if (n != fi.fileName() && n.compare(fi.fileName(), Qt::CaseInsensitive) == 0) return n;
  return {};
}

}  // namespace

QCoro::Task<bool> IncomingFileApplier::waiting(QString path) {
  const auto np = novelPathOf(path);
  if (!np || !edits_ || worksRoot_.isEmpty()) co_return false;
  const QString folder = joinPath(worksRoot_, np->novel);
  co_await ensureEditsLoaded(folder);
  co_return edits_->findEdit(folder, np->inner).has_value();
}

QCoro::Task<std::optional<MergedFile>> IncomingFileApplier::merge(QString path, QString mine, QString theirs,
                                                                   bool theirsNewer) {
  if (!isSafeRemotePath(path) || !isRecordListPath(path)) co_return std::nullopt;
  const QString group = path.section(u'/', 0, 0);
  for (const auto& [g, file] : appData_) {
    if (g != group) continue;
    const auto merged = mergeRecordLists(mine, theirs, theirsNewer);
    if (!merged) co_return std::nullopt;
    const QFileInfo fi(file);
    // The server's side of a record that lost stays beside the file, as
    // this machine's old file does (overwrite keeps it).
    if (merged->theirsLost) backups_ << QFileInfo(keepBackupOf(file, theirs.toUtf8())).fileName();
    overwrite(fi.absolutePath(), fi.fileName(), QString::fromUtf8(merged->merged));
    co_return MergedFile{QString::fromUtf8(merged->merged), fileModifiedMicro(file).value_or(MicroTime::now())};
  }
  co_return std::nullopt;
}

QCoro::Task<ApplyOutcome> IncomingFileApplier::apply(QString path, QString text) {
  // A hostile listing never writes: the path is refused before it is used.
  if (!isSafeRemotePath(path)) throw std::runtime_error("云端给的路径不安全，没有写：" + path.toStdString());
  if (!reservedArrivingFolder(path).isEmpty())
    throw std::runtime_error("云端的文件夹用了程序自己留用的名字（以「.」开头），没有写：" + path.toStdString());
  QStringList segs = path.split(u'/');
  if (segs.size() < 2) co_return ApplyOutcome::nothing;
  const QString top = segs.takeFirst();
  const QString rest = segs.join(u'/');
  const auto refuse = [&]() -> ApplyOutcome {
    throw std::runtime_error("不是同步会传的文件，没有写：" + path.toStdString());
  };
  if (top == QStringLiteral("小说")) {
    const auto np = novelPathOf(path);
    if (worksRoot_.isEmpty() || !np) co_return ApplyOutcome::nothing;
    if (!isSyncedNovelFile(np->inner)) co_return refuse();
    const QString folder = joinPath(worksRoot_, np->novel);
    const QFileInfo fi(folder);
    // A novel arriving new arrives whole: every one of its files is
    // written, none waits. It is marked arriving, durably, before its first
    // file is written.
    if (!fi.exists()) {
      created_ << folder;
      if (arrivals_) {
        QStringList arriving = arrivals_->arrivingNovels();
        if (!arriving.contains(folder)) arrivals_->setArrivingNovels(arriving << folder);
      }
    }
    const bool ours = created_.contains(folder);
    if (!ours && fi.isDir() && !fi.isSymLink() && isNovelProse(np->inner)) {
      const auto target = confinedPath(folder, np->inner);
      if (!target) throw std::runtime_error("云端路径指到了本地目录外面，没有写：" + path.toStdString());
      // A chapter whose name differs from one here only in letter case
      // would stand beside the writer's as a second copy past the review.
      if (const QString twin = caseTwinOf(*target); !twin.isEmpty())
        throw std::runtime_error(QString(QStringLiteral("云端的「") + QFileInfo(*target).fileName() + QStringLiteral("」和本机的「") +
                                         twin + QStringLiteral("」只差字母大小写，没有写（两边改成同一个名字再同步）"))
                                     .toStdString());
      const QFileInfo tf(*target);
      // No file here: nothing of the writer's to protect, and no page for
      // a review to live on. It is written and shows in the tree.
      if (!tf.exists() && !tf.isSymLink()) {
        if (!overwrite(worksRoot_, rest, text)) co_return ApplyOutcome::same;
        // An earlier run's offer of this file, which had no page to be
        // decided on, is answered by the file itself.
        if (edits_) {
          co_await ensureEditsLoaded(folder);
          const auto stale = edits_->findEdit(folder, np->inner);
          if (stale && stale->fromSync()) co_await edits_->remove(folder, np->inner);
        }
        co_return ApplyOutcome::written;
      }
      const QString local = tf.isFile() ? readSyncText(*target).value_or(QString()) : QString();
      if (tf.isFile() && local == text) co_return ApplyOutcome::same;
      if (!edits_) throw std::runtime_error("编辑器的待确认改动还没准备好，这章没有下载：" + path.toStdString());
      co_await ensureEditsLoaded(folder);
      const auto added = co_await edits_->add(folder, np->inner, local, text, QString::fromUtf16(kSyncEditOrigin));
      if (const auto* error = added.errorOrNull()) throw std::runtime_error(error->message().toStdString());
      proposed_ << np->novel + u'/' + np->inner;
      co_return ApplyOutcome::proposed;
    }
    // A novel still arriving holds the server's texts only (a file the
    // writer changed meanwhile is a conflict, never downloaded): nothing of
    // the writer's to keep a backup of.
    co_return overwrite(worksRoot_, rest, text, !ours) ? ApplyOutcome::written : ApplyOutcome::same;
  }
  if (top == QStringLiteral("技能")) {
    if (skillsRoot_.isEmpty()) co_return ApplyOutcome::nothing;
    if (!isSyncedSkillFile(rest)) co_return refuse();
    co_return overwrite(skillsRoot_, rest, text) ? ApplyOutcome::written : ApplyOutcome::same;
  }
  for (const auto& [group, file] : appData_) {
    if (group != top) continue;
    // Only the group's own file: "备忘录/old/notes.json" is not the memos.
    if (rest != syncAppDataFileName(group)) co_return refuse();
    const QFileInfo fi(file);
    co_return overwrite(fi.absolutePath(), fi.fileName(), text) ? ApplyOutcome::written : ApplyOutcome::same;
  }
  // Anything else from the server, or a group this machine keeps no file
  // of, is left alone.
  co_return ApplyOutcome::nothing;
}

}  // namespace pnd
