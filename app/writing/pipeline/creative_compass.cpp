/*
 * Holds the creative plan of a novel and the market data that go into the chapter prompt, each
 * with its JSON form and its prompt text. The store reads the compass from a file under the
 * project root and falls back to an empty one; the story bible and the arc plan then give their
 * texts through promptText(). marketContextFor() runs the market side: project file, cache key,
 * cached report, text block. On both sides missing data ends as empty text, which the context
 * bundle leaves out of its sections.
 */
#include "writing/pipeline/creative_compass.h"

#include "writing/pipeline/pipeline_records.h"
#include "writing/pipeline/pipeline_stores.h"

#include <QFile>
#include <QRegularExpression>

namespace pnd {

namespace {

// Field readers for the compass types alone; the market types further down read through
// jsonString(), jsonInt() and jsonStringList() instead.
QString textField(const Json& j, const char* key) { return strictJsonString(j, key); }
QStringList listField(const Json& j, const char* key) { return strictJsonStringList(j, key); }
Json compassListJson(const QStringList& l) { return stringListJson(l); }

}  // namespace

Json StoryBible::toJson() const {
  return Json{{"core_theme", toStd(coreTheme)},       {"genre", toStd(genre)},
              {"target_audience", toStd(targetAudience)}, {"tone", toStd(tone)},
              {"core_conflict", toStd(coreConflict)}, {"ending_vision", toStd(endingVision)},
              {"taboos", compassListJson(taboos)},           {"must_haves", compassListJson(mustHaves)}};
}

// Null counts as a bible not yet filled in and gives the defaults; any other value that is not an
// object throws, which CreativeCompassStore::read() is there to catch.
StoryBible StoryBible::fromJson(const Json& j) {
  StoryBible b;
  if (j.is_null()) return b;
  if (!j.is_object()) throw PipelineFormatError("author_intent is not an object");
  b.coreTheme = textField(j, "core_theme");
  b.genre = textField(j, "genre");
  b.targetAudience = textField(j, "target_audience");
  b.tone = textField(j, "tone");
  b.coreConflict = textField(j, "core_conflict");
  b.endingVision = textField(j, "ending_vision");
  b.taboos = listField(j, "taboos");
  b.mustHaves = listField(j, "must_haves");
  return b;
}

// Gives one line per filled field, in a fixed order. With all fields empty the result is an empty
// string, not a set of bare labels, and so the section drops out of the prompt.
QString StoryBible::promptText() const {
  QStringList lines;
  auto add = [&](const QString& label, const QString& v) {
    if (!v.isEmpty()) lines << label + v;
  };
  add(QStringLiteral("核心主题: "), coreTheme);
  add(QStringLiteral("类型: "), genre);
  add(QStringLiteral("目标读者: "), targetAudience);
  add(QStringLiteral("基调: "), tone);
  add(QStringLiteral("核心冲突: "), coreConflict);
  add(QStringLiteral("结局愿景: "), endingVision);
  if (!taboos.isEmpty()) lines << QStringLiteral("禁忌: ") + taboos.join(QStringLiteral("、"));
  if (!mustHaves.isEmpty()) lines << QStringLiteral("必须包含: ") + mustHaves.join(QStringLiteral("、"));
  return lines.join(u'\n');
}

Json ArcPlan::toJson() const {
  Json j{{"arc_goal", toStd(arcGoal)},
         {"arc_phase", toStd(arcPhase)},
         {"emotional_target", toStd(emotionalTarget)},
         {"pacing_directive", toStd(pacingDirective)},
         {"hard_constraints", compassListJson(hardConstraints)},
         {"priority_queue", compassListJson(priorityQueue)}};
  // The key is left out when there is no time, and fromJson() takes a missing key as unset, so an
  // unset time survives writing and reading back.
  if (updatedAt) j["updated_at"] = toStd(localTimeText(*updatedAt));
  return j;
}

ArcPlan ArcPlan::fromJson(const Json& j) {
  ArcPlan a;
  if (j.is_null()) return a;
  if (!j.is_object()) throw PipelineFormatError("current_focus is not an object");
  a.arcGoal = textField(j, "arc_goal");
  a.arcPhase = textField(j, "arc_phase");
  a.emotionalTarget = textField(j, "emotional_target");
  a.pacingDirective = textField(j, "pacing_directive");
  a.hardConstraints = listField(j, "hard_constraints");
  a.priorityQueue = listField(j, "priority_queue");
  const QString updated = textField(j, "updated_at");
  // Missing and null both leave updatedAt unset. Once a value is there it has to parse, or the
  // whole plan is refused.
  if (j.contains("updated_at") && !j["updated_at"].is_null()) {
    const QDateTime t = parseTimeText(updated);
    if (!t.isValid()) throw PipelineFormatError("updated_at is no date-time");
    a.updatedAt = t;
  }
  return a;
}

QString ArcPlan::promptText() const {
  QStringList parts;
  auto add = [&](const QString& label, const QString& v) {
    if (!v.isEmpty()) parts << label + v;
  };
  add(QStringLiteral("当前篇章目标: "), arcGoal);
  add(QStringLiteral("篇章阶段: "), arcPhase);
  add(QStringLiteral("情感目标: "), emotionalTarget);
  add(QStringLiteral("节奏: "), pacingDirective);
  // The whole list becomes one part, its heading and its indented lines already joined, so the
  // final join keeps them together.
  if (!hardConstraints.isEmpty()) {
    QStringList l;
    for (const auto& c : hardConstraints) l << QStringLiteral("  - ") + c;
    parts << QStringLiteral("硬约束:\n") + l.join(u'\n');
  }
  if (!priorityQueue.isEmpty()) {
    QStringList l;
    // arg() is applied to the literal before the item is appended, so a "%1" inside an item's own
    // text stays as it is. Numbering starts at 1 for the reader.
    for (int i = 0; i < priorityQueue.size(); ++i) l << QStringLiteral("  %1. ").arg(i + 1) + priorityQueue[i];
    parts << QStringLiteral("优先级:\n") + l.join(u'\n');
  }
  return parts.join(u'\n');
}

Json CreativeCompass::toJson() const {
  return Json{{"author_intent", storyBible.toJson()}, {"current_focus", arcPlan.toJson()}};
}

CreativeCompass CreativeCompass::fromJson(const Json& j) {
  if (!j.is_object()) throw PipelineFormatError("compass is not an object");
  CreativeCompass c;
  // A missing half is passed on as null and becomes a default one, so a file with only one of the
  // two keys still loads.
  c.storyBible = StoryBible::fromJson(j.contains("author_intent") ? j["author_intent"] : Json());
  c.arcPlan = ArcPlan::fromJson(j.contains("current_focus") ? j["current_focus"] : Json());
  return c;
}

CreativeCompassStore::CreativeCompassStore(const QString& rootPath)
    : path_(pipelinePath(rootPath, QStringLiteral("runtime/creative_compass.json"))) {}

// A file that can't be read, bytes that don't parse and a std::exception from fromJson() all give
// the same default compass, so the caller can't tell them apart. One refused field discards both
// halves, not just its own.
CreativeCompass CreativeCompassStore::read() const {
  const auto bytes = readFileBytes(path_);
  const auto json = bytes ? parseJson(*bytes) : std::nullopt;
  if (!json) return {};
  try {
    return CreativeCompass::fromJson(*json);
  } catch (const std::exception&) {
    return {};
  }
}

Json MarketTrendItem::toJson() const {
  return Json{{"title", toStd(title)},   {"platform", toStd(platform)}, {"genre", toStd(genre)},
              {"rank", rank},            {"heat_score", heatScore},     {"tags", compassListJson(tags)},
              {"author", toStd(author)}, {"word_count", wordCount}};
}

MarketTrendItem MarketTrendItem::fromJson(const Json& j) {
  MarketTrendItem t;
  t.title = jsonString(j, {"title"});
  t.platform = jsonString(j, {"platform"});
  t.genre = jsonString(j, {"genre"});
  t.author = jsonString(j, {"author"});
  t.rank = jsonInt(j, {"rank"});
  t.heatScore = jsonInt(j, {"heat_score"});
  t.wordCount = jsonInt(j, {"word_count"});
  t.tags = jsonStringList(j, {"tags"});
  return t;
}

Json MarketReport::toJson() const {
  Json trendList = Json::array();
  for (const auto& t : trends) trendList.push_back(t.toJson());
  return Json{{"platform", toStd(platform)},
              {"genre", toStd(genre)},
              {"fetched_at", toStd(localTimeText(fetchedAt))},
              {"trends", trendList},
              {"avg_chapter_words", avgChapterWords},
              {"hot_tags", compassListJson(hotTags)},
              {"source", toStd(source)}};
}

MarketReport MarketReport::fromJson(const Json& j) {
  MarketReport r;
  r.platform = jsonString(j, {"platform"});
  r.genre = jsonString(j, {"genre"});
  const QDateTime t = parseTimeText(jsonString(j, {"fetched_at"}));
  // A time that doesn't parse is replaced by the current one, so fetchedAt is valid for the date
  // line of the prompt block, though it then shows the day of reading.
  r.fetchedAt = t.isValid() ? t : QDateTime::currentDateTime();
  // Anything but an array leaves the trends empty, and entries that are not objects are skipped,
  // so one bad entry doesn't cost the rest of the report.
  if (const Json* list = jsonField(j, {"trends"}); list && list->is_array())
    for (const auto& item : *list)
      if (item.is_object()) r.trends << MarketTrendItem::fromJson(item);
  r.avgChapterWords = jsonInt(j, {"avg_chapter_words"});
  r.hotTags = jsonStringList(j, {"hot_tags"});
  r.source = jsonString(j, {"source"}, QStringLiteral("api"));
  return r;
}

// Builds the cache file's base name. Characters outside ASCII letters, digits, the underscore and
// U+4E00 to U+9FFF become underscores: "A/B" and "x y" give "A_B_x_y". Slashes and dots therefore
// never reach the path, but names differing only in such characters share one key. Changing the
// pattern changes which files are found.
QString marketReportKey(const QString& platform, const QString& genre) {
  static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9_\\x{4E00}-\\x{9FFF}]"));
  QString key = platform + u'_' + genre;
  key.replace(other, QStringLiteral("_"));
  return key;
}

