#pragma once

// A world card as the server sends it: its texts and cover, the defaults
// of its world state, the fields and quick-fill templates of its opening
// form and the sections of its state panel. Readers never fail: a missing
// or mistyped key falls back on its own.

#include "core/json.h"
#include "world/world_enums.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct OpeningOption {
  QString value;
  QString label;
  static OpeningOption fromJson(const Json& json);
};

struct OpeningField {
  QString key;
  QString label;
  OpeningFieldKind kind = OpeningFieldKind::text;
  bool required = false;
  QList<OpeningOption> options;
  QString hint;
  QList<OpeningField> children;  // the child fields of a group
  QString type;                  // as written; `kind` is its reading
  std::optional<double> min;
  std::optional<double> max;
  std::optional<Json> defaultValue;

  bool isGroup() const { return kind == OpeningFieldKind::group; }
  // A stored or template value as the form value of this field's kind
  // (null for none).
  Json coerceValue(const Json& value) const;
  static OpeningField fromJson(const Json& json);
};

struct OpeningTemplate {
  QString label;
  QString hint;
  Json values = Json::object();
  static OpeningTemplate fromJson(const Json& json);
};

struct WorldPanelSection {
  QString title;
  QString type;
  QStringList keys;                          // in order, may repeat
  QList<QPair<QString, QString>> labels;     // key -> label, the section's own
  std::optional<int64_t> max;

  PanelSectionKind kind() const;
  QString labelFor(const QString& key) const;  // the section's own label, or empty
  static WorldPanelSection fromJson(const Json& json);
};

struct WorldCard {
  QString id;
  QString name;
  Json stateDefaults = Json::object();
  QList<OpeningField> openingFields;
  QString summary;
  QString intro;
  QString coverUrl;
  QStringList tags;
  bool available = true;
  QList<OpeningTemplate> templates;
  QList<WorldPanelSection> panelSections;

  static WorldCard fromJson(const Json& json);
};

OpeningFieldKind parseOpeningFieldKind(const QString& type);
PanelSectionKind parsePanelSectionKind(const QString& type);
// A number as it is; a text parsed as an integer or else a decimal number.
std::optional<double> parseNumLoose(const Json& value);
bool coerceToBool(const Json& value);
QStringList normalizeTextList(const Json& value);
// The `cards` of the list's `data`; a `data` that is not an object fails
// with "服务器返回的世界模拟数据不是对象".
QList<WorldCard> parseCardList(const Json& data);

}  // namespace pnd
