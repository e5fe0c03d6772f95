#pragma once

// The agent's three web tools as plain handlers, for the agent's toolbox to
// register: each takes the call's JSON arguments as the model sent them and
// the state of the composer's web switch, and answers the text for the
// model. None of them ever answers with isError; an argument of the wrong
// JSON type throws WebToolArgumentError, which the run loop reports.

#include "core/json.h"
#include "core/server_api.h"
#include "web/rankings.h"
#include "web/web_search_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace pnd {

struct WebToolArgumentError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct WebToolResult {
  QString text;     // for the model
  QString display;  // the short line of the timeline
  bool isError = false;
};

struct WebToolContext {
  bool webSearchEnabled = false;
  WebSearchClient* webClient = nullptr;  // the panel's; outlives every call
  ServerApi* serverApi = nullptr;        // the process's
  // "<works folder>/cache", asked at each call so a moved works folder counts
  // at once; empty or answering nothing: no cache.
  std::function<std::optional<QString>()> rankingsCacheFolder;
  RankingsClient::Clock clock;                 // empty: the current time
};

struct WebToolDefinition {
  QString name;           // the tool id offered to the model
  QString labelTemplate;  // the timeline label, "{arg}" standing for the call's subject
  QString description;
  Json parameters;        // the JSON schema of the arguments
};

// web_search, web_fetch, novel_ranking, in the order they are offered.
QList<WebToolDefinition> webToolDefinitions();

QCoro::Task<WebToolResult> webSearchTool(Json arguments, WebToolContext context);
QCoro::Task<WebToolResult> webFetchTool(Json arguments, WebToolContext context);
QCoro::Task<WebToolResult> novelRankingTool(Json arguments, WebToolContext context);

}  // namespace pnd
