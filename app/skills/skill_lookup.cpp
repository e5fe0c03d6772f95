/*
 * Answers both lookups through findEnabled, so switching a skill off hides its body and its
 * attachments alike, and a missing registry counts as no match.
 */
#include "skills/skill_lookup.h"

#include "core/text.h"
#include "skills/skill_registry.h"

namespace pnd {

std::optional<QString> skillSummaryText(const SkillRegistry* registry, const QString& name) {
  if (!registry) return std::nullopt;
  const auto entry = registry->findEnabled(name);
  if (!entry) return std::nullopt;
  return entry->body;
}

std::optional<QString> readSkillReference(const SkillRegistry* registry, const QString& name, const QString& path) {
  if (!registry) return std::nullopt;
  const auto entry = registry->findEnabled(name);
  if (!entry || !entry->local) return std::nullopt;
  QString rest = trimmed(QString(path).replace(u'\\', u'/'));
  // The prefix is 11 characters long, so "references/a.md" and "a.md" ask for the same attachment.
  if (rest.startsWith(QLatin1String("references/"))) rest = rest.mid(11);
  if (rest.isEmpty()) return std::nullopt;
  return entry->local->readAttachment(rest);
}

}  // namespace pnd
