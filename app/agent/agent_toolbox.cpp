/*
 * Builds the list of tools a model is offered, routes each call it makes to the registered
 * handler, and gives handlers the means to read their JSON arguments. Registration stores an entry
 * per name; toolDefinitions then filters those entries by the toolbox's present state and fills in
 * built-in texts where the entry has none. dispatch applies the open-novel rule again, because a
 * model can name a tool it was not offered, and answers a call it cannot route with a refusal
 * result instead of an exception. Argument readers do throw on a wrong type, and dispatch lets
 * that pass to its awaiter. Labels and time-outs are worked out from the call or tool name alone,
 * apart from labels set at registration.
 */
#include "agent/agent_toolbox.h"

#include "core/text.h"

#include <cmath>
#include <stdexcept>

namespace pnd {

namespace {

const QString kArg = QStringLiteral("{arg}");

// One row of a parameter table for schema(). Rows may stop after the description, which leaves the
// parameter optional and without an enum. The pointers are not copied, so they must outlive the
// schema() call; string literals do.
struct Param {
  const char* name;
  const char* type;  // "string", "integer", "boolean", "array", "object"
  QString description;
  bool required = false;
  const char* enumValues = nullptr;  // "read,list"
};

// Turns the rows into a JSON Schema object. For file_read this gives required ["path"] and an enum
// ["read","list"] on mode. With withRequired false the "required" key is left out altogether,
// whereas a table of optional rows would otherwise send an empty array.
Json schema(std::initializer_list<Param> params, bool withRequired = true) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const Param& p : params) {
    Json prop = Json::object();
    prop["type"] = p.type;
    if (p.enumValues) {
      Json values = Json::array();
      // Parts are not trimmed, so a space after a comma in enumValues would become part of the
      // allowed value.
      for (const QString& v : QString::fromLatin1(p.enumValues).split(u',')) values.push_back(toStd(v));
      prop["enum"] = values;
    }
    // The std::string is needed because == on two char pointers compares addresses, not text.
    // Items are declared as strings to match textListArgument, which refuses other elements.
    if (std::string(p.type) == "array") prop["items"] = Json{{"type", "string"}};
    prop["description"] = toStd(p.description);
    properties[p.name] = prop;
    if (p.required) required.push_back(p.name);
  }
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = properties;
  if (withRequired) s["required"] = required;
  return s;
}

ToolDefinition def(const char* name, QString description, Json parameters) {
  return {QString::fromLatin1(name), std::move(description), std::move(parameters)};
}

QString trashDescription(bool inDialog) {
  return inDialog ? QStringLiteral("把一个文件移进项目的回收站（**不是真删**，能捞回来）。直接调用就行 —— **界面上会弹一次确认窗**，用户点了同意才会真的移走；用户不同意时工具会告诉你，别再重复调用。")
                  : QStringLiteral("把一个文件移进项目的回收站（**不是真删**，能捞回来）。⚠️ 必须先问用户：先用 question 工具问清楚、得到同意，再调用本工具并传 confirmed: true；没传就拒绝执行。");
}

// Works on a copy because QString::replace changes the string in place. "未知工具 {tool}" with the
// tool abc becomes "未知工具 abc".
QString resultText(const QString& tool, const QString& pattern) {
  QString t = pattern;
  return t.replace(QStringLiteral("{tool}"), tool);
}

ToolResult refusal(const QString& tool, const QString& text, const QString& display) {
  return ToolResult{resultText(tool, text), true, resultText(tool, display)};
}

// Label patterns by tool name. A name without an entry, such as word_count, yields an empty
// pattern, which applyLabel takes as "show the name and subject". The question pattern has no
// {arg}, so its subject is dropped.
const QHash<QString, QString>& builtInLabels() {
  static const QHash<QString, QString> labels{
      {QStringLiteral("file_read"), QStringLiteral("读取 {arg}")},
      {QStringLiteral("file_write"), QStringLiteral("写入 {arg}")},
      {QStringLiteral("file_edit"), QStringLiteral("修改 {arg}")},
      {QStringLiteral("file_search"), QStringLiteral("搜索「{arg}」")},
      {QStringLiteral("list_dir"), QStringLiteral("列目录 {arg}")},
      {QStringLiteral("web_search"), QStringLiteral("联网搜索「{arg}」")},
      {QStringLiteral("web_fetch"), QStringLiteral("打开网页 {arg}")},
      {QStringLiteral("novel_ranking"), QStringLiteral("查榜单 {arg}")},
      {QStringLiteral("question"), QStringLiteral("向你提问")},
      {QStringLiteral("skill_lookup"), QStringLiteral("加载技能 {arg}")},
  };
  return labels;
}

