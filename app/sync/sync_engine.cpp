#include "sync/sync_engine.h"

#include "core/paths.h"
#include "sync/cloud_snapshots.h"
#include "sync/webdav_client.h"
#include "writing/protocol/mutation_protocol.h"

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

WebDavSyncEngine::WebDavSyncEngine(WebDavSettings settings, const MutationProtocol* protocol,
                                   const WebDavSyncStateStore* store)
    : settings_(std::move(settings)), protocol_(protocol), store_(store) {
  if (isWebDavConfigured(settings_)) client_ = std::make_unique<WebDavClient>(settings_);
}

WebDavSyncEngine::~WebDavSyncEngine() = default;

void WebDavSyncEngine::close() {
  if (client_) client_->close();
}

QString WebDavSyncEngine::remoteIdentity() const {
  static const QRegularExpression slashes(QStringLiteral("/+"));
  return settings_.serverUrl.trimmed().remove(slashes) + u'|' + remoteRoot();
}

QString WebDavSyncEngine::remoteAddress(const QString& path) const {
  QString p = path;
  while (p.startsWith(u'/')) p.remove(0, 1);
  return remoteRoot() + u'/' + p;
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
  failures_.append({path, client_ ? client_->lastErrorText(QStringLiteral("原因未知的失败")) : QStringLiteral("原因未知的失败")});
}

QString WebDavSyncEngine::failureSummary() const {
  if (failures_.isEmpty()) return {};
  QString s = QStringLiteral("失败 ") + QString::number(failures_.size()) + QStringLiteral(" 个：") + failures_.first().reason;
  if (failures_.size() >= 2)
    s += QStringLiteral("（另有 ") + QString::number(failures_.size() - 1) + QStringLiteral(" 个同样的失败）");
  return s;
}

QCoro::Task<std::optional<QMap<QString, WebDavEntry>>> WebDavSyncEngine::listRemote(QList<QString>* order) {
  if (!client_) co_return std::nullopt;
  const QList<WebDavEntry> entries = co_await client_->list(remoteRoot(), true);
  if (client_->lastError()) co_return std::nullopt;
  QMap<QString, WebDavEntry> out;
  const QString needle = u'/' + remoteRoot() + u'/';
  for (const WebDavEntry& e : entries) {
    if (e.isCollection) continue;
    const QString href = decodeHref(e.href);
    QString rel;
    if (const qsizetype at = href.indexOf(needle); at >= 0) rel = href.mid(at + needle.size());
    else rel = lastPathSegment(href);
    while (rel.startsWith(u'/')) rel.remove(0, 1);
    if (rel.isEmpty()) continue;
    if (!out.contains(rel) && order) order->append(rel);
    out.insert(rel, e);
  }
  co_return out;
}

QCoro::Task<void> WebDavSyncEngine::proposeIncoming(QString text, QString novelFolder, QString inner) {
  if (!protocol_) throw std::logic_error("applyIncoming requires MutationProtocol (fail-closed)");
  std::optional<QString> projectId;
  if (identity_) projectId = co_await identity_(novelFolder);
  if (!projectId) {
    const auto listed = protocol_->resolver().registry().listProjects();
    if (listed.isSuccess())
      for (const auto& p : listed.value())
        if (samePath(p.rootPath, novelFolder)) projectId = p.id;
  }
  if (!projectId) throw std::runtime_error("applyIncoming propose failed: 这本小说没有登记在书架上");
  ChangeRequest rq;
  rq.projectId = *projectId;
  rq.origin = ChangeOrigin::batchImport;
  rq.action = ChangeAction::replaceText;
  rq.target = ChangeTarget{inner, QStringLiteral("sync_incoming")};
  rq.baseRevision = 0;
  rq.payload = text;
  const auto result = co_await protocol_->propose(rq);
  if (const auto* error = result.errorOrNull())
    throw std::runtime_error("applyIncoming propose failed: " + error->message().toStdString());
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

}  // namespace

