#include "agent/web_tools.h"

namespace pnd {

namespace {

using WebTool = QCoro::Task<WebToolResult> (*)(Json, WebToolContext);

// A free coroutine: the registered lambda only starts it, so nothing the
// call needs lives in a lambda object that may be gone before it ends.
QCoro::Task<ToolResult> runWebTool(WebTool tool, WebToolContext context, bool enabled, Json arguments) {
  context.webSearchEnabled = enabled;
  WebToolResult r = co_await tool(std::move(arguments), std::move(context));
  co_return ToolResult{std::move(r.text), r.isError, std::move(r.display)};
}

WebTool toolNamed(const QString& name) {
  if (name == u"web_search") return webSearchTool;
  if (name == u"web_fetch") return webFetchTool;
  if (name == u"novel_ranking") return novelRankingTool;
  return nullptr;
}

}  // namespace

void registerWebTools(AgentToolbox& toolbox, WebToolContext context) {
  for (const WebToolDefinition& d : webToolDefinitions()) {
    const WebTool tool = toolNamed(d.name);
    if (!tool) continue;
    toolbox.registerTool({d.name, d.description, d.parameters, d.labelTemplate,
                          [tool, context](const AgentToolbox& box, const ToolCall&, const Json& arguments) {
                            return runWebTool(tool, context, box.webSearchEnabled, arguments);
                          }});
  }
}

}  // namespace pnd
