/*
 * Keeps dated copies of one WebDAV folder on the server: it makes them, thins them out, lists
 * them, measures them and deletes them. Both classes recognise a copy by its name alone, through
 * buildSnapshotNamePattern, and look in a container folder beside the root or directly in the
 * root's parent. The maker chooses a free name, then tries a server COPY, a MOVE with a rebuild
 * and a file-by-file copy in that order, and prunes old copies after a success. The cleaner lists
 * from both places and checks each path again before deleting. Failures are read from the client's
 * lastError, which belongs to the latest request, so its text or status must be taken before the
 * next call.
 */
#include "sync/cloud_snapshots.h"

#include "sync/webdav_client.h"

#include <QMap>
#include <QSet>
#include <QTimeZone>
#include <algorithm>

namespace pnd {

namespace {

// An empty parent is the top of the drive; the name then stands alone, without a leading slash.
QString joinRemote(const QString& a, const QString& b) { return a.isEmpty() ? b : a + u'/' + b; }

// Statuses with which a server declines to delete a whole folder in one request; the callers then
// try deleteTree. Others, such as 423 for a lock, do not lead there.
bool deleteFallbackStatus(int s) { return s == 400 || s == 403 || s == 405 || s == 501; }

// The whole captured root must be equal, so for the root "notes" a folder "notes2.bak-20240102" is
// not taken for one of its snapshots.
bool matchesRoot(const QString& segment, const QString& rootName) {
  const auto m = buildSnapshotNamePattern().match(segment);
  return m.hasMatch() && m.captured(1) == rootName;
}

}  // namespace

QString makeSnapshotContainerName(const QString& rootName) { return rootName + QStringLiteral("-备份"); }

// Group 1 is the root, 2 to 4 the date, 5 and 6 the optional time and 7 the optional counter.
// "notes.bak-20240102-0930-2" gives notes, 2024, 01, 02, 09, 30 and 2. Four digits straight after
// the date are read as a time, not as a counter.
QRegularExpression buildSnapshotNamePattern() {
  static const QRegularExpression re(QStringLiteral("^(.+)") + QRegularExpression::escape(QStringLiteral(".bak-")) +
                                     QStringLiteral("(\\d{4})(\\d{2})(\\d{2})(?:-(\\d{2})(\\d{2}))?(?:-(\\d+))?$"));
  return re;
}

// Date and time become one number: 20240102 with 0930 gives 202401020930. A name without a time
// counts as 0000 and sorts before the timed ones of its day. The modification time is used only
// when the name does not fit the pattern.
qint64 computeSnapshotOrderKey(const QString& name, std::optional<MicroTime> lastModified) {
  const auto m = buildSnapshotNamePattern().match(name);
  if (m.hasMatch()) {
    const qint64 date = QString(m.captured(2) + m.captured(3) + m.captured(4)).toLongLong();
    const qint64 hm = m.captured(5).isEmpty() ? 0 : QString(m.captured(5) + m.captured(6)).toLongLong();
    return date * 10000 + hm;
  }
  return lastModified ? lastModified->millis() : 0;
}

// The first snapshot of a day has no suffix and counts as 1, which agrees with nameFor in make.
int snapshotCounter(const QString& name) {
  const auto m = buildSnapshotNamePattern().match(name);
  return m.hasMatch() && !m.captured(7).isEmpty() ? m.captured(7).toInt() : 1;
}

// Tells a snapshot really named 0000 from one without a time; parseSnapshotTime gives midnight for
// both.
bool snapshotHasMinutes(const QString& name) {
  const auto m = buildSnapshotNamePattern().match(name);
  return m.hasMatch() && !m.captured(5).isEmpty();
}

std::optional<QDateTime> parseSnapshotTime(const QString& name) {
  const auto m = buildSnapshotNamePattern().match(name);
  if (!m.hasMatch()) return std::nullopt;
  const int y = m.captured(2).toInt(), mo = m.captured(3).toInt(), d = m.captured(4).toInt();
  const int h = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  const int mi = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return std::nullopt;
  const QDate date(y, mo, d);
  // The ranges above let a day such as 30 February through; QDate rejects it.
  if (!date.isValid()) return std::nullopt;
  return QDateTime(date, QTime(h, mi));
}

// A fixed offset of eight hours, so that devices in different zones name the same day: 17:00 UTC
// on 1 January is already 2 January here.
QDateTime beijingTime(const MicroTime& t) {
  return QDateTime::fromMSecsSinceEpoch(t.millis(), QTimeZone(8 * 3600));
}

// ---------------------------------------------------------------- maker

CloudSnapshotMaker::CloudSnapshotMaker(WebDavClient& client, QString root) : client_(client), root_(stripSlashes(root)) {}

// On success made, name and method are set. On failure reason is set and container is cleared.
// stop is added when COPY failed for a reason other than 405 or 501, or when a renamed root could
// not be rebuilt.
QCoro::Task<CloudSnapshotResult> CloudSnapshotMaker::make() {
  const QString parent = parentPath(root_);
  const QString n = lastPathSegment(root_);
  const QString container = joinRemote(parent, makeSnapshotContainerName(n));
  CloudSnapshotResult result;
  QStringList notes;
  QString place, placeName;
  if (co_await client_.ensureFolder(container)) {
    place = container;
    placeName = QStringLiteral("备份容器「") + container + QStringLiteral("」");
    result.container = container;
  } else {
    // Without a container the snapshot goes beside the root. The notes collected along the way are
    // used only if the other ways fail too, as part of the final reason.
    notes << QStringLiteral("备份容器「") + container + QStringLiteral("」没建出来：") +
                 client_.lastErrorText(QStringLiteral("原因未知"));
    place = parent;
    placeName = parent.isEmpty() ? QStringLiteral("网盘根目录") : QStringLiteral("「") + parent + QStringLiteral("」");
  }
  const QList<WebDavEntry> here = co_await client_.list(place, false);
  // Without the listing neither a free name nor the snapshots to prune can be worked out, so
  // nothing is attempted.
  if (client_.lastError()) {
    result.container.clear();
    result.reason = QStringLiteral("列不出快照该放的") + placeName + QStringLiteral("：") + client_.lastError()->describe();
    co_return result;
  }
  QList<QPair<QString, qint64>> existing;
  QSet<QString> names;
  for (const WebDavEntry& e : here) {
    const QString seg = lastPathSegment(e.href);
    if (!e.isCollection || !matchesRoot(seg, n)) continue;
    existing.append({seg, computeSnapshotOrderKey(seg, e.lastModified)});
    names.insert(seg);
  }
  const QString base = n + QStringLiteral(".bak-") + beijingTime(MicroTime::now()).toString(QStringLiteral("yyyyMMdd"));
  // The next counter after the highest of the day, never a gap a prune
  // left: a counter taken again would sort as the oldest of the day, and
  // the next prune would delete a newer one in its place.
  int counter = 1;
  // With the plain name and "-3" already there, the counter becomes 4 and the free 2 is left
  // alone.
  for (const QString& taken : names)
    if (taken == base || taken.startsWith(base + u'-')) counter = std::max(counter, snapshotCounter(taken) + 1);
  const auto nameFor = [&](int c) { return c == 1 ? base : base + u'-' + QString::number(c); };
  while (names.contains(nameFor(counter))) ++counter;

  // COPY; a 412 means another device took the name just now: the next one.
  for (int tries = 0; tries < 20; ++tries) {
    const QString name = nameFor(counter);
    if (co_await client_.copy(root_, joinRemote(place, name))) {
      result.made = true;
      result.name = name;
      result.method = RemoteSnapshotMethod::serverCopy;
      co_await prune(existing, name, place);
      co_return result;
    }
    // A failure other than 412 leaves the loop at once, and lastError still describes that COPY
    // when it is read below. Twenty names lost in a row end there as well, with status 412, and so
    // take the stop path.
    if (!client_.lastError() || client_.lastError()->status != 412) break;
    names.insert(name);
    while (names.contains(nameFor(counter))) ++counter;
  }
  const int copyStatus = client_.lastError() ? client_.lastError()->status : 0;
  const QString copyFailure = QStringLiteral("服务器内部复制（COPY）失败：") + client_.lastErrorText(QStringLiteral("原因未知"));
  // Only a server that says it has no COPY gets the other ways: after a
  // full disk, a lock, a broken server or no answer, a MOVE would leave the
  // live root empty when the uploads then fail too.
  if (copyStatus != 405 && copyStatus != 501) {
    result.container.clear();
    result.stop = true;
    result.reason = copyFailure;
    co_return result;
  }
  notes << copyFailure;
  const QString name = nameFor(counter);
  const QString target = joinRemote(place, name);
  // MOVE never replaces (Overwrite: F), so it cannot land on a folder the
  // run did not make.
  if (co_await client_.move(root_, target)) {
    client_.forgetFolders(root_);
    // The live root is rebuilt from the snapshot before anything else, so
    // what the other devices uploaded, and every conflict, is still there.
    std::optional<QString> rebuilt;
    // clientCopy insists that its target is missing, which holds because the root has just been
    // moved away. If the failed COPY left a partial root behind, clientCopy refuses and the rename
    // is undone below.
    if (!co_await client_.copy(target, root_)) rebuilt = co_await clientCopy(target, root_);
    if (rebuilt) {
      // Put back as it was: the snapshot's folder goes back to its name.
      client_.forgetFolders(root_);
      // MOVE does not replace anything, so a partly rebuilt root has to go before the snapshot can
      // take its old name back. If the move back fails too, the reason names the folder that holds
      // the contents.
      co_await client_.deleteTree(root_);
      const bool back = co_await client_.move(target, root_);
      result.container.clear();
      result.stop = true;
      result.reason = QStringLiteral("云端「") + root_ + QStringLiteral("」整体改名成备份后没能按原样恢复（") + *rebuilt +
                      QStringLiteral("）") +
                      (back ? QStringLiteral("，已改回原名") : QStringLiteral("，内容都在备份「") + target + QStringLiteral("」里"));
      co_return result;
    }
    result.made = true;
    result.name = name;
    result.method = RemoteSnapshotMethod::serverMove;
    co_await prune(existing, name, place);
    co_return result;
  }
  notes << QStringLiteral("整体改名（MOVE）失败：") + client_.lastErrorText(QStringLiteral("原因未知"));
  // clientCopy only reads from its source, so a failure here does not change the live root, and
  // stop stays unset.
  const auto copied = co_await clientCopy(root_, target);
  if (!copied) {
    result.made = true;
    result.name = name;
    result.method = RemoteSnapshotMethod::clientCopy;
    co_await prune(existing, name, place);
    co_return result;
  }
  notes << QStringLiteral("客户端搬运失败：") + *copied;
  result.container.clear();
  result.reason = QStringLiteral("这台云端不允许给「") + root_ + QStringLiteral("」做旧版备份（") +
                  notes.join(QStringLiteral("；")) + QStringLiteral("）");
  co_return result;
}

// Returns nothing on success and the reason as text on failure. It downloads and uploads file by
// file, then lists the target and compares. Folders without files are not carried over, and a
// source with no files at all counts as a failure.
QCoro::Task<std::optional<QString>> CloudSnapshotMaker::clientCopy(QString from, QString target) {
  const QList<WebDavEntry> entries = co_await client_.list(from, true);
  if (client_.lastError())
    co_return QStringLiteral("列不出云端现有内容（") + client_.lastError()->describe() + QStringLiteral("）");
  QList<QPair<QString, qint64>> files;
  for (const WebDavEntry& e : entries) {
    if (e.isCollection) continue;
    const QString rel = relativeHrefPath(e.href, from);
    if (rel.isEmpty()) continue;
    // A file listed twice is copied once, and the later length is the one checked.
    auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == rel; });
    if (it != files.end()) it->second = e.contentLength;
    else files.append({rel, e.contentLength});
  }
  if (files.isEmpty()) co_return QStringLiteral("云端文件夹「") + from + QStringLiteral("」里没有可备份的文件");
  // The copy goes only into a folder this run makes itself: an existing
  // one is not ours to fill or to delete afterwards.
  const QList<WebDavEntry> already = co_await client_.list(target, false);
  // Only a 404 shows that the target is missing. A listing that works, or one that fails in
  // another way, ends the copy before failWith exists, so its deleteTree cannot reach a folder
  // that was there before.
  if (!client_.lastError() || client_.lastError()->status != 404)
    co_return QStringLiteral("备份目录「") + target + QStringLiteral("」已经有了，不往别人的目录里搬");
  // The reason is built by the caller before the call, so it still holds the error of the failed
  // step and not that of the clean-up.
  const auto failWith = [&](QString why) -> QCoro::Task<std::optional<QString>> {
    co_await client_.deleteTree(target);
    co_return why;
  };
  for (const auto& [rel, size] : files) {
    Q_UNUSED(size);
    const auto text = co_await client_.getText(from + u'/' + rel);
    if (!text)
      co_return co_await failWith(QStringLiteral("下载云端旧版本「") + rel + QStringLiteral("」失败（") +
                                  client_.lastErrorText(QStringLiteral("原因未知")) + QStringLiteral("）"));
    if (!co_await client_.putText(target + u'/' + rel, *text))
      co_return co_await failWith(QStringLiteral("把「") + rel + QStringLiteral("」传进备份目录失败（") +
                                  client_.lastErrorText(QStringLiteral("原因未知")) + QStringLiteral("）"));
  }
  const QList<WebDavEntry> copy = co_await client_.list(target, true);
  if (client_.lastError())
    co_return co_await failWith(QStringLiteral("备份传完了但核对不了（") + client_.lastError()->describe() +
                                QStringLiteral("）"));
  QMap<QString, qint64> sizes;
  for (const WebDavEntry& e : copy)
    if (!e.isCollection) sizes.insert(relativeHrefPath(e.href, target), e.contentLength);
  for (const auto& [rel, size] : files) {
    if (!sizes.contains(rel))
      co_return co_await failWith(QStringLiteral("备份核对没过：备份目录里找不到「") + rel + QStringLiteral("」"));
    // A source length of 0 or less gives nothing to compare, so for such a file it is enough to be
    // present. A file of 1200 bytes that shows up with 1100 fails the whole copy.
    if (size > 0 && sizes.value(rel) != size)
      co_return co_await failWith(QStringLiteral("备份核对没过：「") + rel + QStringLiteral("」大小对不上（云端 ") +
                                  QString::number(size) + QStringLiteral(" 字节，备份里 ") +
                                  QString::number(sizes.value(rel)) + QStringLiteral(" 字节）"));
  }
  co_return std::nullopt;
}

