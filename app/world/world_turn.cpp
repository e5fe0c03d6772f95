/*
 * Builds the messages sent to the narrator model and takes its text answers apart again. On the
 * way out, buildWorldPrompt joins opening values, memory, a window of the history and the format
 * reminder. On the way back, parseWorldReply handles a finished text and parseStreamingReply a
 * partial one; both go through splitReply, which separates thinking, status modules and story.
 * worldStateOf replays the patches stored in a line's messages, so the world state is computed on
 * each call and not stored here.
 */
#include "world/world_turn.h"

#include "core/log.h"
#include "core/text.h"
#include "world/world_json.h"

#include <QSet>
#include <QUrl>
#include <map>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

const QString kTurnTag = QStringLiteral("[world-chat] ");

// The reply patterns, case-insensitive, "$" at the very end of the text.
const QRegularExpression& re(const char* pattern, bool caseInsensitive = true) {
  // One compiled expression per pattern text for the life of the process.
  // Map nodes stay where they are, so the reference outlives later inserts.
  static thread_local std::map<std::pair<const char*, bool>, QRegularExpression> cache;
  // The key holds the literal's address, not its characters, so pass only string literals: a
  // reused buffer could fetch the wrong expression. Each thread has its own cache, which therefore
  // needs no lock.
  const auto key = std::make_pair(pattern, caseInsensitive);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, ecmaRegex(QString::fromUtf8(pattern), caseInsensitive)).first;
  return it->second;
}

// Needs the closing fence, so a block still streaming in does not match. Group 1, the body, ends
// at the next three backticks, even inside a JSON string.
const QRegularExpression& jsonBlock() { return re(R"(```[ \t]*json[ \t]*\r?\n?([\s\S]*?)```)"); }
const QRegularExpression& trailingJsonBlock() { return re(R"(```[ \t]*json[ \t]*\r?\n?[\s\S]*?```[ \t]*$)"); }
const QRegularExpression& detailsOpen() { return re(R"(<\s*details\b[^>]*>)"); }
const QRegularExpression& detailsClose() { return re(R"(<\s*/\s*details\s*>)"); }
const QRegularExpression& summaryTag() { return re(R"(<\s*summary\b[^>]*>([\s\S]*?)<\s*/\s*summary\s*>)"); }
// Each alternative has a body group and a terminator group, so the bodies are groups 1, 3 and 5.
// The end of the text also terminates, so an unclosed tag makes everything after it thinking.
const QRegularExpression& thinkBlock() {
  return re(
      R"(<\s*think\s*>([\s\S]*?)(<\s*/\s*think\s*>|$)|<\s*thinking\s*>([\s\S]*?)(<\s*/\s*thinking\s*>|$)|<!--\s*thinking\b([\s\S]*?)(-->|$))");
}
const QRegularExpression& thinkClose() { return re(R"(<\s*/\s*think\s*>|<\s*/\s*thinking\s*>)"); }
const QRegularExpression& thinkOpenCut() { return re(R"(<\s*think(ing)?\s*>)"); }
const QRegularExpression& thinkCloseCut() { return re(R"(<\s*/\s*think(ing)?\s*>)"); }
const QRegularExpression& fenceOpen() { return re(R"(```[ \t]*[a-zA-Z]*[ \t]*\r?\n?)", false); }
const QRegularExpression& spaceRun() { return re(R"(\s+)", false); }

QString stripFences(QString text) {
  text.remove(fenceOpen());
  text.remove(QStringLiteral("```"));
  return text;
}

QString collapseSpaces(const QString& text) { return QString(text).replace(spaceRun(), QStringLiteral(" ")); }

QString turnValueText(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return trimmed(fromStd(v.get<std::string>()));
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("是") : QStringLiteral("否");
  if (v.is_number_float() && !std::isfinite(v.get<double>())) return {};
  if (v.is_number()) return QString::fromUtf8(dumpJson(v));
  try {
    return QString::fromUtf8(dumpJson(v));
  } catch (...) {
    return {};
  }
}

// ---- splitting ----

struct ThinkSplit {
  QString thinking;
  QString rest;
};

