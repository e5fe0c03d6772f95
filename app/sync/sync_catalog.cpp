/*
 * Gathers the writer's files into one list of remote path, text and modification time. collect()
 * first asks the lookups for the current folders, then takes novels, skills and program data in
 * that order, and each file passes a name rule or a fixed file name before its text is read. Files
 * that cannot be read as text are left out without an error and are not counted. The path rules
 * are free functions, so code that writes arriving files can apply the same ones. The counts
 * describe the latest collection only.
 */
#include "sync/sync_catalog.h"

#include "core/paths.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <sys/stat.h>

namespace pnd {

namespace {

SyncContentCatalog* g_catalog = nullptr;

bool isTextFile(const QString& path) {
  const QString p = path.toLower();
  for (const char* ext : {".md", ".txt", ".json", ".yaml", ".yml"})
    if (p.endsWith(QLatin1String(ext))) return true;
  return false;
}

// Every regular file below `folder`, links neither followed nor taken.
QStringList walkFiles(const QString& folder) {
  // The iterator lists a single level and the recursion goes deeper. Hidden entries are included
  // because the name rules of the callers decide about them.
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
  while (it.hasNext()) {
    const QString p = it.next();
    const QFileInfo fi = it.fileInfo();
    // Must come before the other tests: isDir() and isFile() follow links, and a link to a parent
    // folder would recurse without end.
    if (fi.isSymLink()) continue;
    if (fi.isDir()) out << walkFiles(p);
    else if (fi.isFile()) out << p;
  }
  return out;
}

}  // namespace

// Empty for novels, skills and unknown groups, which isRecordListPath() relies on.
QString syncAppDataFileName(const QString& group) {
  if (group == QStringLiteral("对话")) return QStringLiteral("ai_conversations.json");
  if (group == QStringLiteral("备忘录")) return QStringLiteral("memos.json");
  if (group == QStringLiteral("世界模拟")) return QStringLiteral("world_chat.json");
  if (group == QStringLiteral("灵感")) return QStringLiteral("idea_history.json");
  return {};
}

bool isSyncedNovelFile(const QString& inner) {
  const QString hidden = layout::appFolder() + u'/';
  // The slash in the prefix keeps a folder whose name merely begins with the same letters out of
  // this branch. Inside the hidden folder the two exact names decide, not the extension, so the
  // cover preset passes without being a text type.
  if (inner.startsWith(hidden))
    return inner == layout::projectRecordFile() || inner == layout::appFile(QStringLiteral("assets/cover.preset"));
  return isTextFile(inner);
}

bool isNovelProse(const QString& inner) {
  return isSyncedNovelFile(inner) && inner.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive);
}

bool isSyncedSkillFile(const QString& relative) {
  if (!isTextFile(relative)) return false;
  // Hidden names in the skills folder are the program's own (its folder,
  // a restore's staging folder): none travels either way.
  for (const QString& seg : relative.split(u'/'))
    if (seg.startsWith(u'.')) return false;
  return true;
}

// A novel's path needs three parts, since the second is the novel's folder and a file must follow.
// For skills the path is cut after the first hidden part: "技能/a/.x/b.md" gives "技能/a/.x". A hidden
// last part returns the full path.
QString reservedArrivingFolder(const QString& remotePath) {
  const QStringList segs = remotePath.split(u'/');
  if (segs.size() >= 3 && segs.first() == QStringLiteral("小说") && !layout::isAcceptableArrivingNovelName(segs.at(1)))
    return segs.first() + u'/' + segs.at(1);
  if (segs.size() >= 2 && segs.first() == QStringLiteral("技能"))
    for (qsizetype i = 1; i < segs.size(); ++i)
      if (segs.at(i).startsWith(u'.')) return segs.mid(0, i + 1).join(u'/');
  return {};
}

const QStringList& syncGroups() {
  static const QStringList g{QStringLiteral("小说"),    QStringLiteral("技能"),     QStringLiteral("对话"),
                             QStringLiteral("备忘录"), QStringLiteral("世界模拟"), QStringLiteral("灵感")};
  return g;
}

std::optional<MicroTime> fileModifiedMicro(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  // The nanoseconds are cut to microseconds, not rounded: 12 s and 345,678,901 ns give 12,345,678.
  return MicroTime::fromMicros(int64_t(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000);
}

std::optional<QString> readSyncText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  if (f.size() > kSyncFileLimit) return std::nullopt;
  // One byte more than the limit is asked for, so a file that grew after the size test is still
  // noticed. A file of exactly 4 MiB passes.
  const QByteArray bytes = f.read(kSyncFileLimit + 1);
  if (bytes.size() > kSyncFileLimit) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  if (utf8.hasError()) return std::nullopt;
  return text;
}

