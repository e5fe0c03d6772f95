/*
 * Turns the server's ranking metadata into a directory of platforms, title groups and categories,
 * and into a line saying how fresh the data is. The directory builder groups boards by their title
 * without the gender prefix, so the same board for different genders shares one entry. The
 * functions keep no state between calls except a constant list of example questions.
 */
#include "tools/ranking_tool.h"

#include "core/text.h"

namespace pnd {

// Strips a leading gender from the title: gender 男频 and title 男频新书榜 give 新书榜. A title that is
// nothing but the gender is kept whole, and a blank title falls back to the board key.
QString rankingGroupTitle(const RankingBoard& board) {
  QString title = trimmed(board.boardTitle);
  if (title.isEmpty()) title = board.boardKey;
  const QString gender = trimmed(board.gender);
  if (!gender.isEmpty() && title.startsWith(gender)) {
    const QString rest = trimmed(title.mid(gender.size()));
    if (!rest.isEmpty()) return rest;
  }
  return title;
}

QList<RankingDirectoryPlatform> buildRankingDirectory(const RankingsMeta& meta) {
  QList<RankingDirectoryPlatform> out;
  for (const RankingPlatform& platform : meta.platforms) {
    QList<RankingBoard> boards;
    for (const RankingBoard& b : meta.boards)
      if (b.platform == platform.key) boards << b;
    // A platform without boards gets no entry.
    if (boards.isEmpty()) continue;
    // The hash has no order of its own, so this list keeps the titles as they were first met.
    QStringList order;
    QHash<QString, QList<RankingBoard>> byTitle;
    for (const RankingBoard& b : boards) {
      const QString t = rankingGroupTitle(b);
      if (!byTitle.contains(t)) order << t;
      byTitle[t] << b;
    }
    RankingDirectoryPlatform p;
    p.label = rankingPlatformLabel(platform.key, platform.label);
    for (const QString& t : order) {
      RankingDirectoryGroup g;
      g.title = t;
      for (const RankingBoard& b : byTitle.value(t)) {
        QStringList names;
        for (const RankingCategory& c : meta.categories)
          if (c.platform == b.platform && c.boardKey == b.boardKey && !c.categoryName.isEmpty()) names << c.categoryName;
        if (!names.isEmpty()) g.genderCategories << RankingGenderCategories{b.gender, names};
      }
      // Board titles are listed only when no board of the group has a named category.
      if (g.genderCategories.isEmpty())
        for (const RankingBoard& b : byTitle.value(t)) g.boardTitles << b.boardTitle;
      p.groups << g;
    }
    out << p;
  }
  return out;
}

QString rankingUpdateLine(const RankingsMeta& meta) {
  QString date;
  // The statistics' date wins; latestDate is used only when that one is absent or empty.
  if (meta.latestStats && !meta.latestStats->date.isEmpty()) date = meta.latestStats->date;
  else date = meta.latestDate.value_or(QString());
  date = trimmed(date);
  if (date.isEmpty()) return QStringLiteral("数据更新时间：服务器上还没有榜单数据");
  // Counts of zero are left out: 12 snapshots and 600 entries give （12 份榜 / 600 条）, 12 and 0 give
  // （12 份榜）.
  QStringList parts;
  if (meta.latestStats && meta.latestStats->snapshots > 0) parts << QStringLiteral("%1 份榜").arg(meta.latestStats->snapshots);
  if (meta.latestStats && meta.latestStats->entries > 0) parts << QStringLiteral("%1 条").arg(meta.latestStats->entries);
  if (parts.isEmpty()) return QStringLiteral("数据更新时间：") + date;
  return QStringLiteral("数据更新时间：") + date + QStringLiteral("（") + parts.join(QStringLiteral(" / ")) + QStringLiteral("）");
}

const QList<RankingQuestionGroup>& rankingExampleQuestions() {
  static const QList<RankingQuestionGroup> groups{
      {QStringLiteral("使用案例"),
       {QStringLiteral("今天新书榜里玄幻排第一的是哪本？"), QStringLiteral("女频新书榜现在第一名是谁？"),
        QStringLiteral("起点月票榜前十里玄幻有几本？"), QStringLiteral("男频阅读榜里字数最多的是哪本？"),
        QStringLiteral("番茄和起点榜首，谁的字数更多？")}},
      {QStringLiteral("分类筛选"),
       {QStringLiteral("女频玄幻言情新书榜前几名？"), QStringLiteral("起点新书榜前十里哪几本是仙侠？"),
        QStringLiteral("男频都市高武新书榜前 10 名？")}},
      {QStringLiteral("首秀区间（近 7 天）"),
       {QStringLiteral("男频新书榜里最近更新的是哪几本？"), QStringLiteral("都市高武新书榜里最近七天更新过吗？"),
        QStringLiteral("女频新书榜里连载中还在更新的有哪几本？")}},
      {QStringLiteral("数据对比与搜索"),
       {QStringLiteral("番茄新书榜里今天名次上升的书有哪些？"), QStringLiteral("哪本书今天名次涨得最多？")}},
      {QStringLiteral("能力说明"),
       {QStringLiteral("有哪些分类可以选？"), QStringLiteral("有哪些榜单可以查？"), QStringLiteral("起点有哪些榜单？")}},
  };
  return groups;
}

}  // namespace pnd
