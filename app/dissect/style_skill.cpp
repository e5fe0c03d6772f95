/*
 * Distils a writing style from a sample by way of a language model and stores it as a skill.
 * requestStyleAnalysis sends the prompt and the sample, and parseStyleAnalysis turns the reply
 * into a StyleAnalysis, from JSON where it can and as plain prose otherwise. That analysis is
 * rendered as SKILL.md, and toProfile gives the StyleProfile whose toJson is the machine-readable
 * form. saveStyleSkill takes the finished texts and an id and puts them into the skill folder. A
 * blank reply and a failed installation raise DocxImportError.
 */
#include "dissect/style_skill.h"

#include "core/text.h"
#include "skills/skill_store.h"
#include "tools/quick_tool.h"
#include "transfer/document_import.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <limits>

namespace pnd {

namespace {

// A missing key and a value of another type both read as empty, so the callers need one test.
QString str(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return trimmed(fromStd(it->get<std::string>()));
}

// A string split at runs of line feeds and semicolons, or an array's
// non-empty strings; anything else gives nothing.
QStringList textList(const Json* value) {
  QStringList out;
  if (!value) return out;
  if (value->is_string()) {
    // Both the full-width and the ASCII semicolon separate: "短句；少形容;多对话" gives three entries.
    static const QRegularExpression seps(QStringLiteral("[\\n；;]+"));
    for (const QString& piece : fromStd(value->get<std::string>()).split(seps)) {
      const QString t = trimmed(piece);
      if (!t.isEmpty()) out << t;
    }
  } else if (value->is_array()) {
    for (const Json& e : *value)
      if (e.is_string()) {
        const QString t = trimmed(fromStd(e.get<std::string>()));
        if (!t.isEmpty()) out << t;
      }
  }
  return out;
}

// The pointer leads into obj and holds as long as obj lives unchanged. A key holding JSON null
// gives a pointer, not nullptr, so the callers check the type as well.
const Json* member(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Accepts several forms a reply may use for a length: 18, 18.6 and "约18字" read as 18, and "15~20"
// as 15, the first run of digits. What holds no number reads as 0, for which the renderers write
// no sentence length; values too large are capped at the ends of qint64.
qint64 integerOf(const Json* value) {
  if (!value) return 0;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) return qint64(std::min<uint64_t>(value->get<uint64_t>(), INT64_MAX));
    return value->get<int64_t>();
  }
  if (value->is_number_float()) {
    const double d = std::trunc(value->get<double>());
    if (!std::isfinite(d)) return 0;
    // The bounds lie just inside the qint64 range of about 9.22e18, since converting a double
    // beyond it is undefined.
    if (d >= 9.2e18) return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18) return std::numeric_limits<qint64>::min();
    return qint64(d);
  }
  if (value->is_string()) {
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const auto m = digits.match(fromStd(value->get<std::string>()));
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const qint64 v = m.captured(0).toLongLong(&ok);
    // The match holds digits only, so a failed conversion means overflow.
    return ok ? v : std::numeric_limits<qint64>::max();
  }
  return 0;
}

// Trimmed; longer than n code units: the first n and "…".
QString clip(const QString& text, qsizetype n) {
  const QString t = trimmed(text);
  return t.size() <= n ? t : cutUtf16(t, n) + QStringLiteral("…");
}

// Swaps white-space characters one for one and does not fold runs; what matters is that no line
// break is left in a front-matter field or a quoted line.
QString oneLine(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (isEcmaSpace(c.unicode())) c = u' ';
  return trimmed(out);
}

// A front-matter value: one line, and no run of three dashes that a reader
// could take for the end of the front matter.
QString frontMatterValue(const QString& text) {
  static const QRegularExpression dashes(QStringLiteral("-{3,}"));
  return oneLine(text).replace(dashes, QStringLiteral("—"));
}

Json stringArray(const QStringList& list) {
  // An explicit array, because a default Json is null and an empty list has to be written as [].
  Json a = Json::array();
  for (const QString& s : list) a.push_back(toStd(s));
  return a;
}

}  // namespace