// Bodies of several blocks are joined with line breaks, and the text around them closes up as the
// rest. With no opening tag at all, a lone closing tag marks everything before it as thinking:
// "plan", the closing tag and "Hello" give "plan" and "Hello".
ThinkSplit splitThinking(const QString& text) {
  QStringList parts;
  QString rest;
  qsizetype pos = 0;
  bool any = false;
  auto it = thinkBlock().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    any = true;
    for (int group : {1, 3, 5}) {
      if (m.capturedStart(group) >= 0) {
        const QString t = trimmed(m.captured(group));
        if (!t.isEmpty()) parts.append(t);
        break;
      }
    }
    rest += text.mid(pos, m.capturedStart(0) - pos);
    pos = m.capturedEnd(0);
  }
  if (any) {
    rest += text.mid(pos);
  } else {
    const auto close = thinkClose().match(text);
    if (close.hasMatch()) {
      const QString t = trimmed(text.left(close.capturedStart(0)));
      if (!t.isEmpty()) parts.append(t);
      rest = text.mid(close.capturedEnd(0));
    } else {
      rest = text;
    }
  }
  return {parts.join(u'\n'), rest};
}

struct Block {
  qsizetype start;
  qsizetype end;
};

// The complete details blocks, walked as the module scan walks them.
QList<Block> detailBlocks(const QString& text) {
  QList<Block> blocks;
  qsizetype p = 0;
  auto it = detailsOpen().globalMatch(text);
  while (it.hasNext()) {
    const auto open = it.next();
    if (open.capturedStart(0) < p) continue;
    const auto close = detailsClose().match(text, open.capturedEnd(0));
    if (!close.hasMatch()) break;
    const auto inner = detailsOpen().match(text, open.capturedEnd(0));
    // Another opening tag before the close means this one is the outer: it is passed over, and the
    // inner pair becomes the block when the loop reaches it.
    if (inner.hasMatch() && inner.capturedStart(0) < close.capturedStart(0)) continue;
    blocks.append({open.capturedStart(0), close.capturedEnd(0)});
    p = close.capturedEnd(0);
  }
  return blocks;
}

// Blocks with only whitespace between them form a group, and the text is cut where the last group
// but one ends. With A, B and C as blocks, "A B story C" becomes "story C". With fewer than two
// groups the text comes back unchanged.
QString focusLastTurn(const QString& text) {
  const QList<Block> blocks = detailBlocks(text);
  if (blocks.size() < 2) return text;
  QList<QList<Block>> groups;
  for (const Block& b : blocks) {
    if (!groups.isEmpty() && trimmed(text.mid(groups.last().last().end, b.start - groups.last().last().end)).isEmpty())
      groups.last().append(b);
    else
      groups.append({b});
  }
  if (groups.size() < 2) return text;
  const qsizetype s = groups.last().first().start;
  qsizetype e = groups[groups.size() - 2].last().end;
  // Moves the cut forward to the latest match at or before the last group's start; a later match
  // must not push the cut into that group.
  auto latest = [&](const QRegularExpression& pattern, bool useEnd) {
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
      const auto m = it.next();
      const qsizetype at = useEnd ? m.capturedEnd(0) : m.capturedStart(0);
      if (at <= s) e = std::max(e, at);
    }
  };
  latest(thinkCloseCut(), true);
  latest(jsonBlock(), true);
  // An opening tag cuts at its start and not its end, so the tag stays in and splitThinking can
  // still take the whole block out.
  latest(thinkOpenCut(), false);
  return trimmedStart(text.mid(e));
}

bool isHeaderSymbol(char32_t c) {
  return (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2460 && c <= 0x24FF) ||
         (c >= 0x25A0 && c <= 0x25FF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0xFE00 && c <= 0xFE0F);
}

bool isFenceLine(const QString& line) { return trimmed(line).startsWith(QStringLiteral("```")); }

bool isListHeader(const QStringList& lines, qsizetype i) {
  const QString t = trimmed(lines[i]);
  if (t.isEmpty()) return false;
  // Counted in code points, since a symbol above U+FFFF takes two UTF-16 units and the first QChar
  // would be only half of it.
  const QList<uint> points = t.toUcs4();
  if (points.size() > 24 || !isHeaderSymbol(points.first())) return false;
  if (!t.endsWith(u'：') && !t.endsWith(u':')) return false;
  for (qsizetype j = i + 1; j < lines.size(); ++j) {
    const QString next = trimmed(lines[j]);
    if (next.isEmpty()) continue;
    return next.startsWith(u'-') || next.startsWith(u'•') || next.startsWith(u'·') || next.startsWith(u'【');
  }
  return false;
}

