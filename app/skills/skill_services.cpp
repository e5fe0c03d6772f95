/*
 * Builds the skill services and brings them up in two phases. makeSkillServices does the
 * synchronous part: registry with its built-ins, store, loader and a resolved root.
 * prepareSkillServices then awaits the disk steps in a fixed order, turning a failed result into
 * an exception so that one catch ends the sequence. startSkillServices chains the two and records
 * the outcome in `ready`.
 */
#include "skills/skill_services.h"

#include "core/log.h"
#include "core/text.h"

#include <stdexcept>

namespace pnd {

namespace {
// Blank counts as not configured: "  " becomes none, while " /a " is kept as it is, spaces
// included.
std::optional<QString> usablePath(std::optional<QString> path) {
  if (path && trimmed(*path).isEmpty()) path.reset();
  return path;
}
}  // namespace

SkillServices makeSkillServices(std::optional<QString> customSkillPath, SkillStartOptions options) {
  customSkillPath = usablePath(std::move(customSkillPath));
  SkillServices out;
  out.registry = std::make_shared<SkillRegistry>(options.documents);
  out.registry->registerBuiltIns();
  out.store = std::make_shared<SkillStore>(customSkillPath, SkillStore::Options{options.documents, options.assets, {}});
  out.loader = std::make_shared<LocalSkillLoader>(out.registry.get());
  const auto resolved = out.store->resolveRootNow();
  out.root = resolved.isSuccess() ? resolved.value() : customSkillPath.value_or(QString());
  return out;
}

QCoro::Task<bool> prepareSkillServices(SkillServices services, std::optional<QString> customSkillPath) {
  customSkillPath = usablePath(std::move(customSkillPath));
  try {
    // Seeding and loading use this path but initialize uses the store's own root, so the caller
    // must pass the same setting that went to makeSkillServices.
    const std::optional<QString> root =
        customSkillPath ? customSkillPath : defaultSkillsRoot(services.store->documentsLookup());
    if (!root) throw std::runtime_error(QStringLiteral("找不到文稿（Documents）文件夹").toStdString());
    auto initialising = services.store->initialize();
    const VoidResult initialised = co_await std::move(initialising);
    if (const auto* e = initialised.errorOrNull()) throw std::runtime_error(e->message().toStdString());
    auto seeding = seedBundledSkills(*root, services.store->assets());
    co_await std::move(seeding);
    auto loading = services.loader->loadAll(*root);
    co_await std::move(loading);
    // Following starts only once the first load is through.
    services.loader->followStore(services.store.get());
    co_return true;
  } catch (const std::exception& e) {
    logLine(QStringLiteral("SkillStore: "), QStringLiteral("启动时准备 skill 失败，其余 skill 步骤跳过"), QString::fromUtf8(e.what()));
  }
  co_return false;
}

QCoro::Task<SkillServices> startSkillServices(std::optional<QString> customSkillPath, SkillStartOptions options) {
  SkillServices out = makeSkillServices(customSkillPath, std::move(options));
  auto preparing = prepareSkillServices(out, customSkillPath);
  out.ready = co_await std::move(preparing);
  co_return out;
}

}  // namespace pnd