// Makes a skill id from the style's name: kept are ASCII digits and letters and two blocks of
// Chinese characters; a run of anything else becomes one hyphen, none at the start. "Cold & Dry
// 冷峻" gives "style-cold-dry-冷峻"; a name with nothing to keep gives "style-distilled".
QString styleSkillId(const QString& name) {
  const QString lower = trimmed(name).toLower();
  QString slug;
  for (const char32_t cp : lower.toUcs4()) {
    const bool keep = (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= 0x4E00 && cp <= 0x9FFF) ||
                      (cp >= 0x3400 && cp <= 0x4DBF);
    // The kept ranges lie below 10000 hex, so the cast to one UTF-16 unit loses nothing and the
    // later cut cannot split a surrogate pair.
    if (keep) slug.append(QChar(char16_t(cp)));
    else if (!slug.isEmpty() && !slug.endsWith(u'-')) slug.append(u'-');
  }
  while (slug.endsWith(u'-')) slug.chop(1);
  // The limit is for the slug; with "style-" in front the id has at most 46 units.
  if (slug.size() > 40) slug.truncate(40);
  return slug.isEmpty() ? QStringLiteral("style-distilled") : QStringLiteral("style-") + slug;
}

// The field names in the output section are the ones fromJson looks up, so a field renamed here
// must be renamed there too. The demand for one bare JSON object serves parseStyleAnalysis, which
// cuts from the first to the last brace.
QString styleAnalysisSystemPrompt() {
  static const QString prompt = QStringList{
      QStringLiteral("你是中文网络小说的文体分析师：给你一段小说正文，你要把作者的写作风格拆成一份「照着就能写」的说明书，供别的模型模仿这套风格。"),
      QString(),
      QStringLiteral("一、硬禁令（违反任何一条，这次分析就算失败）"),
      QStringLiteral("1. 不许出现原书的专属信息：书名、作者名、角色名、地名、门派与组织名、专有名词、具体情节、剧情概要、人物设定，一个都不许有。"),
      QStringLiteral("2. 不许整句、整段照抄原文。例子只允许两种形态：① 只描述语言特征本身（如「短句 + 动作动词打头，一句一个动作」）；② 自己写一句中性示意句 —— 不含任何专有名词与情节，并在句尾注明「（示意）」。"),
      QStringLiteral("3. 「用词」那一栏只许给 2 字以上的通用词或短语（如「蓦地」「半晌」）：不许含专有名词，不许整句。"),
      QStringLiteral("4. 不许有任何关于这份输入文本的元信息：字数、段数、抽样方式、来源平台、文件名，以及「本书」「这篇小说」「作者」「原文」「样本」这类指代，一个都不许出现。"),
      QStringLiteral("5. 不许废话：问候、总结套话（「希望对你有帮助」「以上就是」）、自我评价、免责声明、与写作风格无关的建议、空泛形容词（「文笔流畅」「语言优美」）全部不要。"),
      QStringLiteral("6. 语气专业、克制、可执行：每条都是能照着写的规则 —— 不写「文笔流畅」，写「多用四到八字短句」。"),
      QString(),
      QStringLiteral("二、怎么分析"),
      QStringLiteral("1. 只写文本里**真实存在**的写法。没有的特征不要写 —— 宁可少写，不许凭题材想当然。"),
      QStringLiteral("2. 只写反复出现的稳定写法；只在一小段里冒过一次的孤立特征不写。"),
      QStringLiteral("3. 数得出来的地方给数字：平均句长、一段几行。"),
      QStringLiteral("4. 全程中文，术语用网文圈的说法（断句、爽点、留白）。"),
      QString(),
      QStringLiteral("三、要写清的六件事"),
      QStringLiteral("1. 用词：偏古风还是口语、爱用哪类词、有没有个人高频词、用不用生僻字。"),
      QStringLiteral("2. 句式：长短句怎么配、爱不爱倒装或省略主语、对话和叙述各占多少。"),
      QStringLiteral("3. 节奏：平均句长、段落长短、一场戏推进多快、张力怎么起落。"),
      QStringLiteral("4. 修辞：常用哪几种、频率多高，各配一句示意句（按禁令 2 的形态 ②）。"),
      QStringLiteral("5. 禁忌：这套风格的边界 —— **绝不会**怎么写（例如「不写大段环境描写」「不用现代网络梗」）。这一栏最重要，它决定模仿得像不像。"),
      QStringLiteral("6. 写法示例：自己写一小段中性示意文字（80 字以内，不含任何专有名词与情节），并说清它为什么代表这套风格。"),
      QString(),
      QStringLiteral("四、输出格式"),
      QStringLiteral("**只输出一个 JSON 对象**：不要任何解释、不要 Markdown 代码块、不要前后缀。下面这些字段一个都不能少，没有内容的给空数组："),
      QString(),
      QStringLiteral("{"),
      QStringLiteral("  \"description\": \"一句话总述这套风格（40 字以内）\","),
      QStringLiteral("  \"sentencePatterns\": [\"句式特征，2~6 条\"],"),
      QStringLiteral("  \"vocabulary\": ["),
      QStringLiteral("    {\"trait\": \"用词特征\", \"examples\": [\"2 字以上的通用词或短语，不许含专有名词、不许整句\"], \"frequency\": \"高频/中频/偶尔\"}"),
      QStringLiteral("  ],"),
      QStringLiteral("  \"rhythm\": {"),
      QStringLiteral("    \"avgSentenceLength\": 18,"),
      QStringLiteral("    \"paragraphLength\": \"段落长度特征（如：一段 2~4 句，少有过十行的长段）\","),
      QStringLiteral("    \"pacing\": \"叙事节奏（如：紧凑，一场戏只推一件事）\","),
      QStringLiteral("    \"tensionCurve\": \"张力曲线（如：波浪式，三五段一个小反转）\""),
      QStringLiteral("  },"),
      QStringLiteral("  \"rhetoricPreferences\": ["),
      QStringLiteral("    {\"name\": \"修辞名（如：比喻）\", \"frequency\": \"高频/中频/偶尔\", \"example\": \"自己写的中性示意句，句尾注明「（示意）」\"}"),
      QStringLiteral("  ],"),
      QStringLiteral("  \"taboos\": [\"这套风格不会出现的东西，2~5 条\"],"),
      QStringLiteral("  \"samples\": ["),
      QStringLiteral("    {\"text\": \"自己写的中性示意段（80 字以内，不含任何专有名词与情节）\", \"highlight\": \"它为什么代表这套风格\"}"),
      QStringLiteral("  ]"),
      QStringLiteral("}"),
  }.join(u'\n') + u'\n';
  return prompt;
}