// Modules written as lists under a symbol header; false when there is none.
bool listModules(const QString& text, QString* story, QList<WorldStatusBar>* modules) {
  const QStringList lines = text.split(u'\n');
  QList<qsizetype> headers;
  for (qsizetype i = 0; i < lines.size(); ++i)
    if (isListHeader(lines, i)) headers.append(i);
  if (headers.isEmpty()) return false;
  QStringList kept;
  qsizetype from = 0;
  for (qsizetype h = 0; h < headers.size(); ++h) {
    const qsizetype header = headers[h];
    for (qsizetype i = from; i < header; ++i) kept.append(lines[i]);
    const qsizetype nextHeader = h + 1 < headers.size() ? headers[h + 1] : lines.size();
    // The body runs to the next header or the first fence line. For the lines "Story", "★状态：", "-
    // hp 5" and a json fence, the title is "★状态", the body is "- hp 5", and the fence line goes
    // back to the story.
    qsizetype end = header + 1;
    while (end < nextHeader && !isFenceLine(lines[end])) ++end;
    QString title = trimmed(lines[header]);
    if (title.endsWith(u'：') || title.endsWith(u':')) title.chop(1);
    title = trimmed(title);
    QString body = lines.mid(header + 1, end - header - 1).join(u'\n');
    body.remove(trailingJsonBlock());
    QStringList bodyLines;
    for (const QString& l : body.split(u'\n'))
      if (!isFenceLine(l)) bodyLines.append(l);
    modules->append({title, trimmed(bodyLines.join(u'\n'))});
    // A fence ends the body early; what follows it is story text again.
    for (qsizetype i = end; i < nextHeader; ++i) kept.append(lines[i]);
    from = nextHeader;
  }
  for (qsizetype i = from; i < lines.size(); ++i) kept.append(lines[i]);
  *story = kept.join(u'\n');
  return true;
}

struct ModuleScan {
  QString story;
  QList<WorldStatusBar> modules;
  qsizetype tailLength = -1;  // the unfinished details block at the end, -1 when none
};

ModuleScan scanModules(const QString& text) {
  ModuleScan scan;
  qsizetype p = 0;
  auto it = detailsOpen().globalMatch(text);
  while (it.hasNext()) {
    const auto open = it.next();
    if (open.capturedStart(0) < p) continue;
    const auto close = detailsClose().match(text, open.capturedEnd(0));
    if (!close.hasMatch()) {
      // Measured from the opening tag to the end of the text. The append after the loop puts the
      // same characters at the end of the story, which lets splitReply cut them off by length
      // alone.
      scan.tailLength = text.size() - open.capturedStart(0);
      break;
    }
    const auto inner = detailsOpen().match(text, open.capturedEnd(0));
    if (inner.hasMatch() && inner.capturedStart(0) < close.capturedStart(0)) continue;
    scan.story += text.mid(p, open.capturedStart(0) - p);
    const QString innerText = text.mid(open.capturedEnd(0), close.capturedStart(0) - open.capturedEnd(0));
    const auto summary = summaryTag().match(innerText);
    WorldStatusBar bar;
    if (summary.hasMatch()) {
      bar.title = trimmed(summary.captured(1));
      bar.body = trimmed(innerText.mid(summary.capturedEnd(0)));
    } else {
      bar.body = trimmed(innerText);
    }
    scan.modules.append(bar);
    p = close.capturedEnd(0);
  }
  scan.story += text.mid(p);
  // The list form is tried only with no complete and no unfinished details block. listModules
  // rewrites the story, so a tail length measured before would no longer fit its end.
  if (scan.modules.isEmpty() && scan.tailLength < 0) {
    QString story;
    QList<WorldStatusBar> listed;
    if (listModules(scan.story, &story, &listed) && !listed.isEmpty()) {
      scan.story = story;
      scan.modules = listed;
    }
  }
  if (scan.modules.size() >= 2) {
    QList<WorldStatusBar> unique;
    for (qsizetype i = 0; i < scan.modules.size(); ++i) {
      const QString title = trimmed(scan.modules[i].title);
      bool later = false;
      // Of modules with the same trimmed title the last one stays, at its own place: titles A, B,
      // A leave B and the second A. Untitled modules count as equal, so only the last of them is
      // left.
      for (qsizetype j = i + 1; j < scan.modules.size() && !later; ++j) later = trimmed(scan.modules[j].title) == title;
      if (!later) unique.append(scan.modules[i]);
    }
    if (unique.size() > 24) unique = unique.mid(unique.size() - 24);
    scan.modules = unique;
  }
  return scan;
}

