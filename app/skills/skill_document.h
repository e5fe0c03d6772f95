#pragma once

// The text format of a skill's SKILL.md and of the permission block of its
// manifest.yaml. Both are line rules of our own, not YAML: a value is the
// raw rest of its line, quotes and all.

#include "skills/skill_enums.h"

#include <QString>
#include <set>
#include <stdexcept>

namespace pnd {

// A SKILL.md or manifest.yaml that cannot be read as a skill. what() is the
// Chinese message in UTF-8; message() gives it as text.
class SkillFormatError : public std::runtime_error {
 public:
  explicit SkillFormatError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

struct SkillDocument {
  QString id;  // the folder name, given by the caller
  QString name;
  QString description;
  QString body;  // what skill_lookup returns and a bound quick tool sends as system prompt

  bool operator==(const SkillDocument&) const = default;
};

// Front-matter form when the text starts with "---" (nothing before it),
// else the heading form. Throws SkillFormatError.
SkillDocument parseSkillDocument(const QString& text, const QString& id);
SkillDocument parseSkillFrontMatter(const QString& text, const QString& id);
SkillDocument parseSkillHeadingDocument(const QString& text, const QString& id);

// The declaration name of a permission ("canon.read") and back.
QString permissionDeclarationName(SkillPermission permission);
std::optional<SkillPermission> permissionFromDeclaration(const QString& name);

using SkillPermissionSet = std::set<SkillPermission>;
// canon.read, document.read and storybeat.read.
SkillPermissionSet defaultSkillPermissions();

// The "requires:" block of a manifest.yaml: the declared permissions, or the
// defaults when nothing is declared. Throws SkillFormatError for an unknown
// declaration.
SkillPermissionSet parseSkillPermissions(const QString& manifestText);

}  // namespace pnd