// The new snapshot counts towards the number to keep but is itself skipped. If keep were 3, with
// five snapshots in all, the two oldest would go.
QCoro::Task<void> CloudSnapshotMaker::prune(QList<QPair<QString, qint64>> existing, QString newName, QString place) {
  existing.append({newName, computeSnapshotOrderKey(newName, std::nullopt)});
  // By date, then by the counter as a number ("-10" after "-9"), then name.
  std::sort(existing.begin(), existing.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    const int ca = snapshotCounter(a.first), cb = snapshotCounter(b.first);
    if (ca != cb) return ca < cb;
    return a.first < b.first;
  });
  int remaining = int(existing.size());
  for (const auto& [name, key] : existing) {
    if (remaining <= keep) break;
    if (name == newName) continue;
    const QString path = joinRemote(place, name);
    if (!co_await client_.remove(path, true) && client_.lastError() && deleteFallbackStatus(client_.lastError()->status))
      co_await client_.deleteTree(path);
    // Counted down even if the delete failed, so that a stubborn old snapshot does not cost a
    // newer one its place. The outcome is not reported, as the new snapshot is already made.
    --remaining;
  }
}

// ---------------------------------------------------------------- cleaner

CloudSnapshotCleaner::CloudSnapshotCleaner(std::unique_ptr<WebDavClient> client, QString root)
    : client_(std::move(client)), root_(stripSlashes(root)) {
  // For the root "a/notes" the parent is "a", the name "notes" and the container "a/notes-备份",
  // built the same way as in make.
  parent_ = parentPath(root_);
  name_ = lastPathSegment(root_);
  container_ = joinRemote(parent_, makeSnapshotContainerName(name_));
}

