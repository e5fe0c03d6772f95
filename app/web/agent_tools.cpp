/*
 * Describes three web tools to the model and runs them: searching, opening a page, and looking up
 * novel rankings. Each runner reads its arguments from JSON, works through what the context
 * supplies, and returns two texts, the answer and a short label. Search and fetch need both the
 * user's switch and a web client; rankings ask their own source first and need these only for the
 * fallback. A missing switch is answered with text the model can act on, while a bad argument
 * throws WebToolArgumentError.
 */
#include "web/agent_tools.h"

#include "web/novel_ranking.h"

namespace pnd {
namespace {

// Treats a missing key, an explicit null and arguments that are no object alike: all give a null
// pointer. The result points into `arguments` and is valid only as long as that is.
const Json* argument(const Json& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(key);
  return it == arguments.end() || it->is_null() ? nullptr : &*it;
}

// The refusal of the core readers for a tool's argument of another type.
void refuseArgument(const char* key, JsonKind kind, bool) {
  // Throws instead of returning, so the reader that calls it gets no chance to go on with a value
  // of the wrong type.
  throw WebToolArgumentError(std::string("argument ") + key +
                             (kind == JsonKind::integer ? " must be an integer" : " must be a string"));
}

// The text form of a value inside "params": a JSON number 20 is "20", null
// is "null".
QString paramText(const Json& value) {
  // Strings are taken as they are, because dumping them would add quotes: "fanqie" stays fanqie,
  // while true becomes the text true.
  if (value.is_string()) return fromStd(value.get<std::string>());
  return QString::fromUtf8(dumpJson(value));
}

Json stringProperty(const char* description) { return {{"type", "string"}, {"description", description}}; }

}  // namespace

// The names, property keys and required lists here must agree with what the runners below read; a
// key renamed on one side only would be ignored or taken as missing.
QList<WebToolDefinition> webToolDefinitions() {
  Json search = {{"type", "object"},
                 {"properties",
                  {{"query", stringProperty("搜索关键词")},
                   {"limit", {{"type", "integer"}, {"description", "最多几条，默认 6"}}}}},
                 {"required", {"query"}}};
  Json fetch = {{"type", "object"},
                {"properties", {{"url", stringProperty("http/https 开头的完整网址")}}},
                {"required", {"url"}}};
  Json ranking = {
      {"type", "object"},
      {"properties",
       {{"endpoint", stringProperty("API 端点名称")},
        {"params",
         {{"type", "object"},
          {"description",
           "可选查询参数：platform（fanqie / qidian）、board（榜单 key，从 endpoint=ranks 的返回里拿）、category_id 或 "
           "categoryId（分类 id，从 categories 拿；起点那 9 个榜没有分类这一维，别带）、date（YYYY-MM-DD，只保留最近 20 "
           "天）、limit（最多几条）。"}}}}},
      {"required", {"endpoint"}}};
  return {
      {QStringLiteral("web_search"), QStringLiteral("联网搜索「{arg}」"),
       QStringLiteral("联网搜索：需要最新的、或者你自己不知道的信息时用它。返回标题 + 链接 + 摘要；引用时要写明来源。用户没打开\"联网搜索\"开关时会提示你让用户先打开。"),
       search},
      {QStringLiteral("web_fetch"), QStringLiteral("打开网页 {arg}"),
       QStringLiteral("打开一个网页并读成纯文本（先用 web_search 拿到链接再打开它）。"), fetch},
      {QStringLiteral("novel_ranking"), QStringLiteral("查榜单 {arg}"),
       QStringLiteral(
           "查网文榜单摘要（番茄小说 / 起点中文网）：书名、作者、分类、热度、字数、名次。数据来自我们自己的服务器，每天更新一次、只保留最近 20 "
           "天。要查「某个平台的某份榜」，请在 params 里带 platform（fanqie / qidian）与 board（榜单 key，先用 endpoint=ranks "
           "拿到）；不给时给的是番茄新书榜（top）/ 番茄阅读榜（rank_top）。起点那 9 个榜**没有分类这一维**，查它们别带 "
           "category_id；番茄的榜要带。endpoint 可选：top, books, stats, categories, ranks, rank_top, rank_count；其中 books / "
           "stats / rank_count 现在给不出（自建源没有这几档），只会回「源不可用」，别在这几个上多试。榜单源不可用时会自动改用联网搜索找公开榜单（引用时要写明来源）。"),
       ranking},
  };
}

QCoro::Task<WebToolResult> webSearchTool(Json arguments, WebToolContext context) {
  // Read before the switch is checked, so an argument of the wrong type is reported even while
  // searching is off. A missing query becomes an empty string.
  const QString query = checkedString(arguments, {"query"}, refuseArgument).value_or(QString());
  if (!context.webSearchEnabled || !context.webClient)
    co_return WebToolResult{QStringLiteral("联网搜索没有打开：请告诉用户，在输入框上方点一下「联网搜索」按钮，再让我重试。不要凭记忆编造搜索结果。"),
                            QStringLiteral("联网搜索未开启")};
  int limit = 6;
  if (const std::optional<int64_t> n = checkedInteger(arguments, {"limit"}, refuseArgument)) {
    if (*n < 0) throw WebToolArgumentError("argument limit must not be negative");
    // Capped while still 64 bits wide, so the cast to int cannot overflow: 5000000000 becomes
    // 1000. Zero is passed on as it is.
    limit = static_cast<int>(std::min<int64_t>(*n, 1000));
  }
  const QString text = co_await context.webClient->searchAsText(query, limit);
  co_return WebToolResult{text, QStringLiteral("搜索 ") + query};
}

// Takes its arguments by value, as the other runners do: a coroutine may resume after the caller's
// own objects are gone.
QCoro::Task<WebToolResult> webFetchTool(Json arguments, WebToolContext context) {
  const QString url = checkedString(arguments, {"url"}, refuseArgument).value_or(QString());
  if (!context.webSearchEnabled || !context.webClient)
    co_return WebToolResult{QStringLiteral("联网搜索没有打开：请让用户先点开输入框上方的「联网搜索」按钮。"),
                            QStringLiteral("联网搜索未开启")};
  const QString text = co_await context.webClient->fetchPageText(url);
  co_return WebToolResult{text, QStringLiteral("打开 ") + url};
}

QCoro::Task<WebToolResult> novelRankingTool(Json arguments, WebToolContext context) {
  const QString endpoint = checkedString(arguments, {"endpoint"}, refuseArgument).value_or(QStringLiteral("rank_top"));
  std::optional<RankingParams> params;
  // Absent or null params leave the optional unset, whereas an empty object gives an empty map, so
  // the ranking code can tell the two apart.
  if (const Json* v = argument(arguments, "params")) {
    if (!v->is_object()) throw WebToolArgumentError("argument params must be an object");
    params.emplace();
    // Every value is turned into text, so {"limit": 20} and {"limit": "20"} lead to the same
    // entry.
    for (auto it = v->begin(); it != v->end(); ++it) params->insert(fromStd(it.key()), paramText(it.value()));
  }
  // Asked into a local first: a conditional of temporaries inside a co_await
  // expression is destroyed twice by this compiler.
  std::optional<QString> cacheFolder;
  // The function may be unset; the client then gets no cache folder.
  if (context.rankingsCacheFolder) cacheFolder = context.rankingsCacheFolder();
  const QString answer =
      co_await runRankingEndpoint(endpoint, params, RankingsClient(context.serverApi, cacheFolder, context.clock));
  // An unavailable source shows in the answer itself, not as an exception; any other answer is
  // returned unchanged, whatever the search switch says.
  if (!isUnavailableRankingAnswer(answer))
    co_return WebToolResult{answer, QStringLiteral("扫榜: ") + endpoint};
  if (!context.webSearchEnabled || !context.webClient)
    co_return WebToolResult{QStringLiteral("扫榜镜像当前不可用。请让用户点开输入框上方的「联网搜索」按钮，我就能改用联网搜索去找公开榜单。"),
                            QStringLiteral("扫榜失败（联网搜索未开启）")};
  // The fallback query is fixed: endpoint and params do not shape it, so the results are general
  // ranking pages and not the board asked for. The opening sentence of the answer tells the model
  // that the source changed.
  const QString found =
      co_await context.webClient->searchAsText(QStringLiteral("起点中文网 番茄小说 排行榜 月票榜 热销榜 最新"), 6);
  co_return WebToolResult{QStringLiteral("扫榜镜像当前不可用，已改用联网搜索为你找公开榜单：\n\n") + found,
                          QStringLiteral("扫榜（联网搜索兜底）: ") + endpoint};
}

}  // namespace pnd
