/*
 * Scans the skills root on a worker thread and applies the outcome to the registry back in the
 * coroutine that awaited it. loadAll only adds, rescan also takes away what an earlier scan had
 * loaded, and both leave the root and the scanned names behind for later calls. Store events
 * change single entries in between and need that root, so an install event before the first scan
 * does nothing. refreshSkills chains store and loader for a full refresh.
 */
#include "skills/local_skill_loader.h"

#include "core/error_hooks.h"
#include "core/paths.h"
#include "skills/skill_paths.h"
#include "skills/skill_registry.h"
#include "skills/skill_store.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace pnd {

QList<LoadedSkillFolder> scanLocalSkillRoot(const QString& root) {
  QList<LoadedSkillFolder> out;
  QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
  std::sort(names.begin(), names.end());
  for (const QString& name : names) {
    // A name that could not be an id would become a path again later
    // (reload, removal); such a folder is not a skill.
    if (!isUsableSkillFolderName(name)) continue;
    try {
      if (auto skill = loadLocalSkillFolder(joinPath(root, name))) out.append({name, std::move(*skill)});
    } catch (const std::exception&) {
      // A folder that does not load is skipped.
    }
  }
  return out;
}

LocalSkillLoader::LocalSkillLoader(SkillRegistry* registry, QObject* parent) : QObject(parent), registry_(registry) {}

LocalSkillLoader::~LocalSkillLoader() { disconnect(subscription_); }

QCoro::Task<int> LocalSkillLoader::loadAll(QString root) {
  // The loader or the registry may be destroyed while the scan runs, so after the await members
  // are reached only through this guard. The lambda copies the root and never touches the loader.
  QPointer<LocalSkillLoader> self(this);
  root_ = root;
  auto scanning = QtConcurrent::run([root] { return scanLocalSkillRoot(root); });
  const QList<LoadedSkillFolder> loaded = co_await std::move(scanning);
  if (!self || !self->registry_) co_return 0;
  QStringList names;
  {
    const SkillRegistry::ChangeBatch batch(self->registry_);
    for (const LoadedSkillFolder& f : loaded) {
      self->registry_->registerSkill(SkillEntry::fromLocal(f.skill));
      names.append(f.name);
    }
    // Stored while the batch is still open, so anything its end sets off already sees the new
    // names.
    self->loadedIds_ = names;
  }
  co_return int(loaded.size());
}

void LocalSkillLoader::followStore(SkillStore* store) {
  // Dropping the old connection first keeps a single subscription; passing null only unsubscribes.
  // Event kinds other than installed end in unregister.
  disconnect(subscription_);
  if (!store) return;
  subscription_ = connect(store, &SkillStore::changed, this, [this](const SkillChangeEvent& event) {
    if (event.kind == SkillMarketEventType::installed) {
      spawnGuarded(reloadSkill(event.skillId), QStringLiteral("skill reload"));
    } else if (registry_) {
      registry_->unregister(event.skillId);
    }
  });
}

// Needs a root from loadAll or rescan. It leaves loadedIds_ alone, so a skill that came by an
// event is not removed by a rescan unless a scan has loaded it too.
QCoro::Task<void> LocalSkillLoader::reloadSkill(QString id) {
  if (!root_ || !registry_) co_return;
  const auto valid = validateSkillId(id);
  if (!valid) co_return;
  try {
    if (auto skill = loadLocalSkillFolder(joinPath(*root_, *valid))) registry_->registerSkill(SkillEntry::fromLocal(std::move(*skill)));
  } catch (const std::exception&) {
    // The registry stays as it was.
  }
}

// Counts by comparing the scan with the registry and with loadedIds_. With a and b loaded before
// and b and c found now, c is added, b updated and a removed, and the total is 2. If the loader or
// registry is gone after the scan, all counts stay zero.
QCoro::Task<SkillRefreshResult> LocalSkillLoader::rescan(QString root) {
  QPointer<LocalSkillLoader> self(this);
  root_ = root;
  auto scanning = QtConcurrent::run([root] { return scanLocalSkillRoot(root); });
  const QList<LoadedSkillFolder> loaded = co_await std::move(scanning);
  SkillRefreshResult result;
  if (!self || !self->registry_) co_return result;
  SkillRegistry* registry = self->registry_;
  QStringList names;
  {
    const SkillRegistry::ChangeBatch batch(registry);
    for (const LoadedSkillFolder& f : loaded) {
      // Must be asked before registerSkill below, or a new skill would count as updated.
      if (registry->find(f.name))
        ++result.updated;
      else
        ++result.added;
      registry->registerSkill(SkillEntry::fromLocal(f.skill));
      names.append(f.name);
    }
    // Only what a scan loaded is taken away by a scan: the super engine and
    // skills that arrived by an install event stay.
    for (const QString& id : std::as_const(self->loadedIds_)) {
      if (names.contains(id)) continue;
      registry->unregister(id);
      ++result.removed;
    }
    self->loadedIds_ = names;
  }
  result.total = int(loaded.size());
  co_return result;
}

QCoro::Task<MutationResult<SkillRefreshResult>> refreshSkills(SkillStore* store, LocalSkillLoader* loader) {
  using Result = MutationResult<SkillRefreshResult>;
  // Raw pointers may dangle after an await, so each object is checked again before its next use.
  // When initialize fails, its error is returned although the registry already holds the result of
  // the rescan.
  QPointer<SkillStore> storeGuard(store);
  QPointer<LocalSkillLoader> loaderGuard(loader);
  if (!store || !loader) co_return Result::failure(MutationError(QStringLiteral("skill 服务还没准备好")));
  auto resolving = store->resolveRoot();
  const MutationResult<QString> root = co_await std::move(resolving);
  if (const auto* e = root.errorOrNull()) co_return Result::failure(*e);
  if (!loaderGuard) co_return Result::failure(MutationError(QStringLiteral("skill 服务还没准备好")));
  auto rescanning = loader->rescan(root.value());
  const SkillRefreshResult rescanned = co_await std::move(rescanning);
  if (!storeGuard) co_return Result::failure(MutationError(QStringLiteral("skill 服务还没准备好")));
  auto initialising = store->initialize();
  const VoidResult initialised = co_await std::move(initialising);
  if (const auto* e = initialised.errorOrNull()) co_return Result::failure(*e);
  co_return Result::success(rescanned);
}

}  // namespace pnd
