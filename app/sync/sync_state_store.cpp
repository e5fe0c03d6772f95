/*
 * Keeps the stamps of the last sync on disk between runs, in a state file plus a journal beside
 * it, along with a list of novels still arriving. Landing a file appends one line to the journal;
 * loading reads the state file and replays the journal over it; saving rewrites the state file and
 * only then drops the journal. Stamps belong to one remote identity, and those of another are
 * passed over on reading. The refusal check at the end has to run before the records are used,
 * because loading does not test paths: it moves a record it cannot accept out of the way.
 */
#include "sync/sync_state_store.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"

#include "core/paths.h"
#include "projects/store/novel_layout.h"
#include "sync/cloud_snapshots.h"
#include "sync/sync_catalog.h"
#include "sync/webdav_client.h"

#include <QFile>
#include <QFileInfo>
#include <functional>

namespace pnd {

namespace {

const QString kTag = QStringLiteral("WebDavSyncStateStore: ");

// Depends only on the folder of the state file, so two state files in one folder would share this
// list.
QString arrivingPathOf(const QString& statePath) {
  return QFileInfo(statePath).absolutePath() + QStringLiteral("/webdav_arriving_novels.json");
}

// One stamp's fields; `local`/`remote` are required to be text when present.
SyncStamp readStamp(const Json& obj) {
  // Throws when a time is present but not text, so callers read stamps inside a try block.
  SyncStamp s;
  const auto readTime = [&](const char* key) -> std::optional<MicroTime> {
    const Json* v = jsonField(obj, {key});
    if (!v) return std::nullopt;
    if (!v->is_string()) throw std::runtime_error(std::string(key) + " is not text");
    // Old zone-less stamps read as local time.
    return MicroTime::parseIso(fromStd(v->get<std::string>()));
  };
  s.local = readTime("local");
  s.remote = readTime("remote");
  s.etag = jsonString(obj, {"etag"});
  s.size = jsonOptInt(obj, {"size"});
  s.offered = jsonString(obj, {"offered"});
  s.sent = jsonString(obj, {"sent"});
  s.seen = jsonString(obj, {"seen"});
  const Json* keep = jsonField(obj, {"keepMine"});
  // Only a real JSON true counts; a missing field, a number or the text "true" all give false.
  s.keepMine = keep && keep->is_boolean() && keep->get<bool>();
  return s;
}

Json stampJson(const SyncStamp& s) {
  // Unset fields are left out, so a stamp with nothing set becomes {}. In the journal that form
  // matters: a stamp that reads back as empty removes its path.
  Json m = Json::object();
  if (s.local) m["local"] = toStd(s.local->toIsoUtc());
  if (s.remote) m["remote"] = toStd(s.remote->toIsoUtc());
  if (!s.etag.isEmpty()) m["etag"] = toStd(s.etag);
  if (s.size) m["size"] = *s.size;
  if (!s.offered.isEmpty()) m["offered"] = toStd(s.offered);
  if (!s.sent.isEmpty()) m["sent"] = toStd(s.sent);
  if (!s.seen.isEmpty()) m["seen"] = toStd(s.seen);
  if (s.keepMine) m["keepMine"] = true;
  return m;
}

// The stamps landed since the file was last written, over `out`. A line
// cut short by a kill is the last one and is passed over.
void foldJournal(const QString& journal, const QString& remoteIdentity, SyncStamps& out) {
  QFile f(journal);
  if (!f.exists() || !f.open(QIODevice::ReadOnly)) return;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    const auto json = parseJson(line);
    if (!json || !json->is_object()) continue;
    // The journal can hold lines landed for another remote; each line names its own, and only
    // matching ones are applied.
    if (jsonString(*json, {"remote"}) != remoteIdentity) continue;
    const QString path = jsonString(*json, {"path"});
    const Json* stamp = jsonField(*json, {"stamp"});
    if (path.isEmpty() || !stamp || !stamp->is_object()) continue;
    try {
      const SyncStamp s = readStamp(*stamp);
      // Lines are replayed in the order they landed, so the last one for a path wins. If the state
      // file has etag A for a path and the journal has B and then an empty stamp, the path ends up
      // with no stamp.
      if (s.empty()) out.remove(path);
      else out.insert(path, s);
    } catch (const std::exception& e) {
      logLine(kTag, QStringLiteral("日志里有一行读不懂，跳过"), QString::fromUtf8(e.what()));
    }
  }
}

}  // namespace

