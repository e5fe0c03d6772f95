/*
 * Passes commands to listeners through one optional value and its change signal, and filters a
 * fixed command table for the palette.
 */
#include "shell/workspace/app_commands.h"

#include "core/text.h"

namespace pnd {

void CommandBus::send(AppCommand command) {
  value_.reset();
  Q_EMIT valueChanged(value_);
  // The command stays in value() until the next send.
  value_ = command;
  Q_EMIT valueChanged(value_);
}

const QList<PaletteEntry>& paletteEntries() {
  static const QList<PaletteEntry> entries{
      {AppCommand::newProject, QStringLiteral("新建项目"), QStringLiteral("Ctrl+N")},
      {AppCommand::openProject, QStringLiteral("打开项目"), QStringLiteral("Ctrl+O")},
      {AppCommand::save, QStringLiteral("保存当前文稿"), QStringLiteral("Ctrl+S")},
      {AppCommand::toggleAi, QStringLiteral("显示或隐藏 AI 助手"), QStringLiteral("Ctrl+Shift+A")},
      {AppCommand::settings, QStringLiteral("打开设置"), QStringLiteral("Ctrl+,")},
  };
  return entries;
}

bool paletteMatches(const PaletteEntry& entry, const QString& query) {
  // A blank query matches every entry. " AI " becomes "ai" and finds the assistant entry;
  // shortcuts are not searched.
  const QString q = trimmed(query).toLower();
  return q.isEmpty() || entry.label.toLower().contains(q);
}

QList<PaletteEntry> paletteMatching(const QString& query) {
  QList<PaletteEntry> out;
  for (const PaletteEntry& e : paletteEntries())
    if (paletteMatches(e, query)) out.append(e);
  return out;
}

}  // namespace pnd