// The start and end marks set the sample apart from the instructions. The demand for JSON is
// repeated after the sample, which may be long and stands between it and the system prompt.
QString buildStyleAnalysisRequest(const QString& sampleText, const QString& name) {
  return QStringLiteral("【风格名称】") + name + QStringLiteral("\n\n【待分析文本开始】\n") + sampleText +
         QStringLiteral("\n【待分析文本结束】\n\n请按系统提示的要求分析，只输出那一个 JSON 对象。");
}

// Takes what it can use and leaves the rest at its defaults. Entries of the three object lists may
// also be bare strings, a string standing for the main field: trait, name or text. An object whose
// main field is empty is dropped, so the renderers get no nameless entries from here.
StyleAnalysis StyleAnalysis::fromJson(const Json& o) {
  StyleAnalysis a;
  a.description = str(o, "description");
  a.sentencePatterns = textList(member(o, "sentencePatterns"));
  a.taboos = textList(member(o, "taboos"));
  if (const Json* v = member(o, "vocabulary"); v && v->is_array()) {
    for (const Json& e : *v) {
      if (e.is_string()) {
        const QString t = trimmed(fromStd(e.get<std::string>()));
        if (!t.isEmpty()) a.vocabulary.append({t, {}, {}});
      } else if (e.is_object()) {
        VocabularyTrait t{str(e, "trait"), textList(member(e, "examples")), str(e, "frequency")};
        if (!t.trait.isEmpty()) a.vocabulary.append(std::move(t));
      }
    }
  }
  if (const Json* r = member(o, "rhythm"); r && r->is_object()) {
    a.rhythm.avgSentenceLength = integerOf(member(*r, "avgSentenceLength"));
    a.rhythm.paragraphLength = str(*r, "paragraphLength");
    a.rhythm.pacing = str(*r, "pacing");
    a.rhythm.tensionCurve = str(*r, "tensionCurve");
  }
  if (const Json* v = member(o, "rhetoricPreferences"); v && v->is_array()) {
    for (const Json& e : *v) {
      if (e.is_string()) {
        const QString t = trimmed(fromStd(e.get<std::string>()));
        if (!t.isEmpty()) a.rhetoricPreferences.append({t, {}, {}});
      } else if (e.is_object()) {
        RhetoricPreference p{str(e, "name"), str(e, "frequency"), str(e, "example")};
        // The vocabulary part of the prompt uses a list named examples; if a reply does the same
        // here, its first example is kept.
        if (p.example.isEmpty()) {
          const QStringList examples = textList(member(e, "examples"));
          if (!examples.isEmpty()) p.example = examples.first();
        }
        if (!p.name.isEmpty()) a.rhetoricPreferences.append(std::move(p));
      }
    }
  }
  if (const Json* v = member(o, "samples"); v && v->is_array()) {
    for (const Json& e : *v) {
      if (e.is_string()) {
        const QString t = trimmed(fromStd(e.get<std::string>()));
        if (!t.isEmpty()) a.samples.append({t, {}});
      } else if (e.is_object()) {
        QString text = str(e, "text");
        // content and note are accepted in place of text and highlight, which win when both are
        // there.
        if (text.isEmpty()) text = str(e, "content");
        QString highlight = str(e, "highlight");
        if (highlight.isEmpty()) highlight = str(e, "note");
        if (!text.isEmpty()) a.samples.append({text, highlight});
      }
    }
  }
  return a;
}

