/*
 * Builds the prompts that ask a language model for novel ideas, condenses ranking boards into a
 * short digest for such a prompt, and cuts the reply into cards. Channel and genre travel as plain
 * strings that several functions compare by value. fetchMarketTrend gathers up to two TrendGroups
 * and passes them to formatMarketTrend, whose text is meant for the trend section of
 * buildIdeaPrompt. parseIdeaReply relies on the heading format dictated by ideaSystemPrompt, so
 * the two have to change together. Nothing is remembered between calls except constant static
 * tables.
 */
#include "tools/idea_tool.h"

#include "core/text.h"
#include "tools/reply_text.h"

#include <QRegularExpression>

namespace pnd {

// These strings double as values: buildIdeaPrompt compares against 男频 and 女频, fetchMarketTrend
// against 女频. An entry renamed only here would fall into the 不限 wording and the male board.
const QStringList& ideaChannels() {
  static const QStringList list{QStringLiteral("男频"), QStringLiteral("女频"), QStringLiteral("不限")};
  return list;
}

// 跟随榜单 is not a genre but a marker for "let the rankings decide"; ideaInputProblem and
// buildIdeaPrompt test for that exact string.
const QStringList& ideaGenres() {
  static const QStringList list{QStringLiteral("都市"), QStringLiteral("高武"), QStringLiteral("玄幻"),
                                QStringLiteral("仙侠"), QStringLiteral("悬疑"), QStringLiteral("科幻"),
                                QStringLiteral("历史"), QStringLiteral("游戏"), QStringLiteral("跟随榜单")};
  return list;
}

// The result is kept within 3 to 5, the range ideaSystemPrompt promises: "4个" gives 4, "12 条"
// gives 5, "1个" gives 3, and text without a match gives 3.
int parseIdeaCount(const QString& requirements) {
  // The first "<one or two digits><spaces>个/条/款/种"; "100个" reads as 00.
  const QStringView s = requirements;
  // The bounds check lets callers probe one past the end, as the two-digit test below does on the
  // last character.
  auto isDigit = [&](qsizetype i) { return i < s.size() && s[i] >= u'0' && s[i] <= u'9'; };
  auto unitAt = [&](qsizetype i) {
    i = reply::skipSpaces(s, i);
    return i < s.size() && QStringView(u"个条款种").contains(s[i]);
  };
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (!isDigit(i)) continue;
    const qsizetype digits = isDigit(i + 1) ? 2 : 1;
    // A number without a unit behind it doesn't end the search: in "3章4个" the 3 is passed over
    // because 章 is no unit, and 4 is returned.
    if (unitAt(i + digits)) return std::clamp(s.sliced(i, digits).toInt(), 3, 5);
  }
  return 3;
}

// Complains only when all three sources of direction are absent: blank requirements, trend
// switched off, and a genre that merely follows the rankings. Any one of them is enough to go on,
// and nullopt means no objection.
std::optional<QString> ideaInputProblem(const QString& requirements, bool useTrend, const QString& genre) {
  if (trimmed(requirements).isEmpty() && !useTrend && genre == QStringLiteral("跟随榜单"))
    return QStringLiteral("这次什么都没给：挑个具体题材、打开「参考市场趋势」，或在补充要求里写一句。");
  return std::nullopt;
}

