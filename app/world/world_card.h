#pragma once

// A world card as the turn engine needs it: its id and name, the defaults
// of its world state and the fields of its opening form.

#include "core/json.h"
#include "world/world_enums.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace pnd {

struct OpeningField {
  QString key;
  QString label;
  OpeningFieldKind kind = OpeningFieldKind::text;
  bool required = false;
  QStringList options;
  QString hint;
  QList<OpeningField> children;  // the child fields of a group

  bool isGroup() const { return kind == OpeningFieldKind::group; }
};

struct WorldCard {
  QString id;
  QString name;
  Json stateDefaults = Json::object();
  QList<OpeningField> openingFields;
};

}  // namespace pnd
