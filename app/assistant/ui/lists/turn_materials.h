#pragma once
// What the composer's "#文件" and "@技能" actions keep for the next turn:
// the attach sheet answers the ticked files, the skill picker the ticked
// skill ids; the panel replaces its lists with these.
#include <QStringList>

namespace pnd {

// The most files one turn carries as reference material.
inline constexpr int kTurnFileLimit = 10;

// The first kTurnFileLimit paths of what the sheet answered.
QStringList turnFilesFrom(const QStringList& picked);

}  // namespace pnd
