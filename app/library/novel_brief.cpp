/*
 * Converts the setup answers and the project brief between structs, JSON and prompt text, and
 * supplies the fixed choices of the setup sheet. One table ties each answer's key, label and field
 * together, and saving, loading, the blank test and the prompt all go through it. Reading is
 * lenient: a missing value or one of the wrong type becomes empty, unset or zero instead of an
 * error. The remembered entries are one object shared by the whole process.
 */
#include "library/novel_brief.h"

#include "core/text.h"

#include <array>

namespace pnd {
namespace {

using Field = QString NovelSettingBrief::*;

// One row of the answer table. The field is a pointer to a member, so the same loop can read or
// write any answer through it. The key is what is stored and the label is what the prompt shows; a
// further answer needs a row here, its index in the prompt order and both array sizes raised.
struct Answer {
  const char* key;
  const char16_t* label;
  Field field;
};

// Stored order; each with its label in the kickoff prompt.
const std::array<Answer, 18> kAnswers{{
    {"channel", u"频道", &NovelSettingBrief::channel},
    {"platformStyle", u"是否适应平台风格", &NovelSettingBrief::platformStyle},
    {"protagonist", u"主角", &NovelSettingBrief::protagonist},
    {"premise", u"一句话卖点", &NovelSettingBrief::premise},
    {"supporting", u"其他重要人物", &NovelSettingBrief::supporting},
    {"relation", u"感情线", &NovelSettingBrief::relation},
    {"growth", u"主角的改变", &NovelSettingBrief::growth},
    {"goldenFinger", u"金手指", &NovelSettingBrief::goldenFinger},
    {"worldRule", u"世界观核心规则", &NovelSettingBrief::worldRule},
    {"conflict", u"主线冲突", &NovelSettingBrief::conflict},
    {"hook", u"开篇第一章", &NovelSettingBrief::hook},
    {"ending", u"结局倾向", &NovelSettingBrief::ending},
    {"pov", u"视角与人称", &NovelSettingBrief::pov},
    {"length", u"目标篇幅", &NovelSettingBrief::length},
    {"pace", u"更新节奏", &NovelSettingBrief::pace},
    {"readers", u"写给谁看", &NovelSettingBrief::readers},
    {"comps", u"想对标 / 参考的作品", &NovelSettingBrief::comps},
    {"avoid", u"明确不要", &NovelSettingBrief::avoid},
}};
// The prompt names the selling point before the protagonist.
constexpr std::array<int, 18> kPromptOrder{0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

// The splitter and the joiner share this full-width mark, so a joined text comes apart at the same
// places.
const QString kSemicolon = QStringLiteral("；");

// A value's text form: texts as they are, numbers and booleans as written.
std::optional<QString> textForm(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return fromStd(it->get_ref<const std::string&>());
  // The JSON spelling is used: 12 becomes "12" and true becomes "true". Arrays and objects have no
  // text form.
  if (it->is_number() || it->is_boolean()) return fromStd(it->dump());
  return std::nullopt;
}

// The first key with a text form wins, even when its text is empty: with "title" as "" and "name"
// as "x" the result is empty. A null or an array lets the next key have its turn.
std::optional<QString> firstText(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (auto t = textForm(object, k)) return t;
  return std::nullopt;
}

std::optional<qint64> integerForm(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Only whole JSON numbers count, so 3.0 gives nothing. In a text, surrounding spaces are
  // allowed: " 120 " gives 120, while "12万" gives nothing.
  if (it->is_number_integer()) return it->get<qint64>();
  if (it->is_string()) {
    bool ok = false;
    const qint64 v = fromStd(it->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
    if (ok) return v;
  }
  return std::nullopt;
}

}  // namespace

Json NovelSettingBrief::toJson() const {
  Json j = Json::object();
  for (const Answer& a : kAnswers) j[a.key] = toStd(this->*a.field);
  return j;
}

NovelSettingBrief NovelSettingBrief::fromJson(const Json& json) {
  NovelSettingBrief b;
  for (const Answer& a : kAnswers) b.*a.field = textForm(json, a.key).value_or(QString());
  return b;
}

bool NovelSettingBrief::isBlank() const {
  // An answer of a single space counts as filled here, since nothing is trimmed.
  for (const Answer& a : kAnswers)
    if (a.field != &NovelSettingBrief::pov && !(this->*a.field).isEmpty()) return false;
  return true;
}

QString NovelSettingBrief::toPromptText() const {
  QStringList lines;
  // The numbers are indexes into the answer table, so moving a row there changes the prompt unless
  // the order is adjusted too.
  for (int i : kPromptOrder) {
    const Answer& a = kAnswers[i];
    const QString value = trimmed(this->*a.field);
    if (!value.isEmpty()) lines << QStringLiteral("- ") + QString::fromUtf16(a.label) + QStringLiteral("：") + value;
  }
  return lines.join(u'\n');
}

Json ProjectBrief::toJson() const {
  Json j = Json::object();
  j["title"] = toStd(title);
  j["genreId"] = toStd(genreId);
  j["templateId"] = toStd(templateId);
  // An unset option leaves its key out and so reads back as unset, which an empty text would not.
  if (targetPlatform) j["targetPlatform"] = toStd(*targetPlatform);
  if (targetLength) j["targetLength"] = *targetLength;
  if (audience) j["audience"] = toStd(*audience);
  if (premise) j["premise"] = toStd(*premise);
  j["setup"] = setup.toJson();
  j["revision"] = revision;
  return j;
}

ProjectBrief ProjectBrief::fromJson(const Json& json) {
  ProjectBrief b;
  b.title = firstText(json, {"title", "name"}).value_or(QString());
  b.genreId = firstText(json, {"genreId", "genre"}).value_or(QString());
  b.templateId = textForm(json, "templateId").value_or(QString());
  b.targetPlatform = firstText(json, {"targetPlatform", "platform"});
  b.targetLength = integerForm(json, "targetLength");
  b.audience = textForm(json, "audience");
  b.premise = firstText(json, {"premise", "description"});
  // Without a setup object the answers all stay empty.
  if (json.is_object())
    if (const auto it = json.find("setup"); it != json.end() && it->is_object()) b.setup = NovelSettingBrief::fromJson(*it);
  b.revision = integerForm(json, "revision").value_or(0);
  return b;
}

ProjectBrief ProjectBrief::fromProjectJson(const Json& projectJson) {
  if (projectJson.is_object())
    if (const auto it = projectJson.find("projectBrief"); it != projectJson.end() && it->is_object())
      return fromJson(*it);
  // Without a brief object the top level itself is read as one, and there the aliases count: a
  // "name" becomes the title.
  return fromJson(projectJson);
}

const QList<GenreTemplate>& genreCatalogue() {
  static const QList<GenreTemplate> list{
      {QStringLiteral("genre:xuanhuan"), QStringLiteral("xuanhuan"), QStringLiteral("玄幻"), QStringLiteral("神秘大陆、修行之路")},
      {QStringLiteral("genre:urban"), QStringLiteral("urban"), QStringLiteral("都市"), QStringLiteral("现代都市、职场商战")},
      {QStringLiteral("genre:suspense"), QStringLiteral("suspense"), QStringLiteral("悬疑"), QStringLiteral("推理探案、心理惊悚")},
      {QStringLiteral("genre:romance"), QStringLiteral("romance"), QStringLiteral("言情"), QStringLiteral("浪漫爱情、情感纠葛")},
      {QStringLiteral("genre:scifi"), QStringLiteral("scifi"), QStringLiteral("科幻"), QStringLiteral("未来世界、星际冒险")},
      {QStringLiteral("genre:history"), QStringLiteral("history"), QStringLiteral("历史"), QStringLiteral("古代王朝、历史演绎")},
      {QStringLiteral("genre:general"), QStringLiteral("general"), QStringLiteral("其它（通用模板）"), QStringLiteral("不挑题材，之后随时能改")},
  };
  return list;
}

// Compares the key exactly, not the id: "urban" is found, "genre:urban" is not.
std::optional<GenreTemplate> findGenreTemplate(const QString& key) {
  for (const GenreTemplate& t : genreCatalogue())
    if (t.key == key) return t;
  return std::nullopt;
}

GenreTemplate freeformTemplate() {
  return {QStringLiteral("freeform"), QString(), QStringLiteral("自由创作"), QStringLiteral("从一个名字或想法开始")};
}

// The freeform entry is returned only if the catalogue has no "general" key.
GenreTemplate defaultTemplate() { return findGenreTemplate(QStringLiteral("general")).value_or(freeformTemplate()); }

const QStringList& povChoices() {
  static const QStringList list{QStringLiteral("第三人称 · 限知（推荐）"), QStringLiteral("第一人称"),
                                QStringLiteral("第三人称 · 全知"), QStringLiteral("群像多线")};
  return list;
}

// These texts are matched exactly against stored ones, so after a rewording the old text lands in
// the extra part. None may contain the full-width semicolon, or the splitter would tear it apart.
const QStringList& antiTropes() {
  static const QStringList list{QStringLiteral("圣母主角"),   QStringLiteral("主角开篇就无敌"), QStringLiteral("后宫 / 种马"),
                                QStringLiteral("虐主 / 憋屈"), QStringLiteral("拖沓日常"),       QStringLiteral("系统流"),
                                QStringLiteral("穿越 / 重生")};
  return list;
}

// For example, "系统流；圣母主角；不要恋爱" gives the chosen 圣母主角 and 系统流, in trope order, and the extra 不要恋爱.
// A trope named twice is chosen once, while other repeated parts stay repeated.
AvoidSplit splitAvoid(const QString& avoid) {
  QStringList parts;
  for (const QString& p : avoid.split(kSemicolon)) {
    const QString t = trimmed(p);
    if (!t.isEmpty()) parts << t;
  }
  AvoidSplit out;
  for (const QString& trope : antiTropes())
    if (parts.contains(trope)) out.chosen << trope;
  QStringList rest;
  for (const QString& p : parts)
    if (!antiTropes().contains(p)) rest << p;
  out.extra = rest.join(kSemicolon);
  return out;
}

// A chosen text that is not one of the known tropes is dropped. A trope typed as a part of the
// extra text comes back from splitAvoid as chosen.
QString joinAvoid(const QStringList& chosen, const QString& extra) {
  QStringList parts;
  for (const QString& trope : antiTropes())
    if (chosen.contains(trope)) parts << trope;
  const QString e = trimmed(extra);
  if (!e.isEmpty()) parts << e;
  return parts.join(kSemicolon);
}

// Returns the object itself, made on the first call, so changes through the reference are what the
// next opening sees.
RememberedSetup& rememberedSetup() {
  static RememberedSetup remembered;
  return remembered;
}

// Assigns over the object in place, so references obtained earlier stay valid and see the empty
// entries.
void clearRememberedSetup() { rememberedSetup() = RememberedSetup{}; }

}  // namespace pnd
