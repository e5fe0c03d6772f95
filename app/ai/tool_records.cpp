/*
 * Reads a tool call's argument text as JSON; "[1]" gives an empty object from argumentsMap() yet
 * does not count as unparsable.
 */
#include "ai/tool_records.h"

#include "core/text.h"

namespace pnd {

Json ToolCall::argumentsMap() const {
  auto parsed = parseJson(arguments.toUtf8());
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return Json::object();
}

bool ToolCall::hasUnparsableArguments() const {
  const QString t = trimmed(arguments);
  if (t.isEmpty()) return false;
  return !parseJson(t.toUtf8()).has_value();
}

}  // namespace pnd
