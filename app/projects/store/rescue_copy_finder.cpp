/*
 * Looks for leftover rescue copies near a chapter and words a notice about those not announced
 * yet. announce drives it: find walks the folder, drops the paths already in announced_ and sorts
 * the rest, markAnnounced adds them and rewrites the record file, and noticeText builds the text.
 * The record is read lazily, by the first find or markAnnounced that needs it. Paths are compared
 * as plain strings, so both sides must use "/" separators.
 */
#include "projects/store/rescue_copy_finder.h"

#include "core/json.h"
#include "core/log.h"
#include "projects/store/novel_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace pnd {

namespace {

const QString kLog = QStringLiteral("[pendraleth] ");

QString slashed(QString path) {
  path.replace(u'\\', u'/');
  return path;
}

// Depth first over real folders only; d_type spares a stat per entry.
void collect(const QByteArray& folder, QList<QByteArray>& out) {
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    // Skips "." and "..", which would lead the recursion back into this folder or its parent;
    // other dot names go on to the tests below.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    QByteArray path = folder + '/' + n;
    unsigned char type = e->d_type;
    // Some file systems leave d_type unset. lstat describes the entry itself and not a link's
    // target, so a linked folder is not entered. DT_LNK stands here for whatever is neither folder
    // nor regular file, since such entries are ignored below.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(path.constData(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (QString::fromUtf8(n) == layout::appFolder() || QString::fromUtf8(n) == QStringLiteral(".回收站")) continue;
      collect(path, out);
    } else if (type == DT_REG) {
      out << path;
    }
  }
  ::closedir(dir);
}

}  // namespace

bool isRescueCopyName(const QString& name) {
  // Anchored at the end only, so the title before it is free: "A.未保存副本-20260301-1615.md" matches.
  // Digits are counted, not checked as a date.
  static const QRegularExpression pattern(QStringLiteral("\\.未保存副本-\\d{8}-\\d{4}\\.md$"));
  return pattern.match(name).hasMatch();
}

bool rescueCopyBefore(const RescueCopy& a, const RescueCopy& b) {
  // Settled first, so that the next line dereferences both times or neither. Times of 10:00, none
  // and 12:00 sort as 12:00, 10:00, none. Equal times fall back to the name, which keeps the
  // strict ordering std::sort needs.
  if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
  if (a.modified && *a.modified != *b.modified) return *a.modified > *b.modified;
  return a.name > b.name;
}

RescueCopyFinder::RescueCopyFinder(std::optional<QString> recordFile) : recordFile_(std::move(recordFile)) {}

void RescueCopyFinder::loadAnnounced() {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable record is not tried again by this finder.
  loaded_ = true;
  if (!recordFile_ || !QFileInfo::exists(*recordFile_)) return;
  QFile f(*recordFile_);
  if (!f.open(QIODevice::ReadOnly)) {
    logLine(kLog, QStringLiteral("抢救副本的「已提示」记录读不出来，当作没提示过："), f.errorString());
    return;
  }
  QString error;
  const std::optional<Json> parsed = parseJson(f.readAll(), &error);
  const Json* list = parsed && parsed->is_object() ? jsonField(*parsed, {"announced"}) : nullptr;
  if (!list || !list->is_array()) {
    logLine(kLog, QStringLiteral("抢救副本的「已提示」记录读不出来，当作没提示过："),
            error.isEmpty() ? QStringLiteral("格式不对") : error);
    return;
  }
  for (const Json& item : *list) {
    if (!item.is_string()) continue;
    const QString path = slashed(fromStd(item.get<std::string>()));
    if (!path.isEmpty() && !announced_.contains(path)) announced_ << path;
  }
}

QList<RescueCopy> RescueCopyFinder::find(const QString& chapterPath) {
  QList<RescueCopy> out;
  const QString chapter = slashed(chapterPath);
  const QString folder = QFileInfo(chapter).absolutePath();
  if (!QFileInfo(folder).isDir()) return out;
  loadAnnounced();
  QList<QByteArray> files;
  collect(QFile::encodeName(folder), files);
  for (const QByteArray& native : files) {
    const QString path = QFile::decodeName(native);
    // The opened chapter may itself carry a rescue copy's name; it is not reported as its own
    // copy.
    if (path == chapter) continue;
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    if (!isRescueCopyName(name) || announced_.contains(path)) continue;
    RescueCopy copy{path, name, std::nullopt};
    const QFileInfo info(path);
    if (info.exists()) copy.modified = info.lastModified();
    out << copy;
  }
  std::sort(out.begin(), out.end(), rescueCopyBefore);
  return out;
}

void RescueCopyFinder::markAnnounced(const QStringList& paths) {
  if (paths.isEmpty()) return;
  loadAnnounced();
  for (const QString& p : paths) {
    const QString path = slashed(p);
    // A known path keeps its place, so the front of the list is the oldest. With 199 known and 3
    // new paths there are 202, and the loop below drops the oldest 2.
    if (!announced_.contains(path)) announced_ << path;
  }
  while (announced_.size() > kRemembered) announced_.removeFirst();
  if (!recordFile_) return;
  Json doc = Json::object();
  Json list = Json::array();
  for (const QString& p : std::as_const(announced_)) list.push_back(toStd(p));
  doc["announced"] = std::move(list);
  doc["schemaVersion"] = 1;
  QDir().mkpath(QFileInfo(*recordFile_).absolutePath());
  QFile f(*recordFile_);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(dumpJson(doc)) < 0) {
    logLine(kLog, QStringLiteral("抢救副本的「已提示」记录没写下去："), f.errorString());
  }
}

QString RescueCopyFinder::noticeText(const QList<RescueCopy>& copies) {
  // The list must not be empty. Its first entry is presented as the newest, which relies on the
  // order find gives.
  if (copies.size() == 1) {
    return QStringLiteral("上次退出时这一章有一份未保存副本：") + copies.first().name + QStringLiteral("（就在小说目录里）。");
  }
  return QStringLiteral("上次退出时有 ") + QString::number(copies.size()) + QStringLiteral(" 份未保存副本，最新一份是 ") +
         copies.first().name + QStringLiteral("。");
}

std::optional<QString> RescueCopyFinder::announce(const QString& chapterPath) {
  const QList<RescueCopy> copies = find(chapterPath);
  if (copies.isEmpty()) return std::nullopt;
  QStringList paths;
  for (const RescueCopy& c : copies) paths << c.path;
  // Marked before the text is handed out, so a second call for the same chapter answers nothing
  // unless new copies have turned up.
  markAnnounced(paths);
  return noticeText(copies);
}

namespace {
std::unique_ptr<RescueCopyFinder>& processFinder() {
  static std::unique_ptr<RescueCopyFinder> finder = std::make_unique<RescueCopyFinder>();
  return finder;
}
}  // namespace

RescueCopyFinder& RescueCopyFinder::instance() { return *processFinder(); }

// Destroys the previous finder together with its in-memory list, so a reference taken from
// instance earlier must not be used afterwards.
void RescueCopyFinder::install(const QString& recordFile) {
  processFinder() = std::make_unique<RescueCopyFinder>(recordFile);
}

}  // namespace pnd