QCoro::Task<SyncRunResult> WebDavSyncEngine::runSteps(SyncDirection direction, const SyncFileMap& files, Apply apply) {
  failures_.clear();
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
    res.fatalError = QStringLiteral("列不出远端目录，一个文件都没动：") + failureSummary();
    co_return res;
  }
  QMap<QString, const LocalSyncFile*> local;
  QStringList localOrder;
  for (const auto& [path, file] : files) {
    if (!local.contains(path)) localOrder << path;
    local.insert(path, &file);
  }

  const auto finish = [&]() {
    res.failures = failures_;
    res.stamps = stamps;
    if (store_) store_->save(remoteIdentity(), stamps);
  };

  // First sync: nothing stored, nothing remote, something local.
  if (stored.isEmpty() && remote->isEmpty() && !files.empty() && direction != SyncDirection::downloadOnly) {
    for (const QString& p : localOrder) {
      if (co_await client_->putText(remoteAddress(p), local.value(p)->text)) ++res.uploaded;
      else addFailure(p);
    }
    QList<QString> ignored;
    const auto after = co_await listRemote(&ignored);
    QSet<QString> failed;
    for (const auto& f : failures_) failed.insert(f.path);
    for (const QString& p : localOrder) {
      if (failed.contains(p)) continue;
      const WebDavEntry* r = after ? entryOf(*after, p) : nullptr;
      stamps.insert(p, stampOf(local.value(p)->modifiedAt, r));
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
  for (const QString& p : all) {
    const LocalSyncFile* L = local.value(p, nullptr);
    const WebDavEntry* R = entryOf(*remote, p);
    const std::optional<SyncStamp> S = stored.contains(p) ? std::optional(stored.value(p)) : std::nullopt;
    if (!L && !R) {
      stamps.remove(p);
      continue;
    }
    if (L && R) {
      if (S) {
        std::optional<bool> remoteChanged = remoteChangedByMeta(*R, *S);
        if (!remoteChanged) {
          const auto text = co_await client_->getText(remoteAddress(p));
          if (!text) {
            addFailure(p);
            continue;
          }
          remoteChanged = *text != L->text;
        }
        const bool localChanged = !S->local || L->modifiedAt > *S->local;
        if (*remoteChanged && localChanged) {
          res.conflicts << p;
          ++res.skipped;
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
      } else {
        const auto text = co_await client_->getText(remoteAddress(p));
        if (!text) {
          addFailure(p);
          continue;
        }
        if (*text == L->text) {
          stamps.insert(p, stampOf(L->modifiedAt, R));
          ++res.unchanged;
        } else {
          res.conflicts << p;
          ++res.skipped;
        }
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

  // A snapshot before anything on the server is overwritten.
  QString downloadRoot = root;
  if (!uploads.isEmpty() && !remote->isEmpty()) {
    CloudSnapshotMaker maker(*client_, root);
    const CloudSnapshotResult snap = co_await maker.make();
    if (snap.made) {
      res.snapshotName = snap.fullPath();
      res.snapshotByMove = snap.method == RemoteSnapshotMethod::serverMove;
      res.snapshotByClientCopy = snap.method == RemoteSnapshotMethod::clientCopy;
      if (res.snapshotByMove) {
        // The live root is empty now: every local file goes up again, except
        // the conflicts, which stay conflicts; what only the server had is
        // still fetched, from the snapshot.
        downloadRoot = res.snapshotName;
        const QSet<QString> conflicts(res.conflicts.begin(), res.conflicts.end());
        uploads.clear();
        for (const QString& p : localOrder)
          if (!conflicts.contains(p)) uploads << p;
        res.unchanged = 0;
      }
    } else {
      res.snapshotFailure = snap.reason;
    }
  }

  for (const QString& p : uploads) {
    if (co_await client_->putText(remoteAddress(p), local.value(p)->text)) {
      SyncStamp s;
      s.local = local.value(p)->modifiedAt;
      stamps.insert(p, s);
      ++res.uploaded;
    } else {
      addFailure(p);
    }
  }
  for (const QString& p : downloads) {
    QString rel = p;
    const auto text = co_await client_->getText(downloadRoot + u'/' + rel);
    if (!text) {
      addFailure(p);
      continue;
    }
    const ApplyOutcome outcome = co_await apply(p, *text);
    // A chapter only proposed keeps its old stamp until the writer decides.
    if (outcome == ApplyOutcome::written) stamps.insert(p, stampOf(MicroTime::now(), entryOf(*remote, p)));
    if (outcome != ApplyOutcome::nothing) ++res.downloaded;
  }
  if (res.uploaded > 0) {
    QList<QString> ignored;
    const auto after = co_await listRemote(&ignored);
    for (const QString& p : uploads) {
      if (!stamps.contains(p) || stamps[p].remote) continue;
      if (after && after->contains(p)) {
        const SyncStamp fresh = stampOf(stamps[p].local, entryOf(*after, p));
        stamps[p] = fresh;
      }
    }
  }
  res.conflicts = res.conflicts;
  finish();
  co_return res;
}

}  // namespace pnd
