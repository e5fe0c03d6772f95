#pragma once

// The world state of a line drawn by its card's panel sections: key-value
// rows, bars, bullet lists, and any other section type as plain text with a
// note. The labels of the state keys cards commonly use are built in.

#include "core/json.h"
#include "world/world_card.h"

#include <QFrame>
#include <QList>
#include <QString>

namespace pnd {

QString builtInStateLabels(const QString& key);
QString stateLabelFor(const WorldPanelSection& section, const QString& key);
QString formatStateValue(const Json& value);
QString formatStateNumber(double number);
double barScale(double number);

class WorldStatePanel : public QFrame {
  Q_OBJECT
 public:
  WorldStatePanel(const QList<WorldPanelSection>& sections, const Json& state, QWidget* parent = nullptr);
};

}  // namespace pnd
