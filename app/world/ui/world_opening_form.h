#pragma once

// "建立你的角色": the opening form of a card (one control per field, groups
// nested under dotted paths), its quick-fill templates and the check of the
// required fields before a line starts.

#include "core/json.h"
#include "world/world_card.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>
#include <functional>
#include <optional>

namespace pnd {

// {"a.b": 1} -> {"a": {"b": 1}}; null values are skipped.
Json nestDottedKeys(const Json& flat);
// {"a": {"b": 1}} -> {"a.b": 1}.
Json flattenDottedKeys(const Json& nested);
// The template's values as flat form values of the schema's fields.
Json applyTemplateValues(const QList<OpeningField>& fields, const Json& templateValues);
// The label of the first required field without a value.
std::optional<QString> missingRequiredField(const QList<OpeningField>& fields, const Json& values);

// Whether a slider stores whole numbers, and its steps (0: continuous).
struct SliderRule {
  double lower = 0;
  double upper = 100;
  bool whole = false;
  int steps = 0;
  bool asText = false;  // lower not below upper: shown as a text box
};
SliderRule sliderRuleFor(const OpeningField& field, bool numberField);

class WorldOpeningForm : public QWidget {
  Q_OBJECT
 public:
  // Reports the nested values once at start (defaults included) and after
  // every change.
  WorldOpeningForm(const QList<OpeningField>& fields, const Json& initialValues, std::function<void(Json)> onChanged,
                   QWidget* parent = nullptr);
  const Json& values() const { return values_; }

 private:
  void initValues(const QList<OpeningField>& fields, const QString& prefix, const Json& seed);
  void build(const QList<OpeningField>& fields, const QString& prefix, class QVBoxLayout* col);
  void setValue(const QString& path, Json value);
  Json values_ = Json::object();
  std::function<void(Json)> onChanged_;
};

struct OpeningFormResult {
  WorldCard card;
  QString title;
  Json values = Json::object();
};

// Closing or cancelling gives nothing.
QCoro::Task<std::optional<OpeningFormResult>> showCharacterCreationDialog(WorldCard card, QWidget* context);

}  // namespace pnd