// Keeps a label short: a subject of up to 40 UTF-16 units stays whole, and from 41 on it is cut
// and gets an ellipsis.
QString labelSubject(const ToolCall& call) {
  QString arg = toolCallSubject(call);
  if (arg.size() > 40) arg = cutUtf16(arg, 40) + QStringLiteral("…");
  return arg;
}

// With "读取 {arg}" and a.md the label is "读取 a.md". Without a pattern, word_count and a.md give
// "word_count a.md", or the bare name when the subject is empty.
QString applyLabel(const QString& pattern, const QString& name, const QString& arg) {
  if (pattern.isEmpty()) return arg.isEmpty() ? name : name + u' ' + arg;
  QString out = pattern;
  return out.replace(kArg, arg);
}

// Must throw: the argument readers go straight on to convert the value after calling it, and
// [[noreturn]] tells the compiler that they never get there on a bad type.
[[noreturn]] void wrongType(const char* key, const QString& expected) {
  const QString message = QStringLiteral("参数 ") + QString::fromLatin1(key) + QStringLiteral(" 应该是") + expected;
  throw std::invalid_argument(message.toStdString());
}

}  // namespace

// Fixes the order in which built-in tools are offered, whatever the order of registration.
// registerTool also uses it to tell built-ins from extras, so a name absent here is listed after
// all of these.
const QStringList& agentToolOrder() {
  static const QStringList order{
      QStringLiteral("file_read"),     QStringLiteral("file_outline"),  QStringLiteral("file_write"),
      QStringLiteral("file_edit"),     QStringLiteral("file_search"),   QStringLiteral("list_dir"),
      QStringLiteral("word_count"),    QStringLiteral("read_chapters"), QStringLiteral("file_rename"),
      QStringLiteral("file_trash"),    QStringLiteral("question"),      QStringLiteral("skill_lookup"),
      QStringLiteral("skill_read_file"), QStringLiteral("web_search"),  QStringLiteral("web_fetch"),
      QStringLiteral("novel_ranking")};
  return order;
}

// The tools that work without an open project. toolDefinitions and dispatch both consult this
// list, so a tool left out of it, extras included, is then neither offered nor run.
const QStringList& toolsWithoutNovel() {
  static const QStringList names{QStringLiteral("novel_ranking"), QStringLiteral("web_search"),
                                 QStringLiteral("web_fetch"), QStringLiteral("skill_lookup"),
                                 QStringLiteral("skill_read_file")};
  return names;
}

// A name not listed counts as not read-only. That covers question and tools registered as extras,
// so a new reading tool has to be added here to be treated as one.
bool isReadOnlyTool(const QString& name) {
  static const QStringList names{QStringLiteral("file_read"),     QStringLiteral("file_outline"),
                                 QStringLiteral("list_dir"),      QStringLiteral("file_search"),
                                 QStringLiteral("word_count"),    QStringLiteral("read_chapters"),
                                 QStringLiteral("skill_lookup"),  QStringLiteral("skill_read_file"),
                                 QStringLiteral("web_search"),    QStringLiteral("web_fetch"),
                                 QStringLiteral("novel_ranking")};
  return names.contains(name);
}

