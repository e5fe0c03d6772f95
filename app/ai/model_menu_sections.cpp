/*
 * Turns server model lists and the user's endpoints into groups of menu rows, then derives
 * narrower views from them without changing the input. build makes the groups, search and
 * applyFilter each return a new set that can be fed to the other, and the text functions describe
 * the result. Rows from the three sources carry different fields, and that decides which of them a
 * filter can keep.
 */
#include "ai/model_menu_sections.h"

#include "core/text.h"

#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

// Free rows return early with only names, source and stability. Their channelName stays empty and
// recommended stays false, so an active filter drops them.
ModelMenuEntry serverEntry(const ServerModel& m, const QString& channelId, bool official) {
  ModelMenuEntry e;
  e.channelId = channelId;
  e.modelId = m.id;
  e.displayName = m.displayName.isEmpty() ? m.id : m.displayName;
  e.sourceText = m.source;
  e.sourceAlias = m.source;
  if (m.successRate) {
    e.stability = m.successRate;
    e.stabilityText = QStringLiteral("稳定率 ") + QString::number(*m.successRate) + u'%';
  }
  if (!official) return e;
  e.description = m.description;
  // Other period values leave the label empty, so the row shows none.
  if (m.pricingPeriod == QLatin1String("peak"))
    e.periodLabel = QStringLiteral("峰时");
  else if (m.pricingPeriod == QLatin1String("offPeak"))
    e.periodLabel = QStringLiteral("谷时");
  e.channelName = m.channelName;
  e.recommended = m.recommended;
  // The flag, not the number, tells whether a multiplier exists. Without it the optional stays
  // empty, and sortByRatio puts the row last.
  if (m.hasCostMultiplier) {
    e.multiplier = m.costMultiplier;
    e.ratioText = QStringLiteral("倍率 ×") + multiplierText(m.costMultiplier);
  }
  return e;
}

// The fields are joined into one lowercase string, so the query must be lowercase too; search()
// sees to that.
QString searchText(const ModelMenuEntry& e) {
  return QStringList{e.channelId,  channelLabel(e.channelId), e.channelName, e.modelId,
                     e.displayName, e.sourceText,             e.sourceAlias, e.endpointId}
      .join(u' ')
      .toLower();
}

}  // namespace

// Infinity and NaN skip the integer cast, which is undefined for them. Twelve significant digits
// hide binary rounding: 0.1 + 0.2 prints as "0.3".
QString multiplierText(double value) {
  if (std::isfinite(value) && value == std::trunc(value)) return QString::number(static_cast<qint64>(value));
  return QString::number(value, 'g', 12);
}

// Two custom endpoints may use the same model, so the endpoint id takes precedence: endpoint "a1"
// with model "m" gives "custom:a1", whatever its model.
QString modelKey(const ModelMenuEntry& entry) {
  return entry.channelId + u':' + (entry.endpointId.isEmpty() ? entry.modelId : entry.endpointId);
}

QString channelLabel(const QString& channelId) {
  if (channelId == kOfficialChannelId) return QStringLiteral("Pendraleth 官方");
  if (channelId == kFreeChannelId) return QStringLiteral("公益体验");
  if (channelId == kCustomChannelId) return QStringLiteral("自定义接入");
  return channelId;
}

QString channelTitle(const QString& channelId) {
  if (channelId == kOfficialChannelId) return QStringLiteral("Pendraleth 官方模型");
  if (channelId == kFreeChannelId) return QStringLiteral("公益模型");
  if (channelId == kCustomChannelId) return QStringLiteral("自定义模型");
  return channelId;
}