const QStringList& echoWords() {
  static const QStringList words{QStringLiteral("思考块"),   QStringLiteral("状态栏模块"), QStringLiteral("json代码块"),
                                 QStringLiteral("输出格式"), QStringLiteral("正文之后"),   QStringLiteral("四段")};
  return words;
}

bool hasEchoWord(const QString& line) {
  return std::any_of(echoWords().begin(), echoWords().end(), [&](const QString& w) { return line.contains(w); });
}

// Removes instructions echoed at the very top: any fence lines, then the unbroken run of lines
// that hold one of the words. The same word further down does no harm to its line.
QString dropEchoedInstructions(const QString& text) {
  const QStringList lines = text.split(u'\n');
  qsizetype first = 0;
  while (first < lines.size() && isFenceLine(lines[first])) ++first;
  if (first >= lines.size() || !hasEchoWord(lines[first])) return text;
  qsizetype end = first;
  while (end < lines.size() && hasEchoWord(lines[end])) ++end;
  return lines.mid(end).join(u'\n');
}

struct Split {
  QString story;
  QString thinking;
  QList<WorldStatusBar> modules;
};

// Thinking is taken from the whole input, so it survives when focusLastTurn cuts the text; story
// and modules come from the cut text only.
Split splitReply(const QString& input, bool streaming) {
  const ThinkSplit whole = splitThinking(input);
  QString rest = whole.rest;
  const QString focused = focusLastTurn(input);
  if (focused.size() != input.size()) rest = splitThinking(focused).rest;
  ModuleScan scan = scanModules(rest);
  QString story = scan.story;
  // While streaming, a details block that has not closed yet is hidden; in a finished reply it
  // stays in the story as text.
  if (streaming && scan.tailLength > 0 && story.size() >= scan.tailLength) story.chop(scan.tailLength);
  return {dropEchoedInstructions(story), whole.thinking, scan.modules};
}

WorldReply buildReply(const QString& prose, Json patch, QStringList suggestions, QString summary) {
  const Split split = splitReply(prose, false);
  WorldReply reply;
  reply.prose = trimmed(split.story);
  reply.thinking = split.thinking;
  reply.statusBars = split.modules;
  reply.statePatch = std::move(patch);
  reply.suggestions = std::move(suggestions);
  reply.summary = std::move(summary);
  return reply;
}

}  // namespace

// The key names and the details markup asked for here must match what parseWorldReply,
// stateBlockOf and scanModules use; a key renamed only here would be ignored on reading without a
// log line.
QString worldFormatReminder() {
  return QStringLiteral(
      "【格式提醒 · 必须遵守】正文写完之后**立刻**紧跟一个用三个反引号围起来的 json 代码块（语言标注 json），只含三个键："
      "state_patch / suggestions / summary。这一回合凡是正文里写到的变化（花了钱、换了地方、时间推移、受伤、扬名…）都必须在 "
      "state_patch 里落成数字或字符串；没变就不要写。不要只在正文里写、JSON 里空着。正文与 json **之间**还必须紧跟**全部十个** "
      "`<details><summary>…</summary>…</details>`状态栏模块，一个都不许少（漏一个客户端就画不出那一块）。\u26A0\uFE0F "
      "历史里为了省 token 把状态栏省略了 —— 那**不代表**上一回合没有，更**不代表**这一回合可以不给：每一回合都要照旧给全十个模块。");
}

