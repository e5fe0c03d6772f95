#pragma once

#include "ai/ai_enums.h"
#include "core/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

// MetadataSource (core/enum_names.h): where a model's metadata came from.

// One built-in model of a provider preset.
struct PresetModel {
  QString id;
  QString displayName;
  QString providerId;
  int64_t contextWindow = 0;
  int64_t maxOutputTokens = 0;
  QString description;
  QString category;  // "主力", "轻量", "推理"
  bool recommended = false;
  MetadataSource metadataSource = MetadataSource::builtin;

  Json toJson() const;
};

struct ProviderPreset {
  QString id;
  QString label;
  QList<PresetModel> models;
  QString defaultBaseUrl;
  QString authHeader;  // "authorization" or "x-api-key"
};

// The built-in, read-only table of provider presets and their models.
class ModelCatalog {
 public:
  static const ModelCatalog& instance();

  const QList<ProviderPreset>& presets() const { return presets_; }
  const ProviderPreset* preset(const QString& providerId) const;
  QList<PresetModel> presetsOf(const QString& providerId) const;
  // First model with exactly this id (and provider, when given).
  std::optional<PresetModel> findPresetModel(const QString& modelId,
                                             const std::optional<QString>& providerId = std::nullopt) const;

 private:
  ModelCatalog();
  QList<ProviderPreset> presets_;
};

// 1M, 128K, 512: integer division, truncating.
QString formatContextWindow(int64_t tokens);

}  // namespace pnd
