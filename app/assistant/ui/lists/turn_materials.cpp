/*
 * Turns the two pickers into answers for the next turn, keeping "closed without an answer" apart
 * from "answered with an empty list".
 */
#include "assistant/ui/lists/turn_materials.h"

#include "assistant/ui/lists/project_file_attach_sheet.h"
#include "assistant/ui/lists/skill_picker_dialog.h"
#include "skills/skill_registry.h"

namespace pnd {

// Twelve picked paths become the first ten; a shorter list comes back whole, since mid stops at
// the end.
QStringList turnFilesFrom(const QStringList& picked) { return picked.mid(0, kTurnFileLimit); }

QString noNovelFilesNotice() { return QStringLiteral("还没有打开小说，没有项目文件可选。"); }

QCoro::Task<std::optional<QStringList>> pickTurnFiles(QWidget* context, QString projectRoot) {
  auto picking = showNovelFilePicker(context, std::move(projectRoot), kTurnFileLimit);
  const std::optional<QStringList> picked = co_await std::move(picking);
  if (!picked) co_return std::nullopt;
  co_return turnFilesFrom(*picked);
}

QCoro::Task<std::optional<QStringList>> pickTurnSkills(QWidget* context, const SkillRegistry* registry,
                                                       QStringList current, std::function<void()> openSkillSettings) {
  // Without a registry the picker still opens, with no rows, and shows its advice text.
  const QList<SkillPickRow> rows = registry ? skillPickRows(*registry) : QList<SkillPickRow>();
  auto picking = showSkillPicker(context, rows, std::move(current), std::move(openSkillSettings));
  co_return co_await std::move(picking);
}

}  // namespace pnd
