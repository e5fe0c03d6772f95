#include "model_settings/usage_records.h"

#include "core/server_api.h"

#include <cmath>

namespace pnd {

namespace {

// A count as a number (cut to a whole one) or as a text of digits, which
// the usage server sends for some records; anything else is none.
std::optional<qint64> parseLooseInt(const Json& value) {
  if (value.is_number()) return qint64(std::trunc(value.get<double>()));
  if (value.is_string()) {
    bool ok = false;
    const qint64 v = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return v;
  }
  return std::nullopt;
}

std::optional<qint64> countOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? std::nullopt : parseLooseInt(*it);
}

// A record's text missing or null reads as empty; another type is no reply
// of records.
void notText(const char* key, JsonKind, bool) {
  throw UsageReplyError(std::string("usage record field is not text: ") + key);
}

void notNumber(const char*, JsonKind, bool) { throw UsageReplyError("usage credits is not a number"); }

std::optional<QString> sourceText(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const QString t = QString::fromStdString(it->get<std::string>()).trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t;
}

}  // namespace

bool isEstimatedSource(const std::optional<QString>& source) {
  const QString s = source.value_or(QString()).trimmed().toLower();
  return s == QLatin1String("inferred") || s == QLatin1String("estimated") || s == QLatin1String("unknown");
}

bool UsageRecord::isEstimated() const { return isEstimatedSource(purposeSource) || isEstimatedSource(splitSource); }

UsageRecordList UsageRecordList::fromJson(const Json& data) {
  UsageRecordList out;
  const Json* list = nullptr;
  // The request asks for a bare list as {"items": [...]}; the bare list
  // itself is read the same way. A text or a number is no reply of records
  // at all and must not read as "none yet".
  if (data.is_array()) list = &data;
  else if (data.is_null()) return out;
  else if (!data.is_object()) throw UsageReplyError("usage reply is neither a list nor an object");
  for (const char* key : {"items", "records", "list", "usage"}) {
    if (list) break;
    auto it = data.find(key);
    if (it != data.end() && it->is_array()) {
      list = &*it;
      break;
    }
  }
  if (!list) return out;
  for (const Json& item : *list) {
    // One odd element (a marker, a null) must not hide every other record.
    if (!item.is_object()) continue;
    UsageRecord r;
    r.createdAt = checkedString(item, {"createdAt"}, notText).value_or(QString());
    r.purposeLabel = checkedString(item, {"purposeLabel"}, notText).value_or(QString()).trimmed();
    r.modelName = checkedString(item, {"modelName"}, notText).value_or(QString()).trimmed();
    r.inputCredits = countOf(item, "inputCredits");
    r.outputCredits = countOf(item, "outputCredits");
    if (const auto credits = checkedNumber(item, {"credits"}, notNumber)) r.credits = qint64(std::trunc(*credits));
    r.balanceAfter = countOf(item, "balanceAfter");
    r.purposeSource = sourceText(item, "purposeSource");
    r.splitSource = sourceText(item, "splitSource");
    out.records.push_back(std::move(r));
  }
  return out;
}

QCoro::Task<UsageLoad> fetchUsageRecords(ServerApi* api) {
  UsageLoad out;
  if (!api) {
    out.error = kUsageUnreachable;
    co_return out;
  }
  try {
    ServerRequest req;
    req.path = QStringLiteral("/me/credits/usage?limit=30");
    // The server may send the records as the bare list in `data`.
    req.listAsItems = true;
    auto fetching = api->requestWithToken(std::move(req));
    const Json data = co_await std::move(fetching);
    out.records = UsageRecordList::fromJson(data);
  } catch (const ApiError& e) {
    out.error = e.network ? kUsageUnreachable : e.message;
  } catch (...) {
    out.error = kUsageUnreadable;
  }
  co_return out;
}

}  // namespace pnd
