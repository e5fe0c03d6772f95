/*
 * Moves folders from old locations to new ones, one source and destination pair at a time.
 * migrateFolder renames the whole folder when the destination is missing, moves single entries
 * when it is an empty folder, and leaves both alone when it holds anything. The helpers throw on
 * failure and migrateFolder turns that into a log line, so one failed pair does not keep
 * migrateBrandFolders from the next.
 */
#include "core/brand_migration.h"

#include "core/host_platform.h"
#include "core/log.h"
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace pnd {
namespace {

const QString kMigrationTag = QStringLiteral("[brand] ");

// lstat(2) also sees a dangling link, so such a name counts as occupied and is not overwritten.
bool existsNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A link to a folder does not qualify, so neither end of a move is reached through one.
bool isRealFolder(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// rename(2) alone: atomic within one file system, and an error (EXDEV among
// them) rather than a half-done copy across two.
void renameOrThrow(const QString& from, const QString& to) {
  if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
    throw std::runtime_error(std::strerror(errno));
}

QStringList entriesOf(const QString& folder) {
  QDir dir(folder);
  // entryList() is empty for a missing folder too. Throwing here keeps "cannot list" apart from
  // "holds nothing", on which migrateFolder bases its decisions.
  if (!dir.exists()) throw std::runtime_error("无法列出文件夹");
  // Hidden and system entries must be listed, or a folder holding just those would pass for empty.
  return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void moveEntries(const QString& source, const QString& destination) {
  for (const QString& name : entriesOf(source)) {
    if (name.isEmpty()) throw std::runtime_error("条目没有名字");
    const QString from = joinPath(source, name);
    const QString target = joinPath(destination, name);
    // A skipped entry stays in the source, which then is not empty and is not removed.
    if (existsNoFollow(target)) continue;
    renameOrThrow(from, target);
    logLine(kMigrationTag, QStringLiteral("已迁移 ") + name + QStringLiteral(" -> ") + target);
  }
}

}  // namespace

void migrateFolder(const QString& source, const QString& destination) {
  try {
    // A step that names one folder as both ends moves nothing and deletes
    // nothing: its folder's owner handles it later in start-up.
    if (samePath(source, destination)) return;
    if (!isRealFolder(source)) return;
    if (existsNoFollow(destination)) {
      if (!isRealFolder(destination)) throw std::runtime_error("目标不是文件夹");
      if (!entriesOf(destination).isEmpty()) return;
      moveEntries(source, destination);
      // rmdir() removes empty folders only, so an entry that appears after the check is kept.
      if (entriesOf(source).isEmpty()) QDir().rmdir(source);
      return;
    }
    // rename(2) needs the destination's parent to exist; the destination itself stays missing so
    // that the source can take its name.
    if (!QDir().mkpath(QFileInfo(destination).absolutePath())) throw std::runtime_error("无法创建上级文件夹");
    renameOrThrow(source, destination);
    logLine(kMigrationTag, QStringLiteral("已迁移 ") + source + QStringLiteral(" -> ") + destination);
  } catch (const std::exception& e) {
    logLine(kMigrationTag, QStringLiteral("迁移跳过（") + source + QStringLiteral(" -> ") + destination + QStringLiteral("）："),
            QString::fromLocal8Bit(e.what()));
  }
}

// The parameters are taken by value, so the coroutine owns its strings.
QCoro::Task<void> migrateBrandFolders(QString documentsFolder, QString supportFolder) {
  const QChar sep = kHostPlatform.pathSeparator();
  // Goes two levels up: "/s/a/b/" is cleaned to "/s/a/b", then gives "/s/a" and "/s". Without the
  // cleaning, a trailing slash would use up one of the steps.
  const QString roaming = QFileInfo(QFileInfo(QDir::cleanPath(supportFolder)).absolutePath()).absolutePath();
  const QString dataFolder = documentsFolder + sep + QStringLiteral("pendraleth_data");
  const QString skillsFolder = documentsFolder + sep + QStringLiteral("pendraleth_skills");
  migrateFolder(roaming + sep + QStringLiteral("com.example") + sep + QStringLiteral("pendraleth"), supportFolder);
  migrateFolder(dataFolder, dataFolder);
  migrateFolder(skillsFolder, skillsFolder);
  migrateFolder(documentsFolder + sep + QStringLiteral("Tamsor"), documentsFolder + sep + QStringLiteral("Pendraleth"));
  co_return;
}

}  // namespace pnd