QString buildIdeaPrompt(int count, const QString& requirements, const QString& channel, const QString& genre,
                        const std::optional<QString>& title, const std::optional<QString>& trend) {
  QStringList lines;
  QString band;
  if (channel == QStringLiteral("男频")) band = QStringLiteral("男频（读者要爽点、要升级、要扬眉吐气）");
  else if (channel == QStringLiteral("女频")) band = QStringLiteral("女频（读者要情绪张力、要关系里的选择与代价）");
  else band = QStringLiteral("不限（男女频都行，但每个脑洞要写清它偏哪一边）");
  lines << QStringLiteral("【频段】") + band;
  lines << QStringLiteral("【题材】") +
               (genre == QStringLiteral("跟随榜单")
                    ? QStringLiteral("跟随榜单（你自己按当下市场热度挑 1~2 个最容易起来的题材，并在「为什么会火」里说明为什么挑它）")
                    : genre);
  const QString extra = trimmed(requirements);
  lines << QStringLiteral("【补充要求】") +
               (extra.isEmpty() ? QStringLiteral("（没写。按频段和题材自己发挥，但要避开最常见的套路）") : extra);
  // Presence is tested, not content. fetchMarketTrend reports "no digest" as an empty string, so
  // that result has to become nullopt before it is passed in, or the prompt would announce data
  // that isn't there.
  if (trend)
    lines << QStringLiteral("【参考市场趋势】下面是扫榜抓到的数据，只当参考：可以借它判断什么题材在起量、什么卖点在重复，但**不许照抄任何书名或简介**。\n") +
                 *trend;
  else
    lines << QStringLiteral("【参考市场趋势】这次没有榜单资料，按你对当下行情的判断来，并在「为什么会火」里说清你押的是哪批读者。");
  const QString t = title ? trimmed(*title) : QString();
  if (!t.isEmpty())
    lines << QStringLiteral("【当前作品】《") + t + QStringLiteral("》——新点子和它不冲突、也不重复它的设定（用户可能是在给这本书找新方向）。");
  // The count is filled into its own literal before joining, so a "%1" typed by the user in the
  // requirements or title stays as it is.
  lines << QStringLiteral("【本次个数】%1 个").arg(count);
  lines << QStringLiteral("请按系统提示里的字段与顺序，给出 %1 个脑洞。").arg(count);
  return lines.join(u'\n');
}

// The line 【脑洞 1】 in the output format is what ideaHeadingRest recognises in the reply, and 3~5
// matches the clamp in parseIdeaCount. Changing either here means changing the code that depends
// on it.
QString ideaSystemPrompt() {
  static const QStringList lines{
      QStringLiteral("你是中文网络小说的资深选题编辑：做过十年男频与女频的精品书，带过爆款，也见过大量扑街稿。"),
      QStringLiteral("你的活是：按用户给的「频段 + 题材 + 补充要求」，一次交出 3~5 个能立刻动笔的脑洞。"),
      QString(),
      QStringLiteral("写作硬要求（每条都是判不合格的红线）："),
      QStringLiteral("1. 一句话卖点要让读者一眼看懂\"点开这本书能得到什么\"；绕三个弯才讲明白的点子不要。"),
      QStringLiteral("2. 主角设定要落到\"他是谁、现在什么处境、最想要什么\"，不许写\"天才少年\"这种空壳。"),
      QStringLiteral("3. 金手指必须带限制：只写\"无敌\"\"想要什么有什么\"的一律不合格。限制要能持续制造麻烦，"),
      QStringLiteral("   让爽点和难度同时存在，而不是开完就赢。"),
      QStringLiteral("4. 开局三章只写具体事件（谁做了什么、发生了什么、结果如何），不许写\"逐渐发现\"\"慢慢展开\""),
      QStringLiteral("   这类空话；三章里要有一次明确的小高潮。"),
      QStringLiteral("5. 主线冲突要写清对手是谁、他图什么、和主角在哪儿撞上；不要只写\"一路变强\"。"),
      QStringLiteral("6. 频段不同，术语与重心跟着变：男频重爽点密度、升级线与资源争夺；"),
      QStringLiteral("   女频重情绪张力、关系变化与选择的代价。"),
      QStringLiteral("7. 避开烂大街的组合（穿越成废柴少爷被退婚、随身老爷爷、签到就变强……），也不要提到任何"),
      QStringLiteral("   真实存在的书名、作者或平台名。"),
      QStringLiteral("8. 语言用中文短句、写具体名词；不写\"这是一个……\"这种废话开头，不加免责声明，不写解释性前言。"),
      QString(),
      QStringLiteral("输出格式（严格照抄字段名与顺序，一行一个字段；不要 Markdown 表格、不要代码块围栏、"),
      QStringLiteral("不要任何多余说明；每个脑洞之间空一行）："),
      QString(),
      QStringLiteral("【脑洞 1】短标题（4~8 字）"),
      QStringLiteral("一句话卖点：25~45 字，勾人，不剧透结局"),
      QStringLiteral("主角设定：30~60 字，姓名 / 身份 / 处境 / 最想要的东西"),
      QStringLiteral("金手指：能力：一句话；限制：一句话，必须是真限制"),
      QStringLiteral("开局三章钩子：1) 第一章的具体事件；2) 第二章；3) 第三章"),
      QStringLiteral("主线冲突：30~60 字，对手 + 目标 + 冲突点"),
      QStringLiteral("为什么会火：20~40 字，读者心理 + 市场落点"),
      QString(),
      QStringLiteral("用户要几个就写几个（【脑洞 1】【脑洞 2】……格式一模一样），一个都不许少。"),
  };
  return lines.join(u'\n') + u'\n';
}