// Keeps a reply that gave no usable JSON. The first non-blank line, without its Markdown hashes,
// becomes the description ("## 冷峻短句" gives "冷峻短句"), the clipped reply becomes the one sample, and
// the whole trimmed text goes to rawText for the appendix of SKILL.md.
StyleAnalysis StyleAnalysis::fromRawReply(const QString& reply) {
  StyleAnalysis a;
  static const QRegularExpression hashes = ecmaRegex(QStringLiteral("^#+\\s*"));
  for (const QString& line : reply.split(u'\n')) {
    const QString t = trimmed(line);
    if (t.isEmpty()) continue;
    a.description = clip(QString(t).remove(hashes), 80);
    break;
  }
  a.samples.append({clip(reply, 1200), QStringLiteral("模型这次直接给的分析正文")});
  a.rawText = trimmed(reply);
  return a;
}

// rhythm is not asked: a reply that holds nothing but rhythm counts as empty, and
// parseStyleAnalysis then reads it as prose.
bool StyleAnalysis::isEmpty() const {
  return description.isEmpty() && sentencePatterns.isEmpty() && vocabulary.isEmpty() &&
         rhetoricPreferences.isEmpty() && taboos.isEmpty() && samples.isEmpty() && trimmed(rawText).isEmpty();
}

// taboos and rawText are not handed over; renderSkillMd takes them from the analysis itself.
StyleProfile StyleAnalysis::toProfile(const QString& name, qint64 sourceWordCount, const QString& id) const {
  StyleProfile p;
  p.id = id;
  p.name = name;
  p.sentencePatterns = sentencePatterns;
  p.vocabulary = vocabulary;
  p.rhythm = rhythm;
  p.rhetoricPreferences = rhetoricPreferences;
  p.samples = samples;
  p.description = description;
  p.sourceWordCount = sourceWordCount;
  p.createdAt = MicroTime::now();
  // Copied rather than read from the clock again, so a new profile has two equal times.
  p.updatedAt = p.createdAt;
  return p;
}