SyncStamps WebDavSyncStateStore::load(const QString& remoteIdentity) const {
  SyncStamps out = loadFile(remoteIdentity);
  // The journal goes second because its lines landed after the state file was last written; the
  // other order would bring old stamps back.
  foldJournal(journalPath(), remoteIdentity, out);
  return out;
}

SyncStamps WebDavSyncStateStore::loadFile(const QString& remoteIdentity) const {
  SyncStamps out;
  QFile f(path_);
  if (!f.exists()) return out;
  try {
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
    const QByteArray bytes = f.readAll();
    if (bytes.trimmed().isEmpty()) return out;
    QString error;
    const auto json = parseJson(bytes, &error);
    if (!json) throw std::runtime_error(error.toStdString());
    if (!json->is_object()) return out;
    const Json* remote = jsonField(*json, {"remote"});
    // One state file serves one remote. After a change of server or root the identity differs, no
    // stamp is taken from the file, and the next save replaces it.
    if (!remote || !remote->is_string() || fromStd(remote->get<std::string>()) != remoteIdentity) return out;
    const Json* files = jsonField(*json, {"files"});
    if (!files || !files->is_object()) return out;
    for (auto it = files->begin(); it != files->end(); ++it) {
      if (!it.value().is_object()) continue;
      const SyncStamp st = readStamp(it.value());
      if (!st.empty()) out.insert(fromStd(it.key()), st);
    }
  } catch (const std::exception& e) {
    logLine(kTag, QStringLiteral("读取失败，按「第一次同步」处理"), QString::fromUtf8(e.what()));
  }
  return out;
}

void WebDavSyncStateStore::save(const QString& remoteIdentity, const SyncStamps& stamps) const {
  Json files = Json::object();
  for (auto it = stamps.begin(); it != stamps.end(); ++it) {
    // Empty stamps are dropped, as in loading: a path without a record and a path with an empty
    // one mean the same.
    if (it->empty()) continue;
    files[toStd(it.key())] = stampJson(*it);
  }
  Json root = Json::object();
  root["version"] = 1;
  root["remote"] = toStd(remoteIdentity);
  root["savedAt"] = toStd(MicroTime::now().toIsoLocal());
  root["files"] = files;
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  options.mode = 0600;
  if (auto failure = writeFileDurably(path_, dumpJson(root), options)) {
    // The journal still holds what landed: the next start reads it.
    logLine(kTag, QStringLiteral("写入失败，这次记录只在本次会话生效"), failure->text());
    return;
  }
  // Reached only once the state file is written. Removing the journal earlier would lose the
  // landed stamps if that write failed.
  QFile::remove(journalPath());
}

// Records one finished file without rewriting the whole state file, so a run that is killed keeps
// what it had already landed. The record must stay on a single line, since foldJournal splits at
// newlines. A failure is logged and not passed to the caller.
void WebDavSyncStateStore::land(const QString& remoteIdentity, const QString& path, const SyncStamp& stamp) const {
  Json line = Json::object();
  line["remote"] = toStd(remoteIdentity);
  line["path"] = toStd(path);
  line["stamp"] = stampJson(stamp);
  AppendOptions options;
  options.mode = 0600;
  options.refuseLink = true;
  if (auto failure = appendLineDurably(journalPath(), dumpJson(line), options))
    logLine(kTag, QStringLiteral("这个文件的记录没记下，下次同步会再比一次"), failure->text());
}

QString WebDavSyncStateStore::arrivingPath() const { return arrivingPathOf(path_); }

