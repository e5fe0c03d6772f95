#include "projects/store/project_directory.h"

#include "core/json.h"
#include "core/text_measures.h"
#include "projects/store/project_paths.h"
#include "projects/store/project_repository.h"
#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace pnd {

ProjectDirectory::ProjectDirectory(ProjectRepository* repository) : repository_(repository) {}

MutationResult<QList<Project>> scanProjectFolders(const QString& worksRoot) {
  using Result = MutationResult<QList<Project>>;
  QList<Project> out;
  if (!QFileInfo(worksRoot).isDir()) return Result::success(out);
  const QDir root(worksRoot);
  const QFileInfoList entries = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                                                  QDir::NoSort);
  for (const QFileInfo& entry : entries) {
    const QString folder = entry.filePath();
    const QString path = projectJsonPath(folder);
    if (!QFileInfo::exists(path)) continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
      return Result::failure(fileSystemError(QStringLiteral("读取项目文件失败"), path, f.errorString()));
    const auto json = parseJson(f.readAll());
    if (!json || !json->is_object()) continue;
    auto p = Project::fromJson(*json);
    if (p.isFailure()) continue;
    Project project = p.takeValue();
    project.directoryPath = folder;
    out.append(std::move(project));
  }
  return Result::success(std::move(out));
}

QCoro::Task<MutationResult<QList<Project>>> ProjectDirectory::listProjects(QString worksRoot) {
  using Result = MutationResult<QList<Project>>;
  if (!repository_) co_return Result::success({});
  auto listing = QtConcurrent::run([worksRoot]() -> Result {
    auto scanned = scanProjectFolders(worksRoot);
    if (scanned.isFailure()) return scanned;
    QList<Project> list;
    for (Project& p : scanned.value())
      if (!QFileInfo(p.directoryPath).fileName().startsWith(u'.')) list.append(std::move(p));
    std::stable_sort(list.begin(), list.end(),
                     [](const Project& a, const Project& b) { return a.updatedAt.at > b.updatedAt.at; });
    return Result::success(std::move(list));
  });
  co_return co_await std::move(listing);
}

QHash<QString, qint64> sumWordsByProject(const JsonRecords& rows, const QList<Project>& projects) {
  QHash<QString, qint64> totals;
  QList<QPair<QString, QString>> byFolder;
  for (const Project& p : projects) {
    totals.insert(p.id, 0);
    byFolder.append({normalizePathKey(p.directoryPath), p.id});
  }
  for (const Json& row : rows) {
    const auto path = jsonOptString(row, {"filePath"});
    if (!path || path->isEmpty() || !isChapterPath(*path)) continue;
    const qint64 words = jsonInt(row, {"wordCount"}, 0);
    if (words == 0) continue;
    QString owner;
    const auto pid = jsonOptString(row, {"projectId", "project_id"});
    if (pid && totals.contains(*pid)) {
      owner = *pid;
    } else {
      const QString key = normalizePathKey(*path);
      for (const auto& [folderKey, id] : byFolder) {
        if (!folderKey.isEmpty() && (key == folderKey || key.startsWith(folderKey + u'/'))) {
          owner = id;
          break;
        }
      }
    }
    if (!owner.isEmpty()) totals[owner] += words;
  }
  return totals;
}

QString resolveDefaultWorksRoot() {
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath() + QStringLiteral("/Documents");
  return docs + QStringLiteral("/Pendraleth");
}

}  // namespace pnd
