#pragma once

#include "core/mutation_result.h"
#include "projects/store/atomic_file_store.h"
#include "projects/workspace/pending_edit.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

// The AI edits that wait for the writer, one list per novel folder (the path
// as the callers pass it), kept in "<novel>/.pendraleth/pending_edits.json"
// so they survive a restart. At most one edit per file and origin: a newer
// edit of the assistant replaces its older one, a newer cloud version the
// older cloud version, but the two never replace each other; both wait
// until the writer has decided each.
class PendingEditsStore : public QObject {
  Q_OBJECT

 public:
  explicit PendingEditsStore(std::shared_ptr<AtomicFileStore> files, QObject* parent = nullptr);

  static QString fileOf(const QString& projectFolder);

  // Fills the novel's list from its file. A missing file changes nothing.
  // Elements that cannot be read, or whose path is not a safe relative path
  // inside the novel, are skipped and logged. When neither the file nor its
  // backup can be read, the file is copied aside before anything can replace
  // it, and the list stays as it was.
  QCoro::Task<void> load(QString projectFolder);
  // Writes the novel's list; never fails (a failure is logged and the list in
  // memory stays).
  QCoro::Task<void> save(QString projectFolder);
  // Stages an edit; refuses a path that is not a safe relative path. An
  // edit of the cloud sync passes kSyncEditOrigin.
  QCoro::Task<MutationResult<PendingEdit>> add(QString projectFolder, QString relativePath, QString before, QString after,
                                              QString origin = {});
  // Removes the novel's edits of that file and saves when something went.
  QCoro::Task<void> remove(QString projectFolder, QString relativePath);
  // Removes only the edit of that file from this origin (a decided one).
  QCoro::Task<void> remove(QString projectFolder, QString relativePath, QString origin);

  // The edit of the file that has waited longest.
  std::optional<PendingEdit> findEdit(const QString& projectFolder, const QString& relativePath) const;
  // The file's edit from this origin.
  std::optional<PendingEdit> findEdit(const QString& projectFolder, const QString& relativePath,
                                      const QString& origin) const;
  // Every edit of the file, in staging order (at most one per origin).
  QList<PendingEdit> editsOf(const QString& projectFolder, const QString& relativePath) const;
  // The novel's edits in staging order.
  QList<PendingEdit> pendingEditsForProject(const QString& projectFolder) const;
  // The lines for the writer about records refused since the last call,
  // each handed out once (the workspace shows them when a novel's edits are
  // loaded).
  QStringList takeRefusals();

 Q_SIGNALS:
  void changed();
  // A line waits in takeRefusals().
  void refused();

 private:
  QCoro::Task<void> removeWhere(QString projectFolder, std::function<bool(const PendingEdit&)> which);

  std::shared_ptr<AtomicFileStore> files_;
  QHash<QString, QList<PendingEdit>> lists_;
  QStringList refusals_;
};

}  // namespace pnd