CloudSnapshotCleaner::~CloudSnapshotCleaner() = default;

void CloudSnapshotCleaner::close() {
  if (client_) client_->close();
}

// Appends to out and returns a text only on failure. A 404 means that the place does not exist
// yet, which is simply no snapshots.
QCoro::Task<std::optional<QString>> CloudSnapshotCleaner::listIn(QString place, QList<CloudSnapshotInfo>& out) {
  const QList<WebDavEntry> entries = co_await client_->list(place, false);
  if (client_->lastError()) {
    if (client_->lastError()->status == 404) co_return std::nullopt;
    co_return QStringLiteral("列不出云端备份（读的是") +
        (place.isEmpty() ? QStringLiteral("网盘根目录") : QStringLiteral("「") + place + QStringLiteral("」")) +
        QStringLiteral("）：") + client_->lastError()->describe();
  }
  for (const WebDavEntry& e : entries) {
    const QString seg = lastPathSegment(e.href);
    if (!e.isCollection || !matchesRoot(seg, name_)) continue;
    const QString path = joinRemote(place, seg);
    if (path == root_ || path == container_) continue;
    if (std::any_of(out.begin(), out.end(), [&](const CloudSnapshotInfo& i) { return i.path == path; })) continue;
    CloudSnapshotInfo info;
    info.name = seg;
    info.path = path;
    info.lastModified = e.lastModified;
    // A length below 1 says nothing about a folder, so size stays unset until measure adds up the
    // files.
    if (e.contentLength >= 1) info.size = e.contentLength;
    info.time = parseSnapshotTime(seg);
    out << info;
  }
  co_return std::nullopt;
}