QStringList WebDavSyncStateStore::arrivingNovels() const {
  // A link is not followed and counts as no list, as do a missing, unreadable or malformed file.
  if (QFileInfo(arrivingPathOf(path_)).isSymLink()) return {};
  QFile f(arrivingPathOf(path_));
  if (!f.exists() || !f.open(QIODevice::ReadOnly)) return {};
  const auto json = parseJson(f.readAll());
  if (!json || !json->is_object()) return {};
  return jsonStringList(*json, {"novels"});
}

// Replaces the whole list rather than adding to it. An empty list deletes the file, which
// arrivingNovels reads back as no novels.
void WebDavSyncStateStore::setArrivingNovels(const QStringList& folders) const {
  const QString file = arrivingPathOf(path_);
  if (folders.isEmpty()) {
    QFile::remove(file);
    return;
  }
  Json root = Json::object();
  Json list = Json::array();
  for (const QString& f : folders) list.push_back(toStd(f));
  root["novels"] = list;
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  options.mode = 0600;
  if (auto failure = writeFileDurably(file, dumpJson(root), options))
    logLine(kTag, QStringLiteral("正在到来的小说没记下"), failure->text());
}

void WebDavSyncStateStore::clear() const {
  QFile f(path_);
  if (f.exists() && !f.remove()) logLine(kTag, QStringLiteral("清除失败"), f.errorString());
  // The journal has to go too, or the next load would replay its stamps although the state file is
  // gone.
  QFile::remove(journalPath());
  QFile::remove(arrivingPathOf(path_));
}

}  // namespace pnd