// A blank reply throws; other replies give a result. Text without braces, broken JSON, an object
// without known content and an exception in fromJson all end in fromRawReply.
StyleAnalysis parseStyleAnalysis(const QString& reply) {
  const QString text = trimmed(reply);
  if (text.isEmpty())
    throw DocxImportError(QStringLiteral("模型这次没有返回任何内容，点「重新生成」再试一次。"));
  // From the first opening to the last closing brace, so a code fence or a sentence around the
  // object falls away. Without a closing brace close is -1 and the test below fails.
  const qsizetype open = text.indexOf(u'{');
  const qsizetype close = text.lastIndexOf(u'}');
  if (open >= 0 && open < close) {
    const auto json = parseJson(text.mid(open, close - open + 1).toUtf8());
    if (json && json->is_object()) {
      try {
        StyleAnalysis a = StyleAnalysis::fromJson(*json);
        if (!a.isEmpty()) return a;
      } catch (...) {
        // A member of an unexpected shape: read the reply as prose.
      }
    }
  }
  return StyleAnalysis::fromRawReply(text);
}

QString styleProfileTime(const MicroTime& t) {
  // toIsoLocal: 2026-03-01T16:15:30.123456+08:00; the zone is left out.
  QString s = t.toIsoLocal().left(26);
  // Left are date, time and six fraction digits, 26 characters. Microseconds of 000 are cut:
  // .123000 becomes .123, while .123456 stays.
  if (s.endsWith(QStringLiteral("000"))) s.chop(3);
  return s;
}

// Writes empty strings and lists too, so a reader finds the same keys in each profile. The times
// go through styleProfileTime and carry no zone.
Json StyleProfile::toJson() const {
  Json o = Json::object();
  o["id"] = toStd(id);
  o["name"] = toStd(name);
  o["sentencePatterns"] = stringArray(sentencePatterns);
  Json vocab = Json::array();
  for (const VocabularyTrait& t : vocabulary) {
    Json e = Json::object();
    e["trait"] = toStd(t.trait);
    e["examples"] = stringArray(t.examples);
    e["frequency"] = toStd(t.frequency);
    vocab.push_back(std::move(e));
  }
  o["vocabulary"] = std::move(vocab);
  Json r = Json::object();
  r["avgSentenceLength"] = rhythm.avgSentenceLength;
  r["paragraphLength"] = toStd(rhythm.paragraphLength);
  r["pacing"] = toStd(rhythm.pacing);
  r["tensionCurve"] = toStd(rhythm.tensionCurve);
  o["rhythm"] = std::move(r);
  Json rhetoric = Json::array();
  for (const RhetoricPreference& p : rhetoricPreferences) {
    Json e = Json::object();
    e["name"] = toStd(p.name);
    e["frequency"] = toStd(p.frequency);
    e["example"] = toStd(p.example);
    rhetoric.push_back(std::move(e));
  }
  o["rhetoricPreferences"] = std::move(rhetoric);
  Json samplesJson = Json::array();
  for (const StyleSample& s : samples) {
    Json e = Json::object();
    e["text"] = toStd(s.text);
    e["highlight"] = toStd(s.highlight);
    samplesJson.push_back(std::move(e));
  }
  o["samples"] = std::move(samplesJson);
  o["description"] = toStd(description);
  o["sourceWordCount"] = sourceWordCount;
  o["createdAt"] = toStd(styleProfileTime(createdAt));
  o["updatedAt"] = toStd(styleProfileTime(updatedAt));
  return o;
}

// Lists at most the first 10 traits and 5 rhetoric names and leaves empty parts out; with nothing
// known the heading line stands alone.
QString renderQuickConstraints(const StyleProfile& p) {
  QStringList lines{QStringLiteral("【风格约束 — 续写必须遵守】")};
  if (!p.description.isEmpty()) lines << QStringLiteral("风格总述: ") + p.description;
  if (!p.sentencePatterns.isEmpty()) lines << QStringLiteral("句式: ") + p.sentencePatterns.join(QStringLiteral("、"));
  if (!p.vocabulary.isEmpty()) {
    QStringList traits;
    for (qsizetype i = 0; i < p.vocabulary.size() && i < 10; ++i) traits << p.vocabulary[i].trait;
    lines << QStringLiteral("用词: ") + traits.join(QStringLiteral("、"));
  }
  // Without a sentence length the whole rhythm line goes, paragraph length included. The number is
  // filled in before the text, so a percent sign in the paragraph text is not taken for a
  // placeholder.
  if (p.rhythm.avgSentenceLength > 0)
    lines << QStringLiteral("节奏: 平均句长%1字, 段落长度%2").arg(p.rhythm.avgSentenceLength).arg(p.rhythm.paragraphLength);
  if (!p.rhetoricPreferences.isEmpty()) {
    QStringList names;
    for (qsizetype i = 0; i < p.rhetoricPreferences.size() && i < 5; ++i) names << p.rhetoricPreferences[i].name;
    lines << QStringLiteral("修辞偏好: ") + names.join(QStringLiteral("、"));
  }
  return lines.join(u'\n');
}

