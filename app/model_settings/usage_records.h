#pragma once

// The most recent charges of the writer's account, as the maker's server
// lists them, and how they are read and written out.

#include "core/json.h"
#include "core/text.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pnd {

class ServerApi;

struct UsageRecord {
  QString createdAt;
  QString purposeLabel;
  QString modelName;
  std::optional<qint64> inputCredits;
  std::optional<qint64> outputCredits;
  qint64 credits = 0;
  std::optional<qint64> balanceAfter;
  std::optional<QString> purposeSource;
  std::optional<QString> splitSource;
  bool isEstimated() const;
};

// Thrown for a reply whose records cannot be read.
struct UsageReplyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UsageRecordList {
  std::vector<UsageRecord> records;
  // The reply as the bare list, or the first list under items, records, list
  // or usage; an object without one (or null) gives no records; any other
  // reply throws UsageReplyError. Elements that are not objects are skipped.
  static UsageRecordList fromJson(const Json& data);
};

// "inferred", "estimated" or "unknown", trimmed and in any case.
bool isEstimatedSource(const std::optional<QString>& source);

inline const QString kUsageUnreachable = QStringLiteral("连不上服务器，暂时读不到使用记录");
inline const QString kUsageUnreadable = QStringLiteral("暂时读不到使用记录，请稍后重试");

// The records, or the message to show in their place.
struct UsageLoad {
  std::optional<UsageRecordList> records;
  QString error;
};
// GET /me/credits/usage?limit=30 with the account's token.
QCoro::Task<UsageLoad> fetchUsageRecords(ServerApi* api);

}  // namespace pnd