// A timeout takes precedence and its message is ignored. Otherwise the message is shown without
// its exception label, or a generic retry hint if nothing is left.
QString ideaFailureText(const QString& message, bool timedOut) {
  if (timedOut) return QStringLiteral("等太久没等到回应，可以再点一次「生成脑洞」。");
  QString s = message;
  const qsizetype at = s.indexOf(QStringLiteral("Exception: "));
  // 11 is the length of "Exception: " with its trailing space, so it must follow the literal
  // above.
  if (at >= 0) s.remove(at, 11);
  s = trimmed(s);
  return s.isEmpty() ? QStringLiteral("这次没成功，再点一次「生成脑洞」试试。") : s;
}

namespace {

// Takes what follows the closing bracket of a heading. For "**【脑洞 1】：剑冢**" that is "：剑冢**"; the
// leading colon and the closing emphasis marks go, leaving "剑冢". Titles over 20 UTF-16 units are
// cut and end in an ellipsis.
QString cleanIdeaTitle(QStringView raw) {
  QStringView s = reply::trimView(raw);
  qsizetype start = 0;
  while (start < s.size() && (QStringView(u":：-—").contains(s[start]) || isEcmaSpace(s[start].unicode()))) ++start;
  s = s.sliced(start);
  qsizetype end = s.size();
  while (end > 0 && (QStringView(u"*_`#").contains(s[end - 1]) || isEcmaSpace(s[end - 1].unicode()))) --end;
  const QString t = reply::trimView(s.first(end)).toString();
  return t.size() > 20 ? cutUtf16(t, 20) + QStringLiteral("…") : t;
}

// Expects text already trimmed at the end, since trailing spaces would hide a rule. Stacked rules
// go one by one: "正文\n---\n***" loses "***", then the newline, then "---".
QStringView trimTrailingSeparators(QStringView s) {
  while (s.endsWith(u"---") || s.endsWith(u"***") || s.endsWith(u"___")) s = reply::trimEndView(s.chopped(3));
  return s;
}

// A surrogate pair counts once; an unpaired surrogate also counts as one.
qsizetype codePoints(QStringView s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++i, ++n)
    if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
  return n;
}

// A card's heading line: markdown marks or "> " before "【脑洞 …】" with at
// most eight characters inside after the spaces; gives what follows it.
std::optional<QStringView> ideaHeadingRest(QStringView line) {
  qsizetype i = 0;
  while (i < line.size() && (isEcmaSpace(line[i].unicode()) || QStringView(u"*#>").contains(line[i]))) ++i;
  if (i >= line.size() || line[i] != u'【') return std::nullopt;
  i = reply::skipSpaces(line, i + 1);
  if (!line.sliced(i).startsWith(u"脑洞")) return std::nullopt;
  i = reply::skipSpaces(line, i + 2);
  const qsizetype close = line.indexOf(u'】', i);
  // The limit keeps an ordinary sentence in brackets that happens to begin with 脑洞 from opening a
  // card. "【脑洞 1】" has one character inside and passes.
  if (close < 0 || codePoints(line.sliced(i, close - i)) > 8) return std::nullopt;
  return line.sliced(close + 1);
}

