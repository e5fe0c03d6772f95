#pragma once

// Keeps the registry in step with the skills root: loads every skill folder
// (the disk work on a worker thread), follows the store's install and
// removal events, and rescans reporting what was added, updated and removed.

#include "core/mutation_result.h"
#include "skills/local_skill.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <optional>

namespace pnd {

class SkillRegistry;
class SkillStore;

struct SkillRefreshResult {
  int added = 0;
  int updated = 0;
  int removed = 0;
  int total = 0;
  bool operator==(const SkillRefreshResult&) const = default;
};

struct LoadedSkillFolder {
  QString name;
  LocalSkill skill;
};
// Every direct sub-folder of `root` that loads as a skill, in name order;
// folders that fail or hold no SKILL.md are skipped. Touches no shared
// state, so it may run on any thread.
QList<LoadedSkillFolder> scanLocalSkillRoot(const QString& root);

class LocalSkillLoader : public QObject {
  Q_OBJECT
 public:
  explicit LocalSkillLoader(SkillRegistry* registry, QObject* parent = nullptr);
  ~LocalSkillLoader() override;

  // Registers every skill folder of the root (one notification each) and
  // remembers their names; entries already registered stay. The number of
  // skills loaded.
  QCoro::Task<int> loadAll(QString root);
  // Installed events reload that skill, uninstalled events unregister it.
  void followStore(SkillStore* store);
  // Loads <root>/<id> again and registers it; failures are ignored.
  QCoro::Task<void> reloadSkill(QString id);
  QCoro::Task<SkillRefreshResult> rescan(QString root);

  const std::optional<QString>& root() const { return root_; }
  const QStringList& loadedIds() const { return loadedIds_; }

 private:
  QPointer<SkillRegistry> registry_;
  std::optional<QString> root_;
  QStringList loadedIds_;
  QMetaObject::Connection subscription_;
};

// The management page's refresh: resolve the root, rescan it, then
// initialise the store.
QCoro::Task<MutationResult<SkillRefreshResult>> refreshSkills(SkillStore* store, LocalSkillLoader* loader);

}  // namespace pnd
