#pragma once

#include "core/json.h"

#include <QString>

namespace pnd {

// One tool offered to the model; `parameters` is a JSON-schema object.
struct ToolDefinition {
  QString name;
  QString description;
  Json parameters = Json::object();
};

// One call the model made: its id, the tool id and the arguments as JSON text.
struct ToolCall {
  QString id;
  QString name;
  QString arguments;

  // The arguments as an object; empty when they are anything else.
  Json argumentsMap() const;
  // True when the trimmed arguments are not empty and not valid JSON.
  bool hasUnparsableArguments() const;

  bool operator==(const ToolCall&) const = default;
};

// The outcome of one call, as the model receives it.
struct ToolResult {
  QString text;
  bool isError = false;
  QString display;
};

}  // namespace pnd
