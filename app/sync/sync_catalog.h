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
  const QList<QPair<QString, int>>& counts() const { return counts_; }

 private:
  int collectFolder(const QString& folder, const QString& prefix, SyncFileMap& out);
  void bump(const QString& group, int n);

  SyncCatalogPaths paths_;
  QList<QPair<QString, int>> counts_;
};

// "小说 3、对话 1"; empty when every count is 0.
QString describeCatalogCounts(const QList<QPair<QString, int>>& counts);

// The catalogue of the running program, or null before start-up built it.
SyncContentCatalog* currentCatalog();
void setCurrentCatalog(SyncContentCatalog* catalog);

}  // namespace pnd
