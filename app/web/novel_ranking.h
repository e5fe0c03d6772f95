#pragma once

// The answers of the ranking tool: the day's index and one board's books as
// compact JSON texts for the model, with loose parameters resolved against
// the index; every failure is an "unavailable" answer that the tool turns
// into a web search.

#include "web/rankings.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

namespace pnd {

using RankingParams = QHash<QString, QString>;

struct RankingTrend {
  int64_t position = 0;
  QString title, author, category, metric, words;
};

struct RankingTop {
  QString label;
  QList<RankingTrend> trends;
  QString sourceLine;
  QDateTime fetchedAt;
  QString platform;
};

QString rankingUnavailableAnswer(const QString& notice, const QString& endpoint);
// Never throws.
QCoro::Task<QString> runRankingEndpoint(QString endpoint, std::optional<RankingParams> params, RankingsClient client);
QCoro::Task<QString> rankingTopAnswer(QString name, RankingParams params, RankingsClient client);
std::optional<RankingTop> buildRankingTop(const RankingBoardSnapshot& list, int limit);

// Whether an answer is one the tool must replace by a web search.
bool isUnavailableRankingAnswer(const QString& answer);

}  // namespace pnd
