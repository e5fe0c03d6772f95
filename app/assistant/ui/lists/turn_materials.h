#pragma once
// What the composer's "#文件" and "@技能" actions keep for the next turn:
// the attach sheet answers the ticked files, the skill picker the ticked
// skill ids; the panel replaces its lists with these.
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace pnd {

class SkillRegistry;

// The most files one turn carries as reference material.
inline constexpr int kTurnFileLimit = 10;

// The first kTurnFileLimit paths of what the sheet answered.
QStringList turnFilesFrom(const QStringList& picked);

// The assistant's message when "#文件" finds no open novel.
QString noNovelFilesNotice();

// "#文件": the attach sheet over the novel folder with the turn's limit,
// starting with nothing ticked; the files for the next turn, or none when
// the writer closed the sheet (the panel then keeps its earlier list).
QCoro::Task<std::optional<QStringList>> pickTurnFiles(QWidget* context, QString projectRoot);

// "@技能": the skill picker over the registry's switched-on local skills
// with `current` ticked; the skills for the next turn, or none when
// cancelled. `openSkillSettings` is the picker's link to the skill
// management (it runs after the picker closed).
QCoro::Task<std::optional<QStringList>> pickTurnSkills(QWidget* context, const SkillRegistry* registry,
                                                       QStringList current, std::function<void()> openSkillSettings);

}  // namespace pnd