SyncContentCatalog::SyncContentCatalog(SyncCatalogPaths paths) : paths_(std::move(paths)) {
  // Every group gets its entry at once: bump() only adds to entries that exist, and counts() has
  // its full order before the first collection.
  for (const QString& g : syncGroups()) counts_.append({g, 0});
}

void SyncContentCatalog::bump(const QString& group, int n) {
  for (auto& c : counts_)
    if (c.first == group) c.second += n;
}

QList<QPair<QString, QString>> SyncContentCatalog::appDataPaths() const {
  QList<QPair<QString, QString>> out;
  const QList<QPair<QString, QString>> all{{QStringLiteral("对话"), paths_.conversationsFile},
                                           {QStringLiteral("备忘录"), paths_.memosFile},
                                           {QStringLiteral("世界模拟"), paths_.worldChatFile},
                                           {QStringLiteral("灵感"), paths_.ideaHistoryFile}};
  for (const auto& p : all)
    if (!p.second.isEmpty()) out << p;
  return out;
}

QString SyncContentCatalog::appDataPath(const QString& group) const {
  for (const auto& p : appDataPaths())
    if (p.first == group) return p.second;
  return {};
}

// Returns how many files were added to the list.
int SyncContentCatalog::collectFolder(const QString& folder, const QString& prefix, SyncFileMap& out) {
  int taken = 0;
  for (const QString& file : walkFiles(folder)) {
    QString rel = QDir(folder).relativeFilePath(file);
    // A path that climbs out of the folder must not become part of a remote name, so the bare file
    // name stands in for it.
    if (rel.startsWith(QStringLiteral("../"))) rel = QFileInfo(file).fileName();
    if (!isSyncedNovelFile(rel)) continue;
    auto text = readSyncText(file);
    if (!text) continue;
    out.push_back({prefix + u'/' + rel, LocalSyncFile{*text, fileModifiedMicro(file).value_or(MicroTime::now())}});
    ++taken;
  }
  return taken;
}

SyncFileMap SyncContentCatalog::collect() {
  if (worksLookup_) paths_.worksRoot = worksLookup_();
  if (skillsLookup_) paths_.skillsRoot = skillsLookup_();
  // Reset here, since bump() adds and a second collection would otherwise double the numbers.
  for (auto& c : counts_) c.second = 0;
  SyncFileMap out;
  // Novels: each folder directly under the works root.
  if (!paths_.worksRoot.isEmpty() && QFileInfo(paths_.worksRoot).isDir()) {
    QDir root(paths_.worksRoot);
    for (const QFileInfo& fi : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
      if (fi.isSymLink()) continue;
      // Only the remote name is cleaned; the files are still read from the folder's real path.
      QString name = sanitizeFileName(fi.fileName()).trimmed();
      if (name.isEmpty()) name = QStringLiteral("未命名");
      // Tested on the name as it will travel, so a dot that comes first only after the trim counts
      // too.
      if (name.startsWith(u'.')) continue;
      bump(QStringLiteral("小说"), collectFolder(fi.filePath(), QStringLiteral("小说/") + name, out));
    }
  }
  // Skills.
  if (!paths_.skillsRoot.isEmpty() && QFileInfo(paths_.skillsRoot).isDir()) {
    int n = 0;
    // Unlike novels, files lying directly in the skills root are taken as well.
    for (const QString& file : walkFiles(paths_.skillsRoot)) {
      const QString rel = QDir(paths_.skillsRoot).relativeFilePath(file);
      if (!isSyncedSkillFile(rel)) continue;
      auto text = readSyncText(file);
      if (!text) continue;
      out.push_back({QStringLiteral("技能/") + rel, LocalSyncFile{*text, fileModifiedMicro(file).value_or(MicroTime::now())}});
      ++n;
    }
    bump(QStringLiteral("技能"), n);
  }
  // The program's own data files.
  for (const auto& [group, path] : appDataPaths()) {
    if (!QFileInfo(path).isFile()) continue;
    auto text = readSyncText(path);
    if (!text) continue;
    // The remote name is fixed by the group, whatever the local file is called, so computers with
    // different local names meet at one remote file.
    out.push_back({group + u'/' + syncAppDataFileName(group),
                   LocalSyncFile{*text, fileModifiedMicro(path).value_or(MicroTime::now())}});
    bump(group, 1);
  }
  return out;
}

QString describeCatalogCounts(const QList<QPair<QString, int>>& counts) {
  QStringList parts;
  for (const auto& c : counts)
    if (c.second > 0) parts << c.first + u' ' + QString::number(c.second);
  return parts.join(QStringLiteral("、"));
}

SyncContentCatalog* currentCatalog() { return g_catalog; }
// The pointer is only stored, not owned: it must be cleared or replaced before the catalogue is
// destroyed.
void setCurrentCatalog(SyncContentCatalog* catalog) { g_catalog = catalog; }

}  // namespace pnd