QCoro::Task<CloudSnapshotListing> CloudSnapshotCleaner::list() {
  CloudSnapshotListing listing;
  QList<CloudSnapshotInfo> found;
  // Both places are read, because make falls back to the parent when it gets no container. An
  // error in either gives a listing with the error and no snapshots, not half a list.
  const QStringList places{container_, parent_};
  for (const QString& place : places) {
    if (auto error = co_await listIn(place, found)) {
      listing.error = *error;
      co_return listing;
    }
  }
  // Newest first, the reverse of the order in prune.
  std::sort(found.begin(), found.end(), [](const CloudSnapshotInfo& a, const CloudSnapshotInfo& b) {
    const qint64 ka = computeSnapshotOrderKey(a.name, a.lastModified), kb = computeSnapshotOrderKey(b.name, b.lastModified);
    if (ka != kb) return ka > kb;
    const int ca = snapshotCounter(a.name), cb = snapshotCounter(b.name);
    if (ca != cb) return ca > cb;
    return a.name < b.name;
  });
  listing.snapshots = found;
  co_return listing;
}

QCoro::Task<CloudSnapshotListing> CloudSnapshotCleaner::measure(QList<CloudSnapshotInfo> snapshots) {
  CloudSnapshotListing out;
  for (CloudSnapshotInfo s : snapshots) {
    // A path that is not a snapshot of this root is passed through unmeasured. If listing one
    // fails, a note is added and the entry keeps its earlier size, so the result has the same
    // entries in the same order.
    if (isAppSnapshotPath(s.path)) {
      const QList<WebDavEntry> entries = co_await client_->list(s.path, true);
      if (client_->lastError()) {
        out.notes << s.name + QStringLiteral("：") + client_->lastError()->describe();
      } else {
        qint64 sum = 0;
        for (const WebDavEntry& e : entries)
          if (!e.isCollection) sum += e.contentLength;
        s.size = sum;
      }
    }
    out.snapshots << s;
  }
  co_return out;
}

