/*
 * Looks for rescue copies around a chapter and words a notice about those the writer has not been
 * told of. The usual path is announceRescueCopies: find lists the copies whose paths are not in
 * the announced set, markAnnounced adds them and rewrites the record file, and the message names
 * the newest. The record is read lazily, once per finder. Trouble with the record is logged at
 * most and never stops the search; the cost is a repeated notice.
 */
#include "writing/rescue_copy_finder.h"

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>
#include <memory>

namespace pnd {

namespace {
const QString kPrefix = QStringLiteral("[pendraleth] ");
// Applies to the list in memory as well as the record. The oldest entries go first, so a copy
// whose entry was dropped counts as new again.
constexpr int kAnnouncedCap = 200;

// Paths are compared as plain strings, so both sides must pass through here before a lookup in
// announced_.
QString forward(QString p) { return p.replace(u'\\', u'/'); }
}  // namespace

// Only the ending and the number of digits are checked, not whether they form a real date:
// "x.未保存副本-99999999-9999.md" passes.
bool isRescueCopyName(const QString& fileName) {
  static const QRegularExpression pattern(QStringLiteral("\\.未保存副本-\\d{8}-\\d{4}\\.md$"));
  return pattern.match(fileName).hasMatch();
}

// Equal entries answer false both ways, as std::sort requires. For copies of one title without a
// time, the fixed-width stamp in the name makes descending order newest first too.
bool rescueCopyBefore(const RescueCopy& a, const RescueCopy& b) {
  if (a.modified && b.modified) return *a.modified > *b.modified;
  if (a.modified != b.modified) return a.modified.has_value();
  return a.name > b.name;
}

RescueCopyFinder::RescueCopyFinder(std::optional<QString> recordFile) : recordFile_(std::move(recordFile)) {}

void RescueCopyFinder::loadAnnounced() {
  if (loaded_) return;
  // Set before reading, so a broken record is reported once and not tried again by this finder.
  loaded_ = true;
  if (!recordFile_ || !QFileInfo::exists(*recordFile_)) return;
  QFile f(*recordFile_);
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(kPrefix, QStringLiteral("抢救副本的「已提示」记录读不出来，当作没提示过："), f.errorString());
    return;
  }
  QString error;
  const std::optional<Json> json = parseJson(f.readAll(), &error);
  if (!json) {
    logLine(kPrefix, QStringLiteral("抢救副本的「已提示」记录读不出来，当作没提示过："), error);
    return;
  }
  if (!json->is_object()) return;
  const auto it = json->find("announced");
  if (it == json->end() || !it->is_array()) return;
  // Entries that are not strings are skipped one by one. The order of the file is kept because it
  // decides which entries the cap drops first.
  for (const Json& e : *it) {
    if (!e.is_string()) continue;
    const QString p = forward(QString::fromStdString(e.get<std::string>()));
    if (!p.isEmpty() && !announced_.contains(p)) announced_.append(p);
  }
}

// Does not mark anything: the same copies come back until markAnnounced is called with their
// paths.
QList<RescueCopy> RescueCopyFinder::find(const QString& chapterPath) {
  const QString k = forward(chapterPath);
  const QString folder = QFileInfo(chapterPath).absolutePath();
  if (!QFileInfo(folder).isDir()) return {};
  loadAnnounced();
  QList<RescueCopy> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString q = forward(it.next());
    // The two dotted folders are filtered by path after the walk has entered them. The comparison
    // with k keeps a rescue copy that is itself open as the chapter from being reported.
    if (q.contains(QStringLiteral("/.pendraleth/")) || q.contains(QStringLiteral("/.回收站/")) || q == k) continue;
    const QString name = q.section(u'/', -1);
    if (!isRescueCopyName(name) || announced_.contains(q)) continue;
    RescueCopy c{q, name, std::nullopt};
    const QDateTime m = it.fileInfo().lastModified();
    // An invalid time stays empty, so the copy sorts behind those with a time.
    if (m.isValid()) c.modified = m;
    out.append(c);
  }
  std::sort(out.begin(), out.end(), rescueCopyBefore);
  return out;
}

void RescueCopyFinder::markAnnounced(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // The record is rewritten whole below, so its old entries must be loaded first or they would be
  // lost.
  loadAnnounced();
  for (const QString& p : paths) {
    const QString f = forward(p);
    if (!announced_.contains(f)) announced_.append(f);
  }
  while (announced_.size() > kAnnouncedCap) announced_.removeFirst();
  if (!recordFile_) return;
  Json list = Json::array();
  for (const QString& p : announced_) list.push_back(p.toStdString());
  Json record = Json::object();
  record["announced"] = list;
  record["schemaVersion"] = 1;
  QDir().mkpath(QFileInfo(*recordFile_).absolutePath());
  QFile f(*recordFile_);
  const QByteArray bytes = QByteArray::fromStdString(record.dump(-1, ' ', false));
  // A failed write leaves announced_ filled, so this finder still does not repeat the notice; a
  // later process may.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    logLine(kPrefix, QStringLiteral("抢救副本的「已提示」记录没写下去："), f.errorString());
}

namespace {
std::unique_ptr<RescueCopyFinder>& processFinder() {
  static std::unique_ptr<RescueCopyFinder> finder = std::make_unique<RescueCopyFinder>();
  return finder;
}
}  // namespace

RescueCopyFinder& RescueCopyFinder::instance() { return *processFinder(); }

// Destroys the previous finder with its announced set. A reference taken from instance() earlier
// dangles after this, so install first and fetch the finder anew.
void RescueCopyFinder::install(std::optional<QString> recordFile) {
  processFinder() = std::make_unique<RescueCopyFinder>(std::move(recordFile));
}

// Every copy found is marked, though with several the message names only found[0], the newest by
// the sort in find.
std::optional<QString> announceRescueCopies(RescueCopyFinder& finder, const QString& chapterPath) {
  const QList<RescueCopy> found = finder.find(chapterPath);
  if (found.isEmpty()) return std::nullopt;
  QStringList paths;
  for (const RescueCopy& c : found) paths.append(c.path);
  finder.markAnnounced(paths);
  if (found.size() == 1)
    return QStringLiteral("上次退出时这一章有一份未保存副本：") + found[0].name + QStringLiteral("（就在小说目录里）。");
  return QStringLiteral("上次退出时有 %1 份未保存副本，最新一份是 ").arg(found.size()) + found[0].name +
         QStringLiteral("。");
}

}  // namespace pnd
