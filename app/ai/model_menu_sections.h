#pragma once

// The rows of every model list in the model screens: the server's official
// and free lists and the writer's own endpoints, grouped by channel, with
// the pure search, filter and ratio sort over them and the sentences that
// describe a filtered view.

#include "ai/ai_enums.h"
#include "ai/server_model_lists.h"
#include "core/endpoint_config.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace pnd {

inline const QString kCustomChannelId = QStringLiteral("custom");

struct ModelMenuEntry {
  QString channelId;
  QString modelId;
  QString displayName;
  QString sourceText;
  QString sourceAlias;
  QString description;
  QString endpointId;
  QString periodLabel;
  QString channelName;
  QString ratioText;
  QString stabilityText;
  std::optional<int> stability;
  bool recommended = false;
  std::optional<double> multiplier;
};

struct ModelMenuGroup {
  QString channelId;
  std::vector<ModelMenuEntry> entries;
};

struct ModelFilter {
  QString channel;
  bool recommendedOnly = false;
  ProviderRatioSort ratioSort = ProviderRatioSort::none;
  bool isActive() const { return !channel.isEmpty() || recommendedOnly; }
};

struct ModelMenuSections {
  std::vector<ModelMenuGroup> groups;

  static ModelMenuSections build(const std::optional<ServerModelLists>& lists,
                                 const std::vector<EndpointConfig>& endpoints = {});
  static ModelMenuSections search(const ModelMenuSections& sections, const QString& text);
  static ModelMenuSections applyFilter(const ModelMenuSections& sections, const ModelFilter& filter);
  std::vector<ModelMenuEntry> allEntries() const;
};

QString modelKey(const ModelMenuEntry& entry);
// A stable sort: entries with a multiplier by it, then those without.
std::vector<ModelMenuEntry> sortByRatio(const std::vector<ModelMenuEntry>& entries, ProviderRatioSort sort);
QString channelLabel(const QString& channelId);
QString channelTitle(const QString& channelId);
QString noMatchText(const ModelFilter& filter, const QString& query);
QString filterSummary(const ModelFilter& filter, const QString& query, int count);
// The distinct non-empty channel names of all entries, in natural order.
QStringList channelOptions(const ModelMenuSections& sections);
// The free list's shared limits ("单次输出上限 ≈8K · 上下文上限 ≈128K"), or
// "" when the models do not all give the same two.
QString freeLimitText(const ServerModelList& freeList);
// "2" for 2.0, "1.5" for 1.5.
QString multiplierText(double value);

}  // namespace pnd