QCoro::Task<CloudSnapshotDeleteReport> CloudSnapshotCleaner::remove(QList<CloudSnapshotInfo> snapshots) {
  CloudSnapshotDeleteReport report;
  for (const CloudSnapshotInfo& s : snapshots) {
    // The paths come from the caller, so each is checked again before anything is deleted; one
    // that does not fit is reported as refused.
    if (!isAppSnapshotPath(s.path)) {
      report.refused << s.path;
      continue;
    }
    if (co_await client_->remove(s.path, true)) {
      ++report.deleted;
      continue;
    }
    // Text and status are taken before deleteTree, which sends requests of its own and may replace
    // the last error.
    const QString message = client_->lastErrorText(QStringLiteral("原因未知的失败"));
    const int status = client_->lastError() ? client_->lastError()->status : 0;
    if (deleteFallbackStatus(status)) {
      const RemoteDeleteResult tree = co_await client_->deleteTree(s.path);
      if (tree.ok) ++report.deleted;
      else if (tree.folderLeft) report.partial.append({s.path, tree.message.isEmpty() ? message : tree.message});
      else report.failed.append({s.path, message});
    } else {
      report.failed.append({s.path, message});
    }
  }
  co_return report;
}

// For the root "a/notes" this accepts "a/notes.bak-20240102" and the same name inside
// "a/notes-备份". It refuses the root, the container itself, "a/other.bak-20240102" and anything
// deeper.
bool CloudSnapshotCleaner::isAppSnapshotPath(const QString& raw) const {
  const QString path = stripSlashes(raw);
  if (path.isEmpty() || path == root_ || path == container_) return false;
  const QString parent = parentPath(path);
  if (parent != container_ && parent != parent_) return false;
  const QString last = lastPathSegment(path);
  if (last == name_) return false;
  // One segment below its parent, nothing deeper.
  if (remoteSegments(path).size() != remoteSegments(parent).size() + 1) return false;
  return matchesRoot(last, name_);
}

}  // namespace pnd
