/*
 * Carries out one sync between this machine and the WebDAV server and answers with the text the
 * writer reads. runCloudSync turns the shared context into inputs and refuses a second run;
 * runCloudSyncOn collects the local files, lets the engine write through an applier, then
 * registers new novels and keeps the server's chapter texts, and buildSyncReport words the result.
 * Two statics are shared, the context and a pointer to the running engine, and neither has a lock.
 * The context must be set before a run or keepMyVersion can do anything. keepMyVersion itself
 * transfers nothing: it marks a stored stamp that a later run acts on.
 */
#include "sync/cloud_sync_run.h"

#include "core/settings_service.h"
#include "sync/cloud_snapshots.h"
#include "sync/incoming_files.h"
#include "sync/webdav_client.h"

#include <QFileInfo>

namespace pnd {

namespace {

std::optional<CloudSyncContext>& contextSlot() {
  static std::optional<CloudSyncContext> c;
  return c;
}

QString n(int v) { return QString::number(v); }

}  // namespace

// The pointer leads into the slot itself, so a later setCloudSyncContext changes or destroys what
// it points to. Null while no context is set.
const CloudSyncContext* cloudSyncContext() { return contextSlot() ? &*contextSlot() : nullptr; }
void setCloudSyncContext(std::optional<CloudSyncContext> context) { contextSlot() = std::move(context); }

WebDavSettings currentWebDavSettings() {
  const CloudSyncContext* c = cloudSyncContext();
  if (c && c->settings) return c->settings->webDav();
  WebDavSettings d;
  d.enabled = true;
  return d;
}

namespace {

// The engine of the run in hand, for "停止同步".
WebDavSyncEngine*& runningEngine() {
  // Not owned: it points at the engine local to runCloudSyncOn and is set only around the engine's
  // run, so it must be cleared before that engine goes away.
  static WebDavSyncEngine* e = nullptr;
  return e;
}

}  // namespace

// With 3, 10 and "小说/书/第3章.md" the line is "正在同步…（已完成 3/10 个）：小说/书/第3章.md"; an empty path drops
// the colon and what follows it.
QString syncProgressLine(int done, int total, const QString& path) {
  // Before the transfers: a file both sides may have changed is fetched
  // to be compared.
  if (total <= 0) return QStringLiteral("正在同步…（正在比对）") + (path.isEmpty() ? QString() : QStringLiteral("：") + path);
  QString line = QStringLiteral("正在同步…（已完成 %1/%2 个）").arg(done).arg(total);
  if (!path.isEmpty()) line += QStringLiteral("：") + path;
  return line;
}

// Only asks the engine to stop and returns at once; runCloudSyncOn clears the pointer itself when
// the run ends. Without a run it does nothing.
void stopCloudSync() {
  if (WebDavSyncEngine* e = runningEngine()) e->cancel();
}

bool cloudSyncRunning() { return runningEngine() != nullptr; }

QCoro::Task<QString> runCloudSync(SyncDirection direction, CloudSyncProgress progress, KeptConflicts kept) {
  const CloudSyncContext* c = cloudSyncContext();
  if (!c || !c->catalog || !c->settings) co_return QStringLiteral("同步服务还没准备好。");
  // Nothing suspends between this check and the point where runCloudSyncOn sets the running
  // engine, so a second call on the same thread cannot slip in between.
  if (cloudSyncRunning()) co_return QStringLiteral("已经在同步了，等这一次完成。");
  CloudSyncRunInputs in;
  in.settings = c->settings->webDav();
  // An account written into the address is neither sent nor keyed by.
  if (in.settings.password.isEmpty()) in.settings.password = passwordInAddress(in.settings.serverUrl);
  // The address is stripped only after its password has been read; the other way round, a password
  // written only there would be lost. A saved password wins over it.
  in.settings.serverUrl = webDavAddressWithoutAccount(in.settings.serverUrl);
  in.catalog = c->catalog;
  // The folders are read at each run: a storage move counts at once.
  try {
    in.worksRoot = c->worksRoot ? c->worksRoot() : QString();
  } catch (const std::exception& e) {
    co_return QStringLiteral("找不到作品文件夹，没有同步：") + QString::fromUtf8(e.what());
  }
  // Must come before runCloudSyncOn, which collects the files and gives the applier the
  // catalogue's skills folder. Without this callback the catalogue keeps the folder it already
  // has.
  if (c->skillsRoot) c->catalog->setSkillsRoot(c->skillsRoot());
  in.stateStore = c->stateStore;
  in.pendingEdits = c->pendingEdits;
  in.novelIdentity = c->novelIdentity;
  in.announceRewritten = c->announceRewritten;
  in.keepServerVersion = c->keepServerVersion;
  in.prepareClient = c->prepareClient;
  in.progress = std::move(progress);
  in.kept = std::move(kept);
  // The callbacks and settings now live in `in`, so replacing the context while the run is
  // suspended does not change them. The catalogue and the stores are plain pointers and must
  // outlive the run.
  co_return co_await runCloudSyncOn(std::move(in), direction);
}

// Only a stamp with a non-empty `seen` can be settled. The stamp is copied, marked and stored
// again, so its other fields stay as they were.
bool keepMyVersionIn(const WebDavSyncStateStore& store, const QString& remoteIdentity, const QString& remotePath) {
  const SyncStamps stamps = store.load(remoteIdentity);
  if (!stamps.contains(remotePath) || stamps.value(remotePath).seen.isEmpty()) return false;
  SyncStamp s = stamps.value(remotePath);
  s.keepMine = true;
  store.land(remoteIdentity, remotePath, s);
  return true;
}

QString keepMyVersion(const QString& root, const QString& relativePath) {
  const CloudSyncContext* c = cloudSyncContext();
  if (!c || !c->settings || !c->stateStore) return QStringLiteral("同步服务还没准备好。");
  WebDavSettings settings = c->settings->webDav();
  settings.serverUrl = webDavAddressWithoutAccount(settings.serverUrl);
  // This engine is never run; it only works out the identity. The address is stripped as in
  // runCloudSync, since the stamps are looked up under the identity that results.
  const QString identity = WebDavSyncEngine(settings).remoteIdentity();
  // Only the folder's last name enters the path: "/works/书" and "第3章.md" give "小说/书/第3章.md". A
  // root ending in a slash would give an empty novel name.
  const QString path = QStringLiteral("小说/") + QFileInfo(root).fileName() + u'/' + relativePath;
  const QString name = relativePath.section(u'/', -1);
  if (!keepMyVersionIn(*c->stateStore, identity, path))
    return QStringLiteral("「") + name + QStringLiteral("」现在没有两边都改过的冲突，不用选。");
  return QStringLiteral("好的，用这台电脑上的「") + name + QStringLiteral("」：下次同步会把它传上去，云端那一版留在「修改记录」里。");
}

QString serverVersionName(const QString& fileName, MicroTime at) {
  const QString stamp = beijingTime(at).toString(QStringLiteral("yyyyMMdd-HHmm"));
  QString base = fileName;
  QString ext;
  // The last dot splits the name, and a dot in first place does not count: "a.b.txt" gives "a.b"
  // and ".txt", while "第1章" and ".x" have no extension and get ".md".
  if (const qsizetype dot = base.lastIndexOf(u'.'); dot > 0) {
    ext = base.mid(dot);
    base.truncate(dot);
  }
  return base + QStringLiteral(".云端版本-") + stamp + (ext.isEmpty() ? QStringLiteral(".md") : ext);
}

QCoro::Task<QString> runCloudSyncOn(CloudSyncRunInputs in, SyncDirection direction) {
  SyncContentCatalog& catalog = *in.catalog;
  catalog.setWorksRoot(in.worksRoot);
  // The run's own records are input like any other file: one that fails
  // is set aside whole before anything acts on it.
  bool blocked = false;
  // Has to come before the applier is built, because its constructor already reads the list of
  // arriving novels from this store.
  const QStringList refusedRecords = in.stateStore ? in.stateStore->refuseUnsoundRecords(in.worksRoot, &blocked) : QStringList();
  if (blocked) co_return refusedRecords.join(u'\n');
  const SyncFileMap files = catalog.collect();
  // Having no local files ends only an upload; the other directions go on, as the server may have
  // files to bring.
  if (files.empty() && direction == SyncDirection::uploadOnly) co_return QStringLiteral("没有可上传的内容。");
  WebDavSyncEngine engine(in.settings, in.stateStore);
  if (engine.client() && in.prepareClient) in.prepareClient(*engine.client());
  // The engine's callbacks hold this applier by reference. Both live in this coroutine's frame, so
  // the callbacks are valid only until it ends.
  IncomingFileApplier applier(in.worksRoot, catalog.skillsRoot(), catalog.appDataPaths(), in.pendingEdits, in.stateStore);
  engine.setWaiting([&applier](QString path) { return applier.waiting(std::move(path)); });
  engine.setProgress(in.progress);
  engine.setMerge([&applier](QString path, QString mine, QString theirs, bool theirsNewer) {
    return applier.merge(std::move(path), std::move(mine), std::move(theirs), theirsNewer);
  });
  // The server's text an upload is about to replace is kept in the
  // chapter's version history first.
  int kept = 0;
  if (in.keepServerVersion && !in.worksRoot.isEmpty())
    engine.setKeepReplaced([&in, &kept](QString path, QString text) -> QCoro::Task<void> {
      // "小说/书/卷一/第3章.md" splits into the novel "书" and the inner path "卷一/第3章.md". Skills, app
      // data and novel files that are not prose are replaced without a kept version.
      const QStringList segs = path.split(u'/');
      if (segs.size() < 3 || segs.first() != QStringLiteral("小说") || !isNovelProse(segs.mid(2).join(u'/'))) co_return;
      auto keeping = in.keepServerVersion(in.worksRoot + u'/' + segs.at(1), segs.mid(2).join(u'/'), text);
      co_await std::move(keeping);
      // Counted only once the text has been kept, so a failure that throws is not reported as
      // kept. The conflicts below add to the same counter.
      ++kept;
    });
  runningEngine() = &engine;
  SyncRunResult result;
  try {
    // Each task is made before it is awaited: this compiler destroys the
    // temporaries of an awaited expression twice.
    const WebDavSyncEngine::Apply apply = [&applier](QString path, QString text) {
      return applier.apply(std::move(path), std::move(text));
    };
    auto running = engine.run(direction, files, apply);
    result = co_await std::move(running);
  } catch (...) {
    // Cleared before the exception leaves; otherwise cloudSyncRunning would stay true, every later
    // run would be refused, and a stop would reach a destroyed engine.
    runningEngine() = nullptr;
    engine.close();
    throw;
  }
  // From here a stop request finds nothing to cancel, so the steps below are also carried out for
  // a run that was stopped.
  runningEngine() = nullptr;
  // A novel this run brought (or finished bringing) is registered, once,
  // so its chapters open as usual.
  if (in.novelIdentity)
    for (const QString& folder : applier.createdNovels()) {
      auto registering = in.novelIdentity(folder);
      // A folder whose registration answers false stays on the stored list of arriving novels, and
      // the next run's applier takes it up again if the folder still exists.
      if (co_await std::move(registering)) applier.registered(folder);
    }
  // The stores beneath the files the run wrote read them again, so their
  // next save does not put back what they held before.
  if (in.announceRewritten && !applier.writtenFiles().isEmpty()) in.announceRewritten(applier.writtenFiles());
  // The server's side of each conflicting chapter is kept beside the
  // local one in the novel's version history.
  if (in.keepServerVersion && !in.worksRoot.isEmpty()) {
    for (auto it = result.conflictTexts.cbegin(); it != result.conflictTexts.cend(); ++it) {
      const QStringList segs = it.key().split(u'/');
      if (segs.size() < 3 || segs.first() != QStringLiteral("小说") || !isNovelProse(segs.mid(2).join(u'/'))) continue;
      const QString root = in.worksRoot + u'/' + segs.at(1);
      const QString inner = segs.mid(2).join(u'/');
      auto keeping = in.keepServerVersion(root, inner, it.value());
      co_await std::move(keeping);
      ++kept;
      // Told only after the version is stored, so the listener can already find it. Texts replaced
      // by an upload are counted but not announced here.
      if (in.kept) in.kept({root, inner});
    }
  }
  QString report = buildSyncReport(result, applier.backupNames(), describeCatalogCounts(catalog.counts()),
                                   engine.failureSummary(), int(files.size()), applier.proposedCount(), kept);
  // Put in front of whatever the report says, even when that is only a fatal error, so the writer
  // learns that records were set aside.
  if (!refusedRecords.isEmpty()) report = refusedRecords.join(u'\n') + u'\n' + report;
  engine.close();
  co_return report;
}

// A fatal error replaces the whole report, and an untouched empty server gets one line of advice.
// Otherwise the lines follow in a fixed order, most of them only when their counter or text has
// something to tell.
QString buildSyncReport(const SyncRunResult& r, const QStringList& backupNames, const QString& countsText,
                        const QString& failureText, int localFiles, int proposed, int keptVersions) {
  if (!r.fatalError.isEmpty()) return r.fatalError;
  if (r.direction != SyncDirection::uploadOnly && r.remoteFileCount == 0 && r.uploaded == 0 && r.downloaded == 0 &&
      r.conflicts.isEmpty() && r.failures.isEmpty() && !r.stopped)
    return QStringLiteral("远端还没有内容（先在这台电脑上「立即上传」一次）。");
  QStringList lines;
  if (r.stopped) lines << QStringLiteral("同步已停止：已经传完的都留着，其余的下次同步再传。");
  if (r.tooSlow)
    lines << QStringLiteral("服务器太慢，这次只传了 ") + n(r.uploaded + r.downloaded) + QStringLiteral(" 个，剩下的下次再传。");
  // Only what was done is said: an upload after a snapshot that failed
  // overwrote the server's old versions, none did not.
  if (!r.snapshotFailure.isEmpty())
    lines << QStringLiteral("⚠️ 这次没能生成云端旧版备份（原因：") + r.snapshotFailure +
                 (r.uploaded > 0 ? QStringLiteral("）—— 仍然上传了 ") + n(r.uploaded) + QStringLiteral(" 个，云端这些文件的旧版本已被覆盖。")
                                 : QStringLiteral("）—— 这次什么都没上传，云端的文件都没动。"));
  switch (r.direction) {
    case SyncDirection::uploadOnly:
      lines << QStringLiteral("已上传 ") + n(r.uploaded) + QStringLiteral(" 个、没有变化 ") + n(r.unchanged) + QStringLiteral(" 个。");
      break;
    case SyncDirection::downloadOnly:
      lines << QStringLiteral("已下载 ") + n(r.downloaded) + QStringLiteral(" 个、没有变化 ") + n(r.unchanged) + QStringLiteral(" 个。");
      break;
    case SyncDirection::both:
      lines << (r.firstSync ? QStringLiteral("第一次同步（云端还是空的，已全量上传）：") : QStringLiteral("本次同步：")) +
                   QStringList{QStringLiteral("上传 ") + n(r.uploaded) + QStringLiteral(" 个"),
                               QStringLiteral("下载 ") + n(r.downloaded) + QStringLiteral(" 个"),
                               QStringLiteral("没有变化 ") + n(r.unchanged) + QStringLiteral(" 个")}
                       .join(QStringLiteral("、")) +
                   QStringLiteral("。");
      break;
  }
  // runCloudSyncOn passes the number of files collected before the transfers, so files this run
  // newly brought are not in it.
  if (!countsText.isEmpty())
    lines << QStringLiteral("本机共 ") + n(localFiles) + QStringLiteral(" 个文件（") + countsText + QStringLiteral("）。");
  // With 2 proposed now and 3 waiting from before, the line says 5 chapters and then splits them
  // into 2 and 3; the split is left out when either is zero.
  if (proposed > 0 || r.waiting > 0) {
    QString line = n(proposed + r.waiting) + QStringLiteral(" 章等你在编辑器里确认（打开那本小说就能看到「云同步带来的新版本」，确认之后才会替换正文）");
    if (proposed > 0 && r.waiting > 0)
      line += QStringLiteral("：这次带来 ") + n(proposed) + QStringLiteral(" 章，之前带来的 ") + n(r.waiting) + QStringLiteral(" 章还在等");
    lines << line;
  }
  if (!r.snapshotName.isEmpty()) {
    QString line = QStringLiteral("已为云端生成一份完整备份「") + r.snapshotName + QStringLiteral("」（保留最近 10 份）");
    // The copy through this machine is tested first, so it decides the wording if both flags are
    // set.
    if (r.snapshotByClientCopy) line += QStringLiteral("；旧内容是本机下载后又上传的（这台云端不支持服务器端复制）");
    else if (r.snapshotByMove) line += QStringLiteral("；旧内容是整体改名的（这台云端不支持 COPY），云端目录已从这份备份原样搬回");
    lines << line;
  }
  if (!backupNames.isEmpty()) {
    QString line = QStringLiteral("已用云端版本覆盖，本地旧版已备份：") + backupNames.mid(0, 3).join(QStringLiteral("、"));
    // The number is the total, not the remainder: five backups show three names and then "等 5 份".
    if (backupNames.size() > 3) line += QStringLiteral(" 等 ") + n(int(backupNames.size())) + QStringLiteral(" 份");
    lines << line + QStringLiteral("（每个文件最多留最近 5 份）");
  }
  // The skipped count includes the conflicts. With 8 skipped and 6 conflicts, five names are
  // shown, then "等 6 个", and the other 2 are reported as deleted files left alone.
  if (r.skipped > 0) {
    QString line = QStringLiteral("跳过 ") + n(r.skipped) + QStringLiteral(" 个");
    const int c = int(r.conflicts.size());
    if (c > 0) {
      line += QStringLiteral("（两边都改过、谁都没覆盖）：") + r.conflicts.mid(0, 5).join(QStringLiteral("、"));
      if (c > 5) line += QStringLiteral(" 等 ") + n(c) + QStringLiteral(" 个");
      if (r.skipped > c) line += QStringLiteral("；另有 ") + n(r.skipped - c) + QStringLiteral(" 个已删除的也没动");
    } else {
      line += QStringLiteral("（本机或云端已经删掉的，按现状保留）");
    }
    lines << line;
  }
  if (r.refusedFiles > 0)
    lines << QStringLiteral("云端有 ") + n(r.refusedFiles) + QStringLiteral(" 个文件放在程序自己留用的文件夹名下（以「.」开头），没有下载：") +
                 r.refusedFolders.mid(0, 3).join(QStringLiteral("、")) +
                 (r.refusedFolders.size() > 3 ? QStringLiteral(" 等 ") + n(int(r.refusedFolders.size())) + QStringLiteral(" 个文件夹") : QString());
  if (keptVersions > 0)
    lines << QStringLiteral("云端那一版的 ") + n(keptVersions) +
                 QStringLiteral(" 章已留在各章的「修改记录」里（名字带「云端版本」），两边的内容都在，挑一个用就行");
  if (r.remoteNewer > 0)
    lines << QStringLiteral("云端还有 ") + n(r.remoteNewer) + QStringLiteral(" 个更新的文件，这次只上传没动它们（点「同步」会拉下来）");
  if (r.localNewer > 0)
    lines << QStringLiteral("本机还有 ") + n(r.localNewer) +
                 QStringLiteral(" 个更新的文件，这次只下载没传（点「同步」或「立即上传」会传上去）");
  if (!failureText.isEmpty()) lines << failureText;
  return lines.join(u'\n');
}

}  // namespace pnd