// Joins three sources: the quick block comes from a profile built here, the six sections from the
// analysis's own fields, and the usage notes are fixed. A section without content gets a
// placeholder line, so the numbering holds. The front matter has to open the file, which is why it
// goes into the list first.
QString StyleAnalysis::renderSkillMd(const QString& name, qint64 sourceWordCount) const {
  const StyleProfile profile = toProfile(name, sourceWordCount);
  QStringList l;
  const QString desc = trimmed(description);
  l << QStringLiteral("---") << QStringLiteral("name: ") + frontMatterValue(name)
    << QStringLiteral("description: ") +
           frontMatterValue(desc.isEmpty() ? name + QStringLiteral(" —— 一套可复用的写作风格约束") : desc)
    << QStringLiteral("type: lightweight") << QStringLiteral("---") << QString() << QStringLiteral("# ") + name
    << QString() << QStringLiteral("> 这是一份**写作风格说明书**：写这种味道的文字时，逐条照着下面的约束来。") << QString()
    << QStringLiteral("## 快速约束（可直接贴进写作用的提示词）") << QString() << QStringLiteral("```text")
    << trimmedEnd(renderQuickConstraints(profile)) << QStringLiteral("```") << QString();

  l << QStringLiteral("## 一、用词") << QString();
  if (vocabulary.isEmpty()) l << QStringLiteral("- （没有明显的高频用词特征）");
  for (const VocabularyTrait& t : vocabulary) {
    QString line = QStringLiteral("- ") + t.trait;
    if (!trimmed(t.frequency).isEmpty()) line += QStringLiteral("（") + trimmed(t.frequency) + QStringLiteral("）");
    if (!t.examples.isEmpty()) {
      QStringList wrapped;
      for (const QString& e : t.examples) wrapped << QStringLiteral("「") + e + QStringLiteral("」");
      line += QStringLiteral("：") + wrapped.join(QStringLiteral("、"));
    }
    l << line;
  }

  l << QString() << QStringLiteral("## 二、句式") << QString();
  if (sentencePatterns.isEmpty()) l << QStringLiteral("- （没有明显的句式特征）");
  for (const QString& s : sentencePatterns) l << QStringLiteral("- ") + s;

  l << QString() << QStringLiteral("## 三、节奏") << QString();
  // Collected apart, because the placeholder belongs there only when none of the four values is
  // known.
  QStringList rhythmLines;
  if (rhythm.avgSentenceLength > 0) rhythmLines << QStringLiteral("- 平均句长：约 %1 字").arg(rhythm.avgSentenceLength);
  if (!trimmed(rhythm.paragraphLength).isEmpty()) rhythmLines << QStringLiteral("- 段落长度：") + trimmed(rhythm.paragraphLength);
  if (!trimmed(rhythm.pacing).isEmpty()) rhythmLines << QStringLiteral("- 叙事节奏：") + trimmed(rhythm.pacing);
  if (!trimmed(rhythm.tensionCurve).isEmpty()) rhythmLines << QStringLiteral("- 张力曲线：") + trimmed(rhythm.tensionCurve);
  if (rhythmLines.isEmpty()) rhythmLines << QStringLiteral("- （没有量得出来的节奏特征）");
  l << rhythmLines;

  l << QString() << QStringLiteral("## 四、修辞") << QString();
  if (rhetoricPreferences.isEmpty()) l << QStringLiteral("- （没有明显偏爱的修辞）");
  for (const RhetoricPreference& p : rhetoricPreferences) {
    QString line = QStringLiteral("- ") + p.name;
    if (!trimmed(p.frequency).isEmpty()) line += QStringLiteral("（") + trimmed(p.frequency) + QStringLiteral("）");
    l << line;
    if (!trimmed(p.example).isEmpty()) l << QStringLiteral("  - 例句：「") + trimmed(p.example) + QStringLiteral("」");
  }

  l << QString() << QStringLiteral("## 五、禁忌（这套风格**不会**这么写）") << QString();
  if (taboos.isEmpty()) l << QStringLiteral("- （没提炼出明确的边界，写作时按上面的约束保守处理）");
  for (const QString& t : taboos) l << QStringLiteral("- ") + t;

  l << QString() << QStringLiteral("## 六、示例") << QString();
  if (samples.isEmpty()) l << QStringLiteral("- （这次没有可给的示意）");
  for (const StyleSample& s : samples) {
    // A line break inside the sample would leave the block quote, hence oneLine. The bare ">"
    // keeps text and highlight in one quote as two paragraphs.
    l << QStringLiteral("> ") + oneLine(s.text);
    if (!trimmed(s.highlight).isEmpty()) l << QStringLiteral(">") << QStringLiteral("> —— ") + oneLine(s.highlight);
    l << QString();
  }

  // fromRawReply fills rawText and fromJson does not, so the appendix comes with prose replies.
  if (!trimmed(rawText).isEmpty())
    l << QStringLiteral("## 附：模型这次给的分析正文（没按结构返回，原样保留）") << QString() << trimmed(rawText) << QString();
  l << QStringLiteral("## 怎么用") << QString()
    << QStringLiteral("1. 续写 / 改稿时，把「快速约束」那一块贴进提示词，必要时再补上「禁忌」。")
    << QStringLiteral("2. 想要更细的例句，翻上面的「用词 / 修辞 / 示例」三栏。")
    << QStringLiteral("3. 机器可读的那一份在同目录 references/style-profile.json（别的工具也用得上）。");
  return l.join(u'\n') + u'\n';
}

