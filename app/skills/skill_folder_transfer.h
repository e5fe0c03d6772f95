#pragma once

// Skill folders carried in and out of the skills root by the writer: one
// picked folder imported (through a staging folder, the old skill kept until
// the new one is in place), folder skills exported one sub-folder each, and
// the lines the management page reports them with. Links and special files
// are never followed, read or re-created; the lines say how many were left
// out. Plain file work: callers run it off the interface thread.

#include "skills/local_skill_loader.h"
#include "skills/skill_document.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

struct SkillImportOutcome {
  QString message;
  bool failed = false;
  QString name;  // the folder name in the root, when it got that far
};

struct SkillImportOptions {
  // Tests: replaces the rename that swaps the staged copy in.
  std::function<bool(const QString& from, const QString& to)> renameFolder;
};

// Copies `picked` (a folder with a SKILL.md at its top) to <root>/<name>.
SkillImportOutcome importSkillFolder(const QString& root, const QString& picked, SkillImportOptions options = {});

// One skill to export: its id, its folder (may have vanished) and document.
struct SkillExportItem {
  QString id;
  QString folder;
  SkillDocument document;
};

struct SkillExportResult {
  int exported = 0;
  int failed = 0;
  int files = 0;
  int skipped = 0;
  int leftOut = 0;
  QString target;
  std::optional<QString> firstFailure;
  // The target folder itself could not be made: nothing was tried.
  std::optional<QString> targetError;
};

SkillExportResult exportSkillFolders(const QList<SkillExportItem>& skills, const QString& target);
// A SKILL.md for a skill whose folder is gone: front matter and the body.
QString renderExportSkillMd(const SkillDocument& document);

QString describeSkillRefresh(const SkillRefreshResult& result);
QString describeSkillExport(const SkillExportResult& result);

}  // namespace pnd
