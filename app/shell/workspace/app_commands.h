#pragma once

#include "shell/shell_enums.h"

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace pnd {

// Window-wide commands for the chapter editor: the value goes through none
// before each command, so a listener sees every command, also the same one
// twice in a row.
class CommandBus : public QObject {
  Q_OBJECT
 public:
  explicit CommandBus(QObject* parent = nullptr) : QObject(parent) {}
  const std::optional<AppCommand>& value() const { return value_; }
  void send(AppCommand command);

 Q_SIGNALS:
  void valueChanged(std::optional<AppCommand> value);

 private:
  std::optional<AppCommand> value_;
};

struct PaletteEntry {
  AppCommand command;
  QString label;
  QString shortcut;
};

// The commands the palette offers, in order.
const QList<PaletteEntry>& paletteEntries();
// The label in lower case contains the trimmed, lower-cased query.
bool paletteMatches(const PaletteEntry& entry, const QString& query);
QList<PaletteEntry> paletteMatching(const QString& query);

}  // namespace pnd