QString marketIntelligenceBlock(const std::optional<MarketReport>& report) {
  if (!report) return {};
  const MarketReport& r = *report;
  QString out = QStringLiteral("【市场情报】\n");
  if (r.isSampleData())
    out += QStringLiteral("数据来源: 内置样例数据（最后更新 ") + r.fetchedAt.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral("）\n");
  out += QStringLiteral("平台: ") + r.platform + QStringLiteral(" | 题材: ") + r.genre + u'\n';
  // Zero or less is taken as no figure and prints no line.
  if (r.avgChapterWords > 0) out += QStringLiteral("同类型平均章长: %1 字\n").arg(r.avgChapterWords);
  if (!r.hotTags.isEmpty()) out += QStringLiteral("当前热门标签: ") + r.hotTags.join(QStringLiteral("、")) + u'\n';
  if (!r.trends.isEmpty()) {
    out += QStringLiteral("热门作品 TOP%1:\n").arg(r.trends.size());
    // Lists at most five works in their stored order; the number in front is the work's own rank,
    // not its place in this loop.
    for (int i = 0; i < r.trends.size() && i < 5; ++i) {
      const auto& t = r.trends[i];
      QString line = QStringLiteral("  %1. ").arg(t.rank) + t.title;
      if (!t.tags.isEmpty()) line += QStringLiteral(" [") + t.tags.join(u'/') + u']';
      out += line + u'\n';
    }
  }
  while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
  return out;
}