// Groups come in the order official, free, custom. The official and custom groups are present even
// when empty.
ModelMenuSections ModelMenuSections::build(const std::optional<ServerModelLists>& lists,
                                           const std::vector<EndpointConfig>& endpoints) {
  ModelMenuSections out;
  ModelMenuGroup official{kOfficialChannelId, {}};
  if (lists)
    for (const ServerModel& m : lists->official.models) official.entries.push_back(serverEntry(m, kOfficialChannelId, true));
  out.groups.push_back(std::move(official));
  // The free group is left out only when the server has said it is unavailable. While no lists are
  // loaded it stays as an empty group.
  if (!lists || lists->free.available) {
    ModelMenuGroup free{kFreeChannelId, {}};
    if (lists)
      for (const ServerModel& m : lists->free.models) free.entries.push_back(serverEntry(m, kFreeChannelId, false));
    out.groups.push_back(std::move(free));
  }
  ModelMenuGroup custom{kCustomChannelId, {}};
  for (const EndpointConfig& c : endpoints) {
    // Endpoints that belong to a channel are skipped, so they do not appear a second time as
    // custom rows.
    if (c.channelKind()) continue;
    ModelMenuEntry e;
    e.channelId = kCustomChannelId;
    e.modelId = c.modelId;
    e.sourceText = c.modelId;
    e.displayName = !c.name.isEmpty() ? c.name : !c.modelId.isEmpty() ? c.modelId : QStringLiteral("（未命名接口）");
    e.endpointId = c.id;
    custom.entries.push_back(std::move(e));
  }
  out.groups.push_back(std::move(custom));
  return out;
}

// A blank query returns the input unchanged, empty groups included.
ModelMenuSections ModelMenuSections::search(const ModelMenuSections& sections, const QString& text) {
  const QString query = trimmed(text).toLower();
  if (query.isEmpty()) return sections;
  ModelMenuSections out;
  for (const ModelMenuGroup& g : sections.groups) {
    // A hit on the channel itself keeps its whole group: "自定义" matches the label "自定义接入" and so
    // keeps each custom row, whatever its name.
    if (channelLabel(g.channelId).toLower().contains(query) || g.channelId.toLower().contains(query)) {
      out.groups.push_back(g);
      continue;
    }
    ModelMenuGroup kept{g.channelId, {}};
    for (const ModelMenuEntry& e : g.entries)
      if (searchText(e).contains(query)) kept.entries.push_back(e);
    if (!kept.entries.empty()) out.groups.push_back(std::move(kept));
  }
  return out;
}

// Channel names must match exactly, including case. The ratio sort works inside each group and
// does not move rows between groups.
ModelMenuSections ModelMenuSections::applyFilter(const ModelMenuSections& sections, const ModelFilter& filter) {
  ModelMenuSections out;
  for (const ModelMenuGroup& g : sections.groups) {
    ModelMenuGroup kept{g.channelId, {}};
    for (const ModelMenuEntry& e : g.entries) {
      if (!filter.channel.isEmpty() && e.channelName != filter.channel) continue;
      if (filter.recommendedOnly && !e.recommended) continue;
      kept.entries.push_back(e);
    }
    kept.entries = sortByRatio(kept.entries, filter.ratioSort);
    // Groups emptied by a filter disappear, but with only a sort set isActive() is false and empty
    // groups remain.
    if (filter.isActive() && kept.entries.empty()) continue;
    out.groups.push_back(std::move(kept));
  }
  return out;
}

std::vector<ModelMenuEntry> ModelMenuSections::allEntries() const {
  std::vector<ModelMenuEntry> out;
  for (const ModelMenuGroup& g : groups) out.insert(out.end(), g.entries.begin(), g.entries.end());
  return out;
}

std::vector<ModelMenuEntry> sortByRatio(const std::vector<ModelMenuEntry>& entries, ProviderRatioSort sort) {
  if (sort == ProviderRatioSort::none) return entries;
  std::vector<ModelMenuEntry> with;
  std::vector<ModelMenuEntry> without;
  // Splitting first lets the comparison dereference multiplier without a check, and keeps rows
  // without one at the end in both directions. With 2, none, 0.5 and 1, ascending gives 0.5, 1, 2,
  // none and descending gives 2, 1, 0.5, none.
  for (const ModelMenuEntry& e : entries) (e.multiplier ? with : without).push_back(e);
  std::stable_sort(with.begin(), with.end(), [sort](const ModelMenuEntry& a, const ModelMenuEntry& b) {
    return sort == ProviderRatioSort::asc ? *a.multiplier < *b.multiplier : *a.multiplier > *b.multiplier;
  });
  with.insert(with.end(), without.begin(), without.end());
  return with;
}