// Without a card the fields come from the saved values: an object becomes a group with its keys as
// children, one level deep, and each key is its own label.
QList<OpeningField> openingFieldsFor(const WorldLine& line, const WorldCard* card) {
  if (card) return card->openingFields;
  QList<OpeningField> fields;
  for (auto it = line.character.begin(); it != line.character.end(); ++it) {
    OpeningField f;
    f.key = f.label = fromStd(it.key());
    if (it->is_object()) {
      f.kind = OpeningFieldKind::group;
      for (auto c = it->begin(); c != it->end(); ++c) {
        OpeningField child;
        child.key = child.label = fromStd(c.key());
        f.children.append(child);
      }
    }
    fields.append(f);
  }
  return fields;
}

// Lays the opening values over the card's defaults, then applies the narrator patches in message
// order. With default gold 10 and a group that answers gold with blanks and hp with 5, the opening
// state is gold 10, hp 5; a patch with gold 7 and hp null then leaves only gold 7.
Json worldStateOf(const WorldLine& line, const WorldCard* card) {
  const Json defaults = card && card->stateDefaults.is_object() ? card->stateDefaults : Json::object();
  const QList<OpeningField> fields = openingFieldsFor(line, card);
  const Json& values = line.character;
  Json flat = Json::object();
  std::vector<std::string> order;
  for (auto it = defaults.begin(); it != defaults.end(); ++it) order.push_back(it.key());
  auto listed = [&](const std::string& k) { return std::find(order.begin(), order.end(), k) != order.end(); };
  for (const OpeningField& f : fields) {
    const std::string key = toStd(f.key);
    if (f.isGroup()) {
      const auto v = values.find(key);
      if (v != values.end() && v->is_object())
        for (const OpeningField& c : f.children)
          if (const auto cv = v->find(toStd(c.key)); cv != v->end()) flat[toStd(c.key)] = *cv;
      for (const OpeningField& c : f.children)
        if (!listed(toStd(c.key))) order.push_back(toStd(c.key));
    } else if (const auto v = values.find(key); v != values.end()) {
      // A top-level value adds no key to the order, so it reaches the state only if the defaults
      // or a group's children list that key.
      flat[key] = *v;
    }
  }
  Json state = Json::object();
  for (const std::string& key : order) {
    const auto v = flat.find(key);
    bool present = v != flat.end() && !v->is_null();
    if (present && v->is_string() && trimmed(fromStd(v->get<std::string>())).isEmpty()) present = false;
    if (present) {
      state[key] = *v;
    } else if (const auto d = defaults.find(key); d != defaults.end()) {
      state[key] = *d;
    }
  }
  for (const WorldMessage& m : line.messages) {
    if (m.isPlayer() || !m.statePatch.is_object() || m.statePatch.empty()) continue;
    // Patches work on top-level keys: a nested object replaces the old value whole and is not
    // merged into it.
    for (auto it = m.statePatch.begin(); it != m.statePatch.end(); ++it) {
      if (it->is_null())
        state.erase(it.key());
      else
        state[it.key()] = *it;
    }
  }
  return state;
}

QString stateBlockOf(const WorldMessage& message) {
  Json j = Json::object();
  j["state_patch"] = message.statePatch.is_object() ? message.statePatch : Json::object();
  Json list = Json::array();
  for (const QString& s : message.suggestions) list.push_back(toStd(s));
  j["suggestions"] = std::move(list);
  j["summary"] = toStd(message.summary);
  return QStringLiteral("```json\n") + QString::fromUtf8(dumpJson(j)) + QStringLiteral("\n```");
}

// Cuts the closing sentence only if the text begins with the head and nothing but whitespace
// follows the sentence; otherwise the text comes back as it is.
QString stripOpeningInstruction(const QString& text) {
  static const QString head = QStringLiteral("【开局设定】");
  static const QString start = QStringLiteral("请从这一刻开始第一回合。");
  if (!text.startsWith(head)) return text;
  const qsizetype at = text.indexOf(start);
  if (at < 0 || !trimmed(text.mid(at + start.size())).isEmpty()) return text;
  return trimmedEnd(text.left(at));
}

