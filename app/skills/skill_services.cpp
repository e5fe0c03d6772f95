#include "skills/skill_services.h"

#include "core/log.h"
#include "core/text.h"

#include <stdexcept>

namespace pnd {

QCoro::Task<SkillServices> startSkillServices(std::optional<QString> customSkillPath, SkillStartOptions options) {
  if (customSkillPath && trimmed(*customSkillPath).isEmpty()) customSkillPath.reset();
  SkillServices out;
  out.registry = std::make_shared<SkillRegistry>(options.documents);
  out.registry->registerBuiltIns();
  out.store = std::make_shared<SkillStore>(customSkillPath, SkillStore::Options{options.documents, options.assets, {}});
  out.loader = std::make_shared<LocalSkillLoader>(out.registry.get());
  try {
    const std::optional<QString> root = customSkillPath ? customSkillPath : defaultSkillsRoot(out.store->documentsLookup());
    if (!root) throw std::runtime_error(QStringLiteral("找不到文稿（Documents）文件夹").toStdString());
    auto initialising = out.store->initialize();
    const VoidResult initialised = co_await std::move(initialising);
    if (const auto* e = initialised.errorOrNull()) throw std::runtime_error(e->message().toStdString());
    auto seeding = seedBundledSkills(*root, out.store->assets());
    co_await std::move(seeding);
    auto loading = out.loader->loadAll(*root);
    co_await std::move(loading);
    out.loader->followStore(out.store.get());
    out.ready = true;
  } catch (const std::exception& e) {
    logLine(QStringLiteral("SkillStore: "), QStringLiteral("启动时准备 skill 失败，其余 skill 步骤跳过"), QString::fromUtf8(e.what()));
  }
  const auto resolved = out.store->resolveRootNow();
  out.root = resolved.isSuccess() ? resolved.value() : customSkillPath.value_or(QString());
  co_return out;
}

}  // namespace pnd
