#include "sync/sync_engine.h"

#include "core/paths.h"
#include "sync/cloud_snapshots.h"
#include "sync/record_merge.h"
#include "sync/webdav_client.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <stdexcept>

namespace pnd {

QString resolveRemoteRoot(const WebDavSettings& s) {
  const QString r = remoteSegments(s.remotePath).join(u'/');
  return r.isEmpty() ? QStringLiteral("Pendraleth") : r;
}

bool isWebDavConfigured(const WebDavSettings& s) {
  return s.enabled && !s.serverUrl.isEmpty() && !s.username.isEmpty();
}

WebDavSyncEngine::WebDavSyncEngine(WebDavSettings settings, const WebDavSyncStateStore* store)
    : settings_(std::move(settings)), store_(store) {
  if (isWebDavConfigured(settings_)) client_ = std::make_unique<WebDavClient>(settings_);
}

WebDavSyncEngine::~WebDavSyncEngine() = default;

void WebDavSyncEngine::close() {
  if (client_) client_->close();
}

void WebDavSyncEngine::cancel() {
  if (client_) client_->cancel();
}

QString WebDavSyncEngine::remoteIdentity() const {
  static const QRegularExpression slashes(QStringLiteral("/+"));
  return webDavAddressWithoutAccount(settings_.serverUrl).trimmed().remove(slashes) + u'|' + remoteRoot();
}

QString WebDavSyncEngine::remoteAddress(const QString& path) const {
  QString p = path;
  while (p.startsWith(u'/')) p.remove(0, 1);
  return remoteRoot() + u'/' + p;
}

void WebDavSyncEngine::report(int done, int total, const QString& path) const {
  if (progress_) progress_(done, total, path);
}

QCoro::Task<bool> WebDavSyncEngine::testConnection() {
  if (!client_) co_return false;
  co_return co_await client_->testConnection();
}

QCoro::Task<bool> WebDavSyncEngine::ensureRemoteRoot() {
  if (!client_) co_return false;
  co_return co_await client_->ensureFolder(remoteRoot());
}

void WebDavSyncEngine::addFailure(const QString& path) {
  // The writer's own stop is not a failure: what it cut off goes next time.
  if (client_ && client_->isCancelled()) return;
  failures_.append({path, client_ ? client_->lastErrorText(QStringLiteral("原因未知的失败")) : QStringLiteral("原因未知的失败")});
}

bool WebDavSyncEngine::halted() const { return tooSlow_ || (client_ && client_->isCancelled()); }

void WebDavSyncEngine::transferFailed(const QString& path, bool listed) {
  if (client_ && client_->isCancelled()) return;
  const std::optional<WebDavException> e = client_ ? client_->lastError() : std::optional<WebDavException>();
  if (listed && e && e->status == 404) {
    // The address answered: the server lost (or someone just moved) a file
    // its own listing named.
    failures_.append({path, QStringLiteral("云端列表里有这个文件，去取时服务器却说没有（404）—— 可能刚被别的设备删掉或改名了，下次同步再看 — ") +
                                e->method + u' ' + e->url});
    return;
  }
  addFailure(path);
  if (client_ && client_->lastWasSlow()) tooSlow_ = true;
}

QString WebDavSyncEngine::failureSummary() const {
  if (failures_.isEmpty()) return {};
  QString s = QStringLiteral("失败 ") + QString::number(failures_.size()) + QStringLiteral(" 个：") + failures_.first().reason;
  if (failures_.size() >= 2) {
    // Failures of another kind are named too, not folded into the first.
    // The kind of a failure is its first part; the address after it differs
    // from file to file.
    const auto kind = [](const QString& reason) { return reason.section(QStringLiteral(" — "), 0, 0); };
    QStringList others;
    for (const SyncFailure& f : failures_.mid(1))
      if (kind(f.reason) != kind(failures_.first().reason) && !others.contains(kind(f.reason)) && others.size() < 2)
        others << kind(f.reason);
    s += QStringLiteral("（另有 ") + QString::number(failures_.size() - 1) + QStringLiteral(" 个");
    s += others.isEmpty() ? QStringLiteral("同样的失败）") : QStringLiteral("，其中：") + others.join(QStringLiteral("；")) + u'）';
  }
  return s;
}

QCoro::Task<std::optional<QMap<QString, WebDavEntry>>> WebDavSyncEngine::listRemote(QList<QString>* order) {
  if (!client_) co_return std::nullopt;
  const QList<WebDavEntry> entries = co_await client_->list(remoteRoot(), true);
  if (client_->lastError()) co_return std::nullopt;
  // What the listing refused is one failure each; the rest goes on.
  for (const auto& [href, reason] : client_->refusedHrefs()) failures_.append({href, reason});
  QMap<QString, WebDavEntry> out;
  QStringList folders;
  for (const WebDavEntry& e : entries) {
    // Only what lies below the configured address and the remote root is
    // this run's: an href elsewhere on the same host is skipped, as one on
    // another host is.
    const std::optional<QString> below = client_->pathBelow(e.href, remoteRoot());
    if (e.isCollection) {
      // Shown by the server just now: the uploads into it need no MKCOL.
      if (below && !below->isEmpty()) folders << remoteRoot() + u'/' + *below;
      continue;
    }
    if (!below) {
      failures_.append({e.href, QStringLiteral("云端列表里的文件不在同步目录里，没有理会")});
      continue;
    }
    QString rel = *below;
    while (rel.startsWith(u'/')) rel.remove(0, 1);
    if (rel.isEmpty()) continue;
    if (!isSafeRemotePath(rel)) {
      failures_.append({rel, QStringLiteral("云端给的路径不安全，跳过了")});
      continue;
    }
    // A folder name the program keeps for itself (a leading dot: a
    // restore's or an import's staging folder, the recycle bin) never
    // arrives from a server: it is counted, never fetched.
    if (const QString folder = reservedArrivingFolder(rel); !folder.isEmpty()) {
      if (!refusedFolders_.contains(folder)) refusedFolders_ << folder;
      ++refusedFiles_;
      continue;
    }
    if (!out.contains(rel) && order) order->append(rel);
    out.insert(rel, e);
  }
  client_->knowFolders(folders);
  co_return out;
}

QCoro::Task<SyncRunResult> WebDavSyncEngine::run(SyncDirection direction, SyncFileMap files, Apply apply) {
  if (!isWebDavConfigured(settings_) || !client_) {
    SyncRunResult r;
    r.direction = direction;
    r.fatalError = QStringLiteral("云同步还没配置好（地址 / 用户名 / 密码）。");
    co_return r;
  }
  try {
    co_return co_await runSteps(direction, files, std::move(apply));
  } catch (const std::exception& e) {
    SyncRunResult r;
    r.direction = direction;
    r.failures = failures_;
    r.fatalError = QStringLiteral("同步出错了：") + QString::fromUtf8(e.what());
    co_return r;
  }
}

namespace {


// The remote side changed since the stamp: a later time, or (when both are
// known) another ETag or size, which a second change within the same second
// or a server clock set back still shows.
// Apache hands out a weak ETag for a file changed within the last second
// and the strong form of the same tag afterwards: the two name one version.
QString etagCore(QString tag) {
  if (tag.startsWith(QStringLiteral("W/"))) tag.remove(0, 2);
  return tag;
}

std::optional<bool> remoteChangedByMeta(const WebDavEntry& r, const SyncStamp& s) {
  if (!s.etag.isEmpty() && !r.etag.isEmpty() && etagCore(s.etag) != etagCore(r.etag)) return true;
  if (s.size && r.contentLength > 0 && *s.size != r.contentLength) return true;
  if (r.lastModified && s.remote) return *r.lastModified > *s.remote;
  return std::nullopt;
}

const WebDavEntry* entryOf(const QMap<QString, WebDavEntry>& m, const QString& p) {
  const auto it = m.constFind(p);
  return it == m.constEnd() ? nullptr : &*it;
}

SyncStamp stampOf(std::optional<MicroTime> local, const WebDavEntry* r) {
  SyncStamp s;
  s.local = local;
  if (r) {
    s.remote = r->lastModified;
    s.etag = r->etag;
    if (r->contentLength > 0) s.size = r->contentLength;
  }
  return s;
}

QString textHash(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// The server's version as the listing names it, or empty when the listing
// tells nothing that would show a change. A listing without ETags (nginx)
// would name two texts of one size alike: the time tells them apart.
QString versionOf(const WebDavEntry& r) {
  if (r.etag.isEmpty() && r.contentLength <= 0) return {};
  QString v = etagCore(r.etag) + u'|' + QString::number(r.contentLength);
  if (r.lastModified) v += u'@' + QString::number(r.lastModified->micros());
  return v;
}

// "<version>|<hash>" of a text offered to the writer.
QString offeredMark(const WebDavEntry& r, const QString& text) { return versionOf(r) + u'|' + textHash(text); }

// The listing still names the version that was offered.
bool stillOffered(const SyncStamp& s, const WebDavEntry& r) {
  const QString version = versionOf(r);
  return !s.offered.isEmpty() && !version.isEmpty() && s.offered.section(u'|', 0, -2) == version;
}

QString offeredHash(const SyncStamp& s) { return s.offered.section(u'|', -1); }

bool holdsOnlyKnownText(const SyncStamp& s, const QString& text) {
  const QString hash = textHash(text);
  return (!s.offered.isEmpty() && hash == offeredHash(s)) || (!s.sent.isEmpty() && hash == s.sent);
}

// An upload replaces only the version the listing showed; a weak tag
// never matches (the server compares strongly), so it is not sent.
QString ifMatchOf(const WebDavEntry* r) {
  if (!r || r->etag.isEmpty() || r->etag.startsWith(QStringLiteral("W/"))) return {};
  return r->etag;
}

}  // namespace

QCoro::Task<SyncRunResult> WebDavSyncEngine::runSteps(SyncDirection direction, const SyncFileMap& files, Apply apply) {
  failures_.clear();
  refusedFolders_.clear();
  refusedFiles_ = 0;
  tooSlow_ = false;
  SyncRunResult res;
  res.direction = direction;
  const SyncStamps stored = store_ ? store_->load(remoteIdentity()) : SyncStamps{};
  SyncStamps stamps = stored;
  const QString root = remoteRoot();

  if (direction != SyncDirection::downloadOnly && !co_await ensureRemoteRoot()) {
    res.fatalError = QStringLiteral("远端目录「") + root + QStringLiteral("」没建出来，一个文件都没动：") +
                     client_->lastErrorText(QStringLiteral("原因未知"));
    co_return res;
  }
  QList<QString> remoteOrder;
  auto remote = co_await listRemote(&remoteOrder);
  if (!remote) {
    addFailure(root);
    res.failures = failures_;
    res.stopped = client_->isCancelled();
    res.fatalError = res.stopped ? QStringLiteral("同步已停止：一个文件都没动。")
                                 : QStringLiteral("列不出远端目录，一个文件都没动：") + failureSummary();
    co_return res;
  }
  QMap<QString, const LocalSyncFile*> local;
  QStringList localOrder;
  for (const auto& [path, file] : files) {
    if (!local.contains(path)) localOrder << path;
    local.insert(path, &file);
  }

  // Each file's stamp is journaled as it lands: a run cut off by a kill
  // resumes from there, the writer's later edits no false conflicts.
  const QString identity = remoteIdentity();
  const auto land = [&](const QString& p, const SyncStamp& s) {
    stamps.insert(p, s);
    if (store_) store_->land(identity, p, s);
  };
  // What an upload that landed is known by until a listing shows its
  // version: the text's hash, its size and the server's time of the upload,
  // so a run cut off before its last listing is not followed by a fetch of
  // every file it sent.
  const auto putStamp = [&](std::optional<MicroTime> localAt, const QString& text) {
    SyncStamp s;
    s.local = localAt;
    s.sent = textHash(text);
    if (const auto at = client_->lastPutAt()) {
      s.remote = *at;
      s.size = text.toUtf8().size();
    }
    return s;
  };

  const auto finish = [&]() {
    res.failures = failures_;
    res.stamps = stamps;
    res.stopped = client_->isCancelled();
    res.tooSlow = tooSlow_ && !res.stopped;
    res.refusedFiles = refusedFiles_;
    res.refusedFolders = refusedFolders_;
    if (store_) store_->save(remoteIdentity(), stamps);
  };

  // First sync: nothing stored, nothing remote, something local.
  if (stored.isEmpty() && remote->isEmpty() && !files.empty() && direction != SyncDirection::downloadOnly) {
    int done = 0;
    QStringList sent;
    for (const QString& p : localOrder) {
      if (halted()) break;
      report(done++, int(localOrder.size()), p);
      if (co_await client_->putText(remoteAddress(p), local.value(p)->text)) {
        ++res.uploaded;
        sent << p;
        land(p, putStamp(local.value(p)->modifiedAt, local.value(p)->text));
      } else {
        transferFailed(p);
      }
    }
    QList<QString> ignored;
    std::optional<QMap<QString, WebDavEntry>> after;
    if (!halted()) {
      // The second listing's refusals were counted with the first.
      const QList<SyncFailure> before = failures_;
      const QStringList refusedBefore = refusedFolders_;
      const int refusedCount = refusedFiles_;
      after = co_await listRemote(&ignored);
      failures_ = before;
      refusedFolders_ = refusedBefore;
      refusedFiles_ = refusedCount;
    }
    for (const QString& p : sent) {
      const WebDavEntry* r = after ? entryOf(*after, p) : nullptr;
      if (!r) continue;
      SyncStamp s = stampOf(local.value(p)->modifiedAt, r);
      s.sent = stamps.value(p).sent;
      stamps.insert(p, s);
    }
    res.firstSync = true;
    finish();
    co_return res;
  }

  res.remoteFileCount = int(remote->size());
  QStringList all = localOrder;
  QSet<QString> seen(localOrder.begin(), localOrder.end());
  for (const QString& p : remoteOrder)
    if (!seen.contains(p)) all << p, seen.insert(p);
  for (auto it = stored.begin(); it != stored.end(); ++it)
    if (!seen.contains(it.key())) all << it.key(), seen.insert(it.key());

  QStringList uploads, downloads;
  // List-of-records files both sides changed: the server's text, merged
  // with this machine's just before the upload.
  QMap<QString, QString> merges;
  QMap<QString, bool> theirsNewer;
  for (const QString& p : all) {
    // A fetch below proved the server too slow (or the writer stopped):
    // the compare goes no further and nothing is moved.
    if (halted()) break;
    const LocalSyncFile* L = local.value(p, nullptr);
    const WebDavEntry* R = entryOf(*remote, p);
    const std::optional<SyncStamp> S = stored.contains(p) ? std::optional(stored.value(p)) : std::nullopt;
    if (!L && !R) {
      stamps.remove(p);
      continue;
    }
    // A text put before the writer earlier, the server still holding it:
    // not offered again. Once the writer has decided, the text on this
    // machine is the answer: the server's (accepted) or the writer's own,
    // which goes up.
    // A file with no local copy has no page to be decided on: it is
    // fetched and written instead (an offer of an older run is answered).
    if (R && S && L && stillOffered(*S, *R)) {
      if (waiting_ && co_await waiting_(p)) {
        ++res.waiting;
        continue;
      }
      if (L && textHash(L->text) != offeredHash(*S)) {
        if (direction == SyncDirection::downloadOnly) {
          ++res.localNewer;
          continue;
        }
        // The server's text goes, and the offer of it may be gone unseen
        // (a run killed as it staged it): it is kept as a version before
        // the upload replaces it.
        if (keepReplaced_) {
          report(0, 0, p);
          const auto theirs = co_await client_->getText(remoteAddress(p));
          if (!theirs) {
            transferFailed(p, true);
            continue;
          }
          if (*theirs == L->text) {
            stamps.insert(p, stampOf(L->modifiedAt, R));
            ++res.unchanged;
            continue;
          }
          auto keeping = keepReplaced_(p, *theirs);
          co_await std::move(keeping);
        }
        uploads << p;
      } else {
        stamps.insert(p, stampOf(L ? std::optional(L->modifiedAt) : std::nullopt, R));
        if (L) ++res.unchanged;
        else ++res.skipped;
      }
      continue;
    }
    if (L && R) {
      std::optional<QString> fetched;
      std::optional<bool> remoteChanged;
      if (S) remoteChanged = remoteChangedByMeta(*R, *S);
      // A file touched since the stamp whose text is the one the writer
      // accepted from an offer, or the one this machine sent, holds no edit
      // of the writer's: the server's later change is no conflict with it.
      const bool localChanged = (!S || !S->local || L->modifiedAt > *S->local) && !(S && holdsOnlyKnownText(*S, L->text));
      // Both sides changed, or the listing cannot tell: the texts decide.
      // The same text on both sides is no conflict (an accepted arriving
      // chapter, the same edit made twice).
      if (!remoteChanged || (*remoteChanged && localChanged)) {
        report(0, 0, p);
        fetched = co_await client_->getText(remoteAddress(p));
        if (!fetched) {
          transferFailed(p, true);
          continue;
        }
        if (*fetched == L->text) {
          stamps.insert(p, stampOf(L->modifiedAt, R));
          ++res.unchanged;
          continue;
        }
        // The server still holds what this machine put there last.
        // The server still holds what this machine put there last, or the
        // text of a conflict the writer settled for their own.
        const QString hash = textHash(*fetched);
        remoteChanged = !(S && ((!S->sent.isEmpty() && hash == S->sent) || (S->keepMine && hash == S->seen)));
      }
      if (*remoteChanged && localChanged && merge_ && direction == SyncDirection::both && isRecordListPath(p)) {
        merges.insert(p, *fetched);
        theirsNewer.insert(p, R->lastModified && *R->lastModified > L->modifiedAt);
        uploads << p;
      } else if (*remoteChanged && localChanged) {
        res.conflicts << p;
        res.conflictTexts.insert(p, *fetched);
        ++res.skipped;
        // What the writer was shown, for a later "use mine".
        SyncStamp s = S.value_or(SyncStamp{});
        s.seen = textHash(*fetched);
        s.keepMine = false;
        if (s != stamps.value(p)) land(p, s);
      } else if (localChanged) {
        if (direction == SyncDirection::downloadOnly) ++res.localNewer;
        else uploads << p;
      } else if (*remoteChanged) {
        if (direction == SyncDirection::uploadOnly) ++res.remoteNewer;
        else downloads << p;
      } else {
        stamps.insert(p, stampOf(L->modifiedAt, R));
        ++res.unchanged;
      }
      continue;
    }
    if (R) {
      const bool changed = !S || !S->remote || !R->lastModified || remoteChangedByMeta(*R, *S).value_or(false);
      if (changed) {
        if (direction == SyncDirection::uploadOnly) ++res.remoteNewer;
        else downloads << p;
      } else {
        ++res.skipped;
      }
      continue;
    }
    const bool changed = !S || !S->local || L->modifiedAt > *S->local;
    if (changed) {
      if (direction == SyncDirection::downloadOnly) ++res.localNewer;
      else uploads << p;
    } else {
      ++res.skipped;
    }
  }

  // A snapshot before anything on the server is overwritten. A snapshot
  // by MOVE comes back with the live root rebuilt from it, so the compare
  // above holds as it would after a COPY.
  if (!uploads.isEmpty() && !remote->isEmpty()) {
    CloudSnapshotMaker maker(*client_, root);
    const CloudSnapshotResult snap = co_await maker.make();
    if (snap.made) {
      res.snapshotName = snap.fullPath();
      res.snapshotByMove = snap.method == RemoteSnapshotMethod::serverMove;
      res.snapshotByClientCopy = snap.method == RemoteSnapshotMethod::clientCopy;
    } else if (snap.stop) {
      // The server failed, not refused: nothing is changed this run. The
      // writer's own stop is said as such.
      res.failures = failures_;
      res.stopped = client_->isCancelled();
      res.fatalError = res.stopped ? QStringLiteral("同步已停止：一个文件都没动。")
                                   : QStringLiteral("云端旧版备份没做成，这次一个文件都没动：") + snap.reason;
      co_return res;
    } else if (!client_->isCancelled()) {
      // A snapshot cut off by the writer's stop is no failure of it.
      res.snapshotFailure = snap.reason;
    }
  }

  const int total = int(uploads.size() + downloads.size());
  int done = 0;
  QStringList sent;
  for (const QString& p : uploads) {
    if (halted()) break;
    report(done++, total, p);
    // The rebuilt live root has versions of its own: the listing's tags no
    // longer name them.
    const QString ifMatch = res.snapshotByMove ? QString() : ifMatchOf(entryOf(*remote, p));
    QString text = local.value(p)->text;
    std::optional<MicroTime> modifiedAt = local.value(p)->modifiedAt;
    if (merges.contains(p)) {
      std::optional<MergedFile> merged;
      try {
        auto merging = merge_(p, text, merges.value(p), theirsNewer.value(p));
        merged = co_await std::move(merging);
      } catch (const std::exception& e) {
        failures_.append({p, QString::fromUtf8(e.what())});
        continue;
      }
      if (!merged) {
        res.conflicts << p;
        res.conflictTexts.insert(p, merges.value(p));
        ++res.skipped;
        continue;
      }
      ++res.merged;
      text = merged->text;
      modifiedAt = merged->modifiedAt;
    }
    if (co_await client_->putText(remoteAddress(p), text, ifMatch)) {
      land(p, putStamp(modifiedAt, text));
      sent << p;
      ++res.uploaded;
    } else if (client_->lastError() && client_->lastError()->status == 412) {
      // Another device uploaded between the listing and this upload.
      res.conflicts << p;
      ++res.skipped;
    } else {
      transferFailed(p);
    }
  }
  for (const QString& p : downloads) {
    if (halted()) break;
    report(done++, total, p);
    const auto text = co_await client_->getText(remoteAddress(p));
    if (!text) {
      transferFailed(p, true);
      continue;
    }
    // The server's text is this machine's already (a version tag that
    // changed with no change of the bytes): nothing is written or kept.
    if (const LocalSyncFile* L = local.value(p, nullptr); L && L->text == *text) {
      land(p, stampOf(L->modifiedAt, entryOf(*remote, p)));
      ++res.unchanged;
      continue;
    }
    ApplyOutcome outcome = ApplyOutcome::nothing;
    QString refused;
    try {
      outcome = co_await apply(p, *text);
    } catch (const std::exception& e) {
      refused = QString::fromUtf8(e.what());
    }
    if (!refused.isEmpty()) {
      failures_.append({p, refused});
      continue;
    }
    const WebDavEntry* R = entryOf(*remote, p);
    if (outcome == ApplyOutcome::written || outcome == ApplyOutcome::same) {
      land(p, stampOf(MicroTime::now(), R));
    } else if (outcome == ApplyOutcome::proposed && R) {
      // Its stamp stays until the writer decides; the mark keeps the same
      // text from being offered again.
      SyncStamp s = stored.value(p);
      s.offered = offeredMark(*R, *text);
      land(p, s);
    }
    if (outcome == ApplyOutcome::same) ++res.unchanged;
    else if (outcome != ApplyOutcome::nothing) ++res.downloaded;
  }
  if (total > 0) report(done, total, {});
  if (!sent.isEmpty() && !halted()) {
    QList<QString> ignored;
    // The second listing's refusals were counted with the first.
    const QList<SyncFailure> before = failures_;
    const QStringList refusedBefore = refusedFolders_;
    const int refusedCount = refusedFiles_;
    const auto after = co_await listRemote(&ignored);
    failures_ = before;
    refusedFolders_ = refusedBefore;
    refusedFiles_ = refusedCount;
    for (const QString& p : sent) {
      if (after && after->contains(p)) {
        const QString sentHash = stamps[p].sent;
        stamps[p] = stampOf(stamps[p].local, entryOf(*after, p));
        stamps[p].sent = sentHash;
      }
    }
  }
  finish();
  co_return res;
}

}  // namespace pnd
