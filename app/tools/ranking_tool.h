#pragma once

// 扫榜: the index directory of the server's ranking data and the example
// questions handed to the assistant.

#include "web/rankings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace pnd {

struct RankingGenderCategories {
  QString gender;
  QStringList names;
};

struct RankingDirectoryGroup {
  QString title;
  QList<RankingGenderCategories> genderCategories;
  QStringList boardTitles;
};

struct RankingDirectoryPlatform {
  QString label;
  QList<RankingDirectoryGroup> groups;
};

struct RankingQuestionGroup {
  QString title;
  QStringList questions;
};

QString rankingGroupTitle(const RankingBoard& board);
QList<RankingDirectoryPlatform> buildRankingDirectory(const RankingsMeta& meta);
QString rankingUpdateLine(const RankingsMeta& meta);
const QList<RankingQuestionGroup>& rankingExampleQuestions();

}  // namespace pnd