// The descriptions are instructions the model reads, so rewording one can change how it uses the
// tool. inDialog affects file_trash alone. Renaming path, query, url, endpoint or skill_name here
// would also take the subject out of labels, since toolCallSubject looks for those keys.
std::optional<ToolDefinition> builtInToolDefinition(const QString& name, bool inDialog) {
  const QString pathRel = QStringLiteral("相对项目根目录的路径");
  if (name == u"file_read")
    return def("file_read",
               QStringLiteral("读取当前项目内的文件，或列出目录内容。path 为相对项目根目录的路径。mode=\"read\" 读取文件正文，mode=\"list\" 列出目录条目。文件比单次上限长时**不硬截断**：它会告诉你还有多少字符、接着读要把 start 填成几。"),
               schema({{"path", "string", QStringLiteral("相对项目根目录的路径，如 \"小说资料/人物库.md\""), true},
                       {"mode", "string", QStringLiteral("读取文件或列目录，默认 read"), false, "read,list"},
                       {"start", "integer", QStringLiteral("从第几个字符开始读（默认 0）。接着读上一次没读完的，就填它给的那个 start")},
                       {"length", "integer", QStringLiteral("这次最多读多少字符，默认给满单次上限")}}));
  if (name == u"file_outline")
    return def("file_outline",
               QStringLiteral("只看结构：列出文件里的小标题（Markdown 的 # / ##）和每一节的字符范围。读一份长资料 / 细纲之前先用它看一眼，再只读要用的那一节 —— 比整份读回来省上下文。"),
               schema({{"path", "string", QStringLiteral("相对项目根目录的路径，如 \"小说资料/世界观.md\""), true}}));
  if (name == u"file_write")
    return def("file_write",
               QStringLiteral("写入/覆盖当前项目内的文件（先展示后保存，需用户确认）。用于保存章节正文到 \"章节内容/第X章.md\" 或更新 \"小说资料/*.md\" 维护文档。"),
               schema({{"path", "string", pathRel, true}, {"content", "string", QStringLiteral("要写入的完整文本"), true}}));
  if (name == u"file_edit")
    return def("file_edit",
               QStringLiteral("修改项目内已有文件里的一小段文字（不用重写整个文件）。old_string 必须与文件里的原文**一模一样**（含空格、换行、全角标点），并且在文件里只出现一次；确实要改多处时把 replace_all 设为 true。改了哪一段就只给那一段，别把整篇贴回来。改动同样是先展示后保存：用户确认后才真正替换。"),
               schema({{"path", "string", QStringLiteral("相对项目根目录的路径，如 \"小说资料/世界观.md\""), true},
                       {"old_string", "string", QStringLiteral("要被替换掉的原文片段（必须与文件内容完全一致）"), true},
                       {"new_string", "string", QStringLiteral("替换成的新文字；传空字符串表示删除这一段"), true},
                       {"replace_all", "boolean", QStringLiteral("old_string 在文件里出现多次时，是否全部替换，默认 false")}}));
  if (name == u"file_search")
    return def("file_search",
               QStringLiteral("在项目里的文本文件中搜索一段文字，返回\"哪个文件、第几行、那行是什么\"。要改某句话、想确认一个名字在哪些地方出现过、或者不确定该动哪份文件时，先用它定位，再用 file_edit 只改该改的地方。"),
               schema({{"query", "string", QStringLiteral("要找的文字（不区分大小写）"), true},
                       {"path", "string", QStringLiteral("在哪个目录或文件里找，默认整个项目")},
                       {"limit", "integer", QStringLiteral("最多返回几条，默认 30")}}));
  if (name == u"list_dir")
    return def("list_dir", QStringLiteral("列出当前项目某个目录下的文件与子目录。path 为空时列项目根目录。"),
               schema({{"path", "string", QStringLiteral("相对项目根目录的路径，默认根目录")}}, false));
  // Either path or text will do, which a "required" list cannot express, so the schema leaves it
  // out and the descriptions explain the choice.
  if (name == u"word_count")
    return def("word_count",
               QStringLiteral("数一份文件（或一段文字）有多少中文字。每章有字数要求时（比如 2000 字以上）用它自查，别自己估。"),
               schema({{"path", "string", QStringLiteral("相对项目根目录的路径，如 \"章节内容/第1章.md\"")},
                       {"text", "string", QStringLiteral("也可以直接给一段文字（给了就不读文件）")}},
                      false));
  if (name == u"read_chapters")
    return def("read_chapters",
               QStringLiteral("一次读连续的几章（比一章一次 file_read 省往返）。**按总预算读**：放得下的章整章给，绝不把一章劈成两半；放不下就停在那一章前面，并说清楚读到第几章、下一句该怎么调。"),
               schema({{"from", "integer", QStringLiteral("起始章号，如 1"), true},
                       {"to", "integer", QStringLiteral("结束章号（含），如 5"), true},
                       {"max_chars_per_chapter", "integer", QStringLiteral("单章最多带回多少字符（默认整章；只有某章特别长时才需要填）")}}));
  if (name == u"file_rename")
    return def("file_rename",
               QStringLiteral("给项目里的文件改名 / 移动位置（相对项目根目录）。目标已存在会拒绝；软件自己的目录（.pendraleth）不许动。"),
               schema({{"from", "string", QStringLiteral("现在的路径，如 \"章节内容/第3章.md\""), true},
                       {"to", "string", QStringLiteral("改成什么路径，如 \"章节内容/第3章 雨夜.md\""), true}}));
  // Consent is gathered in one of two ways. With a dialog the host asks, so confirmed may be
  // omitted; without one the model must ask first and state the answer, so confirmed is required.
  if (name == u"file_trash") {
    if (inDialog)
      return def("file_trash", trashDescription(true),
                 schema({{"path", "string", QStringLiteral("要移进回收站的文件路径"), true},
                         {"confirmed", "boolean", QStringLiteral("可省略：界面上会弹确认窗（这一项只在没有界面的宿主里才需要）")}}));
    return def("file_trash", trashDescription(false),
               schema({{"path", "string", QStringLiteral("要移进回收站的文件路径"), true},
                       {"confirmed", "boolean", QStringLiteral("用户是否已经同意删除（必须先问过）"), true}}));
  }
  if (name == u"question")
    return def("question", QStringLiteral("在执行过程中向用户提问：澄清偏好、确认方向或提供选项。"),
               schema({{"question", "string", QStringLiteral("要问用户的问题"), true},
                       {"options", "array", QStringLiteral("可选项（2-4 个），可为空表示开放回答")}}));
  if (name == u"skill_lookup")
    return def("skill_lookup", QStringLiteral("按名称或 ID 加载一个写作技能（Skill）的正文，获取其详细工作流程。"),
               schema({{"skill_name", "string", QStringLiteral("Skill 名称或 ID"), true}}));
  if (name == u"skill_read_file")
    return def("skill_read_file",
               QStringLiteral("读取一个写作技能的**附属文件**（相对路径，例如 references/55-rules-deep-dive.md）。当某个技能的正文（skill_lookup 拿到的 SKILL.md）里让你「参见 references/xxx.md」时，用它把那一段读出来。路径就写正文里那个相对路径；只读，不会改动任何东西。"),
               schema({{"skill_name", "string", QStringLiteral("Skill 名称或 ID"), true},
                       {"path", "string", QStringLiteral("附属文件相对路径，如 \"references/xxx.md\""), true}}));
  if (name == u"web_search")
    return def("web_search",
               QStringLiteral("联网搜索：需要最新的、或者你自己不知道的信息时用它。返回标题 + 链接 + 摘要；引用时要写明来源。用户没打开\"联网搜索\"开关时会提示你让用户先打开。"),
               schema({{"query", "string", QStringLiteral("搜索关键词"), true},
                       {"limit", "integer", QStringLiteral("最多几条，默认 6")}}));
  if (name == u"web_fetch")
    return def("web_fetch", QStringLiteral("打开一个网页并读成纯文本（先用 web_search 拿到链接再打开它）。"),
               schema({{"url", "string", QStringLiteral("http/https 开头的完整网址"), true}}));
  // The schema declares params as a bare object; the model learns the keys inside it from the
  // description text alone.
  if (name == u"novel_ranking")
    return def("novel_ranking",
               QStringLiteral("查网文榜单摘要（番茄小说 / 起点中文网）：书名、作者、分类、热度、字数、名次。数据来自我们自己的服务器，每天更新一次、只保留最近 20 天。要查「某个平台的某份榜」，请在 params 里带 platform（fanqie / qidian）与 board（榜单 key，先用 endpoint=ranks 拿到）；不给时给的是番茄新书榜（top）/ 番茄阅读榜（rank_top）。起点那 9 个榜**没有分类这一维**，查它们别带 category_id；番茄的榜要带。endpoint 可选：top, books, stats, categories, ranks, rank_top, rank_count；其中 books / stats / rank_count 现在给不出（自建源没有这几档），只会回「源不可用」，别在这几个上多试。榜单源不可用时会自动改用联网搜索找公开榜单（引用时要写明来源）。"),
               schema({{"endpoint", "string", QStringLiteral("API 端点名称"), true},
                       {"params", "object", QStringLiteral("可选查询参数：platform（fanqie / qidian）、board（榜单 key，从 endpoint=ranks 的返回里拿）、category_id 或 categoryId（分类 id，从 categories 拿；起点那 9 个榜没有分类这一维，别带）、date（YYYY-MM-DD，只保留最近 20 天）、limit（最多几条）。")}}));
  // Names of extra tools end up here, and toolDefinitions then keeps the texts they were
  // registered with.
  return std::nullopt;
}

