#pragma once

// The skill part of start-up, in one call for the composition root: the
// registry with the super engine, the store on the configured root, the
// loader; then, inside one guard that skips the rest on any failure, the
// store's initialise, the asset skills, the first load and the loader
// following the store.

#include "skills/local_skill_loader.h"
#include "skills/skill_registry.h"
#include "skills/skill_store.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace pnd {

struct SkillServices {
  std::shared_ptr<SkillRegistry> registry;
  std::shared_ptr<SkillStore> store;
  std::shared_ptr<LocalSkillLoader> loader;
  bool ready = false;  // every guarded step ran
  // The store's resolved root; the setting (or empty) when it cannot be
  // resolved. What the sync content catalogue is given.
  QString root;
};

struct SkillStartOptions {
  DocumentsLookup documents;  // the platform's Documents folder by default
  SkillAssetReader assets;    // the program's resources by default
};

// The three services on the configured root, with the super engine; the
// skills on disk come with prepareSkillServices.
SkillServices makeSkillServices(std::optional<QString> customSkillPath, SkillStartOptions options = {});

// The guarded steps: true when every one ran. Never throws: a failure is
// logged and skips the rest. The services hold their objects by shared
// pointer, so the copy works on the same ones.
QCoro::Task<bool> prepareSkillServices(SkillServices services, std::optional<QString> customSkillPath);

// Both, one after the other. Never throws: a failure inside the guard is
// logged and leaves `ready` false with the three services built.
QCoro::Task<SkillServices> startSkillServices(std::optional<QString> customSkillPath, SkillStartOptions options = {});

}  // namespace pnd