// A lone condition gets its own sentence; combinations are assembled from parts.
QString noMatchText(const ModelFilter& filter, const QString& query) {
  const bool channel = !filter.channel.isEmpty();
  if (!channel && !filter.recommendedOnly)
    return QStringLiteral("没找到跟「") + query + QStringLiteral("」有关的模型或渠道，换个词试试。");
  if (query.isEmpty() && channel && !filter.recommendedOnly)
    return QStringLiteral("这个渠道下没有模型（当前只看「") + filter.channel +
           QStringLiteral("」）。在「渠道」里选「全部渠道」就能看全部模型。");
  if (query.isEmpty() && filter.recommendedOnly && !channel)
    return QStringLiteral("没有推荐的模型。再点一下「推荐」就能看全部模型。");
  // At least two conditions hold from here on. Query "gpt" with recommendedOnly gives "搜索「gpt」 +
  // 只看推荐：没有匹配的模型。再点一下「推荐」、换个搜索词就能看回全部模型。"
  QStringList conditions;
  if (!query.isEmpty()) conditions << QStringLiteral("搜索「") + query + QStringLiteral("」");
  if (channel) conditions << QStringLiteral("渠道「") + filter.channel + QStringLiteral("」");
  if (filter.recommendedOnly) conditions << QStringLiteral("只看推荐");
  QStringList remedies;
  if (channel) remedies << QStringLiteral("把「渠道」切回「全部渠道」");
  if (filter.recommendedOnly) remedies << QStringLiteral("再点一下「推荐」");
  if (!query.isEmpty()) remedies << QStringLiteral("换个搜索词");
  return conditions.join(QStringLiteral(" + ")) + QStringLiteral("：没有匹配的模型。") + remedies.join(u'、') +
         QStringLiteral("就能看回全部模型。");
}

// Channel "A" with a count of 3 gives "渠道「A」，找到 3 个模型". The ratio sort is not mentioned, since it
// hides no rows.
QString filterSummary(const ModelFilter& filter, const QString& query, int count) {
  QStringList parts;
  if (!query.isEmpty()) parts << QStringLiteral("搜索「") + query + QStringLiteral("」");
  if (!filter.channel.isEmpty()) parts << QStringLiteral("渠道「") + filter.channel + QStringLiteral("」");
  if (filter.recommendedOnly) parts << QStringLiteral("只看推荐");
  return parts.join(QStringLiteral(" · ")) + QStringLiteral("，找到 ") + QString::number(count) + QStringLiteral(" 个模型");
}

// Only official rows carry a channel name, so the other groups add nothing here.
QStringList channelOptions(const ModelMenuSections& sections) {
  QStringList names;
  for (const ModelMenuEntry& e : sections.allEntries())
    if (!e.channelName.isEmpty() && !names.contains(e.channelName)) names << e.channelName;
  std::stable_sort(names.begin(), names.end(),
                   [](const QString& a, const QString& b) { return compareNatural(a, b) < 0; });
  return names;
}

namespace {
// Values below 1 mean no limit. Others round to the nearest thousand but not below 1: 8192 gives
// "≈8K", 1500 gives "≈2K" and 400 gives "≈1K" instead of "≈0K".
QString limitSize(int n) {
  if (n < 1) return QStringLiteral("不设上限");
  return QStringLiteral("≈") + QString::number(std::max(1L, std::lround(n / 1000.0))) + QStringLiteral("K");
}
}  // namespace

QString freeLimitText(const ServerModelList& freeList) {
  if (freeList.models.empty()) return {};
  const ServerModel& first = freeList.models.front();
  if (!first.maxOutputTokens || !first.maxInputTokens) return {};
  // The optionals themselves are compared, so a later model that lacks a limit also counts as
  // different and the text stays empty.
  for (const ServerModel& m : freeList.models)
    if (m.maxOutputTokens != first.maxOutputTokens || m.maxInputTokens != first.maxInputTokens) return {};
  return QStringLiteral("单次输出上限 ") + limitSize(*first.maxOutputTokens) + QStringLiteral(" · 上下文上限 ") +
         limitSize(*first.maxInputTokens);
}

}  // namespace pnd
