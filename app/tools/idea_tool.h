#pragma once

// 脑洞: the prompt, the count asked for, the market-trend digest built from two
// ranking boards, and the reading of the reply into idea cards.

#include "web/rankings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

const QStringList& ideaChannels();
const QStringList& ideaGenres();

struct IdeaCard {
  int number = 0;
  QString title, heading, body;
};

struct IdeaReply {
  QList<IdeaCard> cards;
  bool formatted = false;
};

struct TrendGroup {
  QString label;
  QStringList lines;
};

int parseIdeaCount(const QString& requirements);
QString buildIdeaPrompt(int count, const QString& requirements, const QString& channel, const QString& genre,
                        const std::optional<QString>& title, const std::optional<QString>& trend);
QString ideaSystemPrompt();
QString ideaFailureText(const QString& message, bool timedOut);
IdeaReply parseIdeaReply(const QString& text);
QString ideaCardCopyText(const IdeaCard& card);
QString ideaCardsCopyText(const QList<IdeaCard>& cards);
std::optional<QString> ideaInputProblem(const QString& requirements, bool useTrend, const QString& genre);

QString clipTrendText(const QString& text, int n);
QString formatTrendEntry(const RankingEntry& book, bool withCategory);
QString formatMarketTrend(const QList<TrendGroup>& groups, const RankingDayStats& stats);
// The digest, empty when there is none; never fails.
QCoro::Task<QString> fetchMarketTrend(QString channel, QString genre, RankingsClient& client);

}  // namespace pnd
