#pragma once

// The agent's hand on the world for one turn: the tools offered to the
// model, in a fixed order, and the dispatch of each call to its handler.
//
// Tools are registered, not hard-wired, so a module that lives elsewhere
// (the web tools, the file tools) adds its own without this module knowing
// it:
//
//   toolbox.registerTool({
//       .name = "web_search",
//       .description = ..., .parameters = <JSON schema object>,
//       .label = "联网搜索「{arg}」",                 // optional
//       .handler = [client](const AgentToolbox& box, const ToolCall& call,
//                           const Json& args) -> QCoro::Task<ToolResult> { ... }});
//
// The sixteen tool ids of the agent have fixed descriptions and schemas
// (builtInToolDefinition); a registration may leave description and
// parameters empty to take those. A handler receives the toolbox (project
// root, the writer's callbacks, the web switch) and the call's arguments as
// an object; it may throw, and the run loop turns that into a failure text.

#include "ai/tool_records.h"
#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class AgentToolbox;
class AtomicFileStore;

using ToolHandler = std::function<QCoro::Task<ToolResult>(const AgentToolbox& toolbox, const ToolCall& call,
                                                          const Json& arguments)>;

struct AgentToolRegistration {
  QString name;
  // Empty: the built-in description and schema of a known tool id.
  QString description;
  Json parameters;
  // The timeline label with "{arg}" for the call's subject. Empty: the
  // built-in label of the id, else "<id> <subject>".
  QString label;
  ToolHandler handler;
};

// The writer-facing callbacks of a turn, as the assistant panel fills them.
// A callback that is not set is empty.
using EditCallback = std::function<QCoro::Task<bool>(QString path, QString text)>;

// The workspace's own steps around a file the agent moves or trashes, the
// same the side bar takes: the typing of a page open on the file lands in
// it first, then the page's tab follows the move or closes with the trash.
// Paths are absolute.
class OpenPages {
 public:
  virtual ~OpenPages() = default;
  // Lands the unsaved typing of a page open on the file; false when the page
  // still holds typing the file lacks (its save failed).
  virtual QCoro::Task<bool> saveUnder(QString path) = 0;
  // The tabs of the moved file now show it under its new name and edit it
  // there, the typing since with them.
  virtual QCoro::Task<void> followMove(QString from, QString to) = 0;
  // The tabs of the trashed file close.
  virtual void closeUnder(QString path) = 0;
};

class AgentToolbox {
 public:
  AgentToolbox() = default;

  QString projectRoot;
  std::shared_ptr<AtomicFileStore> fileStore;
  EditCallback stagePendingEdit;
  EditCallback applyEditDirectly;
  EditCallback createNewFile;
  std::function<std::optional<QString>(QString path)> pendingContentFor;
  bool webSearchEnabled = false;
  std::function<QCoro::Task<QString>(QString question, QStringList options)> askQuestion;
  std::function<QCoro::Task<bool>(QString path)> confirmTrash;
  std::function<std::optional<QString>(QString skill)> lookupSkillText;
  std::function<std::optional<QString>(QString skill, QString path)> readSkillReference;
  bool noNovelOpen = false;
  // The open pages as the workspace showing the novel holds them, asked at
  // each use (the panel over the novel may change while a turn runs);
  // none: no workspace shows it, the file moves alone.
  std::function<OpenPages*()> openPages;

  // Adds or replaces the tool of that name.
  void registerTool(AgentToolRegistration registration);
  bool hasTool(const QString& name) const { return tools_.contains(name); }

  // The tools offered this turn, in the offer order; a known id is offered
  // only when a handler is registered for it.
  QList<ToolDefinition> toolDefinitions() const;
  QCoro::Task<ToolResult> dispatch(ToolCall call) const;
  // The label of a registered tool, else the built-in one.
  QString toolCallLabel(const ToolCall& call) const;

 private:
  struct Entry {
    ToolDefinition definition;
    QString label;
    ToolHandler handler;
  };
  QHash<QString, Entry> tools_;
  QStringList extraOrder_;  // registered names outside the sixteen, in order
};

// The sixteen ids in the order they are offered.
const QStringList& agentToolOrder();
// The ids that work without an open novel.
const QStringList& toolsWithoutNovel();
// The tools that may run side by side with their read-only neighbours.
bool isReadOnlyTool(const QString& name);

// The fixed description and schema of a known id; file_trash depends on
// whether the writer confirms in a dialog.
std::optional<ToolDefinition> builtInToolDefinition(const QString& name, bool trashConfirmedInDialog = true);

// None for question and file_trash, 20 s for the web tools, 10 s else.
std::optional<std::chrono::milliseconds> toolTimeout(const QString& name);

// The first of path, query, url, endpoint, skill_name that is a text not
// blank after trimming, trimmed; empty when none.
QString toolCallSubject(const ToolCall& call);
// The built-in timeline label of a call.
QString toolCallLabel(const ToolCall& call);

// The request form: {"type":"function","function":{name,description,parameters}}.
Json toolRequestJson(const ToolDefinition& definition);
Json toolListRequestJson(const QList<ToolDefinition>& definitions);

// Argument readers with the common rules of every tool: a missing text is
// "", a missing number or boolean takes the default, numbers are truncated
// toward zero, a value of the wrong JSON type throws with a Chinese message.
QString textArgument(const Json& arguments, const char* key);
int64_t integerArgument(const Json& arguments, const char* key, int64_t fallback);
bool booleanArgument(const Json& arguments, const char* key, bool fallback);
// `confirmed` counts only as the JSON value true.
bool isJsonTrue(const Json& arguments, const char* key);
QStringList textListArgument(const Json& arguments, const char* key);

}  // namespace pnd
