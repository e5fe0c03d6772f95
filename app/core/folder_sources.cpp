/*
 * Answers where the works and skills folders are by asking the settings afresh on each call and
 * falling back to the given defaults. A settings change runs compare, which holds the new answers
 * against the last ones and signals the folders that moved.
 */
#include "core/folder_sources.h"

#include "core/paths.h"
#include "core/settings_service.h"

namespace pnd {

namespace {

// Blank text counts as unset, but a custom path is returned untrimmed. An empty fallback function
// gives an empty path.
QString customOr(const std::optional<QString>& custom, const FolderSources::Lookup& fallback) {
  if (custom && !custom->trimmed().isEmpty()) return *custom;
  return fallback ? fallback() : QString();
}

}  // namespace

FolderSources::FolderSources(SettingsService* settings, Lookup defaultWorksRoot, Lookup defaultSkillsRoot,
                             QObject* parent)
    : QObject(parent),
      settings_(settings),
      defaultWorksRoot_(std::move(defaultWorksRoot)),
      defaultSkillsRoot_(std::move(defaultSkillsRoot)) {
  // Taken before connecting, so the first settings change is measured against the folders in force
  // at construction.
  lastWorksRoot_ = worksRoot();
  lastSkillsRoot_ = skillsRoot();
  if (settings) connect(settings, &SettingsService::changed, this, &FolderSources::compare);
}

QString FolderSources::worksRoot() const {
  return customOr(settings_ ? settings_->customStoragePath() : std::nullopt, defaultWorksRoot_);
}

QString FolderSources::skillsRoot() const {
  return customOr(settings_ ? settings_->customSkillPath() : std::nullopt, defaultSkillsRoot_);
}

FolderSources::Lookup FolderSources::worksRootLookup() const {
  // The function may outlive this object; the QPointer then turns null and the lookup gives an
  // empty path.
  return [self = QPointer<const FolderSources>(this)] { return self ? self->worksRoot() : QString(); };
}

FolderSources::Lookup FolderSources::skillsRootLookup() const {
  return [self = QPointer<const FolderSources>(this)] { return self ? self->skillsRoot() : QString(); };
}

void FolderSources::compare() {
  const QString works = worksRoot();
  const QString skills = skillsRoot();
  const bool worksMoved = !samePath(works, lastWorksRoot_);
  const bool skillsMoved = !samePath(skills, lastSkillsRoot_);
  // Both values are stored before either signal goes out, so a slot that changes the settings and
  // re-enters compare does not see the same move again.
  lastWorksRoot_ = works;
  lastSkillsRoot_ = skills;
  if (worksMoved) Q_EMIT worksRootChanged(works);
  if (skillsMoved) Q_EMIT skillsRootChanged(skills);
}

}  // namespace pnd
