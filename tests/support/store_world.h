#pragma once

// A temporary home with the project store's services built the way the
// composition root builds them, and small helpers for novel folders.

#include "core/storage_service.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/collection_store.h"
#include "projects/store/document_service.h"
#include "projects/store/project_repository.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/workspace_controller.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace pnd::test {

inline void writeAt(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

inline QByteArray readAt(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A JSON object's keys in their stored order.
inline QStringList keysOf(const Json& j) {
  QStringList out;
  for (auto it = j.begin(); it != j.end(); ++it) out.append(fromStd(it.key()));
  return out;
}

inline QStringList titlesOf(const QList<ProjectDocument>& docs) {
  QStringList out;
  for (const auto& d : docs) out.append(d.title);
  return out;
}

// The services of one run of the program; dropping it is quitting.
struct StoreServices {
  explicit StoreServices(const QString& dataFolder)
      : recentList(dataFolder + QStringLiteral("/recent_projects.json")) {
    (void)storage.init(dataFolder);
    (void)collections.init();
  }
  ~StoreServices() { runTask(storage.drain()); }

  QString recentList;
  StorageService storage;
  CollectionStore collections{&storage};
  std::shared_ptr<AtomicFileStore> files = std::make_shared<AtomicFileStore>();
  DocumentService documents{&collections, files};
  ProjectRepository repository{&collections};
  PendingEditsStore pendingEdits{files};
  WorkspaceController workspace{&documents, &repository, recentList, &pendingEdits};
};

struct StoreWorld {
  TempHome home;
  QString dataFolder = home.documents() + QStringLiteral("/pendraleth_data");
  QString worksRoot = home.documents() + QStringLiteral("/Pendraleth");
  std::unique_ptr<StoreServices> services = std::make_unique<StoreServices>(dataFolder);

  StoreServices& s() { return *services; }
  // Quits and starts again: new services over the same files.
  void restart() {
    services.reset();
    services = std::make_unique<StoreServices>(dataFolder);
  }
  QString novel(const QString& name) const { return worksRoot + u'/' + name; }
  // A novel folder with project.json (schemaVersion 2) and the given chapters.
  QString makeNovel(const QString& name, const QString& id, QStringList chapters) const {
    const QString folder = novel(name);
    writeAt(folder + QStringLiteral("/.pendraleth/project.json"),
            QStringLiteral(R"({"id":"%1","name":"%2","description":"","directoryPath":"%3","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-02T03:04:05.000","schemaVersion":2})")
                .arg(id, name, folder)
                .toUtf8());
    for (const QString& c : chapters)
      writeAt(folder + QStringLiteral("/章节内容/") + c, (QStringLiteral("# ") + c + QStringLiteral("\n\n正文")).toUtf8());
    return folder;
  }
};

}  // namespace pnd::test
