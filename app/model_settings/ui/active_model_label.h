#pragma once
// The small row that names the model in use on the chapter page: an
// outlined robot, the model's name and, for a catalogue model, its context
// window. It follows the selection and the catalogue of official names.

#include <QString>
#include <QWidget>

class QLabel;

namespace pnd {

class LlmClientRegistry;
class SettingsService;

// The row's name while no model is chosen.
extern const QString kNoModelChosen;

// The name the row shows: "未选择模型" while no model is set,
// else the catalogue model's display name, else (official channel) the
// official display name, else the model id.
QString activeModelName(LlmClientRegistry& registry);
// The catalogue model's context window ("64K"), or empty when the model in
// use is not a catalogue model.
QString activeModelWindow(LlmClientRegistry& registry);

class ActiveModelLabel : public QWidget {
  Q_OBJECT
 public:
  // `settings` announces every change of the selection; both outlive the row.
  ActiveModelLabel(LlmClientRegistry& registry, SettingsService& settings, QWidget* parent = nullptr);
  QString name() const;
  QString window() const;
  void refresh();

 private:
  LlmClientRegistry& registry_;
  QWidget* icon_;
  QLabel* name_;
  QLabel* window_;
};

}  // namespace pnd
