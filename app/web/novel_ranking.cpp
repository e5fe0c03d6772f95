/*
 * Answers novel ranking queries with JSON text for the model. The endpoint name selects the path:
 * two endpoints are answered from the index of boards and categories alone, while the top lists
 * resolve platform, board and category against that index and then fetch a single board. The index
 * has to come first, because the board and category keys of the fetch are taken from it. A request
 * that cannot be met, or a standard exception on the way, becomes an answer with a notice saying
 * what to try instead. No state is kept here between calls.
 */
#include "web/novel_ranking.h"

#include "core/text.h"

#include <QRegularExpression>
#include <QSet>

namespace pnd {
namespace {

// A key without a name here is shown as it is, so the text is empty only for an empty key.
QString platformDisplayName(const QString& key) {
  if (key == QLatin1String("fanqie")) return QStringLiteral("番茄小说");
  if (key == QLatin1String("qidian")) return QStringLiteral("起点中文网");
  return key;
}

QString answerText(const Json& answer) { return QString::fromUtf8(dumpJson(answer)); }

// The "source" value must stay different from "bundled", which isUnavailableRankingAnswer takes as
// the mark of a failed answer.
Json successHead(const QString& endpoint) {
  Json j = Json::object();
  j["success"] = true;
  j["source"] = "self_built_live";
  j["endpoint"] = toStd(endpoint);
  return j;
}

// A missing parameter and a blank one both read as empty, so later code tests only for emptiness.
QString param(const RankingParams& p, const char* key) { return trimmed(p.value(QLatin1String(key))); }

// The request after trimming and checking. An empty string means the parameter was not given or
// not usable; a limit of 0 means the whole list.
struct Query {
  QString category, platform, board, date;
  int limit = 0;
};

Query readParams(const RankingParams& p) {
  Query q;
  // Presence decides, not content: a blank "category_id" still keeps "categoryId" from being read.
  q.category = p.contains(QStringLiteral("category_id")) ? param(p, "category_id") : param(p, "categoryId");
  q.platform = param(p, "platform");
  q.board = param(p, "board");
  static const QRegularExpression dateRe(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  const QString date = param(p, "date");
  // Only the shape is checked, so "2024-13-40" passes. A date of another shape is dropped, and the
  // query then runs as if none had been given.
  if (dateRe.match(date).hasMatch()) q.date = date;
  const auto limit = parseIntText(param(p, "limit"));
  // The cap is applied in 64 bits before the cast, so a huge number cannot wrap: 250 gives 100,
  // while -3 or a text that is no number gives 0.
  q.limit = limit && *limit > 0 ? static_cast<int>(std::min<int64_t>(*limit, 100)) : 0;
  return q;
}

// Resolves what the model wrote, be it a key, label or everyday name, to a platform key. Both
// sides are trimmed and lowercased. The result is empty for a blank text and for a platform the
// index does not know.
QString platformKeyOf(const RankingsMeta& meta, const QString& text) {
  const QString t = trimmed(text).toLower();
  if (t.isEmpty()) return {};
  QHash<QString, QString> table;
  const auto add = [&](const QString& alias, const QString& key) {
    const QString a = trimmed(alias).toLower();
    // The first entry for an alias wins, so the order of the loops below is a ranking: the index's
    // platforms, then the platforms its boards name, then the built-in names.
    if (!a.isEmpty() && !key.isEmpty() && !table.contains(a)) table.insert(a, key);
  };
  for (const RankingPlatform& p : meta.platforms) {
    if (p.key.isEmpty()) continue;
    add(p.key, p.key);
    add(p.label, p.key);
    add(rankingPlatformLabel(p.key, p.label), p.key);
  }
  for (const RankingBoard& b : meta.boards) {
    add(b.platform, b.platform);
    add(platformDisplayName(b.platform), b.platform);
  }
  const std::pair<const char16_t*, const char*> kNames[] = {
      {u"番茄", "fanqie"}, {u"番茄小说", "fanqie"}, {u"起点", "qidian"}, {u"起点中文网", "qidian"}};
  for (const auto& [alias, key] : kNames) {
    const QString k = QLatin1String(key);
    bool known = false;
    // The table's values are searched, not its aliases. A built-in name is added only if the index
    // already led to that key, so it cannot resolve to a platform the server does not carry.
    for (auto it = table.cbegin(); it != table.cend() && !known; ++it) known = it.value() == k;
    if (known) add(QString::fromUtf16(alias), k);
  }
  return table.value(t);
}

// The platform is a preference, not a condition. A board with the right key and platform wins, but
// if only other platforms have the key, the first of those is returned.
std::optional<RankingBoard> findBoardByKey(const RankingsMeta& meta, const QString& key, const QString& platform) {
  std::optional<RankingBoard> any;
  for (const RankingBoard& b : meta.boards) {
    if (b.boardKey != key) continue;
    if (platform.isEmpty() || b.platform == platform) return b;
    if (!any) any = b;
  }
  return any;
}

// Prefers the platform's first board that has categories and otherwise takes its first board at
// all. The result is empty only when the index has no board for this key.
std::optional<RankingBoard> defaultBoardOfPlatform(const RankingsMeta& meta, const QString& key) {
  std::optional<RankingBoard> first;
  for (const RankingBoard& b : meta.boards) {
    if (b.platform != key) continue;
    if (!meta.categoriesOf(b).isEmpty()) return b;
    if (!first) first = b;
  }
  return first;
}

std::optional<RankingBoard> defaultBoard(const RankingsMeta& meta, bool isTop, const QString& category) {
  QList<RankingBoard> candidates;
  for (const RankingBoard& b : meta.boards)
    if (!meta.categoriesOf(b).isEmpty()) candidates.append(b);
  // Boards without categories are considered only when no board has any.
  if (candidates.isEmpty()) candidates = meta.boards;
  if (candidates.isEmpty()) return std::nullopt;
  // The top endpoint prefers boards with 新书 in their title, the other endpoint those with 阅读.
  const QString word = isTop ? QStringLiteral("新书") : QStringLiteral("阅读");
  QList<RankingBoard> ordered;
  // Four passes sort the candidates: 男频 with the word, 男频 without it, the others with it, the
  // others without it. Each candidate fits exactly one pass, so `ordered` is a full reordering and
  // not empty.
  for (const bool male : {true, false})
    for (const bool withWord : {true, false})
      for (const RankingBoard& b : candidates)
        if ((b.gender == QStringLiteral("男频")) == male && b.boardTitle.contains(word) == withWord) ordered.append(b);
  if (!category.isEmpty())
    for (const RankingBoard& b : ordered)
      for (const RankingCategory& c : meta.categoriesOf(b))
        if (c.categoryId == category) return b;
  // Also reached when no candidate has the requested category; rankingTopAnswer then notices the
  // mismatch and reports it.
  return ordered.first();
}

// Names at most six distinct keys, in index order, to keep the notice short.
QString boardList(const RankingsMeta& meta) {
  QStringList keys;
  for (const RankingBoard& b : meta.boards) {
    const QString k = trimmed(b.boardKey);
    if (!k.isEmpty() && !keys.contains(k) && keys.size() < 6) keys.append(k);
  }
  return keys.isEmpty() ? QStringLiteral("服务器上现在一份榜都没有") : QStringLiteral("可用：") + keys.join(u'、');
}

QString platformList(const RankingsMeta& meta) {
  QStringList order;
  QHash<QString, QString> names;
  for (const RankingPlatform& p : meta.platforms) {
    const QString k = trimmed(p.key);
    if (k.isEmpty()) continue;
    if (!order.contains(k)) order.append(k);
    // For a repeated key the position of its first entry is kept, but the label of the last one
    // wins.
    names.insert(k, rankingPlatformLabel(k, p.label));
  }
  // Adds platforms that appear only on boards; those listed above keep their label.
  for (const RankingBoard& b : meta.boards) {
    const QString k = trimmed(b.platform);
    if (k.isEmpty() || order.contains(k)) continue;
    order.append(k);
    names.insert(k, platformDisplayName(k));
  }
  if (order.isEmpty()) return QStringLiteral("服务器上现在一份榜都没有");
  QStringList parts;
  // Passing both values to one arg() call fills the places in a single step, so a "%2" inside the
  // key would not be replaced.
  for (const QString& k : order) parts.append(QStringLiteral("%1（%2）").arg(k, names.value(k)));
  return QStringLiteral("可用：") + parts.join(u'、');
}

// Builds the explanation in three parts: the mismatch, where else the id occurs, and which ids
// this board really has. It is meant to let the model correct its next call without asking for the
// whole index.
QString categoryNotInBoardNotice(const RankingBoard& board, const QList<RankingCategory>& cats, const QString& id,
                                 const RankingsMeta& meta) {
  const QString title = board.boardTitle.isEmpty() ? board.boardKey : board.boardTitle;
  QString notice = QStringLiteral("你点名的 category_id=%1 不是「%2」的分类。").arg(id, title);
  QStringList elsewhere;
  for (const RankingCategory& c : meta.categories) {
    // The board in question is skipped, so only other boards are named as places where the id
    // exists.
    if (c.categoryId != id || (c.platform == board.platform && c.boardKey == board.boardKey)) continue;
    QString otherTitle = c.boardKey;
    for (const RankingBoard& b : meta.boards)
      if (b.platform == c.platform && b.boardKey == c.boardKey && !b.boardTitle.isEmpty()) {
        otherTitle = b.boardTitle;
        break;
      }
    const QString text = QStringLiteral("%1「%2」").arg(platformDisplayName(c.platform), otherTitle);
    // Compared as finished text, so two boards that would read the same are named once. Two places
    // are enough for the sentence.
    if (!elsewhere.contains(text) && elsewhere.size() < 2) elsewhere.append(text);
  }
  if (elsewhere.isEmpty()) notice += QStringLiteral("它在服务器上的其它榜里也没有");
  else if (elsewhere.size() == 1) notice += QStringLiteral("它在%1里").arg(elsewhere[0]);
  else notice += QStringLiteral("它在%1、%2等榜里").arg(elsewhere[0], elsewhere[1]);
  notice += u'。';
  QStringList ids, listed;
  for (const RankingCategory& c : cats) {
    const QString cid = trimmed(c.categoryId);
    // At most eight distinct ids go into the sentence; the answer's data carries the board's full
    // category list.
    if (cid.isEmpty() || ids.contains(cid) || ids.size() >= 8) continue;
    ids.append(cid);
    const QString name = trimmed(c.categoryName);
    listed.append(name.isEmpty() ? cid : cid + u'=' + name);
  }
  notice += QStringLiteral("「%1」真有的分类：%2。")
                .arg(title, listed.isEmpty() ? QStringLiteral("（服务器上这一份榜还没有分类清单）") : listed.join(u'、'));
  notice += QStringLiteral("去掉 category_id 就是这份榜的第一个分类。");
  return notice;
}

// Differs from an unavailable answer in that the index was read and the board exists; only the
// category does not fit. It therefore carries the success head together with an error code, and
// the valid categories for the next attempt.
QString categoryNotInBoardAnswer(const QString& endpoint, const RankingBoard& board, const QList<RankingCategory>& cats,
                                 const QString& id, const RankingsMeta& meta) {
  Json j = successHead(endpoint);
  j["error"] = "category_not_in_board";
  j["notice"] = toStd(categoryNotInBoardNotice(board, cats, id, meta));
  Json data = Json::object();
  data["platform"] = toStd(platformDisplayName(board.platform));
  data["platform_key"] = toStd(board.platform);
  data["board_key"] = toStd(board.boardKey);
  data["board"] = toStd(board.boardTitle);
  Json list = Json::array();
  for (const RankingCategory& c : cats)
    list.push_back({{"id", toStd(c.categoryId)}, {"name", toStd(c.categoryName)}, {"gender", toStd(c.gender)}});
  data["categories"] = list;
  j["data"] = data;
  return answerText(j);
}

// The two answers read from the index alone.
QString indexAnswer(const QString& endpoint, const RankingsMeta& meta, Json data) {
  Json j = successHead(endpoint);
  j["notice"] = toStd(meta.sourceNotice());
  j["data"] = std::move(data);
  return answerText(j);
}

// Lists the boards with the values a later call needs: "board_key" is what the board parameter is
// compared with.
QString ranksAnswer(const RankingsMeta& meta) {
  Json data = Json::array();
  for (const RankingBoard& b : meta.boards) {
    Json o = Json::object();
    o["platform"] = toStd(platformDisplayName(b.platform));
    o["platform_key"] = toStd(b.platform);
    o["name"] = toStd(b.boardTitle);
    o["key"] = toStd(b.boardKey);
    o["board_key"] = toStd(b.boardKey);
    if (!b.gender.isEmpty()) o["gender"] = toStd(b.gender);
    // A count, not a list. A 0 means the board has no categories, and a category_id sent for it is
    // refused.
    o["categories"] = meta.categoriesOf(b).size();
    data.push_back(o);
  }
  return indexAnswer(QStringLiteral("ranks"), meta, std::move(data));
}

QString categoriesAnswer(const RankingsMeta& meta) {
  Json data = Json::array();
  for (const RankingCategory& c : meta.categories) {
    Json o = Json::object();
    o["id"] = toStd(c.categoryId);
    o["name"] = toStd(c.categoryName);
    o["gender"] = toStd(c.gender);
    o["gender_label"] = toStd(c.gender);
    o["platform"] = toStd(platformDisplayName(c.platform));
    // Holds the board's key here, whereas the category_not_in_board answer puts the title under
    // the same name.
    o["board"] = toStd(c.boardKey);
    data.push_back(o);
  }
  return indexAnswer(QStringLiteral("categories"), meta, std::move(data));
}

// Wraps the list as the single item of the "data" array. Empty details are left out instead of
// being sent as empty strings; rank and title are always there.
QString boardListAnswer(const QString& endpoint, const RankingTop& top) {
  Json j = successHead(endpoint);
  j["notice"] = toStd(top.sourceLine + QStringLiteral("｜") + top.label);
  Json item = Json::object();
  // This is the platform's key as the snapshot header gives it, not the display name that the
  // index answers use.
  item["platform"] = toStd(top.platform);
  item["genre"] = toStd(top.label);
  item["fetched_at"] = toStd(top.fetchedAt.toString(Qt::ISODateWithMs));
  Json trends = Json::array();
  for (const RankingTrend& t : top.trends) {
    Json o = Json::object();
    o["rank"] = t.position;
    o["title"] = toStd(t.title);
    if (!t.author.isEmpty()) o["author"] = toStd(t.author);
    if (!t.category.isEmpty()) o["genre"] = toStd(t.category);
    if (!t.metric.isEmpty()) o["heat_score"] = toStd(t.metric);
    if (!t.words.isEmpty()) o["word_count"] = toStd(t.words);
    o["platform"] = toStd(top.platform);
    trends.push_back(o);
  }
  item["trends"] = trends;
  j["data"] = Json::array({item});
  return answerText(j);
}

}  // namespace

// The error code and the "source" value are what isUnavailableRankingAnswer searches for, so a
// change to either has to be made there too. A blank notice is replaced by a general one.
QString rankingUnavailableAnswer(const QString& notice, const QString& endpoint) {
  Json j = Json::object();
  j["error"] = "ranking_unavailable_self_built_source";
  j["source"] = "bundled";
  if (!endpoint.isEmpty()) j["endpoint"] = toStd(endpoint);
  const QString n = trimmed(notice);
  j["notice"] = toStd(n.isEmpty() ? QStringLiteral("排行榜源不可用") : n);
  return answerText(j);
}

// Searches the serialized text without parsing it. The test on "source" relies on dumpJson writing
// no space after the colon.
bool isUnavailableRankingAnswer(const QString& answer) {
  return answer.contains(QLatin1String("ranking_unavailable")) ||
         answer.contains(QLatin1String("\"source\":\"bundled\"")) || answer.contains(QStringLiteral("内置样例"));
}

// Turns a fetched snapshot into the form that is shown. No header means no data for the request
// and gives no result; a header without entries still gives one, with an empty list and a note
// carrying the statistics.
std::optional<RankingTop> buildRankingTop(const RankingBoardSnapshot& list, int limit) {
  if (!list.header) return std::nullopt;
  const RankingSnapshotHeader& h = *list.header;
  // A limit of 0, or one not below the number of entries, keeps them all: of 30 entries a limit of
  // 10 leaves 10 and a limit of 50 leaves 30.
  const QList<RankingEntry> entries =
      limit > 0 && limit < list.entries.size() ? list.entries.mid(0, limit) : list.entries;
  const QDateTime fetched = QDateTime::fromString(h.fetchedAt, Qt::ISODateWithMs);
  const QString fetchedText = fetched.isValid() ? fetched.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
  // The limit cannot cause this note, because a positive limit never empties a list that had
  // entries.
  const QString statsNote =
      list.dispatch == QLatin1String("summary") || entries.isEmpty()
          ? QStringLiteral("，这次服务端只下发统计、不含书名：%1 份榜 / %2 条")
                .arg(QString::number(list.stats.boards), QString::number(list.stats.entries))
          : QString();
  QStringList labelParts{rankingPlatformLabel(h.platform, h.platformLabel)};
  if (!h.boardTitle.isEmpty()) labelParts.append(h.boardTitle);
  if (!h.categoryName.isEmpty()) labelParts.append(h.categoryName);
  RankingTop top;
  top.label = labelParts.join(QStringLiteral(" · "));
  if (!h.snapshotDate.isEmpty()) top.label += QStringLiteral("（%1）").arg(h.snapshotDate);
  top.sourceLine = QStringLiteral("数据来源：我们的服务器（快照日期 ") +
                   (h.snapshotDate.isEmpty() ? QStringLiteral("未标注") : h.snapshotDate);
  if (!fetchedText.isEmpty()) top.sourceLine += QStringLiteral("，服务端抓取时间 ") + fetchedText;
  top.sourceLine += statsNote + QStringLiteral("）");
  for (const RankingEntry& e : entries)
    top.trends.append(RankingTrend{e.position, e.title, e.author, e.category, e.metric, e.words});
  // An unreadable fetch time is replaced by the current time here, while the source line above
  // leaves the time out.
  top.fetchedAt = fetched.isValid() ? fetched : QDateTime::currentDateTime();
  top.platform = h.platform;
  return top;
}

// The arguments are taken by value because the coroutine suspends at both fetches and must own
// what it uses afterwards. Exceptions of the client are not handled here but pass to
// runRankingEndpoint.
QCoro::Task<QString> rankingTopAnswer(QString name, RankingParams params, RankingsClient client) {
  const bool isTop = name == QLatin1String("top");
  const Query q = readParams(params);
  const RankingsMeta meta = co_await client.fetchMeta();
  std::optional<RankingBoard> board;
  if (!q.board.isEmpty()) {
    // A named board takes precedence over the platform. An unknown platform resolves to an empty
    // key, which findBoardByKey reads as no preference, so it does not make the request fail.
    board = findBoardByKey(meta, q.board, platformKeyOf(meta, q.platform));
    if (!board)
      co_return rankingUnavailableAnswer(
          QStringLiteral("服务器上没有这个榜单（board=%1）—— %2；完整清单查 endpoint=ranks。").arg(q.board, boardList(meta)),
          name);
  } else if (!q.platform.isEmpty()) {
    const QString key = platformKeyOf(meta, q.platform);
    if (key.isEmpty())
      co_return rankingUnavailableAnswer(
          QStringLiteral("服务器上没有这个平台（platform=%1）—— %2；平台与榜单清单查 endpoint=ranks。")
              .arg(q.platform, platformList(meta)),
          name);
    // An empty result means that the index lists the platform but has no board for it, which gets
    // a different notice from an unknown platform.
    board = defaultBoardOfPlatform(meta, key);
    if (!board)
      co_return rankingUnavailableAnswer(
          QStringLiteral("服务器上这个平台还没有可取的榜（platform=%1）—— 榜单数据每天更新一次，后台可以在「榜单设置」里看抓取审计。")
              .arg(q.platform),
          name);
  } else {
    board = defaultBoard(meta, isTop, q.category);
    if (!board)
      co_return rankingUnavailableAnswer(QStringLiteral("服务器上还没有可取的") +
                                             (isTop ? QStringLiteral("新书榜") : QStringLiteral("阅读榜")) +
                                             QStringLiteral("（榜单数据每天更新一次，后台可以在「榜单设置」里看抓取审计）。"),
                                         name);
  }
  const QList<RankingCategory> cats = meta.categoriesOf(*board);
  QString chosen;
  if (!cats.isEmpty()) {
    // The first category is the default and gives way to the requested one if the board has it.
    // With ids 1, 2, 3, a request for 3 chooses 3, while a request for 9 leaves 1 and is caught by
    // the comparison below.
    chosen = cats.first().categoryId;
    for (const RankingCategory& c : cats)
      if (c.categoryId == q.category) chosen = c.categoryId;
  }
  // Has to come before the next check, which would also hold here but would answer with an empty
  // list of categories.
  if (chosen.isEmpty() && !q.category.isEmpty())
    co_return rankingUnavailableAnswer(
        QStringLiteral("「%1」没有分类这一维（点名的 category_id=%2 不适用）—— 去掉 category_id 再查这一份榜。")
            .arg(board->boardTitle, q.category),
        name);
  if (!q.category.isEmpty() && q.category != chosen)
    co_return categoryNotInBoardAnswer(name, *board, cats, q.category, meta);
  // For a board without categories `chosen` is empty. A missing date is passed as no value and not
  // as an empty string.
  const RankingBoardSnapshot list = co_await client.fetchBoard(
      board->platform, board->boardKey, chosen, q.date.isEmpty() ? std::nullopt : std::optional<QString>(q.date));
  // No value means the snapshot came without a header. The notices below then depend on whether a
  // particular day was asked for.
  if (const auto top = buildRankingTop(list, q.limit)) co_return boardListAnswer(name, *top);
  QString label = board->boardTitle;
  if (!chosen.isEmpty()) label += QStringLiteral(" · 分类 ") + chosen;
  if (!q.date.isEmpty())
    co_return rankingUnavailableAnswer(
        QStringLiteral("服务器上这一天（%1）没有这一份榜的数据（%2）—— 榜单数据每天更新一次、只保留最近 20 天。").arg(q.date, label),
        name);
  co_return rankingUnavailableAnswer(QStringLiteral("服务器上还没有这一份榜的数据（%1）—— 榜单数据每天更新一次。").arg(label),
                                     name);
}

// The single entry point for all endpoint names. A blank name counts as "rank_top", which follows
// the default board order for 阅读 and not the one for 新书.
QCoro::Task<QString> runRankingEndpoint(QString endpoint, std::optional<RankingParams> params, RankingsClient client) {
  QString name = trimmed(endpoint);
  if (name.isEmpty()) name = QStringLiteral("rank_top");
  try {
    if (name == QLatin1String("categories")) co_return categoriesAnswer(co_await client.fetchMeta());
    if (name == QLatin1String("ranks")) co_return ranksAnswer(co_await client.fetchMeta());
    if (name == QLatin1String("rank_top") || name == QLatin1String("top"))
      co_return co_await rankingTopAnswer(name, params.value_or(RankingParams{}), client);
  } catch (const RankingsApiError& e) {
    // This type's text is taken from its `message` member; the handler below reads what() for the
    // other standard exceptions.
    co_return rankingUnavailableAnswer(friendlyErrorText(e.message), name);
  } catch (const std::exception& e) {
    co_return rankingUnavailableAnswer(friendlyErrorText(QString::fromUtf8(e.what())), name);
  }
  // Reached only for a name that matches none of the endpoints above, so no fetch has been made by
  // then.
  co_return rankingUnavailableAnswer(
      QStringLiteral("这个动作（%1）我们这边的榜单接口给不出：它要的是按条件查书 / 两天对比这类聚合，接口没有这一档 —— 换个问法，或改用联网搜索。")
          .arg(name),
      name);
}

}  // namespace pnd
