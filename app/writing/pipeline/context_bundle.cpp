/*
 * Turns the compass, the chapter's own text, the summaries and a few lists into one context
 * bundle, and the bundle into the two chat messages of a chapter request. build() cuts the sources
 * to their own limits, then passes the bundle to fitToBudget(), which trims further if the
 * estimate is over the budget. The estimate and the messages both come from promptSections(), so a
 * section added there is counted and sent alike.
 */
#include "writing/pipeline/context_bundle.h"

#include "writing/pipeline/pipeline_records.h"

#include <cmath>

namespace pnd {

namespace {
Json listJson(const QStringList& l) { return stringListJson(l); }
}  // namespace

// Keys that have no field in the bundle are written with empty values, so the record has the same
// set of keys for every chapter. The style profile goes out uncut here, while promptSections()
// shortens it.
Json ChapterContextBundle::toJson() const {
  Json j = Json::object();
  j["novel_id"] = toStd(novelId);
  j["chapter_id"] = toStd(chapterId);
  j["author_intent"] = toStd(authorIntent);
  j["creative_focus"] = toStd(creativeFocus);
  j["chapter_goals"] = Json::array();
  j["target_words"] = targetWords;
  j["emotion_arc"] = "";
  j["dramatic_context"] = Json::object();
  j["outline_window"] = listJson(outlineWindow);
  j["current_chapter_summary"] = "";
  j["active_characters"] = Json::array();
  for (const auto& c : activeCharacters) j["active_characters"].push_back(Json{{"name", toStd(c)}});
  j["foreshadowing"] = Json{{"pending", Json::array()}, {"planted", Json::array()}, {"resolved", Json::array()}};
  j["style_profile"] = toStd(styleProfile);
  j["world_rules"] = Json{{"constraints", Json::array()}, {"entities", Json::array()}, {"relations", Json::array()}};
  j["recent_text"] = toStd(recentText);
  j["current_state"] = "";
  j["ledger"] = "";
  j["relationships"] = "";
  j["chapter_summaries"] = toStd(chapterSummaries);
  j["user_instruction"] = toStd(userInstruction);
  j["spoiler_blacklist"] = Json::array();
  j["token_budget"] = tokenBudget;
  j["market_context"] = toStd(marketContext);
  j["strand_constraints"] = "";
  j["rag_context"] = "";
  return j;
}

QList<QPair<QString, QString>> ChapterContextBundle::promptSections() const {
  QList<QPair<QString, QString>> out;
  auto add = [&](const QString& label, const QString& text) {
    if (!text.isEmpty()) out.append({label, text});
  };
  add(QStringLiteral("作者意图"), authorIntent);
  add(QStringLiteral("创作罗盘（当前最高优先级）"), creativeFocus);
  add(QStringLiteral("上文"), recentText);
  add(QStringLiteral("历史章节记忆"), chapterSummaries);
  QStringList outline;
  for (const auto& item : outlineWindow) outline << QStringLiteral("- ") + item;
  add(QStringLiteral("大纲窗口"), outline.join(u'\n'));
  add(QStringLiteral("出场角色"), activeCharacters.join(u'\n'));
  add(QStringLiteral("风格指南"),
      styleProfile.size() > 500 ? styleProfile.left(500) + QStringLiteral("…") : styleProfile);
  add(QStringLiteral("用户指令"), userInstruction);
  add(QStringLiteral("市场情报"), marketContext);
  return out;
}

int64_t ChapterContextBundle::estimateTokens() const {
  int64_t length = 0;
  for (const auto& [label, text] : promptSections()) length += text.size();
  // size() counts UTF-16 units; labels and separators are left out. 12,000 units give 8000, just
  // within a budget of 8000, while 12,001 give 8000.67, rounded to 8001 and so over it.
  return std::llround(double(length) / 1.5);
}

QList<ChatMessage> ChapterContextBundle::chapterMessages() const {
  QStringList texts;
  for (const auto& [label, text] : promptSections()) texts << text;
  // An instruction is sent twice, as the last word to the model here and as one of the system
  // sections. Without one, a stock request with targetWords filled in keeps the user message from
  // being empty.
  const QString user = !userInstruction.isEmpty()
                           ? userInstruction
                           : QStringLiteral("请根据以上上下文续写本章内容，约%1字。").arg(targetWords);
  return {ChatMessage::system(texts.join(QStringLiteral("\n\n"))), ChatMessage::user(user)};
}

ChapterContextBuilder::ChapterContextBuilder(ChapterContextSources sources, CreativeCompass compass, ContextLimits limits)
    : sources_(std::move(sources)), compass_(std::move(compass)), limits_(limits) {}

ChapterContextBundle ChapterContextBuilder::build(const QString& chapterId, const QString& marketContext,
                                                  const QString& projectId, const QString& userInstruction) const {
  ChapterContextBundle b;
  b.novelId = projectId;
  b.chapterId = chapterId;
  b.authorIntent = compass_.storyBible.promptText();
  b.creativeFocus = compass_.arcPlan.promptText();
  // A request on an existing chapter continues it: the model must see where
  // the chapter ends, not where it begins.
  const QString& recent = sources_.recentText;
  // With the default limit of 3000, a text of 3,500 units loses its first 500 and gets a leading
  // ellipsis, 3,001 units in all.
  b.recentText = recent.size() > limits_.recentText ? QStringLiteral("…") + recent.right(limits_.recentText) : recent;
  QStringList lines;
  // The order of the entries matters: fitToBudget() keeps the last lines. It splits at newlines,
  // so a newline inside an entry's text makes two lines there.
  for (const auto& [title, text] : sources_.summaryEntries)
    lines << title + QStringLiteral(": ") +
                 (text.size() > limits_.summaryLine ? text.left(limits_.summaryLine) + QStringLiteral("…") : text);
  b.chapterSummaries = lines.join(u'\n');
  b.outlineWindow = sources_.outlineItems.mid(0, limits_.outlineWindow);
  b.activeCharacters = sources_.activeCharacters.mid(0, limits_.activeCharacters);
  b.userInstruction = userInstruction;
  b.tokenBudget = limits_.tokenBudget;
  b.marketContext = marketContext;
  return fitToBudget(b, limits_.tokenBudget);
}

// Trims in at most two steps, the summaries with the market text first and the recent text second.
// No other section is shortened, so a bundle with long other sections can come back still over the
// budget.
ChapterContextBundle ChapterContextBuilder::fitToBudget(const ChapterContextBundle& bundle, int budget) {
  if (bundle.estimateTokens() <= budget) return bundle;
  ChapterContextBundle b = bundle;
  if (!b.chapterSummaries.isEmpty()) {
    QStringList lines = b.chapterSummaries.split(u'\n');
    if (lines.size() > 3) lines = lines.mid(lines.size() - 3);
    b.chapterSummaries = lines.join(u'\n');
    b.marketContext.clear();
  }
  // Estimated afresh, so the recent text stays whole when the first step was enough. right(1500)
  // also drops the ellipsis build() may have put in front, which leaves just one.
  if (b.estimateTokens() > budget && b.recentText.size() > 1500) {
    b.recentText = QStringLiteral("…") + b.recentText.right(1500);
    b.marketContext.clear();
  }
  return b;
}

}  // namespace pnd
