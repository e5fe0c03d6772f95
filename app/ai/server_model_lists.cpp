/*
 * Turns the server's JSON replies into model lists, insights and account status, and remembers the
 * display names of official models. Each fetch gets its raw reply through getData and hands it to
 * a reader, which drops models without an id. loadServerModelLists runs three requests side by
 * side, puts the separately fetched free list in place of the one in the provider reply, then lays
 * the insights over both lists. The name cache sends no request of its own: its caller passes in
 * the load, and the cache decides whether to run it, join a running one or do nothing.
 */
#include "ai/server_model_lists.h"
#include "core/json.h"

#include "core/text.h"

#include <cmath>

namespace pnd {

namespace {


// The server sends counts that are sometimes fractions; they are cut to
// whole ones rather than refused.
std::optional<int> wholeCount(const Json& object, const char* key) {
  const auto n = checkedNumber(object, {key}, refuseReplyField);
  if (!n) return std::nullopt;
  // The cut goes toward zero: 97.8 becomes 97.
  return static_cast<int>(std::trunc(*n));
}

// Reads the members that the provider and the free form share; each caller then adds those only
// its own form has.
ServerModel readCommon(const Json& json) {
  ServerModel m;
  m.id = replyText(json, "id");
  m.displayName = replyText(json, "displayName");
  m.description = replyText(json, "description");
  m.recommended = checkedBool(json, {"recommended"}, refuseReplyField).value_or(false);
  // The multiplier defaults to 1, so the flag is what tells a 1 the server sent from no value at
  // all.
  if (const auto c = checkedNumber(json, {"costMultiplier"}, refuseReplyField)) {
    m.costMultiplier = *c;
    m.hasCostMultiplier = true;
  }
  return m;
}

// Walks the list once for both forms; `readModel` decides which members of a model are kept. A
// reply that does not say whether it is available counts as available.
ServerModelList readList(const Json& json, ServerModel (*readModel)(const Json&)) {
  ServerModelList list;
  list.available = checkedBool(json, {"available"}, refuseReplyField).value_or(true);
  list.message = replyText(json, "message");
  const Json* models = jsonMember(json, "models");
  // Without a models array the list is empty, but the availability and message already read still
  // reach the caller.
  if (!models || !models->is_array()) return list;
  for (const Json& m : *models) {
    if (!m.is_object()) continue;
    ServerModel model = readModel(m);
    // Insights are matched by id, so a model without one could not be joined to anything and is
    // left out.
    if (!model.id.isEmpty()) list.models.push_back(std::move(model));
  }
  return list;
}

// The result refers either into `data` or to the static empty object, so `data` must outlive it.
// The empty object is static because a reference to a local one would dangle.
const Json& objectOrEmpty(const Json& data, const char* key) {
  static const Json empty = Json::object();
  const Json* v = jsonMember(data, key);
  return v && v->is_object() ? *v : empty;
}

// Works on a copy and leaves models without an insight as they were. With models a and b and an
// insight only for a at 97, a gets 97 and b keeps its old rate. A matching insight without a rate
// clears the model's rate.
ServerModelList mergeList(const ServerModelList& list, const ModelInsights& insights, bool withChannel) {
  if (list.models.empty()) return list;
  ServerModelList out = list;
  for (ServerModel& m : out.models) {
    const auto it = insights.constFind(m.id);
    if (it == insights.cend()) continue;
    m.successRate = it->successRate;
    if (withChannel) {
      m.channelName = it->channelName;
      m.pricingPeriod = it->pricingPeriod;
    }
  }
  return out;
}

}  // namespace

ServerModel ServerModel::fromProviderJson(const Json& json) {
  ServerModel m = readCommon(json);
  m.source = replyText(json, "source");
  return m;
}

ServerModel ServerModel::fromFreeJson(const Json& json) {
  ServerModel m = readCommon(json);
  m.maxOutputTokens = wholeCount(json, "maxOutputTokens");
  m.maxInputTokens = wholeCount(json, "maxInputTokens");
  return m;
}

ServerModelList ServerModelList::fromProviderJson(const Json& json) { return readList(json, &ServerModel::fromProviderJson); }
ServerModelList ServerModelList::fromFreeJson(const Json& json) { return readList(json, &ServerModel::fromFreeJson); }

// Both lists are read in the provider form here, so these free models carry no token limits; only
// fetchFreeModels fills those.
ServerModelLists ServerModelLists::fromJson(const Json& data) {
  return {ServerModelList::fromProviderJson(objectOrEmpty(data, "official")),
          ServerModelList::fromProviderJson(objectOrEmpty(data, "free"))};
}

QString normalizePricingPeriod(const Json& value) {
  if (!value.is_string()) return {};
  const QString text = trimmed(QString::fromStdString(value.get<std::string>()));
  return text == QLatin1String("peak") || text == QLatin1String("offPeak") ? text : QString();
}

ModelInsight ModelInsight::fromJson(const Json& json) {
  ModelInsight i;
  i.id = replyText(json, "id");
  i.successRate = wholeCount(json, "successRate");
  checkedNumber(json, {"samples"}, refuseReplyField);  // must be a number when present; not kept
  i.channelName = trimmed(replyText(json, "channelName"));
  if (const Json* p = jsonMember(json, "pricingPeriod")) {
    // Checked here because normalizePricingPeriod turns a value that is not a string into an empty
    // text, which would hide the wrong type.
    if (!p->is_string()) throwUnreadableReply(QStringLiteral("pricingPeriod"));
    i.pricingPeriod = normalizePricingPeriod(*p);
  }
  return i;
}

ModelInsights modelInsightsFromJson(const Json& data) {
  ModelInsights out;
  const Json* models = jsonMember(data, "models");
  if (!models || !models->is_array()) return out;
  for (const Json& m : *models) {
    if (!m.is_object()) continue;
    ModelInsight i = ModelInsight::fromJson(m);
    // When two entries share an id, the later one replaces the earlier.
    if (!i.id.isEmpty()) out.insert(i.id, std::move(i));
  }
  return out;
}

AccountProfileSummary AccountProfileSummary::fromJson(const Json& json) {
  AccountProfileSummary a{replyText(json, "userId"), replyText(json, "username"), replyText(json, "nickname"), {}};
  if (jsonMember(json, "phoneMasked")) a.phoneMasked = replyText(json, "phoneMasked");
  return a;
}

ProviderAccountStatus ProviderAccountStatus::fromJson(const Json& data) {
  return {AccountProfileSummary::fromJson(objectOrEmpty(data, "account")), replyText(data, "baseUrl")};
}

// Free models take only the success rate; their channel name and pricing period stay untouched.
ServerModelLists mergeModelInsights(const ServerModelLists& lists, const ModelInsights& insights) {
  return {mergeList(lists.official, insights, true), mergeList(lists.free, insights, false)};
}

// ---- requests ----------------------------------------------------------------

namespace {

// One GET of the maker's server, with the account's token or without.
// Named request and task: g++ 12 destroys temporaries of a co_await
// expression twice when the awaited call fails.
QCoro::Task<Json> getData(ChannelAccount account, QString path, bool withToken) {
  ServerApi& api = account.require();
  const ServerRequest request{QStringLiteral("GET"), path, {}};
  auto call = withToken ? api.requestWithToken(request) : api.request(request);
  co_return co_await std::move(call);
}

}  // namespace

QCoro::Task<ServerModelLists> fetchServerModels(ChannelAccount account) {
  auto call = getData(account, QStringLiteral("/provider/models"), false);
  const Json data = co_await std::move(call);
  co_return ServerModelLists::fromJson(data);
}

QCoro::Task<ServerModelList> fetchFreeModels(ChannelAccount account, std::optional<QString> token) {
  // The seam attaches the token itself; a present token selects that call.
  auto call = getData(account, QStringLiteral("/free/models"), token && !token->isEmpty());
  const Json data = co_await std::move(call);
  co_return ServerModelList::fromFreeJson(data);
}

QCoro::Task<ModelInsights> fetchModelInsights(ChannelAccount account) {
  auto call = getData(account, QStringLiteral("/provider/models/insights"), true);
  const Json data = co_await std::move(call);
  co_return modelInsightsFromJson(data);
}

QCoro::Task<ProviderAccountStatus> fetchProviderStatus(ChannelAccount account) {
  auto call = getData(account, QStringLiteral("/provider/official/status"), true);
  const Json data = co_await std::move(call);
  co_return ProviderAccountStatus::fromJson(data);
}

QCoro::Task<std::optional<ProviderAccountStatus>> tryFetchProviderStatus(ChannelAccount account) {
  try {
    auto call = fetchProviderStatus(account);
    co_return co_await std::move(call);
  } catch (...) {
    co_return std::nullopt;
  }
}

namespace {

QCoro::Task<std::optional<ServerModelList>> freeListTask(ChannelAccount account) {
  try {
    std::optional<QString> token;
    if (account.api) {
      auto tokenCall = account.api->accessTokenOrNull();
      token = co_await std::move(tokenCall);
    }
    auto call = fetchFreeModels(account, token);
    ServerModelList list = co_await std::move(call);
    // An available but empty list counts as no answer, so the free list of the provider reply
    // stays in use. An unavailable one is passed on even when empty, since its state and message
    // matter.
    if (list.available && list.models.empty()) co_return std::nullopt;
    co_return list;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<ModelInsights>> insightsTask(ChannelAccount account) {
  try {
    auto call = fetchModelInsights(account);
    co_return co_await std::move(call);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<ServerModelLists> providerListsTask(ChannelAccount account) {
  auto call = fetchServerModels(account);
  co_return co_await std::move(call);
}

}  // namespace

QCoro::Task<ServerModelLists> loadServerModelLists(ChannelAccount account) {
  // All three are in flight together; QCoro tasks start when made.
  auto lists = SharedRun<ServerModelLists>::start([account] { return providerListsTask(account); });
  auto freeList = freeListTask(account);
  auto insights = insightsTask(account);
  // The other two never fail; awaiting them first keeps no task running
  // past the load when the provider lists fail.
  const auto gotInsights = co_await std::move(insights);
  const auto gotFree = co_await std::move(freeList);
  // A failure of the provider lists was kept in the run until now and is rethrown here, once the
  // other two tasks have ended.
  auto waiting = SharedRun<ServerModelLists>::wait(lists);
  ServerModelLists result = co_await std::move(waiting);
  // The free list is replaced before the merge; the other way round, the success rates just merged
  // into it would be lost.
  if (gotFree) result.free = *gotFree;
  if (gotInsights) result = mergeModelInsights(result, *gotInsights);
  co_return result;
}

// ---- official name cache -------------------------------------------------------

OfficialModelCatalogCache& OfficialModelCatalogCache::instance() {
  static OfficialModelCatalogCache cache;
  return cache;
}

OfficialModelCatalogCache::OfficialModelCatalogCache(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })) {}

QString OfficialModelCatalogCache::displayNameOf(const QString& modelId) const {
  return modelId.isEmpty() ? QString() : names_.value(modelId);
}

QCoro::Task<void> OfficialModelCatalogCache::ensureLoaded(Load load) {
  // This check comes first because loaded_ stays false while a fetch runs, so a second caller
  // would otherwise start another. The joining caller's own `load` is not used.
  if (pending_ && !pending_->isDone()) {
    auto waiting = SharedRun<void>::wait(pending_);
    co_await std::move(waiting);
    co_return;
  }
  if (loaded_) co_return;
  // After a failure at 10:00:00, calls before 10:02:00 return at once without a fetch, and the
  // first call from then on tries again.
  if (retryAt_ && clock_() < *retryAt_) co_return;
  // The run can outlive the cache, so it holds a guarded pointer and checks it after each wait
  // before touching a member.
  QPointer<OfficialModelCatalogCache> self(this);
  auto run = SharedRun<void>::start([self, load]() -> QCoro::Task<void> {
    try {
      auto loading = load();
      const ServerModelLists lists = co_await std::move(loading);
      if (!self) co_return;
      self->updateFromLists(lists);
      self->loaded_ = true;
      self->retryAt_.reset();
    } catch (...) {
      // The failure ends here and only sets the retry time, so callers of ensureLoaded return
      // normally and find the names unchanged.
      if (self) self->retryAt_ = self->clock_().addSecs(120);
    }
  });
  // The work starts inside start() and may already be finished here; waiting on a finished run
  // returns straight away.
  pending_ = run;
  auto waiting = SharedRun<void>::wait(run);
  co_await std::move(waiting);
}

// Names are added or replaced but not removed, so a model that drops out of a later list keeps its
// last known name. This does not mark the cache as loaded; only a fetch through ensureLoaded does.
void OfficialModelCatalogCache::updateFromLists(const std::optional<ServerModelLists>& lists) {
  if (!lists || lists->official.models.empty()) return;
  bool changedAny = false;
  for (const ServerModel& m : lists->official.models) {
    // Skipping names that are already stored keeps changed() quiet when a list brings nothing new,
    // and it fires once per call however many names differ.
    if (m.id.isEmpty() || m.displayName.isEmpty() || names_.value(m.id) == m.displayName) continue;
    names_.insert(m.id, m.displayName);
    changedAny = true;
  }
  if (changedAny) Q_EMIT changed();
}

// Keeps the clock and emits no changed(), so listeners are not told that the names are gone.
void OfficialModelCatalogCache::resetForTest() {
  names_.clear();
  pending_.reset();
  loaded_ = false;
  retryAt_.reset();
}

}  // namespace pnd