// "\r\n" and a lone "\r" become "\n"; the text is copied only when it has one.
QStringView unifyLineBreaks(const QString& text, QString& scratch) {
  if (!text.contains(u'\r')) return text;
  // The result can't be longer than the input, so this one reservation suffices.
  scratch.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r') {
      scratch += text[i];
      continue;
    }
    scratch += u'\n';
    if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
  }
  return scratch;
}

}  // namespace

// Blank input gives no cards. A reply without a recognisable heading becomes a single card holding
// the whole text, with `formatted` left false so that callers can tell the difference. Once a
// heading is found, text before the first one is dropped.
IdeaReply parseIdeaReply(const QString& text) {
  QString scratch;
  const QStringView s = reply::trimView(unifyLineBreaks(text, scratch));
  IdeaReply out;
  if (s.isEmpty()) return out;
  // A card's body is every line from the one after its heading up to the
  // line before the next heading: one slice of the text.
  qsizetype bodyStart = -1;
  // Fills in the body of the most recent card. A negative bodyStart means no heading has been seen
  // yet, so there is no card to fill.
  auto finish = [&](qsizetype end) {
    if (bodyStart < 0) return;
    // A heading with nothing under it puts bodyStart past `end`. In "【脑洞 1】甲\n【脑洞 2】乙" the first
    // heading has 7 characters, so bodyStart is 8 while the next heading closes the card at 7;
    // slicing with a negative length would be invalid.
    const QStringView body = bodyStart < end ? s.sliced(bodyStart, end - bodyStart) : QStringView();
    out.cards.last().body = trimTrailingSeparators(reply::trimView(body)).toString();
  };
  reply::forEachLine(s, [&](QStringView line, qsizetype start) {
    const auto rest = ideaHeadingRest(line);
    if (!rest) return;
    // Has to run before the new card is appended, because it writes to the last card in the list.
    // `start - 1` is the newline before this heading.
    finish(start - 1);
    // Cards are numbered by position, not by the number in the reply, so repeated or skipped
    // numbers still come out as 1, 2, 3.
    const int k = int(out.cards.size()) + 1;
    const QString title = cleanIdeaTitle(*rest);
    IdeaCard card;
    card.number = k;
    // Only the title gets a substitute when empty; the heading already carries the number.
    card.title = title.isEmpty() ? QStringLiteral("脑洞 %1").arg(k) : title;
    card.heading = QStringLiteral("【脑洞 %1】").arg(k) + title;
    out.cards.append(card);
    bodyStart = start + line.size() + 1;
  });
  // No further heading closes the last card, so the end of the text does.
  finish(s.size());
  if (out.cards.isEmpty()) {
    out.cards.append(IdeaCard{1, QStringLiteral("脑洞"), QStringLiteral("【脑洞 1】"), s.toString()});
    return out;
  }
  out.formatted = true;
  return out;
}

QString ideaCardCopyText(const IdeaCard& card) {
  return card.body.isEmpty() ? card.heading : card.heading + u'\n' + card.body;
}

QString ideaCardsCopyText(const QList<IdeaCard>& cards) {
  QStringList parts;
  for (const IdeaCard& c : cards) {
    const QString t = trimmed(ideaCardCopyText(c));
    if (!t.isEmpty()) parts << t;
  }
  return parts.join(QStringLiteral("\n\n"));
}

// Collapses every run of whitespace, line breaks included, so a scraped title can't split an entry
// over several lines. The limit `n` counts UTF-16 units and excludes the ellipsis.
QString clipTrendText(const QString& text, int n) {
  static const QRegularExpression spaces = ecmaRegex(QStringLiteral("\\s+"));
  QString s = text;
  s = trimmed(s.replace(spaces, QStringLiteral(" ")));
  return s.size() > n ? cutUtf16(s, n) + QStringLiteral("…") : s;
}