// Adds a tool or replaces the one of the same name. A replaced extra keeps its place in the order
// and is not listed twice.
void AgentToolbox::registerTool(AgentToolRegistration r) {
  Entry e;
  e.definition.name = r.name;
  e.definition.description = r.description;
  // Parameters that are not a JSON object become an empty one, which toolDefinitions reads as "no
  // schema given".
  e.definition.parameters = r.parameters.is_object() ? r.parameters : Json::object();
  e.label = r.label;
  e.handler = std::move(r.handler);
  // Has to run before the insert below: afterwards tools_ would contain the name in every case and
  // no extra would reach extraOrder_, so none would be offered.
  if (!agentToolOrder().contains(r.name) && !tools_.contains(r.name)) extraOrder_.append(r.name);
  tools_.insert(r.name, std::move(e));
}

// Gathers the candidate names first, built-ins in fixed order and then extras in order of first
// registration, and filters them afterwards. It reads the callbacks and noNovelOpen afresh on each
// call, so the result holds for the state at that moment.
QList<ToolDefinition> AgentToolbox::toolDefinitions() const {
  QStringList names;
  for (const QString& n : agentToolOrder()) {
    if (n == u"skill_lookup" && !lookupSkillText) continue;
    if (n == u"skill_read_file" && !readSkillReference) continue;
    // Without the writer's dialog there is no consent to trash a file.
    if (n == u"file_trash" && !confirmTrash) continue;
    names.append(n);
  }
  names += extraOrder_;
  QList<ToolDefinition> out;
  for (const QString& n : names) {
    if (noNovelOpen && !toolsWithoutNovel().contains(n)) continue;
    auto it = tools_.constFind(n);
    // A built-in name may have no registration or an empty handler. Offering it would only lead
    // the model to a call that dispatch refuses as unknown.
    if (it == tools_.constEnd() || !it->handler) continue;
    ToolDefinition d = it->definition;
    // A registration that brings no texts of its own takes the fixed ones;
    // the trash form always follows the set-up of this turn.
    if (d.description.isEmpty() || d.parameters.empty() || n == u"file_trash") {
      // The fixed definition replaces both texts at once: a built-in registered with a description
      // but no parameters loses that description too. The change is made to the copy d, so the
      // stored entry stays as registered.
      if (auto fixed = builtInToolDefinition(n, static_cast<bool>(confirmTrash))) d = *fixed;
    }
    out.append(d);
  }
  return out;
}

