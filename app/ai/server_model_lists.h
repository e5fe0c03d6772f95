#pragma once

// What the maker's two channels offer: the model records, the four server
// requests that fill them, the combined load of the lists with their
// insights, and the process-wide cache of official display names.
//
// Readers are strict: a kept key of the wrong JSON type makes the whole
// reply unreadable (an ApiError), as a failed request would.

#include "ai/channel_server.h"
#include "ai/shared_run.h"
#include "core/json.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pnd {

struct ServerModel {
  QString id;
  QString displayName;
  QString description;
  bool recommended = false;
  std::optional<int> maxOutputTokens;
  std::optional<int> maxInputTokens;
  double costMultiplier = 1;
  bool hasCostMultiplier = false;
  QString source;
  std::optional<int> successRate;
  QString channelName;
  QString pricingPeriod;  // "peak", "offPeak" or ""

  static ServerModel fromProviderJson(const Json& json);
  static ServerModel fromFreeJson(const Json& json);
};

struct ServerModelList {
  bool available = true;
  QString message;
  std::vector<ServerModel> models;

  static ServerModelList fromProviderJson(const Json& json);
  static ServerModelList fromFreeJson(const Json& json);
};

struct ServerModelLists {
  ServerModelList official;
  ServerModelList free;
  static ServerModelLists fromJson(const Json& data);
};

struct ModelInsight {
  QString id;
  std::optional<int> successRate;
  QString channelName;
  QString pricingPeriod;
  static ModelInsight fromJson(const Json& json);
};
using ModelInsights = QHash<QString, ModelInsight>;
ModelInsights modelInsightsFromJson(const Json& data);

// "peak" or "offPeak" (trimmed, case-sensitive), else "".
QString normalizePricingPeriod(const Json& value);

struct AccountProfileSummary {
  QString userId;
  QString username;
  QString nickname;
  std::optional<QString> phoneMasked;
  static AccountProfileSummary fromJson(const Json& json);
};

struct ProviderAccountStatus {
  AccountProfileSummary account;
  QString baseUrl;
  static ProviderAccountStatus fromJson(const Json& data);
};

QCoro::Task<ServerModelLists> fetchServerModels(ChannelAccount account);
QCoro::Task<ServerModelList> fetchFreeModels(ChannelAccount account, std::optional<QString> token);
QCoro::Task<ModelInsights> fetchModelInsights(ChannelAccount account);
QCoro::Task<ProviderAccountStatus> fetchProviderStatus(ChannelAccount account);
// None on any failure.
QCoro::Task<std::optional<ProviderAccountStatus>> tryFetchProviderStatus(ChannelAccount account);

// The provider lists with the free list and the insights folded in; fails
// only when the provider lists request fails.
QCoro::Task<ServerModelLists> loadServerModelLists(ChannelAccount account);
ServerModelLists mergeModelInsights(const ServerModelLists& lists, const ModelInsights& insights);

// Display names of official models, kept for the whole process.
class OfficialModelCatalogCache : public QObject {
  Q_OBJECT
 public:
  using Load = std::function<QCoro::Task<ServerModelLists>()>;
  using Clock = std::function<QDateTime()>;

  static OfficialModelCatalogCache& instance();
  explicit OfficialModelCatalogCache(Clock clock = {});

  QString displayNameOf(const QString& modelId) const;
  // Shares a running fetch; nothing once loaded, or before the retry time
  // after a failure (120 s).
  QCoro::Task<void> ensureLoaded(Load load);
  void updateFromLists(const std::optional<ServerModelLists>& lists);
  bool isLoaded() const { return loaded_; }
  void resetForTest();

 Q_SIGNALS:
  void changed();

 private:
  Clock clock_;
  QHash<QString, QString> names_;
  std::shared_ptr<SharedRun<void>> pending_;
  bool loaded_ = false;
  std::optional<QDateTime> retryAt_;
};

}  // namespace pnd