// Gives one line per answered field in form order, then the values that no field names, sorted by
// key so the order is fixed. A group becomes a single line such as "属性：力量 5，敏捷 3".
QString renderOpeningValues(const Json& values, const QList<OpeningField>& fields) {
  QStringList lines;
  QSet<QString> seen;
  auto finish = [&](const QString& line) {
    const QString t = cutUtf16(trimmed(collapseSpaces(line)), 300);
    if (!t.isEmpty()) lines.append(t);
  };
  const Json map = values.is_object() ? values : Json::object();
  for (const OpeningField& f : fields) {
    // Marked before the value is looked at: a group whose value is not an object is skipped and
    // must not come back among the extras.
    seen.insert(f.key);
    const auto v = map.find(toStd(f.key));
    if (f.isGroup()) {
      if (v == map.end() || !v->is_object()) continue;
      QStringList parts;
      for (const OpeningField& c : f.children) {
        const auto cv = v->find(toStd(c.key));
        const QString t = cv == v->end() ? QString() : turnValueText(*cv);
        if (!t.isEmpty()) parts.append(c.label + u' ' + t);
      }
      if (!parts.isEmpty()) finish(f.label + QStringLiteral("：") + parts.join(QStringLiteral("，")));
    } else {
      const QString t = v == map.end() ? QString() : turnValueText(*v);
      if (!t.isEmpty()) finish(f.label + QStringLiteral("：") + t);
    }
  }
  QStringList extra;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (!seen.contains(fromStd(it.key()))) extra.append(fromStd(it.key()));
  std::sort(extra.begin(), extra.end());
  for (const QString& key : extra) {
    const QString t = turnValueText(map[toStd(key)]);
    if (!t.isEmpty()) finish(key + QStringLiteral("：") + t);
  }
  return lines.join(u'\n');
}

// The player's text is appended here behind the reminder, so the history must not already hold it,
// or it goes out twice.
QList<ChatMessage> buildWorldPrompt(const Json& values, const QList<OpeningField>& fields,
                                    const QList<WorldMessage>& history, int depth, const QString& playerText,
                                    const QString& memory) {
  QList<ChatMessage> out;
  const QString memoryBlock =
      memory.isEmpty() ? QString() : QStringLiteral("【长期记忆｜每回合保持一致，不许篡改】\n") + memory;
  const bool hasValues = values.is_object() && !values.empty();
  if (hasValues) {
    QString rendered = renderOpeningValues(values, fields);
    if (rendered.isEmpty()) rendered = QStringLiteral("（这一次没有填写角色信息）");
    QString system = QStringLiteral("【你扮演的玩家角色】\n") + rendered;
    if (!memoryBlock.isEmpty()) system += QStringLiteral("\n\n") + memoryBlock;
    out.append(ChatMessage::system(system));
  } else if (!memoryBlock.isEmpty()) {
    out.append(ChatMessage::system(memoryBlock));
  }
  depth = std::max(depth, 0);
  // Looks at the whole history, not only the window, so the opening sentence is removed even when
  // the narrator's replies lie outside the window.
  const bool narratorAnswered =
      std::any_of(history.begin(), history.end(), [](const WorldMessage& m) { return !m.isPlayer(); });
  if (depth > 0 && !history.isEmpty()) {
    // Depth counts single messages, not pairs: 10 messages with a depth of 4 start at index 6, and
    // a depth above the size starts at 0.
    const qsizetype from = std::max<qsizetype>(0, history.size() - depth);
    for (qsizetype i = from; i < history.size(); ++i) {
      const WorldMessage& m = history[i];
      if (m.isPlayer()) {
        out.append(ChatMessage::user(narratorAnswered ? stripOpeningInstruction(m.content) : m.content));
      } else {
        QString content = m.content;
        // A reply with an empty patch goes out without the block, so its suggestions and summary
        // are not sent either.
        if (m.statePatch.is_object() && !m.statePatch.empty()) content += u'\n' + stateBlockOf(m);
        out.append(ChatMessage::assistant(content));
      }
    }
  }
  out.append(ChatMessage::user(worldFormatReminder() + QStringLiteral("\n\n") + playerText));
  return out;
}

