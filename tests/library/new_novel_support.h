#pragma once

// A works root in a temporary home with the project store, the real
// mutation protocol over the "projects" collection and the assets
// registry, built as the composition root builds them.

#include "library/novel_creation.h"
#include "projects/store/project.h"
#include "store_world.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"

#include <memory>

namespace pnd::test {

// The protocol's view of the registry: the stored rows, read on the calling thread.
class StoredRegistry : public ProjectRegistryReader {
 public:
  explicit StoredRegistry(StorageService* storage) : storage_(storage) {}
  MutationResult<QList<RegisteredProjectEntry>> listProjects() override {
    QList<RegisteredProjectEntry> out;
    for (const Json& row : storage_->readListNow(QStringLiteral("projects")))
      if (auto p = Project::fromJson(row); p.isSuccess()) out.append({p.value().id, p.value().directoryPath, std::nullopt});
    return MutationResult<QList<RegisteredProjectEntry>>::success(out);
  }
  MutationResult<std::optional<RegisteredProjectEntry>> findProject(const QString& id) override {
    const auto all = listProjects();
    for (const auto& e : all.value())
      if (e.id == id) return MutationResult<std::optional<RegisteredProjectEntry>>::success(e);
    return MutationResult<std::optional<RegisteredProjectEntry>>::success(std::nullopt);
  }

 private:
  StorageService* storage_;
};

struct NovelWorld : StoreWorld {
  std::shared_ptr<ProjectRegistryReader> registry = std::make_shared<StoredRegistry>(&s().storage);
  std::shared_ptr<MutationProtocol> protocol = std::make_shared<MutationProtocol>(registry);
  std::shared_ptr<ProjectAssetRepository> assets = std::make_shared<ProjectAssetRepository>(protocol, registry);

  NovelCreator creator(NovelCreator::Options options = {}) const {
    return NovelCreator(&services->collections, protocol, assets, std::move(options));
  }
  NovelWorld() { QDir().mkpath(worksRoot); }
};

}  // namespace pnd::test
