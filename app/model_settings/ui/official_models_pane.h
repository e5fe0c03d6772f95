#pragma once
// The "Pendraleth" module of the provider page: the official model picker
// row, the signed-in account with the usage records, and "保存并测试连接",
// which saves the picked model as the active one and sends one short test
// chat, reporting the round trip in milliseconds.
#include "ai/server_model_lists.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace pnd {

class ModelChannels;

class OfficialModelsSection : public QWidget {
  Q_OBJECT
 public:
  explicit OfficialModelsSection(ModelChannels& channels, QWidget* parent = nullptr);

  QCoro::Task<void> load();
  QCoro::Task<void> refreshStatus();
  QCoro::Task<void> showOfficialModelPicker();
  QCoro::Task<void> saveAndTestOfficialModel();

  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  const std::optional<ServerModel>& selected() const { return selected_; }

 private:
  void rebuild();
  void pickSelection();
  void setMessage(const QString& text, bool error);

  ModelChannels& channels_;
  ServerModelList official_;
  std::optional<ServerModel> selected_;
  std::optional<ProviderAccountStatus> status_;
  bool loading_ = true;
  bool busy_ = false;
  QString message_;
  bool messageError_ = false;
  bool pickedUnsaved_ = false;
  bool statusRefreshing_ = false;
  QPointer<QWidget> body_;
};

}  // namespace pnd
