#pragma once

// The ranking lists the maker's server publishes once a day: the index of
// platforms, boards and categories ("/rankings/meta") and one board's books
// ("/rankings"). The index of the current day is kept in one cache file so
// the server is asked for it at most once a day.

#include "core/json.h"
#include "core/server_api.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace pnd {

struct RankingPlatform {
  QString key, label;
};

struct RankingBoard {
  QString platform, boardKey, boardTitle, gender;
};

struct RankingCategory {
  QString platform, boardKey, categoryId, categoryName, gender;
};

struct RankingDayStats {
  QString date;
  int64_t snapshots = 0, entries = 0;
};

struct RankingsMeta {
  QString dispatch;
  QString sourceNote;
  QList<RankingPlatform> platforms;
  QList<RankingBoard> boards;
  QList<RankingCategory> categories;
  std::optional<QString> latestDate;
  std::optional<RankingDayStats> latestStats;

  static RankingsMeta fromJson(const Json& data);
  QList<RankingCategory> categoriesOf(const RankingBoard& board) const;
  QString sourceNotice() const;
};

struct RankingSnapshotHeader {
  QString platform, platformLabel, boardTitle, categoryName, snapshotDate, fetchedAt;
};

struct RankingEntry {
  int64_t position = 0;
  QString title, author, category, metric, words;
  std::optional<int64_t> positionDiff;
};

struct RankingBoardStats {
  int64_t boards = 0, entries = 0;
};

struct RankingBoardSnapshot {
  QString dispatch;
  std::optional<RankingSnapshotHeader> header;
  QList<RankingEntry> entries;
  RankingBoardStats stats;

  static RankingBoardSnapshot fromJson(const Json& data);
};

struct RankingsApiError : std::exception {
  QString message;
  explicit RankingsApiError(QString m) : message(std::move(m)), utf8_(message.toStdString()) {}
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::string utf8_;
};

// The loose readings of the server's values: a text trimmed, a number or a
// boolean as its text; integers from numbers (truncated) or number texts
// (decimal with a sign, or hexadecimal after "0x").
QString looseText(const Json& value);
std::optional<int64_t> parseRankingInt(const Json& value);
int64_t coerceToInt(const Json& value);
std::optional<int64_t> parseIntText(const QString& text);

// "YYYY-MM-DD" of the day in UTC+8, a day starting at 03:00.
QString rankingsCycleKey(const QDateTime& time);
QString rankingPlatformLabel(const QString& key, const QString& label);
// The error's text without its first "Exception: ", trimmed; a fixed
// sentence when nothing is left.
QString friendlyErrorText(const QString& errorText);

class RankingsClient {
 public:
  using Clock = std::function<QDateTime()>;

  // `cacheFolder` is "<works root>/cache", or none when it cannot be found.
  RankingsClient(ServerApi* api, std::optional<QString> cacheFolder, Clock now = {});

  QCoro::Task<RankingsMeta> fetchMeta();
  QCoro::Task<RankingBoardSnapshot> fetchBoard(QString platform, QString board, QString category,
                                              std::optional<QString> date = std::nullopt);
  QCoro::Task<Json> getJson(QString path, QList<QPair<QString, QString>> query = {});

  std::optional<QString> cacheFile() const;

 private:
  std::optional<Json> cachedData(const QString& cycle) const;

  ServerApi* api_;
  std::optional<QString> cacheFolder_;
  Clock now_;
};

}  // namespace pnd
