#pragma once

// What the agent's skill tools ask of the registry: a skill's instructions
// by id or name, and one attachment of a switched-on skill.

#include <QString>
#include <optional>

namespace pnd {

class SkillRegistry;

// The body of a switched-on local skill found by findEnabled, the super
// engine's description, or none (also without a registry).
std::optional<QString> skillSummaryText(const SkillRegistry* registry, const QString& name);

// references/<path> of a switched-on local skill: "\" → "/", trimmed, a
// leading "references/" dropped; none for an empty rest, the super engine,
// or whatever the attachment reader refuses.
std::optional<QString> readSkillReference(const SkillRegistry* registry, const QString& name, const QString& path);

}  // namespace pnd
