#pragma once
// The "AI 提供商" settings page: the global model search over a rail
// (全部模型 / Pendraleth / 公益模型 / 自定义接入) and the chosen module. A
// non-empty search shows the overview whatever the rail says. The free
// entry is hidden while the maker's server says the free channel is closed.
#include "ai/ai_enums.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace pnd {

class ModelChannels;
class ModelSearchField;
class ProviderModulePane;

class ProviderSettingsPage : public QWidget {
  Q_OBJECT
 public:
  // `channels` null (start-up did not build them): the page says so.
  explicit ProviderSettingsPage(ModelChannels* channels, QWidget* parent = nullptr);

  void selectModule(ProviderModule module);
  ProviderModule module() const { return module_; }
  bool freeAvailable() const { return freeAvailable_; }
  QCoro::Task<void> checkFreeChannel();

 private:
  void onSearchChanged(const QString& text);
  void rebuildRail();
  void showPane();

  ModelChannels* channels_ = nullptr;
  ProviderModule module_ = ProviderModule::official;
  bool freeAvailable_ = true;
  ModelSearchField* search_ = nullptr;
  QWidget* rail_ = nullptr;
  QScrollArea* paneScroll_ = nullptr;
  QPointer<QWidget> pane_;
  ProviderModule paneModule_ = ProviderModule::custom;
  bool paneIsOverview_ = false;
};

}  // namespace pnd
