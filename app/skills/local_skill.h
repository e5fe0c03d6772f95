#pragma once

// A skill loaded from its folder: the parsed SKILL.md and the reader of the
// attachments under its references/ folder.

#include "skills/skill_document.h"

#include <QString>
#include <optional>

namespace pnd {

class LocalSkill {
 public:
  static constexpr qint64 kAttachmentLimit = 262144;

  LocalSkill(SkillDocument document, QString folder) : document_(std::move(document)), folder_(std::move(folder)) {}

  const SkillDocument& document() const { return document_; }
  const QString& folder() const { return folder_; }
  const QString& id() const { return document_.id; }

  // The text of references/<relativePath>, or none: the path may not be
  // absolute or climb with "..", the file must really lie inside the
  // references folder (links resolved, and that folder itself inside the
  // skill folder), be at most 262,144 bytes and be valid UTF-8.
  std::optional<QString> readAttachment(const QString& relativePath) const;

 private:
  SkillDocument document_;
  QString folder_;
};

// Reads <folder>/SKILL.md (none when it does not exist) with the folder's
// last segment as id; when manifest.yaml is there its permission block must
// parse. Throws SkillFormatError for an unreadable, oversized or unparsable
// file.
std::optional<LocalSkill> loadLocalSkillFolder(const QString& folder);

}  // namespace pnd
