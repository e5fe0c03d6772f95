/*
 * Loads a skill folder into a LocalSkill and later reads text attachments from that same folder. A
 * broken manifest throws out of the load, while a refused or unreadable attachment just comes back
 * as none.
 */
#include "skills/local_skill.h"

#include "core/paths.h"
#include "skills/skill_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pnd {

std::optional<QString> LocalSkill::readAttachment(const QString& relativePath) const {
  // Cleaning folds inner climbs first: a/../b.md becomes b.md and passes, while ../b.md keeps its
  // ".." and is refused.
  const QString rel = QDir::cleanPath(QString(relativePath).replace(u'\\', u'/'));
  if (rel.startsWith(u'/') || rel == u".." || rel.split(u'/').contains(QStringLiteral(".."))) return std::nullopt;
  // Both steps resolve links before they judge: the references folder must
  // really be inside the skill, and the file really inside that folder.
  const auto references = confinedPath(folder_, QStringLiteral("references"));
  if (!references) return std::nullopt;
  const auto path = confinedPath(*references, rel);
  if (!path) return std::nullopt;
  QFile file(*path);
  if (!QFileInfo(*path).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  // The one extra byte tells a file of exactly 262,144 bytes from a larger one without reading it
  // whole.
  const QByteArray bytes = file.read(kAttachmentLimit + 1);
  if (bytes.size() > kAttachmentLimit) return std::nullopt;
  return decodeStrictUtf8(bytes);
}

std::optional<LocalSkill> loadLocalSkillFolder(const QString& folder) {
  // Cleaned first because a trailing slash would leave an empty last segment: skills/foo/ gives
  // foo.
  const QString id = QDir::cleanPath(folder).section(u'/', -1);
  const auto text = readSkillMarkdown(folder, QStringLiteral("LocalSkillLoader: "));
  if (!text) return std::nullopt;
  SkillDocument document = parseSkillDocument(*text, id);
  QFile manifest(joinPath(folder, QStringLiteral("manifest.yaml")));
  // Parsed only so that a bad block throws; the result is not kept. A missing manifest is fine.
  if (manifest.open(QIODevice::ReadOnly))
    parseSkillPermissions(QString::fromUtf8(manifest.readAll()));
  else if (manifest.exists())
    throw SkillFormatError(QStringLiteral("manifest.yaml 读不了：") + manifest.errorString());
  return LocalSkill(std::move(document), folder);
}

}  // namespace pnd