// The call is taken by value because a coroutine can outlive its caller's arguments; the tool
// reference points into that copy. The toolbox itself is not kept alive here, so the caller must
// hold it until the task ends.
QCoro::Task<ToolResult> AgentToolbox::dispatch(ToolCall call) const {
  const QString& tool = call.name;
  if (noNovelOpen && !toolsWithoutNovel().contains(tool))
    co_return refusal(tool,
                      QStringLiteral("当前没有打开小说，{tool} 这类需要项目文件的工具用不了。扫榜 / 联网 / 技能这些只读工具可以正常用。"),
                      QStringLiteral("工具未装配 {tool}"));
  // Comes before the lookup, so broken arguments for an unknown tool are reported as truncated. It
  // also keeps argumentsMap below from being used on text that did not parse.
  if (call.hasUnparsableArguments())
    co_return refusal(tool,
                      QStringLiteral("参数不是合法 JSON —— 你上一条回复很可能被**输出长度上限**截断了。\n请换个更小的动作重做：改已有文件用 file_edit（只给要替换的那一段），长文件分段写（先 file_write 写第一段，再用 file_edit 接着写）。"),
                      QStringLiteral("参数被截断 {tool}"));
  auto it = tools_.constFind(tool);
  if (it == tools_.constEnd() || !it->handler)
    co_return refusal(tool, QStringLiteral("未知工具：{tool}"), QStringLiteral("未知工具 {tool}"));
  Json args = call.argumentsMap();
  if (tool == u"list_dir") {
    // list_dir receives only its path.
    Json only = Json::object();
    if (args.contains("path")) only["path"] = args["path"];
    args = std::move(only);
  }
  // Copied out of the map because a registration made while the handler is suspended could
  // invalidate the iterator and destroy the function being run.
  const ToolHandler handler = it->handler;
  co_return co_await handler(*this, call, args);
}