// Position 3, title 甲, author 乙, category 玄幻 and a difference of 2 give "3《甲》乙（玄幻 · ↑2）". A
// negative difference shows ↓ with the sign removed; zero or an absent one shows no arrow.
QString formatTrendEntry(const RankingEntry& book, bool withCategory) {
  QString s = QString::number(book.position) + QStringLiteral("《") + clipTrendText(book.title, 24) + QStringLiteral("》");
  s += clipTrendText(book.author, 12);
  QStringList remarks;
  if (withCategory) remarks << clipTrendText(book.category, 16);
  if (book.positionDiff && *book.positionDiff != 0)
    remarks << (*book.positionDiff < 0 ? QStringLiteral("↓%1").arg(-*book.positionDiff)
                                       : QStringLiteral("↑%1").arg(*book.positionDiff));
  // A blank category would otherwise leave a dangling " · " or empty brackets.
  remarks.removeAll(QString());
  if (!remarks.isEmpty()) s += QStringLiteral("（") + remarks.join(QStringLiteral(" · ")) + QStringLiteral("）");
  return s;
}

// Keeps the digest within 2000 UTF-16 units by dropping whole entries, so no entry is cut in the
// middle.
QString formatMarketTrend(const QList<TrendGroup>& groups, const RankingDayStats& stats) {
  const QString header = QStringLiteral("【参考市场趋势】数据来自我们自己的榜单服务，更新时间 ") + stats.date +
                         QStringLiteral("（%1 份榜 / %2 条）").arg(stats.snapshots).arg(stats.entries);
  const QString closing = QStringLiteral("（只当参考：看看当下读者在追什么、什么题材在涨，别照抄书名。）");
  // Shortening works on copies of the lines because `groups` is const; both lists share the same
  // indexes.
  QList<QStringList> working;
  for (const TrendGroup& g : groups) working << g.lines;
  auto groupLine = [&](qsizetype i) -> QString {
    return QStringLiteral("· ") + groups[i].label + QStringLiteral("：") + working[i].join(QStringLiteral("；"));
  };
  auto build = [&] {
    QStringList parts{header};
    for (qsizetype i = 0; i < groups.size(); ++i)
      if (!working[i].isEmpty()) parts << groupLine(i);
    parts << closing;
    return parts.join(u'\n');
  };
  QString text = build();
  while (text.size() > 2000) {
    qsizetype last = -1;
    // Entries are taken from the end of the last group that still has some, so earlier groups and
    // the front of each list survive longest.
    for (qsizetype i = groups.size() - 1; i >= 0; --i)
      if (!working[i].isEmpty()) {
        last = i;
        break;
      }
    // Header and closing are never shortened; with no entries left the loop must stop even if the
    // text is still too long.
    if (last < 0) break;
    working[last].removeLast();
    text = build();
  }
  return text;
}

namespace {

std::optional<QString> platformLabelIn(const RankingsMeta& meta, const QString& key) {
  for (const RankingPlatform& p : meta.platforms)
    if (p.key == key && !p.label.isEmpty()) return p.label;
  return std::nullopt;
}

QString boardTitleIn(const RankingsMeta& meta, const QString& platform, const QString& board, const QString& fallback) {
  for (const RankingBoard& b : meta.boards)
    if (b.platform == platform && b.boardKey == board && !b.boardTitle.isEmpty()) return b.boardTitle;
  return fallback;
}

// Takes at most eight entries in the order of the snapshot. Those without a title or a positive
// position are skipped and don't use up a place.
QStringList topTrendLines(const RankingBoardSnapshot& snapshot, bool withCategory) {
  QStringList lines;
  for (const RankingEntry& e : snapshot.entries) {
    if (trimmed(e.title).isEmpty() || e.position <= 0) continue;
    lines << formatTrendEntry(e, withCategory);
    if (lines.size() >= 8) break;
  }
  return lines;
}

// A category name containing the genre wins, for either audience; the table of female equivalents
// is consulted only after that fails. For example, 都市 then looks for 现言脑洞. Genres missing from the
// table give nullopt.
std::optional<RankingCategory> pickTrendCategory(const QList<RankingCategory>& candidates, const QString& genreText,
                                                 bool female) {
  const QString genre = trimmed(genreText);
  // Every string contains the empty string, so a blank genre would otherwise pass the first
  // category off as a match.
  if (genre.isEmpty()) return std::nullopt;
  for (const RankingCategory& c : candidates)
    if (c.categoryName.contains(genre)) return c;
  if (female) {
    static const QHash<QString, QString> femaleGenres{{QStringLiteral("都市"), QStringLiteral("现言脑洞")},
                                                      {QStringLiteral("高武"), QStringLiteral("玄幻言情")},
                                                      {QStringLiteral("仙侠"), QStringLiteral("古言脑洞")},
                                                      {QStringLiteral("历史"), QStringLiteral("古风世情")}};
    const QString looked = femaleGenres.value(genre);
    if (!looked.isEmpty())
      for (const RankingCategory& c : candidates)
        if (c.categoryName.contains(looked)) return c;
  }
  return std::nullopt;
}

}  // namespace

