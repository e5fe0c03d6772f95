#pragma once
// The two model pickers of the provider panes: the official one (search,
// filter bar, rows with their badges) and the free one (one row per free
// model). Both close with the chosen model's id, or nothing.
#include "ai/server_model_lists.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

namespace pnd {

class ModelFilterBar;
class ModelSearchField;

class OfficialModelPicker : public QWidget {
  Q_OBJECT
 public:
  OfficialModelPicker(std::vector<ServerModel> models, QString selectedId, QWidget* parent = nullptr);
  std::function<void(std::optional<QString>)> onDone;

 private:
  void rebuild();
  std::vector<ServerModel> models_;
  QString selectedId_;
  ModelSearchField* search_;
  ModelFilterBar* filterBar_;
  QWidget* list_;
  QWidget* shown_ = nullptr;
};

QCoro::Task<std::optional<ServerModel>> pickOfficialModel(std::vector<ServerModel> models, QString selectedId,
                                                          QWidget* context);
QCoro::Task<std::optional<ServerModel>> pickFreeModel(std::vector<ServerModel> models, QString selectedId,
                                                      QWidget* context);

}  // namespace pnd