// A label set at registration wins over the built-in pattern.
QString AgentToolbox::toolCallLabel(const ToolCall& call) const {
  auto it = tools_.constFind(call.name);
  if (it != tools_.constEnd() && !it->label.isEmpty()) return applyLabel(it->label, call.name, labelSubject(call));
  // The pnd:: is essential: the member hides the free function of the same name, and an
  // unqualified call would recurse without end.
  return pnd::toolCallLabel(call);
}

// No value means no limit, for the two tools that may wait on the user's answer. Network tools get
// 20 seconds, and other names, unknown ones included, get 10.
std::optional<std::chrono::milliseconds> toolTimeout(const QString& name) {
  using namespace std::chrono_literals;
  if (name == u"question" || name == u"file_trash") return std::nullopt;
  if (name == u"web_search" || name == u"web_fetch" || name == u"novel_ranking") return 20000ms;
  return 10000ms;
}

// The first key in this order with a non-blank string wins, so a file_search with both path and
// query is labelled by its path. Values of another type are passed over. Tools such as
// file_rename, whose from and to are not looked at, give an empty subject.
QString toolCallSubject(const ToolCall& call) {
  const Json args = call.argumentsMap();
  for (const char* key : {"path", "query", "url", "endpoint", "skill_name"}) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) continue;
    const QString v = trimmed(fromStd(it->get<std::string>()));
    if (!v.isEmpty()) return v;
  }
  return {};
}

QString toolCallLabel(const ToolCall& call) {
  return applyLabel(builtInLabels().value(call.name), call.name, labelSubject(call));
}

// Wraps a definition in the "function" envelope that chat completion requests use for tools. The
// schema goes in unchanged, even when it is an empty object.
Json toolRequestJson(const ToolDefinition& d) {
  Json fn = Json::object();
  fn["name"] = toStd(d.name);
  fn["description"] = toStd(d.description);
  fn["parameters"] = d.parameters;
  Json j = Json::object();
  j["type"] = "function";
  j["function"] = fn;
  return j;
}

// Starting from an array makes an empty list serialise as [] and not as null.
Json toolListRequestJson(const QList<ToolDefinition>& definitions) {
  Json list = Json::array();
  for (const auto& d : definitions) list.push_back(toolRequestJson(d));
  return list;
}

// Yields empty text when checkedString finds no value, so a handler cannot tell a missing argument
// from an empty one by the result alone.
QString textArgument(const Json& a, const char* key) {
  const auto refuse = [](const char* k, JsonKind, bool) { wrongType(k, QStringLiteral("文本")); };
  return checkedString(a, {key}, refuse).value_or(QString());
}

// A missing or null argument gives the fallback, while a string such as "5" is refused. Fractions
// are cut towards zero: 3.7 becomes 3 and -3.7 becomes -3.
int64_t integerArgument(const Json& a, const char* key, int64_t fallback) {
  auto it = a.find(key);
  if (it == a.end() || it->is_null()) return fallback;
  if (!it->is_number()) wrongType(key, QStringLiteral("数字"));
  if (it->is_number_integer()) return it->get<int64_t>();
  const double d = std::trunc(it->get<double>());
  // Converting a double outside the int64_t range is undefined behaviour, so the bound is tested
  // before the cast. 9.0e15 also lies just under 2^53, up to which a double holds every whole
  // number exactly.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e15) wrongType(key, QStringLiteral("合理范围内的数字"));
  return static_cast<int64_t>(d);
}

bool booleanArgument(const Json& a, const char* key, bool fallback) {
  const auto refuse = [](const char* k, JsonKind, bool) { wrongType(k, QStringLiteral("布尔值 true / false")); };
  return checkedBool(a, {key}, refuse).value_or(fallback);
}

bool isJsonTrue(const Json& a, const char* key) { return jsonBool(a, {key}); }

// Missing or null gives an empty list. One element of another type refuses the whole list, so
// ["a", 3] throws and does not shrink to ["a"]; a bare string is refused as well.
QStringList textListArgument(const Json& a, const char* key) {
  auto it = a.find(key);
  if (it == a.end() || it->is_null()) return {};
  if (!it->is_array()) wrongType(key, QStringLiteral("文本列表"));
  QStringList out;
  for (const Json& v : *it) {
    if (!v.is_string()) wrongType(key, QStringLiteral("文本列表"));
    out.append(fromStd(v.get<std::string>()));
  }
  return out;
}

}  // namespace pnd
