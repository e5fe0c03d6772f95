#pragma once

// Field lookup for settings records: a key written in lowerCamelCase or in
// snake_case; null counts as missing.

#include "core/json.h"

#include <string>

namespace pnd {

std::string snakeCaseOf(const char* camel);
const Json* settingsField(const Json& obj, const char* camelKey);

}  // namespace pnd