// The strings are taken by value so that the coroutine owns them across suspensions; `client` is a
// reference and must outlive the task. Anything thrown as a std::exception ends in an empty or
// partial digest rather than reaching the caller.
QCoro::Task<QString> fetchMarketTrend(QString channel, QString genre, RankingsClient& client) {
  try {
    auto fetchingMeta = client.fetchMeta();
    const RankingsMeta meta = co_await std::move(fetchingMeta);
    // The digest header needs the date and counts from these statistics, so without them no board
    // is fetched.
    if (!meta.latestStats) co_return QString();
    QList<TrendGroup> groups;
    // Each board has its own try block, so a failure here still lets the second board contribute,
    // and the other way round.
    try {
      auto fetching = client.fetchBoard(QStringLiteral("qidian"), QStringLiteral("yuepiao"), QString());
      const RankingBoardSnapshot board = co_await std::move(fetching);
      const QStringList lines = topTrendLines(board, true);
      if (!lines.isEmpty())
        groups << TrendGroup{platformLabelIn(meta, QStringLiteral("qidian")).value_or(QStringLiteral("起点")) +
                                 boardTitleIn(meta, QStringLiteral("qidian"), QStringLiteral("yuepiao"), QStringLiteral("月票榜")),
                             lines};
    } catch (const std::exception&) {
    }
    try {
      // Every other channel, 不限 included, uses the male board.
      const bool female = channel == QStringLiteral("女频");
      const QString boardKey = female ? QStringLiteral("female_read") : QStringLiteral("male_read");
      QList<RankingCategory> candidates;
      for (const RankingCategory& c : meta.categories)
        if (c.platform == QLatin1String("fanqie") && c.boardKey == boardKey) candidates << c;
      if (!candidates.isEmpty()) {
        // value_or evaluates its argument even when a category was picked, so first() depends on
        // the non-empty check above.
        const RankingCategory category = pickTrendCategory(candidates, genre, female).value_or(candidates.first());
        auto fetching = client.fetchBoard(QStringLiteral("fanqie"), boardKey, category.categoryId);
        const RankingBoardSnapshot board = co_await std::move(fetching);
        // Entries omit the category because the whole board shares one, which the group label
        // names instead.
        const QStringList lines = topTrendLines(board, false);
        if (!lines.isEmpty()) {
          QString label = platformLabelIn(meta, QStringLiteral("fanqie")).value_or(QStringLiteral("番茄")) + u' ' +
                          boardTitleIn(meta, QStringLiteral("fanqie"), boardKey,
                                       female ? QStringLiteral("女频阅读榜") : QStringLiteral("男频阅读榜"));
          const QString name = clipTrendText(category.categoryName, 16);
          if (!name.isEmpty()) label += QStringLiteral(" · ") + name;
          groups << TrendGroup{label, lines};
        }
      }
    } catch (const std::exception&) {
    }
    if (groups.isEmpty()) co_return QString();
    co_return formatMarketTrend(groups, *meta.latestStats);
  } catch (const std::exception&) {
    co_return QString();
  }
}

}  // namespace pnd
