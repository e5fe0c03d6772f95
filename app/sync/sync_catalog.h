#pragma once

// What of the writer's data leaves the machine, and under which remote
// relative path: the novels, the skills and four files of the program's own
// data, each taken only when it is a text file of at most 4 MiB that reads
// as UTF-8. The WebDAV sync and the LAN share both take their content here.

#include "core/micro_time.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <functional>
#include <vector>

namespace pnd {

struct LocalSyncFile {
  QString text;
  MicroTime modifiedAt;
};

// Remote path → file, in the order novels, skills, program data.
using SyncFileMap = std::vector<std::pair<QString, LocalSyncFile>>;

inline constexpr qint64 kSyncFileLimit = 4 * 1024 * 1024;

// The six groups, in report order.
const QStringList& syncGroups();

// The modification time of a file to the microsecond, or none.
std::optional<MicroTime> fileModifiedMicro(const QString& path);
// The file's UTF-8 text when it has at most kSyncFileLimit bytes and is
// valid UTF-8.
std::optional<QString> readSyncText(const QString& path);

// The catalogue's rules for one file, which a download obeys as well: what
// the catalogue would not upload is never written from the server.
// A file of a novel, by its path inside the novel folder: a text file outside
// the program's hidden folder, or the novel's record or cover preset in it.
bool isSyncedNovelFile(const QString& inner);
// A chapter or note of a novel (Markdown, whatever the case of ".md"): what
// waits for the writer in the editor instead of being written.
bool isNovelProse(const QString& inner);
// The folder ("小说/.pendraleth-restore-x", "技能/.x") that a remote path
// would put under a name this program keeps for itself: a novel whose name
// fails the arriving-name rule, a hidden folder of the skills. Empty when
// the path names no such folder.
QString reservedArrivingFolder(const QString& remotePath);
// A file of the skills folder, by its path inside it.
bool isSyncedSkillFile(const QString& relative);
// The one file name of a program-data group ("备忘录" → "memos.json").
QString syncAppDataFileName(const QString& group);

struct SyncCatalogPaths {
  QString worksRoot;
  QString conversationsFile;
  QString skillsRoot;
  QString memosFile;
  QString worldChatFile;
  QString ideaHistoryFile;
};

class SyncContentCatalog {
 public:
  explicit SyncContentCatalog(SyncCatalogPaths paths);

  SyncFileMap collect();
  // Group → local file for the four program-data groups with a path.
  QList<QPair<QString, QString>> appDataPaths() const;
  QString appDataPath(const QString& group) const;
  const QString& worksRoot() const { return paths_.worksRoot; }
  const QString& skillsRoot() const { return paths_.skillsRoot; }
  // The works folder of this collection (a storage move counts at once).
  void setWorksRoot(const QString& root) { paths_.worksRoot = root; }
  void setSkillsRoot(const QString& root) { paths_.skillsRoot = root; }
  // Where collect() asks for both folders each time (the program's folder
  // sources); without them the folders set here hold.
  void setRootLookups(std::function<QString()> worksRoot, std::function<QString()> skillsRoot) {
    worksLookup_ = std::move(worksRoot);
    skillsLookup_ = std::move(skillsRoot);
  }
  const QList<QPair<QString, int>>& counts() const { return counts_; }

 private:
  int collectFolder(const QString& folder, const QString& prefix, SyncFileMap& out);
  void bump(const QString& group, int n);

  SyncCatalogPaths paths_;
  std::function<QString()> worksLookup_, skillsLookup_;
  QList<QPair<QString, int>> counts_;
};

// "小说 3、对话 1"; empty when every count is 0.
QString describeCatalogCounts(const QList<QPair<QString, int>>& counts);

// The catalogue of the running program, or null before start-up built it.
SyncContentCatalog* currentCatalog();
void setCurrentCatalog(SyncContentCatalog* catalog);

}  // namespace pnd