// The texts are taken by value, so the coroutine owns them while it waits. A blank reply leaves
// through parseStyleAnalysis as DocxImportError.
QCoro::Task<StyleAnalysis> requestStyleAnalysis(QString sampleText, QString name, CancelToken cancel) {
  auto asking = runQuickTool(3000, styleAnalysisSystemPrompt(), QuickTool::styleDistill,
                             buildStyleAnalysisRequest(sampleText, name), 0.4, std::move(cancel));
  const QString reply = co_await std::move(asking);
  co_return parseStyleAnalysis(reply);
}

// The order matters: locate the folder, check whose it is, install SKILL.md, then add the profile
// file. Up to and including the installation a failure is thrown and the caller gets no result.
// The store is held as a bare pointer across the waits, so it must live until the task is done.
QCoro::Task<SavedStyleSkill> saveStyleSkill(SkillStore* store, QString projectId, QString profileJson,
                                            QString skillMd, QString skillId) {
  const QString storageFailure =
      QStringLiteral("SKILL.md 没能写进技能目录 —— 去「设置 → 本地数据」看存储位置能不能写，再试一次。");
  if (!store) throw DocxImportError(storageFailure);
  auto locating = store->skillFolder(skillId);
  const auto folder = co_await std::move(locating);
  if (folder.isFailure()) throw DocxImportError(storageFailure);
  // A folder of that name that no install put there (the writer's own, a
  // copied one) is never replaced by a distillation.
  if (QFileInfo::exists(folder.value())) {
    // An install record marks a folder that an earlier installation made, and such a folder may be
    // replaced.
    auto reading = store->readInstallRecord(skillId);
    const auto record = co_await std::move(reading);
    if (!record)
      throw DocxImportError(QStringLiteral("技能目录里已经有「%1」（不是蒸馏出来的），没有覆盖它 —— 换个风格名再试。")
                                .arg(skillId));
  }
  auto installing = store->installGeneratedSkill(skillMd, projectId, skillId);
  if (!co_await std::move(installing)) throw DocxImportError(storageFailure);
  try {
    auto writing = store->writeSkillFile(skillId, QStringLiteral("references/style-profile.json"), profileJson);
    co_await std::move(writing);
  } catch (...) {
    // The skill stands without its profile file.
  }
  co_return SavedStyleSkill{skillId, QDir::toNativeSeparators(folder.value())};
}

}  // namespace pnd