QString marketContextFor(const QString& projectRoot, const QString& marketCacheFolder) {
  try {
    const auto bytes = readFileBytes(pipelinePath(projectRoot, QStringLiteral("project.json")));
    if (!bytes) return {};
    const auto json = parseJson(*bytes);
    if (!json || !json->is_object()) return {};
    QString platform, genre;
    // Pairs each key with the variable it fills. A missing or null key leaves that variable empty
    // for the defaults below, while a value of another type ends the call without market text.
    for (auto [key, out] : {std::pair{"targetPlatform", &platform}, std::pair{"genre", &genre}}) {
      if (!json->contains(key) || (*json)[key].is_null()) continue;
      if (!(*json)[key].is_string()) return {};
      *out = fromStd((*json)[key].get<std::string>());
    }
    // Has to come before the defaults: a project that names neither gets no market text, while one
    // that names only a genre is paired with the default platform.
    if (platform.isEmpty() && genre.isEmpty()) return {};
    if (platform.isEmpty()) platform = QStringLiteral("起点");
    if (genre.isEmpty()) genre = QStringLiteral("玄幻");
    // An empty folder would turn the path below into one at the file system's root.
    if (marketCacheFolder.isEmpty()) return {};
    const auto report = readFileBytes(marketCacheFolder + u'/' + marketReportKey(platform, genre) + QStringLiteral(".json"));
    const auto reportJson = report ? parseJson(*report) : std::nullopt;
    if (!reportJson || !reportJson->is_object()) return marketIntelligenceBlock(std::nullopt);
    return marketIntelligenceBlock(MarketReport::fromJson(*reportJson));
  } catch (const std::exception&) {
    // Market text is an extra: a failure here yields an empty string, and the chapter prompt
    // simply goes without that section.
    return {};
  }
}

}  // namespace pnd
