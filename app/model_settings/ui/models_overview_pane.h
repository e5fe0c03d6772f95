#pragma once
// The "全部模型" module of the provider page: every model of the official,
// free and custom groups (filtered by the page's search), with a one-click
// test of all of them, four at a time, and the summary of the results.
// Results live only in the pane; the health registry is not changed.
#include "ai/server_model_lists.h"
#include "core/endpoint_config.h"
#include "model_settings/model_probes.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace pnd {

class ModelChannels;

class ProviderModulePane : public QWidget {
  Q_OBJECT
 public:
  explicit ProviderModulePane(ModelChannels& channels, QWidget* parent = nullptr);

  void setSearchText(const QString& text);
  QCoro::Task<void> load();
  QCoro::Task<void> testAllModels();
  // The listed entries: the sections searched, empty groups dropped.
  std::vector<ModelMenuEntry> listedEntries() const;

  bool loading() const { return loading_; }
  bool probing() const { return probing_; }
  int done() const { return done_; }
  int total() const { return total_; }
  const QHash<QString, ModelProbeResult>& results() const { return results_; }
  // Tests: how a model is probed (the real prober by default).
  std::function<QCoro::Task<ModelProbeResult>(ModelMenuEntry)> probe;

 private:
  void rebuild();

  ModelChannels& channels_;
  QString search_;
  std::optional<ServerModelLists> lists_;
  std::vector<EndpointConfig> endpoints_;
  bool loading_ = false;
  QString message_;
  bool probing_ = false;
  int total_ = 0;
  int done_ = 0;
  QHash<QString, ModelProbeResult> results_;
  QPointer<QWidget> body_;
};

}  // namespace pnd