// Returns the message to show, or nothing when the id can be used. Blanks around the id pass
// because worldRelayBaseUrl trims them too. The dot names are refused because percent-encoding
// leaves dots alone, and they would act as path steps.
std::optional<QString> refuseWorldCardId(const QString& cardId) {
  const QString id = trimmed(cardId);
  bool bad = id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..");
  for (const QChar c : id) {
    if (bad) break;
    bad = c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c == u'%' || c.isSpace() || isEcmaSpace(c.unicode()) ||
          c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
  }
  if (!bad) return std::nullopt;
  return QStringLiteral("这张世界卡的编号不合规（空的、带斜杠、问号、井号、百分号、空白或控制字符），没法连到它的世界中继。");
}

// Trailing slashes must go first, or a base ending in "/api/v1/" would miss the suffix test and
// get that part twice. "BASE/api/v1/" with card "c1" gives "BASE/api/v1/world/c1/v1/relay/v1".
QString worldRelayBaseUrl(const QString& apiBase, const QString& cardId) {
  QString base = trimmed(apiBase);
  while (base.endsWith(u'/')) base.chop(1);
  if (base.endsWith(QStringLiteral("/api/v1"))) base.chop(7);
  const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(trimmed(cardId)));
  return base + QStringLiteral("/api/v1") + QStringLiteral("/world/") + segment + QStringLiteral("/v1/relay/v1");
}

EndpointConfig relayEndpointFor(const QString& apiBase, const EndpointConfig& channel, const QString& cardId) {
  return channel.copyWith(std::nullopt, worldRelayBaseUrl(apiBase, cardId));
}

// The last complete json block is the one that counts. If it does not parse, or a key has the
// wrong type, only the affected values stay empty; the prose is accepted either way.
WorldReply parseWorldReply(const QString& text) {
  QList<QRegularExpressionMatch> blocks;
  auto it = jsonBlock().globalMatch(text);
  while (it.hasNext()) blocks.append(it.next());
  if (blocks.isEmpty()) return buildReply(trimmed(stripFences(text)), Json::object(), {}, {});
  const QRegularExpressionMatch& last = blocks.last();
  Json patch = Json::object();
  QStringList suggestions;
  QString summary;
  QString error;
  const QByteArray raw = trimmed(last.captured(1)).toUtf8();
  const auto decoded = parseJson(raw, &error);
  if (!decoded) {
    logLine(kTurnTag, QStringLiteral("尾部 json 块解析失败，正文照收、状态留空：") + error);
  } else if (!decoded->is_object()) {
    logLine(kTurnTag, QStringLiteral("尾部 json 块不是对象，正文照收、状态留空"));
  } else {
    const Json& obj = *decoded;
    if (const auto p = obj.find("state_patch"); p != obj.end() && p->is_object()) patch = *p;
    if (const auto s = obj.find("suggestions"); s != obj.end() && s->is_array()) {
      for (const Json& item : *s) {
        if (suggestions.size() >= 3) break;
        if (!item.is_string()) continue;
        const QString t = collapseSpaces(trimmed(fromStd(item.get<std::string>())));
        if (t.isEmpty()) continue;
        suggestions.append(cutUtf16(t, 40));
      }
    }
    if (const auto s = obj.find("summary"); s != obj.end() && s->is_string())
      summary = cutUtf16(trimmed(fromStd(s->get<std::string>())), 200);
  }
  QString prose = trimmed(text.left(last.capturedStart(0)));
  // Text after the block counts only if nothing stands before it. When the reply is nothing but
  // the block, the next fallback makes its JSON the prose.
  if (prose.isEmpty()) prose = trimmed(text.mid(last.capturedEnd(0)));
  if (prose.isEmpty()) prose = stripFences(text);
  return buildReply(prose, std::move(patch), std::move(suggestions), std::move(summary));
}

// The prose ends at the first fence in the story, because the json block arrives piece by piece
// and would show up half written. State, suggestions and summary are not read here.
StreamingReply parseStreamingReply(const QString& text) {
  const Split split = splitReply(text, true);
  StreamingReply out;
  const qsizetype fence = split.story.indexOf(QStringLiteral("```"));
  out.prose = fence >= 0 ? split.story.left(fence) : split.story;
  out.thinking = split.thinking;
  out.statusBars = split.modules;
  return out;
}

}  // namespace pnd
