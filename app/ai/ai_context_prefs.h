#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

// The values every model request and agent run reads without holding the
// preferences object. They equal the defaults until the preferences load.
struct AiProcessValues {
  double samplingTemperature = 0.8;
  double samplingTopP = 1.0;
  int toolResultCapChars = 24000;
  QString outputTokensFieldName = QStringLiteral("max_tokens");
  // The writer's output cap (maxOutputK × 1024): a request that asks for at
  // least this much asks for "as much as the settings allow".
  int64_t outputCapTokens = 131072;
};
const AiProcessValues& aiProcessValues();
// For tests and for the preferences themselves.
void setAiProcessValues(const AiProcessValues& values);

// The writer's AI parameters, kept in ai_context_prefs.json in the data
// folder. Every value is clamped into its range on load and on set.
class AiContextPrefs : public QObject {
  Q_OBJECT
 public:
  // Gives the data folder ("<documents>/pendraleth_data"), or none with the
  // reason in *error when it cannot be found.
  using FolderResolver = std::function<std::optional<QString>(QString* error)>;
  explicit AiContextPrefs(FolderResolver resolver = {}, QObject* parent = nullptr);

  QCoro::Task<void> ensureLoaded();
  void load();
  void save();
  std::optional<QString> filePath();
  bool isLoaded() const { return loaded_; }

  bool autoCompact() const { return autoCompact_; }
  int windowK() const { return windowK_; }
  int maxOutputK() const { return maxOutputK_; }
  int reserveK() const { return reserveK_; }
  bool windowTouched() const { return windowTouched_; }
  bool reserveTouched() const { return reserveTouched_; }
  double temperature() const { return temperature_; }
  double topP() const { return topP_; }
  int toolResultCapK() const { return toolResultCapK_; }
  int agentIterations() const { return agentIterations_; }
  QString outputTokensField() const { return outputTokensField_; }

  void setAutoCompact(bool value);
  void setWindowK(double value);
  void setMaxOutputK(double value);
  void setReserveK(double value);
  void setTemperature(double value);
  void setTopP(double value);
  void setToolResultCapK(double value);
  void setAgentIterations(double value);
  void setOutputTokensField(const QString& value);

  // The writer's window minus the reserve, at least 1024 tokens.
  int64_t contextWindowTokens() const;
  int64_t usableContextTokens() const;
  int64_t outputCapTokens() const { return int64_t(maxOutputK_) * 1024; }

  // The same for a given model: when the catalogue knows the model, the
  // writer's values count only up to its context window and output cap, so
  // a custom endpoint is never asked for more than its model can give.
  int64_t outputCapTokensFor(const QString& modelId) const;
  int64_t contextWindowTokensFor(const QString& modelId) const;
  int64_t usableContextTokensFor(const QString& modelId) const;

 Q_SIGNALS:
  void changed();

 private:
  // What every request reads (aiProcessValues): the sampling values, the
  // tool-result cap in characters, the output-cap field's name; publish
  // runs the three and sets the output cap.
  void applySampling() const;
  void applyToolResultCap() const;
  void applyOutputTokensField() const;
  void publish() const;
  // Publishes the values, tells the listeners and saves.
  void applyAndSave();

  FolderResolver resolver_;
  std::optional<QString> path_;
  bool pathResolved_ = false;
  bool loaded_ = false;

  bool autoCompact_ = true;
  int windowK_ = 1000;
  int maxOutputK_ = 128;
  int reserveK_ = 128;
  bool windowTouched_ = false;
  bool reserveTouched_ = false;
  double temperature_ = 0.8;
  double topP_ = 1.0;
  int toolResultCapK_ = 24;
  int agentIterations_ = 16;
  QString outputTokensField_ = QStringLiteral("max_tokens");
};

// The catalogue's output cap for a model, when it knows the model: a request
// never asks for more than that.
int64_t clampOutputTokensForModel(const QString& modelId, int64_t maxTokens);
// The output limit the catalogue knows for the model, or 0.
int64_t modelOutputLimit(const QString& modelId);

}  // namespace pnd