namespace pnd {

namespace {

// A path a stamp may name: what the catalogue uploads or a download may
// write, by its remote form.
bool isSyncedRemotePath(const QString& path) {
  if (!isSafeRemotePath(path) || !reservedArrivingFolder(path).isEmpty()) return false;
  // The first segment must be a sync group and something must follow a slash: with a group "g",
  // "g/a.json" passes while "g" alone does not.
  return syncGroups().contains(path.section(u'/', 0, 0)) && path.contains(u'/');
}

// Why the stamps of a state file cannot be used, or empty.
QString stateFileFault(const QByteArray& bytes) {
  // An empty file is no fault, matching loadFile, which takes it as holding no stamps.
  if (bytes.trimmed().isEmpty()) return {};
  QString error;
  const auto json = parseJson(bytes, &error);
  if (!json) return QStringLiteral("读不懂（") + error + u'）';
  if (!json->is_object()) return QStringLiteral("不是一份记录");
  const Json* files = jsonField(*json, {"files"});
  if (!files) return {};
  if (!files->is_object()) return QStringLiteral("文件表的格式不对");
  for (auto it = files->begin(); it != files->end(); ++it) {
    const QString key = fromStd(it.key());
    // One path outside the synced range refuses the whole file, not just that entry. The key is
    // cut to 80 characters to keep the message short.
    if (!isSyncedRemotePath(key)) return QStringLiteral("记着同步范围以外的路径「") + key.left(80) + u'」';
    if (!it.value().is_object()) return QStringLiteral("「") + key.left(80) + QStringLiteral("」的记录格式不对");
  }
  return {};
}

// Stricter than foldJournal, which skips lines it cannot use: here an unreadable line before the
// end, or a line without a synced path, refuses the journal. Lines of every remote are checked,
// not only the current one's.
QString journalFault(const QByteArray& bytes) {
  QList<QByteArray> lines = bytes.split('\n');
  // The last line may be cut short by a kill: it is passed over, as the
  // reading does.
  while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
  const bool endsWhole = bytes.endsWith('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines.at(i).trimmed().isEmpty()) continue;
    const auto json = parseJson(lines.at(i));
    if (!json || !json->is_object()) {
      if (i == lines.size() - 1 && !endsWhole) continue;
      return QStringLiteral("第 %1 行读不懂").arg(i + 1);
    }
    const QString path = jsonString(*json, {"path"});
    if (!isSyncedRemotePath(path)) return QStringLiteral("记着同步范围以外的路径「") + path.left(80) + u'」';
  }
  return {};
}

QString arrivingFault(const QByteArray& bytes, const QString& worksRoot) {
  QString error;
  const auto json = parseJson(bytes, &error);
  if (!json) return QStringLiteral("读不懂（") + error + u'）';
  const Json* novels = json->is_object() ? jsonField(*json, {"novels"}) : nullptr;
  if (!novels || !novels->is_array()) return QStringLiteral("不是一份小说名单");
  for (const Json& v : *novels) {
    if (!v.is_string()) return QStringLiteral("名单里有一项不是路径");
    const QString folder = fromStd(v.get<std::string>());
    const QFileInfo fi(folder);
    const QString name = fi.fileName();
    // The entry must sit directly in the works folder: with root /w, /w/Book qualifies and
    // /w/a/Book does not. With no works folder set, any entry is refused.
    const bool direct = !worksRoot.isEmpty() && fi.isAbsolute() && samePath(fi.absolutePath(), worksRoot) &&
                        layout::isAcceptableArrivingNovelName(name);
    const auto confined = direct ? confinedPath(worksRoot, name) : std::nullopt;
    // The confined path must also equal the plain joined one, so a name that resolves to somewhere
    // else is refused.
    if (!direct || !confined || !samePath(*confined, QFileInfo(joinPath(worksRoot, name)).absoluteFilePath()))
      return QStringLiteral("名单里的「") + folder.left(120) + QStringLiteral("」不在作品文件夹里");
    // A folder that does not exist yet is accepted, since the novel may still be on its way. The
    // link test stands apart because exists() follows links and is false for a dangling one.
    if (fi.isSymLink() || (fi.exists() && !fi.isDir()))
      return QStringLiteral("名单里的「") + folder.left(120) + QStringLiteral("」不是一个普通文件夹");
  }
  return {};
}

}  // namespace

// Returns one message for each refused record. When blocked comes back true, a refused file is
// still in its place and the caller must not sync, or that file would be read after all.
QStringList WebDavSyncStateStore::refuseUnsoundRecords(const QString& worksRoot, bool* blocked) const {
  QStringList lines;
  if (blocked) *blocked = false;
  const QString stamp = beijingTime(MicroTime::now()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
  const auto check = [&](const QString& file, const QString& label, const std::function<QString(const QByteArray&)>& fault) {
    const QFileInfo fi(file);
    // A dangling link does not exist by exists(), so it is asked for separately; otherwise it
    // would pass as a missing file.
    if (!fi.exists() && !fi.isSymLink()) return;
    QString why;
    if (fi.isSymLink()) {
      why = QStringLiteral("是一个指向别处的链接");
    } else {
      QFile f(file);
      if (!f.open(QIODevice::ReadOnly)) why = QStringLiteral("读不出来（") + f.errorString() + u'）';
      else why = fault(f.readAll());
    }
    if (why.isEmpty()) return;
    const QString aside = file + QStringLiteral(".refused-") + stamp;
    // QFile::rename does not overwrite, so an existing file of that name makes it fail and sets
    // blocked.
    const bool kept = QFile::rename(file, aside);
    if (!kept && blocked) *blocked = true;
    logLine(kTag, QStringLiteral("记录不对劲，没有照着做：") + file, why);
    lines << QStringLiteral("云同步的") + label + QStringLiteral("不对劲，没有照着做：") + why +
                 (kept ? QStringLiteral("；原文件留在「") + aside + QStringLiteral("」，这次按没有这份记录来同步。")
                       : QStringLiteral("；原文件没能挪开，留在「") + file + QStringLiteral("」，这次没有同步。"));
  };
  check(path_, QStringLiteral("记录「") + QFileInfo(path_).fileName() + u'」', stateFileFault);
  // Each record is judged by itself: a refused journal leaves a sound state file in use, and the
  // run then starts from the stamps of the last save.
  check(journalPath(), QStringLiteral("记录「") + QFileInfo(journalPath()).fileName() + u'」', journalFault);
  check(arrivingPath(), QStringLiteral("正在到来的小说名单「") + QFileInfo(arrivingPath()).fileName() + u'」',
        [&](const QByteArray& bytes) { return arrivingFault(bytes, worksRoot); });
  return lines;
}

}  // namespace pnd
