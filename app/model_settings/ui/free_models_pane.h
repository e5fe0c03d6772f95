#pragma once
// The "公益模型" module of the provider page: fetch the maker's free models,
// pick one, and connect it, which asks the server for a key and an address
// and makes that the active free-channel endpoint. Connecting sends no chat.
#include "ai/server_model_lists.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace pnd {

class ModelChannels;

class FreeModelsSection : public QWidget {
  Q_OBJECT
 public:
  explicit FreeModelsSection(ModelChannels& channels, QWidget* parent = nullptr);

  QCoro::Task<void> load();
  QCoro::Task<void> fetch();
  QCoro::Task<void> connectFreeModelEndpoint();

  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  const std::optional<ServerModel>& selected() const { return selected_; }

 private:
  void rebuild();
  void setMessage(const QString& text, bool error);

  ModelChannels& channels_;
  ServerModelList free_;
  std::optional<ServerModel> selected_;
  bool loading_ = true;
  bool busy_ = false;
  QString message_;
  bool messageError_ = false;
  QPointer<QWidget> body_;
};

}  // namespace pnd
